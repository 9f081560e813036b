#!/usr/bin/env bash
# Ardour's VST3 scanner loads the bundle, finds "Vokrin 3" and caches what the factory and the
# component declare.
. "$(dirname "$0")/common.sh"
scan
grep -E 'FactoryInfo|Class:|Found' "$W/scan.txt"
cache=$(grep -h '<VST3Info' "$W"/cache/ardour7/vst/*.v3i) || fail "no cache entry"
for field in 'uid="0B20BA920CE0B1456E76724F38307A4B"' 'name="Vokrin 3"' 'vendor="Orvane Verari"' \
    'category="Fx|Pitch Shift"' 'version="3.0.0"' 'sdk-version="VST 3.6.11"' 'n_inputs="2"' \
    'n_outputs="2"' 'n_midi_inputs="1"' 'n_midi_outputs="0"'; do
  grep -qF "$field" <<< "$cache" || fail "cache entry lacks $field: $cache"
done
echo "cache entry as declared"

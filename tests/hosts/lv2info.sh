#!/usr/bin/env bash
# lilv sees both plug-ins with 65 control inputs, the latency output, the event input, the
# audio ports of their layout and the 12 factory presets.
. "$(dirname "$0")/common.sh"
need lv2info lv2ls
lv2ls > "$W/list.txt"
grep -qx "$MONO" "$W/list.txt" || fail "lv2ls does not list $MONO"
grep -qx "$STEREO" "$W/list.txt" || fail "lv2ls does not list $STEREO"
check() {  # URI AUDIO_PORTS_PER_DIRECTION LATENCY_PORT
  lv2info "$1" > "$W/info.txt" 2> "$W/info.err" || fail "lv2info $1"
  if grep -q -i error "$W/info.err"; then cat "$W/info.err"; fail "lv2info errors for $1"; fi
  controls=$(awk '/^\tPort [0-9]+:/{p=1; t=""} p&&/Type:|^\t\t    /{t=t $0} /Symbol:/{ if (t ~ /ControlPort/ && t ~ /InputPort/) n++ } END{print n+0}' "$W/info.txt")
  [ "$controls" = 65 ] || fail "$1: $controls control inputs"
  audio=$(grep -c 'lv2core#AudioPort' "$W/info.txt" || true)
  [ "$audio" = $(( 2 * $2 )) ] || fail "$1: $audio audio ports"
  grep -q "Has latency:       yes, reported by port $3" "$W/info.txt" || fail "$1: no latency port $3"
  grep -q 'Symbol:      lv2_events_in' "$W/info.txt" || fail "$1: no event input"
  presets=$(awk '/Presets:/{p=1; next} p&&/^\t         /{n++; next} p{exit} END{print n+0}' "$W/info.txt")
  # The first preset shares the "Presets:" line.
  presets=$(( presets + $(grep -c 'Presets: .\+' "$W/info.txt" || true) ))
  [ "$presets" = 12 ] || fail "$1: $presets presets"
  grep -q 'Hard Tune' "$W/info.txt" || fail "$1: no preset Hard Tune"
  echo "$1: 65 control inputs, $audio audio ports, latency port $3, 12 presets"
}
check "$MONO" 1 67
check "$STEREO" 2 69

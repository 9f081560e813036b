#!/usr/bin/env bash
# Headless Ardour runs a sung test voice through Vokrin (a mono track), exports it with the
# defaults and again after two parameter changes, and saves the session; the lowered Output Gain
# must be audible. A second Ardour process reloads the session and finds both parameters as set
# (the VST3 state chunk saved in the session).
. "$(dirname "$0")/common.sh"
need ardour7-lua sox soxi
: "${AUDIO_TOOLS:?set AUDIO_TOOLS to the folder of vokrin-testvoice}"
LUA=$(dirname "$(realpath "$0")")/ardour-vst3.lua
scan
"$AUDIO_TOOLS/vokrin-testvoice" "$W/voice.wav" 48000 > /dev/null
sox "$W/voice.wav" "$W/in.wav" trim 0 1.5
export PROJECT=$W/project PARAMS="Output Gain=0.3;Pitch Shift=0.75"
# One ardour7-lua process; on failure its whole log. Ardour 7.3's export crashes now and then in
# its own port export channels (a double free, with or without any plug-in in the session): a
# pass that dies from a signal without a script error is run again on a fresh project.
pass() {
  for attempt in 1 2 3 4; do
    status=0
    timeout 60 ardour7-lua "$LUA" > "$W/$1.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] && break
    if [ "$status" -lt 128 ] || grep -q '^Error:' "$W/$1.log"; then
      cat "$W/$1.log"
      fail "Ardour $1 pass"
    fi
    echo "Ardour $1 pass: Ardour died with status $status, attempt $attempt"
    [ "$1" = process ] && rm -rf "$PROJECT" "$W/export"
  done
  [ "$status" -eq 0 ] || { cat "$W/$1.log"; fail "Ardour $1 pass keeps crashing"; }
  grep -E '^(input|plugin|parameters|set|exported|reload|done)' "$W/$1.log"
}
IN=$W/in.wav PLUG="Vokrin 3" OUT=$W/export NAME=out pass process
CHECK=1 pass reload
rms() { sox "$1" -n remix 1 stats 2>&1 | awk '/RMS lev dB/{print $4}'; }
for f in out_ref out; do
  [ -f "$W/export/$f.wav" ] || fail "no export $f"
  frames=$(soxi -s "$W/export/$f.wav")
  [ "$frames" -ge 72000 ] || fail "$f holds $frames frames"
done
ref=$(rms "$W/export/out_ref.wav")
out=$(rms "$W/export/out.wav")
echo "RMS with defaults $ref dB, after the changes $out dB"
awk -v r="$ref" 'BEGIN{exit !(r > -60)}' || fail "the export with defaults is silent"
awk -v r="$ref" -v o="$out" 'BEGIN{exit !(r - o > 6)}' || fail "the Output Gain change is not audible"

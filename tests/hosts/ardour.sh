#!/usr/bin/env bash
# ardour.sh LV2|VST3: headless Ardour runs a sung test voice through that format's Vokrin (a mono
# track), exports it with the defaults and again after two parameter changes, and saves the
# session. The defaults pull the voice onto the notes, and the lowered Output Gain is audible. A
# second Ardour process reloads the session and finds both parameters as set (LV2: the control
# port values; VST3: the state chunk saved in the session).
. "$(dirname "$0")/common.sh"
need ardour7-lua sox soxi
: "${AUDIO_TOOLS:?set AUDIO_TOOLS to the folder of vokrin-testvoice}"
LUA=$(dirname "$(realpath "$0")")/ardour.lua
export TYPE=${1:-} PROJECT=$W/project
# Output Gain from its default 0.708 down to 0.3, and a second parameter, each addressed the way
# that format's hosts do.
case "$TYPE" in
  LV2) export PLUG=$MONO PARAMS="8=0.3;Gate=0.3" ;;  # by control port index (8: Output Gain) and label
  VST3) scan; export PLUG="Vokrin 3" PARAMS="Output Gain=0.3;Pitch Shift=0.75" ;;
  *) fail "usage: ardour.sh LV2|VST3" ;;
esac
"$AUDIO_TOOLS/vokrin-testvoice" "$W/voice.wav" 48000 > /dev/null
sox "$W/voice.wav" "$W/in.wav" trim 0 1.5
# One ardour7-lua process; on failure its whole log. Ardour 7.3's export now and then corrupts its
# own heap (a double free in its port export channels, with or without any plug-in in the session;
# on a loaded machine in up to half the passes) and dies by a signal: such a pass runs again from
# the start, up to eight times in all (with five, all five died now and then while make test
# built beside it). A failed check (a Lua error, exit 1, or a signal after one) fails at once.
pass() {  # NAME
  local attempt status attempts=8
  for attempt in $(seq $attempts); do
    status=0
    timeout 60 ardour7-lua "$LUA" > "$W/$1.log" 2>&1 || status=$?
    [ "$status" -ge 128 ] && ! grep -q '^Error:' "$W/$1.log" && [ "$attempt" -lt $attempts ] || break
    echo "note: Ardour died with status $status in the $1 pass; running it again"
    [ "$1" = process ] && rm -rf "$PROJECT" "$W/export"
  done
  [ "$status" = 0 ] || { cat "$W/$1.log"; fail "Ardour $1 pass (status $status)"; }
  grep -E '^(input|plugin|parameters|set|exported|reload|done)' "$W/$1.log"
}
IN=$W/in.wav OUT=$W/export NAME=out pass process
CHECK=1 pass reload
rms() { sox "$1" -n remix 1 stats 2>&1 | awk '/RMS lev dB/{print $4}'; }
for f in out_ref out; do
  [ -f "$W/export/$f.wav" ] || fail "no export $f"
  frames=$(soxi -s "$W/export/$f.wav" 2> /dev/null)
  [ "$frames" -ge 72000 ] || fail "$f holds $frames frames"
done
ref=$(rms "$W/export/out_ref.wav")
out=$(rms "$W/export/out.wav")
echo "RMS with the defaults $ref dB, after the changes $out dB"
awk -v r="$ref" 'BEGIN{exit !(r > -60)}' || fail "the export with the defaults is silent"
awk -v r="$ref" -v o="$out" 'BEGIN{exit !(r - o > 6)}' || fail "the Output Gain change is not audible"
# How far the voice sits from the notes before and after Ardour's run with the defaults (the mono
# track's output is the export's left channel).
"$AUDIO_TOOLS/vokrin-pitchreport" --max-median 5 "input=$W/in.wav" "ardour=$W/export/out_ref.wav" ||
  fail "the export with the defaults is not on the notes"

#!/usr/bin/env bash
# Headless Ardour runs a sung test voice through the mono plug-in with two parameters set,
# exports the result and saves the session; a second Ardour process reloads the session and
# finds both parameters as they were set (an LV2 host keeps the control-port values).
. "$(dirname "$0")/common.sh"
need ardour7-lua sox soxi
: "${AUDIO_TOOLS:?set AUDIO_TOOLS to the folder of vokrin-testvoice}"
LUA=$(dirname "$(realpath "$0")")/ardour.lua
# Ardour's configuration and plug-in cache stay in the work directory, not in $HOME.
export XDG_CONFIG_HOME=$W/config XDG_CACHE_HOME=$W/cache
"$AUDIO_TOOLS/vokrin-testvoice" "$W/voice.wav" 48000 > /dev/null
sox "$W/voice.wav" "$W/in.wav" trim 0 1.5
# Output Gain and Gate: restored values that leave the pitch correction as it is.
export PARAMS="8=0.5;Gate=0.3"
# One ardour7-lua process; on failure its whole log. Ardour 7.3's headless session code now and
# then corrupts its own heap around an export or a session save and dies by a signal (valgrind
# finds its invalid reads, none in the plug-in), so a pass that dies by a signal runs once more
# from the start. A failed check (a Lua error, exit 1) fails at once.
pass() {  # NAME
  local attempt status
  for attempt in 1 2; do
    status=0
    timeout 60 ardour7-lua "$LUA" > "$W/$1.log" 2>&1 || status=$?
    [ "$status" -ge 128 ] && [ "$attempt" = 1 ] || break
    echo "note: Ardour died with status $status in the $1 pass; running it again"
    [ "$1" = process ] && rm -rf "$PROJECT" "$W/export"
  done
  [ "$status" = 0 ] || { cat "$W/$1.log"; fail "Ardour $1 pass (status $status)"; }
  grep -E '^(input|plugin|set|exported|reload|done)' "$W/$1.log"
}
export PROJECT=$W/project
IN=$W/in.wav PLUG=$MONO TYPE=LV2 OUT=$W/export NAME=out pass process
CHECK=1 pass reload
[ -f "$W/export/out.wav" ] || fail "no export"
frames=$(soxi -s "$W/export/out.wav")
[ "$frames" -ge 72000 ] || fail "export holds $frames frames"
rms=$(sox "$W/export/out.wav" -n remix 1 stats 2>&1 | awk '/RMS lev dB/{print $4}')
awk -v r="$rms" 'BEGIN{exit !(r > -60)}' || fail "the export is silent (RMS $rms dB)"
echo "export: $frames frames, RMS $rms dB"
# How far the voice sits from the notes before and after Ardour's run (the mono track's output is
# the export's left channel).
"$AUDIO_TOOLS/vokrin-pitchreport" "input=$W/in.wav" "ardour=$W/export/out.wav" || true

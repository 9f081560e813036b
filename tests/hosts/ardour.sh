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
export PROJECT=$W/project PARAMS="17=0.25;Gate=0.3"
pass() {  # one ardour7-lua process; on failure its whole log
  timeout 60 ardour7-lua "$LUA" > "$W/$1.log" 2>&1 || { cat "$W/$1.log"; fail "Ardour $1 pass"; }
  grep -E '^(input|plugin|set|exported|reload|done)' "$W/$1.log"
}
IN=$W/in.wav PLUG=$MONO TYPE=LV2 OUT=$W/export NAME=out pass process
CHECK=1 pass reload
[ -f "$W/export/out.wav" ] || fail "no export"
frames=$(soxi -s "$W/export/out.wav")
[ "$frames" -ge 72000 ] || fail "export holds $frames frames"
rms=$(sox "$W/export/out.wav" -n remix 1 stats 2>&1 | awk '/RMS lev dB/{print $4}')
awk -v r="$rms" 'BEGIN{exit !(r > -60)}' || fail "the export is silent (RMS $rms dB)"
echo "export: $frames frames, RMS $rms dB"

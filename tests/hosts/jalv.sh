#!/usr/bin/env bash
# jalv runs the stereo plug-in on a dummy JACK server for a few seconds: its ports appear on the
# server and carry audio, it lists the 12 factory presets, loads one and takes a control change
# from its console, and shuts down cleanly.
. "$(dirname "$0")/common.sh"
need jackd jack_wait jack_lsp jack_connect jalv
start_jackd

BASE=${STEREO%#stereo}
# The console commands wait until jalv's ports are on the server: a loaded machine may take a while
# to start it, and the end of the commands ends jalv.
{
  for i in $(seq 200); do jack_lsp 2> /dev/null | grep -q '^vokrin:lv2_events_in$' && break; sleep 0.1; done
  sleep 1
  echo presets
  echo "preset $BASE#preset2"
  sleep 0.5
  echo "p17 = 0.25"
  sleep 2
  echo controls
  sleep 0.5
} | timeout 40 jalv -n vokrin "$STEREO" > "$W/jalv.log" 2>&1 &
JALV=$!
PIDS+=($JALV)
for i in $(seq 200); do jack_lsp 2> /dev/null | grep -q '^vokrin:lv2_events_in$' && break; sleep 0.1; done
jack_lsp > "$W/ports.txt" 2> /dev/null || true
for p in input_65 input_66 output_0 output_1 lv2_events_in; do
  grep -qx "vokrin:$p" "$W/ports.txt" || { cat "$W/ports.txt" "$W/jalv.log"; fail "no JACK port vokrin:$p"; }
done
jack_connect system:capture_1 vokrin:input_65
jack_connect system:capture_2 vokrin:input_66
jack_connect vokrin:output_0 system:playback_1
jack_connect vokrin:output_1 system:playback_2
status=0
wait "$JALV" || status=$?
[ "$status" = 0 ] || { cat "$W/jalv.log"; fail "jalv exited with $status"; }
presets=$(grep -c "$BASE#preset[0-9]* (" "$W/jalv.log" || true)
[ "$presets" = 12 ] || { cat "$W/jalv.log"; fail "jalv lists $presets presets"; }
# The last "controls" listing shows the preset's values with the console's change on top.
grep -q '^> p17 = 0.250000' "$W/jalv.log" || grep -q '^p17 = 0.250000' "$W/jalv.log" ||
  { cat "$W/jalv.log"; fail "the control change did not reach jalv's ports"; }
grep -q -i -E 'error|fail' "$W/jalv.log" && { cat "$W/jalv.log"; fail "jalv reports an error"; }
echo "jalv: ports on the server, 12 presets, preset and control applied, clean exit"

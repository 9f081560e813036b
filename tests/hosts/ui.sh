#!/usr/bin/env bash
# jalv.gtk3 on a virtual X display asks for the plug-in's X11 UI. Until the editor exists the UI
# is refused cleanly: jalv shows its generic controls and the plug-in keeps running. Once the
# editor exists, its window opens inside jalv's. Either way jalv lives, shows a "Vokrin 3" window
# and shuts down cleanly.
. "$(dirname "$0")/common.sh"
need Xvfb xdpyinfo xwininfo jackd jack_wait jalv.gtk3
# Xvfb picks a free display itself and writes its number to the file.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$W/display" > "$W/xvfb.log" 2>&1 &
PIDS+=($!)
for i in $(seq 100); do [ -s "$W/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$W/display")"
xdpyinfo > /dev/null 2>&1 || fail "Xvfb did not start"
start_jackd
jalv.gtk3 -n vokrin-ui "$MONO" > "$W/jalv.log" 2>&1 &
JALV=$!
PIDS+=($JALV)
for i in $(seq 200); do xwininfo -root -tree 2> /dev/null | grep -q '"Vokrin 3"' && break; sleep 0.1; done
sleep 2
kill -0 "$JALV" 2> /dev/null || { cat "$W/jalv.log"; fail "jalv.gtk3 died"; }
xwininfo -root -tree | grep -q '"Vokrin 3"' || { cat "$W/jalv.log"; fail "no Vokrin 3 window"; }
kill "$JALV"
status=0
wait "$JALV" || status=$?
[ "$status" = 0 ] || { cat "$W/jalv.log"; fail "jalv.gtk3 exited with $status"; }
if grep -q 'Failed to instantiate UI' "$W/jalv.log"; then
  echo "jalv.gtk3: the UI was refused (no editor in this build); generic controls shown, plug-in ran"
else
  echo "jalv.gtk3: the plug-in's UI opened"
fi

#!/usr/bin/env bash
# jalv.gtk3 on a virtual X display asks for the plug-in's X11 UI. Until the editor exists the UI
# is refused cleanly: jalv shows its generic controls and the plug-in keeps running. Once the
# editor exists, its window opens inside jalv's. Either way jalv lives, shows a "Vokrin 3" window
# and shuts down cleanly.
. "$(dirname "$0")/common.sh"
need Xvfb xdpyinfo xwininfo jackd jack_wait jalv.gtk3
start_xvfb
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

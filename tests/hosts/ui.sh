#!/usr/bin/env bash
# jalv.gtk3 on a virtual X display asks for the plug-in's X11 UI: the editor's window opens inside
# jalv's "Vokrin 3" window, jalv lives on with it and shuts down cleanly.
. "$(dirname "$0")/common.sh"
need Xvfb xdpyinfo xwininfo jackd jack_wait jalv.gtk3
start_xvfb
start_jackd
jalv.gtk3 -n vokrin-ui "$MONO" > "$W/jalv.log" 2>&1 &
JALV=$!
PIDS+=($JALV)
for i in $(seq 200); do xwininfo -root -tree 2> /dev/null | grep -q '"Vokrin 3"' && break; sleep 0.1; done
sleep 2
# The editor's own window, at its design size, somewhere in the tree.
xwininfo -root -tree | grep -q ' 807x638+' || { xwininfo -root -tree; fail "no 807 x 638 editor window"; }
kill -0 "$JALV" 2> /dev/null || { cat "$W/jalv.log"; fail "jalv.gtk3 died"; }
xwininfo -root -tree | grep -q '"Vokrin 3"' || { cat "$W/jalv.log"; fail "no Vokrin 3 window"; }
kill "$JALV"
status=0
wait "$JALV" || status=$?
[ "$status" = 0 ] || { cat "$W/jalv.log"; fail "jalv.gtk3 exited with $status"; }
if grep -q 'Failed to instantiate UI' "$W/jalv.log"; then
  cat "$W/jalv.log"
  fail "jalv.gtk3 could not open the plug-in's UI"
fi
echo "jalv.gtk3: the plug-in's UI opened"

#!/usr/bin/env bash
# x11demo.sh: the demo editor (the editor root with placeholder lit elements, a canvas element and
# a text label) opened through IGraphics in the harness's window, on a private Xvfb. A click
# through xdotool must turn the canvas element's disc from orange to cyan on the screen, and the
# window's pixels read back with XGetImage must equal the editor's window buffer. Then the editor
# is closed in the middle of a knob drag and of a resize: closing must return (no deadlock).
# The screenshots are left in SHOTS (the build directory).
. "$(dirname "$0")/common.sh"
need Xvfb xdpyinfo xdotool import convert timeout
HARNESS=${TOOLS:?}/vokrin-x11harness
SHOTS=${SHOTS:-$W}
start_xvfb

"$HARNESS" --editor demo -t 5000 --readback > "$W/demo.txt" 2>&1 &
H=$!
PIDS+=($H)
for i in $(seq 100); do grep -q '^child 0x' "$W/demo.txt" && break; sleep 0.1; done
grep -q '^child 0x' "$W/demo.txt" || { cat "$W/demo.txt"; fail "the demo editor did not open"; }
# The canvas element lies at (40, 420)-(340, 600) of the 807 x 638 layout, its disc centred.
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt: | tail -1; }
sleep 1
import -window root "$SHOTS/x11-demo-before.png"
pixel "$SHOTS/x11-demo-before.png" 190 510 | grep -q '#FF8C00' || fail "no orange disc: $(pixel "$SHOTS/x11-demo-before.png" 190 510)"
xdotool mousemove 190 510 click 1
sleep 0.5
import -window root "$SHOTS/x11-demo.png"
pixel "$SHOTS/x11-demo.png" 190 510 | grep -q '#00C8FF' || fail "the click did not turn the disc cyan: $(pixel "$SHOTS/x11-demo.png" 190 510)"
wait "$H" || { cat "$W/demo.txt"; fail "the harness failed"; }
grep -q '^readback equal$' "$W/demo.txt" || { cat "$W/demo.txt"; fail "the window does not show the window buffer"; }
grep -q '^canvas clicks 1$' "$W/demo.txt" || { cat "$W/demo.txt"; fail "the canvas element saw no click"; }

for during in drag resize; do
  timeout 20 "$HARNESS" --editor demo --close-during "$during" > "$W/close-$during.txt" 2>&1 ||
    { cat "$W/close-$during.txt"; fail "closing during a $during did not return cleanly"; }
  grep '^closed during' "$W/close-$during.txt"
done
echo "screenshots: $SHOTS/x11-demo-before.png $SHOTS/x11-demo.png"

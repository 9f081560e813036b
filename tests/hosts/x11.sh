#!/usr/bin/env bash
# x11.sh: the editor window in a host's window, on a private Xvfb, driven by XTest.
# The harness (vokrin-x11harness) maps a parent window and opens the editor window in it; a click
# through xdotool must reach the editor at the expected child coordinates and show its white
# marker in a screenshot of the screen; xwininfo must list the editor as a viewable child; the
# idle window's CPU over 10 s is printed. The screenshot is left in SHOTS (the build directory).
. "$(dirname "$0")/common.sh"
need Xvfb xdpyinfo xwininfo xdotool import convert
HARNESS=${TOOLS:?}/vokrin-x11harness
SHOTS=${SHOTS:-$W}
start_xvfb

"$HARNESS" -t 14000 --idle-cpu 10 > "$W/harness.txt" 2>&1 &
H=$!
PIDS+=($H)
for i in $(seq 100); do grep -q '^child 0x' "$W/harness.txt" && break; sleep 0.1; done
CHILD=$(sed -n 's/^child \(0x[0-9a-f]*\)$/\1/p' "$W/harness.txt" | head -1)
[ -n "$CHILD" ] || { cat "$W/harness.txt"; fail "the harness opened no editor window"; }
PARENT=$(sed -n 's/^parent \(0x[0-9a-f]*\)$/\1/p' "$W/harness.txt")

# The parent lies at (0, 0) of the screen and the editor at (0, 0) of the parent.
xdotool mousemove 150 100 click 1
for i in $(seq 50); do grep -q '^onMouseClick 150 100 0 0' "$W/harness.txt" && break; sleep 0.1; done
grep -q '^onMouseClick 150 100 0 0 00000000$' "$W/harness.txt" || { cat "$W/harness.txt"; fail "no click at (150, 100)"; }
sleep 0.3
import -window root "$SHOTS/x11-harness.png"
pixel() { convert "$SHOTS/x11-harness.png" -crop "1x1+$1+$2" -depth 8 txt: | tail -1; }
pixel 150 100 | grep -q '#FFFFFF' || fail "no white marker at (150, 100): $(pixel 150 100)"
pixel 300 200 | grep -q '#FFFFFF' && fail "the marker is not confined to the click: $(pixel 300 200)"
xwininfo -id "$PARENT" -children | grep -q "$CHILD" || fail "$CHILD is not a child of $PARENT"
xwininfo -id "$CHILD" | grep -q 'Map State: IsViewable' || fail "the editor window is not viewable"

wait "$H" || { cat "$W/harness.txt"; fail "the harness failed"; }
grep -E '^(idle cpu|child 0x.* viewable|[0-9]+ frames)' "$W/harness.txt"
grep -q '^idle cpu over' "$W/harness.txt" || fail "no idle CPU figure"
echo "screenshot: $SHOTS/x11-harness.png"

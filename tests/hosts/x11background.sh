#!/usr/bin/env bash
# x11background.sh: a test editor on the lit-background root (the plug-in's embedded background,
# sky and light rig, two knobs in their wells) opened through IGraphics in the harness's window,
# on a private Xvfb, at 1.0 and then at 2.0. At each size the screen must show the lit panel: not
# one flat colour, and not the grey checkerboard that an element drawing nothing of its own
# leaves; and a click on the bare background must be taken by no widget and change no pixel.
# The screenshots (the editor's part of the screen) are left in SHOTS (the build directory):
# x11-background-1.0.png and x11-background-2.0.png.
. "$(dirname "$0")/common.sh"
need Xvfb xdpyinfo xdotool import convert compare
HARNESS=${TOOLS:?}/vokrin-x11harness
SHOTS=${SHOTS:-$W}
start_xvfb 1700x1340

"$HARNESS" --editor background -t 60000 > "$W/background.txt" 2>&1 &
H=$!
PIDS+=($H)
wait_for() {  # a line of the harness's output
  for i in $(seq 300); do
    grep -qx "$1" "$W/background.txt" && return 0
    kill -0 "$H" 2> /dev/null || break
    sleep 0.1
  done
  cat "$W/background.txt"
  fail "the harness did not print '$1'"
}
shoot() { import -window root -crop "$2x$3+0+0" +repage "$1"; }

# The lit panel: the grey levels vary, and shifted by 16 pixels (the checkerboard's period) most
# pixels change.
check_lit() {
  local shot=$1 w=$2 h=$3 sd changed
  sd=$(convert "$shot" -colorspace gray -format '%[fx:standard_deviation]' info:)
  awk -v sd="$sd" 'BEGIN { exit !(sd > 0.05) }' || fail "$shot is nearly uniform (deviation $sd)"
  convert "$shot" -crop "$((w - 16))x$h+0+0" +repage "$W/left.png"
  convert "$shot" -crop "$((w - 16))x$h+16+0" +repage "$W/right.png"
  changed=$(compare -metric AE "$W/left.png" "$W/right.png" null: 2>&1 || true)
  awk -v c="$changed" -v n="$(((w - 16) * h))" 'BEGIN { exit !(c > 0.5 * n) }' ||
    fail "$shot repeats every 16 pixels ($changed of $(((w - 16) * h)) pixels change)"
  echo "$shot: grey deviation $sd, $changed of $(((w - 16) * h)) pixels change under a 16-pixel shift"
}

# A click on bare background at (x, y) changes no pixel.
click_bare() {
  local shot=$1 w=$2 h=$3 x=$4 y=$5 changed
  xdotool mousemove "$x" "$y" click 1
  sleep 0.5
  shoot "$W/after.png" "$w" "$h"
  changed=$(compare -metric AE "$shot" "$W/after.png" null: 2>&1 || true)
  [ "$changed" = 0 ] || fail "a click on the bare background at ($x, $y) changed $changed pixels"
}

wait_for "shown 807x638"
shoot "$SHOTS/x11-background-1.0.png" 807 638
check_lit "$SHOTS/x11-background-1.0.png" 807 638
click_bare "$SHOTS/x11-background-1.0.png" 807 638 430 160  # the tab page's plate

kill -USR1 "$H"
wait_for "shown 1614x1276"
shoot "$SHOTS/x11-background-2.0.png" 1614 1276
check_lit "$SHOTS/x11-background-2.0.png" 1614 1276
click_bare "$SHOTS/x11-background-2.0.png" 1614 1276 860 320
xdotool mousemove 1358 1144 click 1  # the amount knob: a gesture, no movement

kill -USR2 "$H"
wait "$H" || { cat "$W/background.txt"; fail "the harness failed"; }
grep -qx 'root clicks 2 knob drags 1' "$W/background.txt" ||
  { cat "$W/background.txt"; fail "clicks reached the wrong elements"; }
echo "screenshots: $SHOTS/x11-background-1.0.png $SHOTS/x11-background-2.0.png"

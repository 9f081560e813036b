#!/usr/bin/env bash
# editor.sh: the plug-in's complete editor, made by an in-process client that an audio thread
# feeds with a tone, in the harness's window on a private Xvfb, at 1.0 and then at 2.0:
#  - at each size the screen shows the lit panel (not one flat colour);
#  - at 1.0 an xdotool click on the keyboard's E key toggles "Allow E" (the host sees one
#    gesture: begin 26, automate 26 with the other value, end 26) and changes the key's light on
#    the next screenshot;
#  - the editor closes cleanly with the audio thread still running until the end.
# The screenshots are left in SHOTS (the build directory): editor-1.0.png, editor-1.0-E.png and
# editor-2.0.png.
. "$(dirname "$0")/common.sh"
need Xvfb xdpyinfo xdotool import convert compare
HARNESS=${TOOLS:?}/vokrin-x11harness
SHOTS=${SHOTS:-$W}
start_xvfb 1700x1340

OUT=$W/editor.txt
"$HARNESS" --editor vokrin -t 90000 > "$OUT" 2>&1 &
H=$!
PIDS+=($H)
wait_for() {  # a line of the harness's output
  for i in $(seq 600); do
    grep -qx "$1" "$OUT" && return 0
    kill -0 "$H" 2> /dev/null || break
    sleep 0.1
  done
  cat "$OUT"
  fail "the harness did not print '$1'"
}
shoot() {
  sleep 0.8
  import -window root -crop "$2x$3+0+0" +repage "$1"
}
lit() {  # the grey levels vary over the editor
  local sd
  sd=$(convert "$1" -colorspace gray -format '%[fx:standard_deviation]' info:)
  awk -v sd="$sd" 'BEGIN { exit !(sd > 0.05) }' || fail "$1 is nearly uniform (deviation $sd)"
  echo "$1: grey deviation $sd"
}

wait_for "shown 807x638"
wait_for "allow E start [01].000000"
START=$(sed -n 's/^allow E start //p' "$OUT")
TOGGLED=$(awk -v v="$START" 'BEGIN { printf "%f", 1 - v }')
read -r KX KY <<< "$(sed -n 's/^key E //p' "$OUT" | tail -1)"
shoot "$SHOTS/editor-1.0.png" 807 638
lit "$SHOTS/editor-1.0.png"

xdotool mousemove "$KX" "$KY" click 1
shoot "$SHOTS/editor-1.0-E.png" 807 638
grep -qx "automate 26 $TOGGLED" "$OUT" || { cat "$OUT"; fail "the click on E did not toggle Allow E from $START"; }
grep -qx 'begin 26' "$OUT" && grep -qx 'end 26' "$OUT" || { cat "$OUT"; fail "no gesture around the edit of Allow E"; }
N=$(compare -metric AE "$SHOTS/editor-1.0.png[20x30+$((KX - 10))+$((KY - 15))]" \
  "$SHOTS/editor-1.0-E.png[20x30+$((KX - 10))+$((KY - 15))]" null: 2>&1 | cut -d' ' -f1 || true)
[ "${N:-0}" -gt 100 ] || fail "the E key looks the same after the click ($N pixels differ)"
echo "E key at ($KX, $KY): Allow E $START -> $TOGGLED, $N pixels of the key changed"

kill -USR1 "$H"
wait_for "shown 1614x1276"
shoot "$SHOTS/editor-2.0.png" 1614 1276
lit "$SHOTS/editor-2.0.png"

kill -USR2 "$H"
wait "$H" || { cat "$OUT"; fail "the harness failed"; }
grep -qx "allow E $TOGGLED" "$OUT" || { cat "$OUT"; fail "Allow E did not keep its new value"; }
echo "screenshots: $SHOTS/editor-1.0.png $SHOTS/editor-1.0-E.png $SHOTS/editor-2.0.png"

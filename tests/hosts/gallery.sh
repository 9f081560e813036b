#!/usr/bin/env bash
# gallery.sh: the widget gallery (support/gallery.h) on the lit background, in the harness's
# window on a private Xvfb, driven with xdotool:
#  - a drag of one knob height up on knob A moves its parameter by 0.25 (the host sees it) and
#    changes the screen in the knob's box;
#  - a click on the switch toggles its parameter and flips the lever on the screen;
#  - a drag on the slider moves it;
#  - a click on the section switch turns the section off: its conditional knobs turn grey.
# The screenshots are left in SHOTS (the build directory).
. "$(dirname "$0")/common.sh"
need Xvfb xdpyinfo xdotool import convert compare
HARNESS=${TOOLS:?}/vokrin-x11harness
SHOTS=${SHOTS:-$W}
start_xvfb

OUT=$W/gallery.txt
"$HARNESS" --editor gallery -t 20000 > "$OUT" 2>&1 &
H=$!
PIDS+=($H)
for i in $(seq 100); do grep -q '^child 0x' "$OUT" && break; sleep 0.1; done
grep -q '^child 0x' "$OUT" || { cat "$OUT"; fail "the gallery did not open"; }

box() { sed -n "s/^widget $1 //p" "$OUT"; }
centre() { box "$1" | awk '{ printf "%d %d", ($1 + $3) / 2, ($2 + $4) / 2 }'; }
# The number of differing pixels of a box between two screenshots.
changed() {
  local geometry
  geometry=$(box "$3" | awk '{ printf "%dx%d+%d+%d", $3 - $1, $4 - $2, $1, $2 }')
  compare -metric AE "$1[$geometry]" "$2[$geometry]" null: 2>&1 | cut -d' ' -f1 || true
}
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt: | tail -1 | sed -n 's/.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p'; }
last() { grep "^automate $1 " "$OUT" | tail -1 | cut -d' ' -f3; }
shot() {
  sleep 0.6
  import -window root "$SHOTS/gallery-$1.png"
}

# The first frame decodes and resamples the background.
sleep 2
shot start

# Knob A: one knob height up, in steps.
read -r KX KY <<< "$(centre knobA)"
read -r _ KTOP _ KBOTTOM <<< "$(box knobA)"
HEIGHT=$((KBOTTOM - KTOP))
ARGS=(mousemove "$KX" "$KY" sleep 0.1 mousedown 1)
for ((d = 4; d <= HEIGHT; d += 4)); do ARGS+=(mousemove "$KX" $((KY - d)) sleep 0.02); done
ARGS+=(mouseup 1)
xdotool "${ARGS[@]}"
shot knob
VALUE=$(last 0)
awk -v v="$VALUE" 'BEGIN { exit !(v > 0.745 && v < 0.755) }' || { cat "$OUT"; fail "knob A went to $VALUE, not 0.75"; }
N=$(changed "$SHOTS/gallery-start.png" "$SHOTS/gallery-knob.png" knobA)
[ "${N:-0}" -gt 100 ] || fail "knob A looks the same after the drag ($N pixels differ)"
echo "knob A: 0.5 -> $VALUE, $N pixels changed"

# The switch: one click.
read -r SX SY <<< "$(centre switch)"
xdotool mousemove "$SX" "$SY" click 1
shot switch
[ "$(last 4)" = "1.000000" ] || { cat "$OUT"; fail "the switch did not turn its parameter on"; }
N=$(changed "$SHOTS/gallery-knob.png" "$SHOTS/gallery-switch.png" switch)
[ "${N:-0}" -gt 100 ] || fail "the lever did not flip ($N pixels differ)"
echo "switch: on, $N pixels changed"

# The slider: 40 pixels up from its lower part.
read -r LX0 LY0 LX1 LY1 <<< "$(box slider)"
LX=$(((LX0 + LX1) / 2))
LY=$((LY1 - 10))
ARGS=(mousemove "$LX" "$LY" sleep 0.1 mousedown 1)
for ((d = 4; d <= 40; d += 4)); do ARGS+=(mousemove "$LX" $((LY - d)) sleep 0.02); done
ARGS+=(mouseup 1)
xdotool "${ARGS[@]}"
shot slider
VALUE=$(last 2)
awk -v v="$VALUE" 'BEGIN { exit !(v > 0.69 && v < 0.71) }' || { cat "$OUT"; fail "the slider went to $VALUE, not 0.7"; }
N=$(changed "$SHOTS/gallery-switch.png" "$SHOTS/gallery-slider.png" slider)
[ "${N:-0}" -gt 100 ] || fail "the slider looks the same after the drag ($N pixels differ)"
echo "slider: 0.5 -> $VALUE, $N pixels changed"

# The section off: its knobs' lit trails go from orange to grey.
read -r TX TY <<< "$(sed -n 's/^trail sectionKnob1 //p' "$OUT")"
read -r R0 G0 B0 <<< "$(pixel "$SHOTS/gallery-slider.png" "$TX" "$TY")"
[ $((R0 - B0)) -gt 60 ] || fail "the section knob's trail is not orange before: $R0 $G0 $B0"
read -r CX CY <<< "$(centre section)"
xdotool mousemove "$CX" "$CY" click 1
shot section-off
[ "$(last 5)" = "0.000000" ] || { cat "$OUT"; fail "the section switch did not turn the section off"; }
read -r R1 G1 B1 <<< "$(pixel "$SHOTS/gallery-section-off.png" "$TX" "$TY")"
DIFF=$((R1 > B1 ? R1 - B1 : B1 - R1))
[ "$DIFF" -lt 25 ] || fail "the section knob's trail is not grey after: $R1 $G1 $B1"
for knob in sectionKnob1 sectionKnob2; do
  N=$(changed "$SHOTS/gallery-slider.png" "$SHOTS/gallery-section-off.png" $knob)
  [ "${N:-0}" -gt 100 ] || fail "$knob looks the same with its section off ($N pixels differ)"
done
echo "section off: trail $R0 $G0 $B0 -> $R1 $G1 $B1"

wait "$H" || { cat "$OUT"; fail "the harness failed"; }
grep -q '^value 0 0.75' "$OUT" || { cat "$OUT"; fail "knob A's parameter did not keep 0.75"; }
grep -q '^value 5 0.000000' "$OUT" || { cat "$OUT"; fail "the section did not stay off"; }
echo "screenshots: $SHOTS/gallery-*.png"

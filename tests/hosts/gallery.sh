#!/usr/bin/env bash
# gallery.sh: the widget gallery (support/gallery.h) on the lit background, in the harness's
# window on a private Xvfb, driven with xdotool:
#  - a drag of one knob height up on knob A moves its parameter by 0.25 (the host sees it) and
#    changes the screen in the knob's box;
#  - a click on the switch toggles its parameter and flips the lever on the screen;
#  - a drag on the slider moves it;
#  - a click on the section switch turns the section off: its conditional knobs turn grey;
#  - the knob drag shows knob A's name and value on the hint line and in its value label;
#  - a click on the second tab shows its page (a knob) in place of the first (a printed panel);
#  - the plug-in's own widgets: a click on the correction wheel's E forbids E (the host sees
#    "Allow E" go to 0) and the wheel draws E on the outer ring; a click on the keyboard's E key
#    allows it again and its light turns; a click on a power toggle switches "FX Enabled" off; the
#    clef, "D" and "Major" write the twelve Allow parameters of D major, D first, and the chooser
#    shows its panel;
#  - a drag of the corner grip resizes the window to the next valid size, 908 x 718.
# The screenshots are left in SHOTS (the build directory).
. "$(dirname "$0")/common.sh"
need Xvfb xdpyinfo xdotool import convert compare
HARNESS=${TOOLS:?}/vokrin-x11harness
SHOTS=${SHOTS:-$W}
start_xvfb

OUT=$W/gallery.txt
"$HARNESS" --editor gallery -t 45000 > "$OUT" 2>&1 &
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
# The same for any pixel, greys included (which txt: names otherwise).
rgb() { convert "$1" -crop "1x1+$2+$3" -format '%[fx:round(255*r)] %[fx:round(255*g)] %[fx:round(255*b)]' info:; }
last() { grep "^automate $1 " "$OUT" | tail -1 | cut -d' ' -f3; }
point() { sed -n "s/^point $1 //p" "$OUT"; }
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
grep -Eq '^hint Knob A = 0\.7[456]$' "$OUT" || { cat "$OUT"; fail "the hint line did not name knob A with its value"; }
N=$(changed "$SHOTS/gallery-start.png" "$SHOTS/gallery-knob.png" hint)
[ "${N:-0}" -gt 50 ] || fail "no hint text on the screen after the drag ($N pixels differ)"
L=$(changed "$SHOTS/gallery-start.png" "$SHOTS/gallery-knob.png" labelKnobA)
[ "${L:-0}" -gt 20 ] || fail "knob A's value label did not change ($L pixels differ)"
echo "hint: $(grep '^hint Knob A' "$OUT" | tail -1), $N pixels; label: $L pixels"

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

# The second tab: the panel's stripe goes, the page's knob comes.
read -r PX0 PY0 _ _ <<< "$(box tabPanel)"
SX=$((PX0 + 30))
SY=$((PY0 + 22))
read -r R0 G0 B0 <<< "$(rgb "$SHOTS/gallery-section-off.png" "$SX" "$SY")"
[ $((R0 - B0)) -gt 60 ] || fail "the first page's stripe is not yellow: $R0 $G0 $B0"
read -r T0 TY0 T1 TY1 <<< "$(box tabs)"
xdotool mousemove $((T0 + (T1 - T0) * 3 / 4)) $(((TY0 + TY1) / 2)) click 1
shot tab
read -r R1 G1 B1 <<< "$(rgb "$SHOTS/gallery-tab.png" "$SX" "$SY")"
[ $((R1 - B1)) -lt 40 ] || fail "the first page still shows after the second tab: $R1 $G1 $B1"
N=$(changed "$SHOTS/gallery-section-off.png" "$SHOTS/gallery-tab.png" tabKnob)
[ "${N:-0}" -gt 500 ] || fail "the second page's knob did not appear ($N pixels differ)"
echo "second tab: stripe $R0 $G0 $B0 -> $R1 $G1 $B1, knob $N pixels"

# The correction wheel: E on the allowed ring is teal (green above red); after a click, with
# "Allow E" off, E moves to the outer ring and the backdrop shows there (no longer green).
AWAY=(mousemove 20 700)
read -r EX EY <<< "$(point wheelE)"
xdotool "${AWAY[@]}"
shot wheel-before
read -r R0 G0 B0 <<< "$(rgb "$SHOTS/gallery-wheel-before.png" "$EX" "$EY")"
[ $((G0 - R0)) -gt 20 ] || fail "the wheel's E is not drawn as allowed: $R0 $G0 $B0"
xdotool mousemove "$EX" "$EY" click 1 sleep 0.2 "${AWAY[@]}"
shot wheel-after
[ "$(last 22)" = "0.000000" ] || { cat "$OUT"; fail "a click on the wheel's E did not turn \"Allow E\" off"; }
read -r R1 G1 B1 <<< "$(rgb "$SHOTS/gallery-wheel-after.png" "$EX" "$EY")"
[ $((G1 - R1)) -lt 10 ] || fail "the wheel still draws E as allowed: $R1 $G1 $B1"
echo "wheel E: allowed $R0 $G0 $B0 -> forbidden $R1 $G1 $B1"

# The keyboard's E key: allowed again, its light changes.
read -r KX KY <<< "$(point keyE)"
xdotool mousemove "$KX" "$KY" click 1 sleep 0.2 "${AWAY[@]}"
shot keyboard
[ "$(last 22)" = "1.000000" ] || { cat "$OUT"; fail "a click on the keyboard's E did not turn \"Allow E\" on"; }
N=$(changed "$SHOTS/gallery-wheel-after.png" "$SHOTS/gallery-keyboard.png" keyELight)
[ "${N:-0}" -gt 10 ] || fail "the E key's light did not change ($N pixels differ)"
echo "keyboard E: allowed again, light $N pixels changed"

# The power toggle: "FX Enabled" off, the symbol changes.
read -r PX PY <<< "$(centre power)"
xdotool mousemove "$PX" "$PY" click 1 sleep 0.2 "${AWAY[@]}"
shot power
[ "$(last 17)" = "0.000000" ] || { cat "$OUT"; fail "the power toggle did not switch \"FX Enabled\" off"; }
N=$(changed "$SHOTS/gallery-keyboard.png" "$SHOTS/gallery-power.png" power)
[ "${N:-0}" -gt 20 ] || fail "the power toggle looks the same ($N pixels differ)"
echo "power toggle: off, $N pixels changed"

# The scale chooser: clef, "D", "Major": twelve Allow writes from D up, D major's pattern.
read -r CX CY <<< "$(point clef)"
read -r DX DY <<< "$(point scaleD)"
read -r MX MY <<< "$(point scaleMajor)"
BEFORE=$(grep -c '^automate' "$OUT")
xdotool mousemove "$CX" "$CY" click 1 sleep 0.3 mousemove "$DX" "$DY" click 1 sleep 0.3 mousemove "$MX" "$MY" click 1
shot scale
WRITES=$(grep '^automate' "$OUT" | tail -n +$((BEFORE + 1)) | awk '{ printf "%s=%d ", $2 - 18, $3 }')
[ "$WRITES" = "2=1 3=0 4=1 5=0 6=1 7=1 8=0 9=1 10=0 11=1 0=0 1=1 " ] ||
  { cat "$OUT"; fail "the chooser wrote '$WRITES', not D major from D up"; }
N=$(changed "$SHOTS/gallery-power.png" "$SHOTS/gallery-scale.png" scale)
[ "${N:-0}" -gt 2000 ] || fail "the chooser's panel did not show ($N pixels differ)"
echo "scale chooser: D major written ($WRITES), panel $N pixels"
# A click on the bare background closes it.
xdotool mousemove 20 700 click 1

# The grip: 100 x 80 pixels down and right, in steps; beyond the old corner the parent's grey
# gives way to the editor.
read -r GX GY <<< "$(centre grip)"
read -r R0 G0 B0 <<< "$(rgb "$SHOTS/gallery-start.png" 850 650)"
[ "$R0 $G0 $B0" = "128 128 128" ] || fail "the parent is not grey beyond the editor: $R0 $G0 $B0"
ARGS=(mousemove "$GX" "$GY" sleep 0.1 mousedown 1)
for ((d = 5; d <= 100; d += 5)); do ARGS+=(mousemove $((GX + d)) $((GY + d * 4 / 5)) sleep 0.03); done
ARGS+=(mouseup 1)
xdotool "${ARGS[@]}"
sleep 1.5  # the background is decoded and resampled again at the new size
shot resized
read -r R1 G1 B1 <<< "$(rgb "$SHOTS/gallery-resized.png" 850 650)"
[ "$R1 $G1 $B1" != "128 128 128" ] || fail "the editor did not grow over (850, 650)"
read -r R2 G2 B2 <<< "$(rgb "$SHOTS/gallery-resized.png" 920 730)"
[ "$R2 $G2 $B2" = "128 128 128" ] || fail "the editor grew beyond 908 x 718: $R2 $G2 $B2 at (920, 730)"
echo "resized: (850, 650) $R0 $G0 $B0 -> $R1 $G1 $B1"

wait "$H" || { cat "$OUT"; fail "the harness failed"; }
grep -q '^value 0 0.75' "$OUT" || { cat "$OUT"; fail "knob A's parameter did not keep 0.75"; }
grep -q '^value 5 0.000000' "$OUT" || { cat "$OUT"; fail "the section did not stay off"; }
grep -Eq '^child 0x[0-9a-f]+ 908x718\+0\+0 viewable' "$OUT" || { cat "$OUT"; fail "the editor window is not 908 x 718"; }
echo "screenshots: $SHOTS/gallery-*.png"

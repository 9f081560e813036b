#!/usr/bin/env bash
# jalv.gtk3 on a virtual X display, with our dummy JACK server, shows the plug-in's X11 UI (the
# editor) embedded in its window:
#  - the editor is a viewable child of jalv's "Vokrin 3" window, and a screenshot of it is lit
#    (the keyboard and the correction wheel are not flat);
#  - an xdotool drag on the Amount knob (port 5, at (650, 543) + 58 x 58 of the layout) turns it
#    on the next screenshot, and jalv's Save State (its File menu, Ctrl+S, into the work
#    directory) holds the dragged value for that port;
#  - jalv's log shows no error, and ending jalv leaves no X error, crash or hang;
#  - then, through the library's descriptors (vokrin-lv2uicycles): the UI as Qtractor drives it
#    (no ui:idleInterface, values through port_event, a drag, the transport stopped), and opened
#    and closed 50 times on one instance.
# The screenshots are left in SHOTS (the build directory): jalv-editor.png, jalv-editor-knob.png.
. "$(dirname "$0")/common.sh"
need readelf lv2info Xvfb xdpyinfo xwininfo xdotool import convert compare jackd jack_wait jalv.gtk3
SHOTS=${SHOTS:-$W}
start_xvfb
start_jackd
cd "$W"  # Save State's dialog opens here
# An ASan build of the library runs in jalv.gtk3 with the sanitizer's runtime preloaded, first,
# and our libvokrin-asanhost.so after it: without that, jalv.gtk3 hangs in gtk_init (asanhost.cpp
# says why). jalv and GTK leak by design: the leak check is left to vokrin-lv2uicycles.
JALV_CMD=(jalv.gtk3)
ASAN_RUNTIME=$(ldd "$LV2_BUNDLE/Vokrin.so" | sed -n 's/^\s*libasan\.so[^ ]* => \([^ ]*\) .*/\1/p')
if [ -n "$ASAN_RUNTIME" ]; then
  [ -f "${TOOLS:?}/libvokrin-asanhost.so" ] || fail "libvokrin-asanhost.so is not built"
  JALV_CMD=(env LD_PRELOAD="$ASAN_RUNTIME $TOOLS/libvokrin-asanhost.so" ASAN_OPTIONS=detect_leaks=0 jalv.gtk3)
  echo "the library is built with ASan: jalv.gtk3 runs with $ASAN_RUNTIME preloaded"
fi
"${JALV_CMD[@]}" --jack-name vokrin-ui "$MONO" > "$W/jalv.log" 2>&1 &
JALV=$!
PIDS+=($JALV)
for i in $(seq 300); do xwininfo -root -tree 2> /dev/null | grep -q '"Vokrin 3"' && break; sleep 0.1; done
kill -0 "$JALV" 2> /dev/null || { cat "$W/jalv.log"; x_state; fail "jalv.gtk3 died"; }
! grep -q 'Failed to instantiate UI' "$W/jalv.log" || { cat "$W/jalv.log"; fail "jalv.gtk3 refused the plug-in's UI"; }
TOP=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Vokrin 3".*/\1/p' | head -1)
[ -n "$TOP" ] || { cat "$W/jalv.log"; fail "no Vokrin 3 window"; }
# The editor's window: the innermost unnamed 807 x 638 window inside jalv's (jalv's own socket
# around it has the same size).
for i in $(seq 100); do
  ED=$(xwininfo -tree -id "$TOP" | sed -n 's/^ *\(0x[0-9a-f]*\) (has no name): ()  807x638+.*/\1/p' | tail -1)
  [ -n "$ED" ] && break
  sleep 0.1
done
[ -n "$ED" ] || { xwininfo -tree -id "$TOP"; fail "no editor window inside jalv's"; }
xwininfo -id "$ED" | grep -q 'Map State: IsViewable' || fail "the editor window $ED is not viewable"
eval "$(xwininfo -id "$ED" | sed -n 's/^ *Absolute upper-left X: *\(-*[0-9]*\)/EX=\1/p; s/^ *Absolute upper-left Y: *\(-*[0-9]*\)/EY=\1/p')"
echo "editor window $ED at ($EX, $EY) in jalv's $TOP"

sleep 3  # the first frame
import -window root -crop "807x638+$EX+$EY" +repage "$SHOTS/jalv-editor.png"
lit_region "$SHOTS/jalv-editor.png" 343x110+269+527 keyboard
lit_region "$SHOTS/jalv-editor.png" 170x150+430+246 "correction wheel"

# The Amount knob (100 % at first), dragged down by hand.
KX=$((EX + 679)) KY=$((EY + 572))
xdotool mousemove "$KX" "$KY"
sleep 0.2
xdotool mousedown 1
for i in 1 2 3 4 5 6 7 8; do
  xdotool mousemove "$KX" $((KY + 8 * i))
  sleep 0.05
done
xdotool mouseup 1
sleep 1
import -window root -crop "807x638+$EX+$EY" +repage "$SHOTS/jalv-editor-knob.png"
N=$(compare -metric AE "$SHOTS/jalv-editor.png[58x58+650+543]" "$SHOTS/jalv-editor-knob.png[58x58+650+543]" null: 2>&1 |
  cut -d' ' -f1 || true)
[ "${N:-0}" -gt 50 ] || fail "the Amount knob looks the same after the drag ($N pixels differ)"
echo "Amount knob: $N pixels changed"

# Save State from jalv's File menu (Ctrl+S), typed into its dialog.
xdotool mousemove $((EX + 400)) $((EY - 12))
xdotool key ctrl+s
for i in $(seq 100); do xwininfo -root -tree | grep -q '"Save State"' && break; sleep 0.1; done
xwininfo -root -tree | grep -q '"Save State"' || fail "jalv's Save State dialog did not open"
sleep 1
xdotool type state
sleep 0.5
xdotool key Return
for i in $(seq 100); do [ -s "$W/state/state.ttl" ] && break; sleep 0.1; done
[ -s "$W/state/state.ttl" ] || fail "jalv saved no state"
AMOUNT=$(grep -A1 'lv2:symbol "p5"' "$W/state/state.ttl" | sed -n 's/.*pset:value \([0-9.e-]*\).*/\1/p')
awk -v v="${AMOUNT:-1}" 'BEGIN { exit !(v < 0.95) }' || fail "the saved state holds Amount $AMOUNT, not the dragged value"
echo "saved state: p5 (Amount) = $AMOUNT"

kill "$JALV"
status=0
for i in $(seq 100); do kill -0 "$JALV" 2> /dev/null || break; sleep 0.1; done
kill -0 "$JALV" 2> /dev/null && fail "jalv.gtk3 hangs on exit"
wait "$JALV" || status=$?
[ "$status" = 0 ] || { cat "$W/jalv.log"; fail "jalv.gtk3 exited with $status"; }
# GLib's dconf warnings come from the missing session bus, not from the plug-in.
if grep -v 'dconf' "$W/jalv.log" | grep -i -E 'error|critical|X Window System|BadWindow|BadMatch'; then
  fail "jalv's log shows errors"
fi
echo "jalv.gtk3: editor embedded, drag saved, clean exit"

# Through the library's descriptors: the UI in Qtractor's way (no idle feature, port_event, a
# drag, no run), then opened and closed 50 times on one instance.
PORTS=$(lv2info "$MONO" | grep -c -E '^\s+Port [0-9]+:$')
[ "$PORTS" -gt 0 ] || fail "lv2info lists no port"
CONTROLS=$(lv2info "$MONO" | grep -A1 'lv2core#ControlPort' | grep -c 'lv2core#InputPort')
timeout 120 "${TOOLS:?}/vokrin-lv2uicycles" "$LV2_BUNDLE/Vokrin.so" "$MONO" "$PORTS" "$CONTROLS" 50 > "$W/cycles.txt" 2>&1 ||
  { cat "$W/cycles.txt"; fail "the UI through the library's descriptors failed"; }
cat "$W/cycles.txt"

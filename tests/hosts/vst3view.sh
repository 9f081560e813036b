#!/usr/bin/env bash
# vst3view.sh EXPECTED VST3HOST MODULE: our own VST3 host shows the module's editor view in an X11
# window of its own on a virtual display, with audio running (vst3host view; see
# tests/windows/vst3view_posix.cpp for what it checks itself: calls into the host on its UI
# thread only, gestures whole, nothing left registered, removed() prompt). EXPECTED is:
#  - "refused": the module has no editor; the view is refused cleanly and the audio runs.
#  - "standin": the stand-in module (standinvst3.cpp), whose window makes gestures and a resize
#    request on its own.
#  - "editor": the plug-in's editor. Screenshots of it are not flat; with audio the level meter
#    and the waveform panel change between two of them; a drag on the dry/wet knob gives
#    beginEdit, performEdit and endEdit of parameter 5 and turns the knob on the screen; a drag
#    on the resize grip gives a resizeView with a larger size and the editor redraws at it; the
#    host closes the view in the middle of a knob drag and every beginEdit is ended.
# With an editor or the stand-in, then the host's awkward ways: attaching twice and again after
# removed(), a second view taking over from the first, the parent destroyed before removed(),
# closing right after a host resize, and 50 open/close cycles with audio running (the thread
# count comes back). The screenshots are left in SHOTS (the build directory).
. "$(dirname "$0")/common.sh"
[ $# = 3 ] || fail "usage: vst3view.sh editor|standin|refused VST3HOST MODULE"
expected=$1 host=$2 module=$3
need Xvfb xdpyinfo xdotool import convert compare
SHOTS=${SHOTS:-$W}
start_xvfb 1700x1340

run_view() {  # NAME ARGS...: vst3host view MODULE ARGS, its output in $W/NAME.txt; the exit status
  local name=$1 status=0
  shift
  timeout 120 "$host" view "$module" "$@" > "$W/$name.txt" 2>&1 || status=$?
  return $status
}
wait_for() {  # FILE PID PATTERN: a line of a running host's output
  for i in $(seq 300); do
    grep -q "$3" "$1" && return 0
    kill -0 "$2" 2> /dev/null || break
    sleep 0.1
  done
  cat "$1"
  fail "vst3host did not print '$3'"
}
shoot() {  # FILE WIDTH HEIGHT: the parent window's area (the parent sits at the screen's origin)
  import -window root -crop "$2x$3+0+0" +repage "$1"
}
lit() {  # the grey levels vary over the editor
  local sd
  sd=$(convert "$1" -colorspace gray -format '%[fx:standard_deviation]' info:)
  awk -v sd="$sd" 'BEGIN { exit !(sd > 0.05) }' || fail "$1 is nearly uniform (deviation $sd)"
  echo "$1: grey deviation $sd"
}
differ() {  # A B GEOMETRY: pixels that differ in that region of two screenshots
  compare -metric AE "$1[$3]" "$2[$3]" null: 2>&1 | cut -d' ' -f1 || true
}
drag() {  # X0 Y0 X1 Y1: a mouse drag in steps, as a hand makes it
  xdotool mousemove "$1" "$2"
  sleep 0.2
  xdotool mousedown 1
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 8)) $(($2 + ($4 - $2) * i / 8))
    sleep 0.05
  done
  xdotool mouseup 1
}

if [ "$expected" = editor ]; then
  # The editor at its design size, 807 x 638, with audio.
  OUT=$W/editor.txt
  "$host" view "$module" 90 > "$OUT" 2>&1 &
  H=$!
  PIDS+=($H)
  wait_for "$OUT" "$H" '^first frame '
  sleep 1
  shoot "$SHOTS/vst3-editor.png" 807 638
  lit "$SHOTS/vst3-editor.png"
  sleep 0.5
  shoot "$SHOTS/vst3-editor-later.png" 807 638
  for region in "meter 10x86+255+277" "waveform 371x148+237+246"; do
    set -- $region
    N=$(differ "$SHOTS/vst3-editor.png" "$SHOTS/vst3-editor-later.png" "$2")
    [ "${N:-0}" -gt 0 ] || fail "the $1 did not change with audio running"
    echo "$1: $N pixels changed in 0.5 s"
  done
  # The dry/wet knob (parameter 5, "Amount", at 100 %) at (650, 543) + 58 x 58: dragged down.
  drag 679 572 679 632
  sleep 0.6
  shoot "$SHOTS/vst3-editor-knob.png" 807 638
  grep -q '^\[ui\] beginEdit 5$' "$OUT" && grep -q '^\[ui\] performEdit 5 ' "$OUT" && grep -q '^\[ui\] endEdit 5$' "$OUT" ||
    { cat "$OUT"; fail "the knob drag did not reach the host as one gesture on parameter 5"; }
  N=$(differ "$SHOTS/vst3-editor-later.png" "$SHOTS/vst3-editor-knob.png" "58x58+650+543")
  [ "${N:-0}" -gt 50 ] || fail "the knob looks the same after the drag ($N pixels differ)"
  echo "knob: $(grep -c '^\[ui\] performEdit 5 ' "$OUT") values, last $(grep '^\[ui\] performEdit 5 ' "$OUT" | tail -1 | cut -d' ' -f4); $N pixels changed"
  # The resize grip in the bottom-right corner: dragged outwards.
  drag 800 631 1000 800
  sleep 1.5
  SIZE=$(sed -n 's/^\[ui\] resizeView \([0-9]*x[0-9]*\)$/\1/p' "$OUT" | tail -1)
  [ -n "$SIZE" ] || { cat "$OUT"; fail "the grip drag gave no resizeView on the host's UI thread"; }
  NW=${SIZE%x*} NH=${SIZE#*x}
  [ "$NW" -gt 807 ] && [ "$NH" -gt 638 ] || fail "resizeView asked for $SIZE, not a larger size"
  shoot "$SHOTS/vst3-editor-resized.png" "$NW" "$NH"
  lit "$SHOTS/vst3-editor-resized.png"
  # The editor draws the part beyond its old size too.
  convert "$SHOTS/vst3-editor-resized.png" -crop "$((NW - 807))x$NH+807+0" +repage "$W/beyond.png"
  lit "$W/beyond.png"
  echo "grip: resizeView $SIZE"
  kill -USR2 "$H"
  wait "$H" || { cat "$OUT"; fail "vst3host view failed"; }
  grep -E '^(attached in|first frame|cpu|removed in)' "$OUT"

  # Closing in the middle of a knob drag: the host closes after 3 s while the mouse holds it.
  OUT=$W/close-drag.txt
  timeout 60 "$host" view "$module" 3 > "$OUT" 2>&1 &
  H=$!
  PIDS+=($H)
  wait_for "$OUT" "$H" '^first frame '
  xdotool mousemove 679 572
  sleep 0.2
  xdotool mousedown 1
  for i in $(seq 80); do
    xdotool mousemove 679 $((572 + i % 40))
    sleep 0.05
    kill -0 "$H" 2> /dev/null || break
  done
  xdotool mouseup 1
  wait "$H" || { cat "$OUT"; fail "closing during a knob drag failed"; }
  grep -q '^\[ui\] beginEdit 5$' "$OUT" || fail "no drag was under way when the host closed"
  echo "closed during a drag: $(grep '^removed in' "$OUT"), every beginEdit ended"
else
  status=0
  run_view view 2 || status=$?
  cat "$W/view.txt"
  case $expected in
    refused)
      [ "$status" = 3 ] || fail "vst3host view exited with $status, not 3 (view refused)"
      echo "vst3host view: refused as expected"
      exit 0
      ;;
    standin)
      [ "$status" = 0 ] || fail "vst3host view exited with $status"
      grep -q '^viewable children at the end: 1$' "$W/view.txt" || fail "no viewable child in the parent window"
      grep -q '^first frame ' "$W/view.txt" || fail "the editor drew nothing"
      # The window's gestures and its resize request reach the host, and only on its UI thread.
      for call in beginEdit performEdit endEdit resizeView registerEventHandler unregisterEventHandler; do
        grep -q "^\[ui\] $call" "$W/view.txt" || fail "no $call on the host's UI thread"
      done
      ! grep -q '^\[\(audio\|other\)\]' "$W/view.txt" || fail "calls into the host from another thread"
      ;;
    *) fail "expected editor, standin or refused, not $expected" ;;
  esac
fi

for scenario in reattach two-views destroy-parent close-on-resize; do
  run_view "$scenario" 1 --scenario "$scenario" || { cat "$W/$scenario.txt"; fail "scenario $scenario failed"; }
  grep -E '^(viewable children|removed in|parent destroyed|host resize)' "$W/$scenario.txt" | sed "s/^/$scenario: /"
done
run_view cycles --cycles 50 || { cat "$W/cycles.txt"; fail "50 open/close cycles failed"; }
grep -E '^(cycles|threads at)' "$W/cycles.txt"
echo "vst3host view: $expected as expected"

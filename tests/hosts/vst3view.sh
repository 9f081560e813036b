#!/usr/bin/env bash
# vst3view.sh EXPECTED VST3HOST MODULE: our own VST3 host shows the module's editor view in an X11
# window of its own on a virtual display, with audio running (vst3host view; see
# tests/windows/vst3view_posix.cpp for what it checks). EXPECTED is "editor" (the view attaches,
# every call into the host comes from its UI thread, gestures whole) or "refused" (the module has
# no editor: the view is refused cleanly and the audio runs).
. "$(dirname "$0")/common.sh"
[ $# = 3 ] || fail "usage: vst3view.sh editor|refused VST3HOST MODULE"
expected=$1 host=$2 module=$3
need Xvfb xdpyinfo
# Xvfb picks a free display itself and writes its number to the file.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$W/display" > "$W/xvfb.log" 2>&1 &
PIDS+=($!)
for i in $(seq 100); do [ -s "$W/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$W/display")"
xdpyinfo > /dev/null 2>&1 || fail "Xvfb did not start"

status=0
timeout 60 "$host" view "$module" 2 > "$W/view.txt" 2>&1 || status=$?
cat "$W/view.txt"
case $expected in
  refused)
    [ "$status" = 3 ] || fail "vst3host view exited with $status, not 3 (view refused)"
    ;;
  editor)
    [ "$status" = 0 ] || fail "vst3host view exited with $status"
    grep -q '^viewable children: [1-9]' "$W/view.txt" || fail "no viewable child in the parent window"
    # The editor's gestures and its resize request reach the host, and only on its UI thread.
    for call in beginEdit performEdit endEdit resizeView registerTimer unregisterTimer; do
      grep -q "^\[ui\] $call" "$W/view.txt" || fail "no $call on the host's UI thread"
    done
    ! grep -q '^\[\(audio\|other\)\]' "$W/view.txt" || fail "calls into the host from another thread"
    ;;
  *) fail "expected editor or refused, not $expected" ;;
esac
echo "vst3host view: $expected as expected"

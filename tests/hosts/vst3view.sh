#!/usr/bin/env bash
# vst3view.sh EXPECTED VST3HOST MODULE: our own VST3 host shows the module's editor view in an X11
# window of its own on a virtual display, with audio running (vst3host view; see
# tests/windows/vst3view_posix.cpp for what it checks). EXPECTED is "editor" or "refused" (the
# module has no editor: the view is refused cleanly and the audio runs).
#
# With an editor: the view attaches and draws; every call into the host comes from its UI
# thread and gestures are whole; then the host's awkward ways: attaching twice and again after
# removed(), a second view taking over from the first, the parent destroyed before removed(),
# closing right after a host resize, and 50 open/close cycles with audio running (the thread
# count comes back).
. "$(dirname "$0")/common.sh"
[ $# = 3 ] || fail "usage: vst3view.sh editor|refused VST3HOST MODULE"
expected=$1 host=$2 module=$3
need Xvfb xdpyinfo
start_xvfb

run_view() {  # NAME ARGS...: vst3host view MODULE ARGS, its output in $W/NAME.txt; the exit status
  local name=$1 status=0
  shift
  timeout 120 "$host" view "$module" "$@" > "$W/$name.txt" 2>&1 || status=$?
  return $status
}

status=0
run_view view 2 || status=$?
cat "$W/view.txt"
case $expected in
  refused)
    [ "$status" = 3 ] || fail "vst3host view exited with $status, not 3 (view refused)"
    ;;
  editor)
    [ "$status" = 0 ] || fail "vst3host view exited with $status"
    grep -q '^viewable children at the end: 1$' "$W/view.txt" || fail "no viewable child in the parent window"
    grep -q '^first frame ' "$W/view.txt" || fail "the editor drew nothing"
    # The editor's gestures and its resize request reach the host, and only on its UI thread.
    for call in beginEdit performEdit endEdit resizeView registerTimer unregisterTimer; do
      grep -q "^\[ui\] $call" "$W/view.txt" || fail "no $call on the host's UI thread"
    done
    ! grep -q '^\[\(audio\|other\)\]' "$W/view.txt" || fail "calls into the host from another thread"
    for scenario in reattach two-views destroy-parent close-on-resize; do
      run_view "$scenario" 1 --scenario "$scenario" || { cat "$W/$scenario.txt"; fail "scenario $scenario failed"; }
      grep -E '^(viewable children|removed in|parent destroyed|host resize)' "$W/$scenario.txt" | sed "s/^/$scenario: /"
    done
    run_view cycles --cycles 50 || { cat "$W/cycles.txt"; fail "50 open/close cycles failed"; }
    grep '^cycles ' "$W/cycles.txt"
    ;;
  *) fail "expected editor or refused, not $expected" ;;
esac
echo "vst3host view: $expected as expected"

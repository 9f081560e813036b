#!/usr/bin/env bash
# CPU of our own VST3 host (vst3host view) with the plug-in's editor open for SECONDS (default
# 10), without audio and with audio (48 kHz stereo, the sung test signal looped in real time on
# the host's audio thread), on a private Xvfb; and the time from attached() to the first frame on
# the screen, for the instance's first open and for a second open of the same instance after the
# first view was removed (the CPU is measured with that second view). The runs alternate ROUNDS
# times (default 3) so that a busy machine weighs on both alike; printed: each run's figures,
# then the median of each. Figures, in percent of one core: the whole process (host, editor
# window threads, audio); the editor's share (the process less its audio thread); the X server's
# CPU over the same time (what showing the frames costs it).
#
# Usage: bench/editor_cpu.sh [SECONDS] [ROUNDS]
# Environment: BUILD, the release build (default build/linux-release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/linux-release}
host=$build/tests/hosts/vst3host
module=$build/Vokrin.vst3/Contents/x86_64-linux/Vokrin.so
seconds=${1:-10}
rounds=${2:-3}
for f in "$host" "$module"; do [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f (build the release)" >&2; exit 1; }; done
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" > /dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2> /dev/null || true; wait; rm -rf "$work"' EXIT
for i in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"

for round in $(seq "$rounds"); do
  for mode in off on; do
    args=("$seconds" --scenario reopen --x-server "$xvfb")
    [ "$mode" = off ] && args+=(--no-audio)
    "$host" view "$module" "${args[@]}" > "$work/run.txt" 2>&1 || { cat "$work/run.txt"; exit 1; }
    cpu=$(sed -n 's/^cpu \([0-9.]*\)% .*/\1/p' "$work/run.txt")
    editor=$(sed -n 's/^editor cpu \([0-9.]*\)% .*/\1/p' "$work/run.txt")
    xserver=$(sed -n 's/^x server cpu \([0-9.]*\)% .*/\1/p' "$work/run.txt")
    first=$(sed -n 's/^first frame \([0-9.]*\) ms.*/\1/p' "$work/run.txt")
    second=$(sed -n 's/^first frame after reopening \([0-9.]*\) ms.*/\1/p' "$work/run.txt")
    echo "round $round, audio $mode: cpu $cpu % of one core over $seconds s (editor $editor %, X server $xserver %)," \
      "first frame $first ms after attached, $second ms on the second open"
    echo "$cpu" >> "$work/cpu-$mode"
    echo "$editor" >> "$work/editor-$mode"
    echo "$xserver" >> "$work/xserver-$mode"
    echo "$first" >> "$work/first"
    echo "$second" >> "$work/second"
  done
done
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median cpu with the editor open: audio off $(median "$work/cpu-off") %, audio on $(median "$work/cpu-on") %"
echo "median editor's share (less the audio thread): audio off $(median "$work/editor-off") %, audio on $(median "$work/editor-on") %"
echo "median X server cpu: audio off $(median "$work/xserver-off") %, audio on $(median "$work/xserver-on") %"
echo "median first frame after attached: $(median "$work/first") ms, on the second open $(median "$work/second") ms"

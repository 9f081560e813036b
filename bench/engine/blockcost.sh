#!/usr/bin/env bash
# Instructions per 512-frame block of VokrinClient, counted by callgrind over 2 s of the sung test
# voice after 2 s of warm-up (bench_blockcost): repeatable to a fraction of a percent on a busy
# machine, where real-time factors move by tens of percent.
#
# Usage: bench/engine/blockcost.sh [CASE ...]
#   CASE is PRESET/RATE/CHANNELS[/ENGINE[/SHIFT[/FLOOR]]], e.g. Youth/48000/2 or Default/44100/1/0/-5
#   (ENGINE and SHIFT override the preset's "Pitch Engine" and "Pitch Shift", ENGINE - keeps the
#   preset's; FLOOR adds white noise that many dB under the voice); without cases, the
#   engine-0 set: "Youth", "Default" and engine 0 shifted -5, +5 and +12 semitones at 44.1 and
#   48 kHz, mono and stereo.
# Environment: BUILD, the release build holding bench/engine/bench_blockcost (default
# build/linux-release); JOBS, cases counted at once (default 3); COUNT, the function counted
# (default the whole block, measuredPass; 'vokrin::RoughPitch::nextBuffer*' counts the pitch
# detector alone, 'vokrin::Retuner::nextBuffer*' the retuner).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/linux-release}
tool=$build/bench/engine/bench_blockcost
jobs=${JOBS:-3}
[ -x "$tool" ] || { echo "blockcost: missing $tool (build the target bench_blockcost)" >&2; exit 1; }
command -v valgrind > /dev/null || { echo "blockcost: valgrind is not installed" >&2; exit 1; }

cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  for rate in 44100 48000; do
    for ch in 1 2; do
      cases+=("Youth/$rate/$ch" "Default/$rate/$ch")
      for shift in -5 5 12; do cases+=("Default/$rate/$ch/0/$shift"); done
    done
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # CASE INDEX: writes "CASE INSTRUCTIONS-PER-BLOCK" to $work/INDEX
  local item=$1 index=$2
  IFS=/ read -r -a args <<< "$item"
  local blocks
  blocks=$(valgrind --tool=callgrind --collect-atstart=no --toggle-collect="${COUNT:-measuredPass*}" \
    --callgrind-out-file="$work/out.$index" "$tool" "${args[@]}" 2> "$work/log.$index")
  local total
  total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/log.$index")
  [ -n "$total" ] && [ -n "$blocks" ] || { echo "blockcost: $item failed" >&2; cat "$work/log.$index" >&2; return 1; }
  printf '%s\t%s\n' "$item" "$((total / blocks))" > "$work/$index"  # a preset's name may hold spaces
}

index=0
for item in "${cases[@]}"; do
  count "$item" "$index" &
  index=$((index + 1))
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
wait
printf '%-28s %14s\n' case "instr/block"
for ((k = 0; k < index; k++)); do
  [ -f "$work/$k" ] && awk -F'\t' '{printf "%-28s %14d\n", $1, $2}' "$work/$k"
done

#!/usr/bin/env bash
# CPU of the LV2 plug-in beside two peers, each processing the same 60 s of a sung vowel (48 kHz
# stereo, from the test-voice generator: the demo phrase repeated, the second channel a second
# microphone 0.25 ms later):
#   - Vokrin #stereo in lv2file (dist/linux/Vokrin.lv2), presets Default, Youth, Pop Standard,
#     Hard Tune and Voice Cleanup;
#   - x42 fat1 in lv2file; fat1 is mono, so lv2file runs one instance per channel;
#   - rubberband --fine -p 2 (its R3 engine shifting by two semitones).
# The jobs run in turn, ROUNDS times (default 5); each job's figure is the median of its user + sys
# CPU seconds over the rounds. Printed: every median with its real-time factor, then the ratios
#   two fat1 / Vokrin Default      (above 1: Vokrin costs less than a fat1 per channel)
#   Vokrin Youth / rubberband      (below 1: Youth costs less than rubberband --fine)
#   every other preset / Default.
# A peer that is not installed is skipped with a note. The figures are only as quiet as the
# machine: run it on an idle one.
#
# Usage: bench/side_by_side.sh [ROUNDS]
# Environment: BUILD, the release build holding tools/audio/vokrin-testvoice (default
# build/linux-release). Needs the release build (make release), lv2file, and for the peers the
# Debian packages x42-plugins and rubberband-cli, which nothing else in the project needs:
#   sudo apt-get install x42-plugins rubberband-cli
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/linux-release}
bundle=$root/dist/linux/Vokrin.lv2
rounds=${1:-5}
uri="https://orvaneverari.com/vokrin/4B7A3038#stereo"
fat1="http://gareus.org/oss/lv2/fat1"
presets=("Default" "Youth" "Pop Standard" "Hard Tune" "Voice Cleanup")

die() {
  echo "side_by_side: $*" >&2
  exit 1
}

[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive number"
if [ ! -f "$bundle/Vokrin.so" ] || [ ! -f "$bundle/manifest.ttl" ]; then
  die "no LV2 bundle in $bundle (make release)"
fi
[ -x "$build/tools/audio/vokrin-testvoice" ] || die "missing $build/tools/audio/vokrin-testvoice (make release)"
command -v lv2file > /dev/null || die "lv2file is not installed (tools/setup.sh)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The LV2 path holds this build's bundle and the system's plug-ins (for fat1), nothing of the user's.
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/Vokrin.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2:/usr/local/lib/lv2"

voice=$work/voice.wav
"$build/tools/audio/vokrin-testvoice" "$voice" 48000 60 2 || die "could not write the test voice"
seconds=60

names=()
commands=()
add_job() {  # NAME COMMAND...
  names+=("$1")
  shift
  local quoted
  printf -v quoted '%q ' "$@"
  commands+=("$quoted")
}
for preset in "${presets[@]}"; do
  add_job "Vokrin $preset" lv2file -i "$voice" -o "$work/out.wav" -P "$preset" "$uri"
done
# (Both listings end with a failure status: read them whole, then look.)
plugins=$(lv2file -l 2> /dev/null || true)
if grep -q "[[:space:]]$fat1\$" <<< "$plugins"; then
  add_job "fat1 x2" lv2file -i "$voice" -o "$work/out.wav" "$fat1"
else
  echo "note: x42 fat1 is not installed (Debian package x42-plugins); skipped"
fi
rubberband_help=$( (rubberband --help) 2>&1 || true)
if grep -q -- '--fine' <<< "$rubberband_help"; then
  add_job "rubberband --fine" rubberband -q --fine -p 2 "$voice" "$work/out.wav"
else
  echo "note: rubberband with --fine is not installed (Debian package rubberband-cli); skipped"
fi

# User + sys CPU seconds of one run of a job; a failing job stops the script.
cpu_seconds() {  # INDEX
  local TIMEFORMAT='%3U %3S' times
  times=$({ time eval "${commands[$1]}" > "$work/log" 2>&1; } 2>&1) ||
    { cat "$work/log" >&2; die "${names[$1]} failed"; }
  awk -v t="$times" 'BEGIN { split(t, a, " "); printf "%.3f\n", a[1] + a[2] }'
}

declare -A runs
for ((round = 1; round <= rounds; ++round)); do
  echo "round $round of $rounds"
  for i in "${!names[@]}"; do
    runs[$i]+="$(cpu_seconds "$i") "
  done
done

median() {  # VALUES...
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -A cpu
echo
printf '%-22s %12s %10s\n' "job" "CPU s (med)" "xRT"
for i in "${!names[@]}"; do
  # shellcheck disable=SC2086
  cpu[${names[$i]}]=$(median ${runs[$i]})
  awk -v n="${names[$i]}" -v c="${cpu[${names[$i]}]}" -v s="$seconds" \
    'BEGIN { printf "%-22s %12.3f %10.1f\n", n, c, (c > 0 ? s / c : 0) }'
done

ratio() {  # LABEL NUMERATOR DENOMINATOR
  awk -v l="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-40s %6.2f\n", l, (b > 0 ? a / b : 0) }'
}
echo
if [ -n "${cpu[fat1 x2]:-}" ]; then
  ratio "two fat1 / Vokrin Default" "${cpu[fat1 x2]}" "${cpu[Vokrin Default]}"
fi
if [ -n "${cpu[rubberband --fine]:-}" ]; then
  ratio "Vokrin Youth / rubberband --fine" "${cpu[Vokrin Youth]}" "${cpu[rubberband --fine]}"
fi
for preset in "${presets[@]:1}"; do
  ratio "Vokrin $preset / Vokrin Default" "${cpu[Vokrin $preset]}" "${cpu[Vokrin Default]}"
done

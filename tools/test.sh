#!/usr/bin/env bash
# `make test` after the package setup: builds the three Linux configurations and runs their
# suites, then the Windows side (tools/test-windows.sh).
#
# The stages overlap: while one configuration's tests run, the next configuration builds at the
# lowest CPU priority, so it takes only the processor time the tests leave idle (the host tests
# spend much of theirs waiting for Xvfb, JACK, Ardour and Wine) and the tests run as fast as they
# would alone. The suites of the ThreadSanitizer build run while the Windows side cross-builds.
# Each test stage's output is printed whole once it ends; the exit status is non-zero if any stage
# failed.
#
# Environment: JOBS, the parallel jobs of every build and test stage (default: processors).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
start=$(date +%s)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=()

# A stage's line gives the time since the start and the processor time (user, system) of the
# steps that have ended so far.
stage() {
  local cpu
  times >"$logs/times"
  cpu=$(tail -n 1 "$logs/times")
  printf '\n== make test: %s (%ds; processor time %s)\n' "$*" $(($(date +%s) - start)) "$cpu"
}

# build PRESET [nice]: configure and build a Linux preset.
build() {
  local run=()
  [ "${2:-}" = nice ] && run=(nice -n 19)
  cmake --preset "$1" >/dev/null && "${run[@]}" cmake --build --preset "$1" -j "$jobs"
}

# The tests of a preset in the background; finish_tests waits for them and prints their output.
tests_pid=
tests_preset=
start_tests() {
  tests_preset=$1
  stage "tests of $1 (in the background)"
  ctest --preset "$1" -j "$jobs" >"$logs/$1.log" 2>&1 &
  tests_pid=$!
}
finish_tests() {
  [ -n "$tests_pid" ] || return 0
  local status=0
  wait "$tests_pid" || status=$?
  stage "tests of $tests_preset ended"
  cat "$logs/$tests_preset.log"
  [ "$status" = 0 ] || failed+=("tests of $tests_preset")
  tests_pid=
}

stage "build linux-release"
build linux-release || { echo "make test: the release build failed" >&2; exit 1; }
start_tests linux-release

stage "build linux-asan (lowest priority, beside the tests)"
build linux-asan nice || failed+=("build of linux-asan")
finish_tests
[ -f build/linux-asan/CTestTestfile.cmake ] && start_tests linux-asan

stage "build linux-tsan (lowest priority, beside the tests)"
build linux-tsan nice || failed+=("build of linux-tsan")
finish_tests
start_tests linux-tsan

stage "Windows side (lowest priority, beside the tests)"
JOBS=$jobs nice -n 19 tools/test-windows.sh || failed+=("Windows side")
finish_tests

stage "done"
if [ ${#failed[@]} -ne 0 ]; then
  printf 'make test: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "make test: every stage passed"

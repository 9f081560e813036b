#!/usr/bin/env bash
# Runs a Windows test program under Wine for ctest and test discovery (the Windows build's
# emulator). Now and then, under load, Wine fails to start a program at all: the run ends within a
# few hundredths of a second, non-zero, having printed nothing (no program output, no loader or
# crash message from Wine). Such a run says nothing about the program, so it is run once more. A
# program that started prints at least its test framework's banner, and a crash under Wine prints
# its backtrace, so every real failure still fails; the retry is reported on standard error.
set -u

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  wine "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 2 ]; then
    break
  fi
  echo "wine-run: $1 ended with status $status before printing anything (Wine did not start it); running it once more" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"

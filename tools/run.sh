#!/usr/bin/env bash
# The main job, run by `make run` after the release build: installs the plug-ins for this user
# (~/.lv2, and ~/.vst3 when the VST3 bundle is built), sings a short test phrase whose notes sit
# 30 to 45 cents off pitch, runs it through the installed LV2 plug-in in lv2file with the
# "Hard Tune" preset, and reports how far the voice sits from the notes before and after.
# Writes dist/demo/input.wav and dist/demo/corrected.wav. Safe to run again: every step replaces
# its own output.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-$ROOT/build/linux-release}
URI="https://orvaneverari.com/vokrin/4B7A3038#mono"
PRESET="Hard Tune"
LIMIT_CENTS=5

fail() {
  echo "make run: $*" >&2
  exit 1
}

LV2_BUNDLE=$ROOT/dist/linux/Vokrin.lv2
VST3_BUNDLE=$ROOT/dist/linux/Vokrin.vst3
[ -f "$LV2_BUNDLE/Vokrin.so" ] && [ -f "$LV2_BUNDLE/manifest.ttl" ] || fail "no LV2 bundle in $LV2_BUNDLE (release build failed?)"
for tool in vokrin-testvoice vokrin-pitchreport; do
  [ -x "$BUILD/tools/audio/$tool" ] || fail "missing $BUILD/tools/audio/$tool"
done
command -v lv2file > /dev/null || fail "lv2file is not installed (tools/setup.sh)"

# Install: replace the whole bundle, so nothing of an older build stays behind.
install_bundle() {  # SOURCE DESTINATION_DIR
  local name
  name=$(basename "$1")
  mkdir -p "$2"
  rm -rf "$2/$name.new"
  cp -r "$1" "$2/$name.new"
  rm -rf "${2:?}/$name"
  mv "$2/$name.new" "$2/$name"
  echo "Installed $2/$name"
}
install_bundle "$LV2_BUNDLE" "$HOME/.lv2"
if [ -d "$VST3_BUNDLE" ]; then
  install_bundle "$VST3_BUNDLE" "$HOME/.vst3"
fi

# The demo: a sung phrase, corrected by the installed plug-in.
DEMO=$ROOT/dist/demo
mkdir -p "$DEMO"
"$BUILD/tools/audio/vokrin-testvoice" "$DEMO/input.wav" 48000 > /dev/null
# Only the user's bundle folder: the plug-in that runs is the one just installed.
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
LV2_PATH="$HOME/.lv2" lv2file -i "$DEMO/input.wav" -o "$DEMO/corrected.wav" -P "$PRESET" "$URI" > "$LOG" 2>&1 ||
  { cat "$LOG" >&2; fail "lv2file could not process the demo voice"; }

echo
echo "Demo: dist/demo/input.wav -> dist/demo/corrected.wav (LV2 plug-in in lv2file, preset \"$PRESET\")"
status=0
"$BUILD/tools/audio/vokrin-pitchreport" --max-median "$LIMIT_CENTS" \
  "before=$DEMO/input.wav" "after=$DEMO/corrected.wav" || status=$?
if [ "$status" = 0 ]; then
  echo "The corrected voice sits within $LIMIT_CENTS cents of the notes (median)."
else
  echo "The corrected voice is NOT within $LIMIT_CENTS cents of the notes (median)."
fi
exit "$status"

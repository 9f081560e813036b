# Shared by the host test scripts: a private work directory, an LV2 search path that holds only
# our bundle, and a failure helper. Expects BUNDLE (the built Vokrin.lv2) and TOOLS (the folder
# of the test tools) in the environment.
set -euo pipefail
: "${BUNDLE:?set BUNDLE to the built Vokrin.lv2}"
W=$(mktemp -d "${TMPDIR:-/tmp}/vokrin-host.XXXXXX")
if [ -z "${KEEP:-}" ]; then trap 'rm -rf "$W"' EXIT; else echo "work dir: $W"; fi
# lilv takes every entry of a search-path folder for a bundle, so the folder holds ours alone.
mkdir -p "$W/lv2"
ln -s "$(realpath "$BUNDLE")" "$W/lv2/Vokrin.lv2"
export LV2_PATH="$W/lv2"
MONO="https://orvaneverari.com/vokrin/4B7A3038#mono"
STEREO="https://orvaneverari.com/vokrin/4B7A3038#stereo"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  for t in "$@"; do command -v "$t" > /dev/null || fail "$t is not installed (tools/setup.sh test)"; done
}

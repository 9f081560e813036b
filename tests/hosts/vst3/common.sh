# Shared by the VST3 host test scripts: a private work directory whose VST3 folder holds only our
# bundle, Ardour's configuration and plug-in cache kept there, and the scanner run.
# Expects VST3_BUNDLE (the built Vokrin.vst3) in the environment.
set -euo pipefail
: "${VST3_BUNDLE:?set VST3_BUNDLE to the built Vokrin.vst3}"
SO="$VST3_BUNDLE/Contents/x86_64-linux/Vokrin.so"
W=$(mktemp -d "${TMPDIR:-/tmp}/vokrin-vst3.XXXXXX")
if [ -z "${KEEP:-}" ]; then trap 'rm -rf "$W"' EXIT; else echo "work dir: $W"; fi
mkdir -p "$W/vst3"
ln -s "$(realpath "$VST3_BUNDLE")" "$W/vst3/Vokrin.vst3"
export VST3_PATH="$W/vst3" XDG_CONFIG_HOME="$W/config" XDG_CACHE_HOME="$W/cache"
SCANNER=/usr/lib/ardour7/ardour-vst3-scanner

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  for t in "$@"; do command -v "$t" > /dev/null || fail "$t is not installed (tools/setup.sh test)"; done
}

# Ardour's scanner exits 0 even for a broken module: success is its text. Also fills the cache
# that Ardour's Lua host reads.
scan() {
  [ -x "$SCANNER" ] || fail "$SCANNER is missing (package ardour)"
  LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 30 "$SCANNER" -f -v "$W/vst3/Vokrin.vst3" > "$W/scan.txt" 2>&1 || true
  grep -q 'Found Plugin: Vokrin 3' "$W/scan.txt" && ! grep -q '\[ERROR\]' "$W/scan.txt" ||
    { cat "$W/scan.txt"; fail "the scanner does not accept the bundle"; }
}

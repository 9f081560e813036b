#!/usr/bin/env bash
# exports.sh LV2|VST3: the format's library exports exactly its entry points (VST3's versioned
# VST3ABI_1.0) and needs nothing but the C library's parts, whose symbols it takes versioned.
. "$(dirname "$0")/common.sh"
need nm readelf
case "${1:-}" in
  LV2)
    SO=$LV2_BUNDLE/Vokrin.so
    expected="GenerateManifestFromClient lv2_descriptor lv2ui_descriptor " ;;
  VST3)
    SO=$VST3_BUNDLE/Contents/x86_64-linux/Vokrin.so
    expected="GetPluginFactory@@VST3ABI_1.0 ModuleEntry@@VST3ABI_1.0 ModuleExit@@VST3ABI_1.0 " ;;
  *) fail "usage: exports.sh LV2|VST3" ;;
esac
[ -f "$SO" ] || fail "no $SO"
# The version node itself is an absolute symbol ("A"), not an export.
exports=$(nm -D --defined-only --with-symbol-versions "$SO" | awk '$2 != "A" {print $3}' | sort | tr '\n' ' ')
[ "$exports" = "$expected" ] || fail "exports: $exports"
needed=$(readelf -d "$SO" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for lib in $needed; do
  case "$lib" in
    # ld-linux is the dynamic loader itself: thread-local storage in a loaded module needs it.
    libc.so.6 | libm.so.6 | libpthread.so.0 | ld-linux-x86-64.so.2) ;;
    *) fail "needs $lib (all: $needed)" ;;
  esac
done
# No unresolved symbol may come from anywhere but those libraries' versioned C interfaces.
undefined=$(nm -D --undefined-only "$SO" | grep -v -E '@(GLIBC|GCC)_' | grep -v -E ' w ' || true)
[ -z "$undefined" ] || fail "unversioned undefined symbols: $undefined"
echo "exports: $exports; needs: $needed"

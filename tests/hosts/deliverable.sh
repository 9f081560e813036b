#!/usr/bin/env bash
# The LV2 library exports only the LV2 entry points and needs only the C library's parts.
. "$(dirname "$0")/common.sh"
need nm readelf
SO="$BUNDLE/Vokrin.so"
exports=$(nm -D --defined-only "$SO" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "GenerateManifestFromClient lv2_descriptor lv2ui_descriptor " ] || fail "exports: $exports"
needed=$(readelf -d "$SO" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for lib in $needed; do
  case "$lib" in
    libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | ld-linux-x86-64.so.2) ;;
    *) fail "needs $lib (all: $needed)" ;;
  esac
done
# No unresolved symbol may come from anywhere but those libraries' versioned C interfaces.
undefined=$(nm -D --undefined-only "$SO" | grep -v -E '@(GLIBC|GCC)_' | grep -v -E ' w ' || true)
[ -z "$undefined" ] || fail "unversioned undefined symbols: $undefined"
echo "exports: $exports; needs: $needed"

#!/usr/bin/env bash
# The VST3 library exports exactly the three module entries, versioned VST3ABI_1.0, and needs
# nothing but the C library's parts.
. "$(dirname "$0")/common.sh"
need nm readelf
[ -f "$SO" ] || fail "no $SO"
exports=$(nm -D --defined-only --with-symbol-versions "$SO" | awk '$2 != "A" {print $3}' | sort | tr '\n' ' ')
[ "$exports" = "GetPluginFactory@@VST3ABI_1.0 ModuleEntry@@VST3ABI_1.0 ModuleExit@@VST3ABI_1.0 " ] ||
  fail "exports: $exports"
needed=$(readelf -d "$SO" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for lib in $needed; do
  case "$lib" in
    # ld-linux is the dynamic loader itself: thread-local storage in a loaded module needs it.
    libc.so.6 | libm.so.6 | libpthread.so.0 | ld-linux-x86-64.so.2) ;;
    *) fail "needs $lib (all: $needed)" ;;
  esac
done
undefined=$(nm -D --undefined-only "$SO" | grep -v -E '@(GLIBC|GCC)_' | grep -v -E ' w ' || true)
[ -z "$undefined" ] || fail "unversioned undefined symbols: $undefined"
echo "exports: $exports; needs: $needed"

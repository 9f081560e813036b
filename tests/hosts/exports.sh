#!/usr/bin/env bash
# exports.sh LV2|VST3: the format's library exports exactly its entry points (VST3's versioned
# VST3ABI_1.0) and needs nothing but the C library's parts, whose symbols it takes versioned, and,
# for a library that holds the editor, Xlib (libX11.so.6), whose symbols carry no version.
. "$(dirname "$0")/common.sh"
need nm readelf
case "${1:-}" in
  LV2)
    SO=$LV2_BUNDLE/Vokrin.so
    expected="GenerateManifestFromClient lv2_descriptor lv2ui_descriptor "
    editor=1 ;;
  VST3)
    SO=$VST3_BUNDLE/Contents/x86_64-linux/Vokrin.so
    expected="GetPluginFactory@@VST3ABI_1.0 ModuleEntry@@VST3ABI_1.0 ModuleExit@@VST3ABI_1.0 "
    editor=1 ;;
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
    libX11.so.6) [ "$editor" = 1 ] || fail "needs $lib without an editor (all: $needed)" ;;
    *) fail "needs $lib (all: $needed)" ;;
  esac
done
# No unresolved symbol may come from anywhere but those libraries' versioned C interfaces, or,
# with the editor, Xlib's own (X... and _X... functions, which Xlib does not version); each of
# those must really be defined by the libX11.so.6 on this system.
undefined=$(nm -D --undefined-only "$SO" | grep -v -E '@(GLIBC|GCC)_' | grep -v -E ' w ' | awk '{print $2}' || true)
if [ "$editor" = 1 ] && echo " $needed " | grep -q ' libX11.so.6 '; then
  xlib=$(ldconfig -p | sed -n 's/^\s*libX11.so.6 (libc6,x86-64) => //p' | head -1)
  [ -n "$xlib" ] || fail "no libX11.so.6 on this system"
  provided=$(nm -D --defined-only "$xlib" | awk '{print $3}')
  rest=""
  # A here-string, not a pipe: with pipefail, grep -q leaving early would fail the echo feeding it.
  for sym in $undefined; do
    case "$sym" in
      X* | _X*) grep -qx "$sym" <<< "$provided" || rest="$rest $sym" ;;
      *) rest="$rest $sym" ;;
    esac
  done
  undefined=$rest
fi
[ -z "$undefined" ] || fail "unversioned undefined symbols: $undefined"
echo "exports: $exports; needs: $needed"

#!/usr/bin/env bash
# Cross-builds the Windows side (preset win64-release: mingw-w64, everything linked statically)
# and tests it under Wine in a fresh prefix:
#   1. the framework's unit suites, the VST2 client's suite and the Windows platform suite,
#      through ctest;
#   2. vst3host, our own VST3 host, on the Windows module: exports, factory, class, processing,
#      state round trip and the caller's floating-point state around every entry (a ctest case),
#      then the same test signal through the Windows module under Wine and through the Linux
#      module natively: the two outputs must agree within float rounding;
#   3. vst2host, our own VST2 host, on the Windows VST2 DLL (a ctest case), then the same scenario
#      through the DLL under Wine and through the natively built client: the audio must agree
#      within float rounding and the calls the plug-in made into the host must be the same;
#   4. the imports and exports of the Windows binaries (objdump): system DLLs only, and exactly
#      the export list of each library;
#   5. flphost, our own FL Studio host, on the FL Studio DLL (a ctest case; the FL Studio
#      client's suite runs among the unit tests), then the same scenario through the DLL under
#      Wine and through the natively built client: the audio must agree within float rounding
#      and the calls the plug-in made into the host must be the same;
#   6. the editor's embedded assets: the Windows build embeds the files the Linux build generated
#      (the generators are host tools), and its list of names, sizes and hashes (vokrin-assets
#      under Wine) equals the Linux build's; the fonts' licence is in the Windows bundles.
# Exit status non-zero on any failure.
#
# The AAX library gets the same treatment: its suite and aaxhost, our own ACF host, on the library
# (ctest cases); its imports and its eight exports; the same scenario through the library under
# Wine and through the natively built client, whose audio must agree within float rounding and
# whose host calls and answers and TFX blobs must be the same; the packaged TFX files.
#
# Environment: ZB_LINUX_BUILD_DIR, the Linux build that holds the Linux module and generates the
# assets (default build/linux-release, configured from its preset when missing); JOBS (default:
# processors).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
start=$(date +%s)
jobs=${JOBS:-$(nproc)}
win_build=$root/build/win64-release
linux_build=${ZB_LINUX_BUILD_DIR:-$root/build/linux-release}
mingw=x86_64-w64-mingw32
# Audio of the two builds may differ by the rounding of their maths libraries, nothing more: the
# largest difference measured is about 2.4e-7 on a signal peaking near 0.5.
tolerance=1e-4

step() { printf '\n== %s (%ds)\n' "$*" $(($(date +%s) - start)); }
die() {
  echo "test-windows: $*" >&2
  exit 1
}

for tool in $mingw-g++-posix $mingw-objdump wine wineboot wineserver; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/setup.sh test installs it)"
done

step "assets of the Linux build"
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  [ -z "${ZB_LINUX_BUILD_DIR:-}" ] || die "$linux_build is not a configured build"
  cmake --preset linux-release >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target vokrin_generated_assets vokrin-assets

step "build win64-release"
cmake --preset win64-release -DZB_LINUX_BUILD_DIR="$linux_build" >/dev/null
# What the Windows tests need; the whole tree's other libraries are not part of a Windows module yet.
cmake --build --preset win64-release -j "$jobs" --target \
  zorbel_core_tests zorbel_client_tests zorbel_vst2_tests windows_platform_tests vokrin_vst3 vst3host \
  vokrin_vst2 vst2host vokrin-assets
win_module=$win_build/Vokrin.vst3/Contents/x86_64-win/Vokrin.vst3
dist_module=$root/dist/windows/Vokrin.vst3/Contents/x86_64-win/Vokrin.vst3
[ -f "$win_module" ] || die "no Windows module at $win_module"
cmp -s "$win_module" "$dist_module" || die "dist/windows does not hold the module just built"
# The AAX library, its suite, its host and its packaged presets.
cmake --build --preset win64-release -j "$jobs" --target zorbel_aax_tests vokrin_aax aaxhost
win_aax=$win_build/Vokrin.aaxplugin/Contents/x64/Vokrin.aaxplugin
[ -f "$win_aax" ] || die "no AAX library at $win_aax"
cmp -s "$win_aax" "$root/dist/windows/Vokrin.aaxplugin/Contents/x64/Vokrin.aaxplugin" ||
  die "dist/windows/Vokrin.aaxplugin does not hold the library just built"
[ "$(find "$root/dist/windows/tfx" -name '*.tfx' | wc -l)" -eq 12 ] || die "dist/windows/tfx does not hold 12 presets"
win_vst2=$win_build/vst2/Vokrin.dll
[ -f "$win_vst2" ] || die "no VST2 library at $win_vst2"
cmp -s "$win_vst2" "$root/dist/windows/vst2/Vokrin.dll" || die "dist/windows/vst2 does not hold the library just built"

# The FL Studio library, its suite and its host.
cmake --build --preset win64-release -j "$jobs" --target zorbel_flp_tests vokrin_flp flphost
win_flp=$win_build/Vokrin/Vokrin_x64.dll
[ -f "$win_flp" ] || die "no FL Studio library at $win_flp"
cmp -s "$win_flp" "$root/dist/windows/Vokrin/Vokrin_x64.dll" || die "dist/windows/Vokrin does not hold the library just built"

for bundle in Vokrin.vst3 vst2 Vokrin.aaxplugin Vokrin; do
  cmp -s "$root/dist/windows/$bundle/DejaVu-fonts-LICENSE.txt" /usr/share/doc/fonts-dejavu-core/copyright ||
    die "dist/windows/$bundle does not hold the fonts' licence DejaVu-fonts-LICENSE.txt"
done

step "imports and exports"
failed=0
for binary in "$win_module" "$win_vst2" "$win_build"/tests/*/*.exe "$win_build"/tests/*/*/*.exe; do
  [ -f "$binary" ] || continue
  dlls=$($mingw-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for dll in $dlls; do
    case $dll in
      kernel32.dll | msvcrt.dll | ole32.dll | user32.dll | gdi32.dll | shell32.dll | advapi32.dll) ;;
      *) echo "$(basename "$binary") imports $dll, which is not a system DLL"; failed=1 ;;
    esac
  done
done
exports_of() {
  $mingw-objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' '
}
exports=$(exports_of "$win_module")
echo "module exports: $exports"
[ "$exports" = "ExitDll GetPluginFactory InitDll bundleEntry bundleExit " ] || {
  echo "the module must export exactly GetPluginFactory, InitDll, ExitDll, bundleEntry, bundleExit"
  failed=1
}
# The AAX library: system DLLs only, exactly its eight exports, undecorated.
dlls=$($mingw-objdump -p "$win_aax" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
echo "AAX library imports: $dlls"
[ "$dlls" = "kernel32.dll msvcrt.dll " ] || {
  echo "the AAX library must import only KERNEL32 and msvcrt"
  failed=1
}
exports=$(exports_of "$win_aax")
echo "AAX library exports: $exports"
[ "$exports" = "ACFCanUnloadNow ACFGetClassFactory ACFGetSDKVersion ACFRegisterComponent ACFRegisterPlugin ACFShutdown ACFStartup ZorbelEnumerateTFX " ] || {
  echo "the AAX library must export exactly the six ACF entries, ACFGetSDKVersion and ZorbelEnumerateTFX"
  failed=1
}
exports=$(exports_of "$win_vst2")
echo "VST2 library exports: $exports"
[ "$exports" = "VSTPluginMain " ] || {
  echo "the VST2 library must export exactly VSTPluginMain"
  failed=1
}
# The FL Studio library: system DLLs only (its test programs are among the binaries above), and
# exactly its one export.
for dll in $($mingw-objdump -p "$win_flp" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u); do
  case $dll in
    kernel32.dll | msvcrt.dll | ole32.dll | user32.dll | gdi32.dll | shell32.dll | advapi32.dll) ;;
    *) echo "$(basename "$win_flp") imports $dll, which is not a system DLL"; failed=1 ;;
  esac
done
exports=$(exports_of "$win_flp")
echo "FL Studio library exports: $exports"
[ "$exports" = "CreatePlugInstance " ] || {
  echo "the FL Studio library must export exactly CreatePlugInstance"
  failed=1
}
[ $failed -eq 0 ] || die "imports or exports are wrong"

step "fresh Wine prefix"
export WINEPREFIX=$win_build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# No program here opens a window: without a display Wine needs no X server at all.
unset DISPLAY
cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
cleanup
rm -rf "$WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
# A crashing program must end, not wait in a crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
# One persistent server for every run below. The server and the helper processes that the first
# program starts (services, device drivers) live on after that program; started here with their
# output going nowhere, they cannot hold open the pipes of ctest or of test discovery, which
# would otherwise wait for them until the time-out.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

step "unit tests under Wine"
ctest --preset win64-release

step "the same embedded assets as the Linux build"
"$linux_build/tools/assetlist/vokrin-assets" >"$win_build/assets-linux.txt"
timeout 120 wine "$win_build/tools/assetlist/vokrin-assets.exe" </dev/null | tr -d '\r' >"$win_build/assets-windows.txt"
diff "$win_build/assets-linux.txt" "$win_build/assets-windows.txt" || die "the Windows build embeds other asset bytes"
cat "$win_build/assets-windows.txt"

step "Linux module"
cmake --build "$linux_build" -j "$jobs" --target vokrin_vst3 vst3host vst2host
cmake --build "$linux_build" -j "$jobs" --target flphost
linux_module=$linux_build/Vokrin.vst3/Contents/x86_64-linux/Vokrin.so
[ -f "$linux_module" ] || die "no Linux module at $linux_module"

step "same audio from the Windows and the Linux module"
work=$win_build/compare
rm -rf "$work"
mkdir -p "$work"
linux_vst3host=$linux_build/tests/hosts/vst3host
"$linux_vst3host" signal "$work/in.f32"
echo "-- Linux"
"$linux_vst3host" process "$linux_module" "$work/in.f32" "$work/linux.f32"
echo "-- Windows (Wine)"
timeout 120 wine "$win_build/tests/windows/vst3host.exe" process "$win_module" "$work/in.f32" "$work/windows.f32" </dev/null
"$linux_vst3host" compare "$work/linux.f32" "$work/windows.f32" "$tolerance"

step "same audio, host calls and TFX blobs from the Windows AAX library and the native client"
cmake --build "$linux_build" -j "$jobs" --target aaxhost
linux_aaxhost=$linux_build/tests/formats/aax/aaxhost
[ -x "$linux_aaxhost" ] || die "no native aaxhost at $linux_aaxhost"
echo "-- native"
"$linux_aaxhost" process "$work/in.f32" "$work/aax-linux.f32" "$work/aax-linux-calls.txt" "$work/aax-linux.tfx"
echo "-- Windows (Wine)"
timeout 120 wine "$win_build/tests/formats/aax/aaxhost.exe" process "$win_aax" "$work/in.f32" "$work/aax-windows.f32" \
  "$work/aax-windows-calls.txt" "$work/aax-windows.tfx" </dev/null
"$linux_aaxhost" compare "$work/aax-linux.f32" "$work/aax-windows.f32" "$tolerance"
tr -d '\r' <"$work/aax-windows-calls.txt" >"$work/aax-windows-calls.lf"
diff -q "$work/aax-linux-calls.txt" "$work/aax-windows-calls.lf" >/dev/null ||
  die "the AAX library called the host or answered differently under Wine (see $work/aax-*-calls.*)"
echo "host calls and answers: $(wc -l <"$work/aax-linux-calls.txt") recorded, the same in both runs"
cmp -s "$work/aax-linux.tfx" "$work/aax-windows.tfx" || die "the TFX blobs differ under Wine (see $work/aax-*.tfx)"
echo "TFX blobs: $(wc -c <"$work/aax-linux.tfx") bytes, the same in both runs"

step "same audio and host calls from the Windows VST2 library and the native client"
linux_vst2host=$linux_build/tests/formats/vst2/vst2host
[ -x "$linux_vst2host" ] || die "no native vst2host at $linux_vst2host"
echo "-- native"
"$linux_vst2host" process "$work/in.f32" "$work/vst2-linux.f32" "$work/vst2-linux-calls.txt"
echo "-- Windows (Wine)"
timeout 120 wine "$win_build/tests/windows/vst2host.exe" process "$win_vst2" "$work/in.f32" "$work/vst2-windows.f32" \
  "$work/vst2-windows-calls.txt" </dev/null
"$linux_vst2host" compare "$work/vst2-linux.f32" "$work/vst2-windows.f32" "$tolerance"
# Wine's C runtime ends lines with CR LF.
tr -d '\r' <"$work/vst2-windows-calls.txt" >"$work/vst2-windows-calls.lf"
diff -q "$work/vst2-linux-calls.txt" "$work/vst2-windows-calls.lf" >/dev/null ||
  die "the VST2 library called the host differently under Wine (see $work/vst2-*-calls.*)"
echo "host calls: $(wc -l <"$work/vst2-linux-calls.txt") recorded, the same in both runs"

step "same audio and host calls from the Windows FL Studio library and the native client"
linux_flphost=$linux_build/tests/formats/flp/flphost
[ -x "$linux_flphost" ] || die "no native flphost at $linux_flphost"
echo "-- native"
"$linux_flphost" process "$work/in.f32" "$work/flp-linux.f32" "$work/flp-linux-calls.txt"
echo "-- Windows (Wine)"
timeout 120 wine "$win_build/tests/windows/flphost.exe" process "$win_flp" "$work/in.f32" "$work/flp-windows.f32" \
  "$work/flp-windows-calls.txt" </dev/null
"$linux_flphost" compare "$work/flp-linux.f32" "$work/flp-windows.f32" "$tolerance"
tr -d '\r' <"$work/flp-windows-calls.txt" >"$work/flp-windows-calls.lf"
diff -q "$work/flp-linux-calls.txt" "$work/flp-windows-calls.lf" >/dev/null ||
  die "the FL Studio library called the host differently under Wine (see $work/flp-*-calls.*)"
echo "host calls: $(wc -l <"$work/flp-linux-calls.txt") recorded, the same in both runs"

step "Windows side passed"

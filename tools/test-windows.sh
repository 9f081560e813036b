#!/usr/bin/env bash
# Cross-builds the Windows side (preset win64-release: mingw-w64, everything linked statically)
# and tests it under Wine in a fresh prefix:
#   1. the framework's unit suites (the GUI core's among them), the VST2 client's suite and the
#      Windows platform suite, through ctest;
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
#      under Wine) equals the Linux build's; the fonts' licence is in the Windows bundles;
#   7. the Win32 editor window (label wingui) with a recording listener, driven by xdotool and
#      checked with screenshots, in an X server of its own (Xvfb on a display it picks itself),
#      started before the Wine prefix is booted and stopped by its process id at the end; in the
#      same server, vst3host's editor mode on a module that holds the stand-in editor
#      (tests/support/moduleeditor.h): view, "HWND", size, a knob dragged into beginEdit,
#      performEdit and endEdit, views opened and closed, and its screenshot compared with the
#      same editor's frame drawn natively; then the same on the deliverable with the plug-in's
#      own editor, and the editor modes of vst2host on the VST2 library, of flphost on the FL
#      Studio library and of aaxhost on the AAX library.
# Exit status non-zero on any failure.
#
# The AAX library gets the same treatment: its suite, the AAX rows of the bypass table and aaxhost, our own ACF host, on the library
# (ctest cases, its editor mode among the editor tests); its imports and its eight exports; the
# same scenario through the library under Wine and through the natively built client, whose audio
# must agree within float rounding and whose host calls and answers and TFX blobs must be the
# same; the packaged TFX files.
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

for tool in $mingw-g++-posix $mingw-objdump wine wineboot wineserver Xvfb xdpyinfo xdotool import convert identify compare; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/setup.sh test installs it)"
done

step "assets of the Linux build"
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  [ -z "${ZB_LINUX_BUILD_DIR:-}" ] || die "$linux_build is not a configured build"
  cmake --preset linux-release >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target vokrin_generated_assets vokrin-assets module-editor-frame \
  vokrin-editor-frame

step "build win64-release"
cmake --preset win64-release -DZB_LINUX_BUILD_DIR="$linux_build" >/dev/null
# What the Windows tests need, and the editor's whole stack (images, GUI core, widgets, the Wren
# interpreter and script bridge, the editor's base): vst3host brings the module with the stand-in
# editor, VokrinEditorTest.vst3.
cmake --build --preset win64-release -j "$jobs" --target \
  zorbel_core_tests zorbel_client_tests zorbel_gui_tests zorbel_graphics_tests zorbel_canvas_tests \
  zorbel_vst2_tests windows_platform_tests windows_gui_tests vokrin_vst3 vst3host vokrin_vst2 vst2host vokrin-assets \
  imbra wren zorbel_gui zorbel_pbrwidgets orvane_gui zorbel_wren vokrin_editorbase
win_module=$win_build/Vokrin.vst3/Contents/x86_64-win/Vokrin.vst3
win_editor_module=$win_build/tests/windows/VokrinEditorTest.vst3/Contents/x86_64-win/VokrinEditorTest.vst3
[ -f "$win_editor_module" ] || die "no module with the stand-in editor at $win_editor_module"
dist_module=$root/dist/windows/Vokrin.vst3/Contents/x86_64-win/Vokrin.vst3
[ -f "$win_module" ] || die "no Windows module at $win_module"
cmp -s "$win_module" "$dist_module" || die "dist/windows does not hold the module just built"
# The AAX library, its suite, its host and its packaged presets.
cmake --build --preset win64-release -j "$jobs" --target zorbel_aax_tests zorbel_bypass_tests vokrin_aax aaxhost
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
for binary in "$win_module" "$win_editor_module" "$win_vst2" "$win_build"/tests/*/*.exe "$win_build"/tests/*/*/*.exe; do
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
for module in "$win_module" "$win_editor_module"; do
  exports=$(exports_of "$module")
  echo "$(basename "$module") exports: $exports"
  [ "$exports" = "ExitDll GetPluginFactory InitDll bundleEntry bundleExit " ] || {
    echo "the module must export exactly GetPluginFactory, InitDll, ExitDll, bundleEntry, bundleExit"
    failed=1
  }
done
# The AAX library: system DLLs only (the C runtime, KERNEL32, and for the editor's window GDI32,
# USER32 and SHELL32), exactly its eight exports, undecorated.
dlls=$($mingw-objdump -p "$win_aax" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
echo "AAX library imports: $dlls"
[ "$dlls" = "gdi32.dll kernel32.dll msvcrt.dll shell32.dll user32.dll " ] || {
  echo "the AAX library must import only GDI32, KERNEL32, msvcrt, SHELL32 and USER32"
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

step "X server and fresh Wine prefix"
export WINEPREFIX=$win_build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
xvfb_pid=
cleanup() {
  stop_wine
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
stop_wine
# The editor window tests open windows, so Wine needs an X server, and it must have one when the
# prefix is booted: the desktop process that wineboot starts keeps the display it saw, and a
# prefix booted without one never shows a window. Xvfb picks a free display and writes its number
# once it accepts clients, so builds running side by side do not collide. It never resets
# (-noreset): a reset, each time the last client leaves, turns away a program that connects
# meanwhile.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$display_file" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
display=$(head -n 1 "$display_file")
rm -f "$display_file"
[ -n "$display" ] || die "Xvfb did not start"
export DISPLAY=:$display
xdpyinfo >/dev/null 2>&1 || die "no X server on $DISPLAY"
echo "Xvfb (process $xvfb_pid) on $DISPLAY"
rm -rf "$WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
# A crashing program must end, not wait in a crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
# With no window manager, Wine waits up to two seconds for each top-level window it hides or
# destroys to be withdrawn; windows it does not hand to a window manager go at once.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
stop_wine
# One persistent server for every run below. The server and the helper processes that the first
# program starts (services, device drivers, the desktop) live on after that program; started here
# with their output going nowhere, they cannot hold open the pipes of ctest or of test discovery,
# which would otherwise wait for them until the time-out.
wineserver -p </dev/null >/dev/null 2>&1
# That first program stays, and the desktop (explorer.exe) is started here too. Wine's desktop
# closes about a second after the last program on it ends, and the next program starts it again:
# a program starting while it closed could find no desktop window to create its own under
# (CreateWindowEx failed with ERROR_CLASS_DOES_NOT_EXIST once in a whole `make test`), and a
# desktop that a test program started would hold that test's pipes. A command interpreter reading
# a pipe nobody writes to keeps the desktop until cleanup stops Wine.
holder_fifo=$win_build/desktop-holder
rm -f "$holder_fifo"
mkfifo "$holder_fifo"
wine cmd <"$holder_fifo" >/dev/null 2>&1 &
exec 5>"$holder_fifo"
rm -f "$holder_fifo"
wine explorer /desktop </dev/null >/dev/null 2>&1 5>&- &
for _ in $(seq 300); do
  pgrep -f 'explorer.exe /desktop' >/dev/null && break
  sleep 0.1
done
pgrep -f 'explorer.exe /desktop' >/dev/null || die "Wine's desktop did not start"

step "unit tests under Wine"
ctest --preset win64-release -LE wingui

step "editor window tests under Wine and Xvfb"
ctest --preset win64-release -L wingui
echo "screenshots: $(ls "$win_build"/tests/windows/*.png 2>/dev/null | tr '\n' ' ')"

step "the editors in the Windows modules against their frames drawn natively"
# vst3host's editor mode (above) kept each editor's screenshot at the size getSize gave; the same
# editor of a fresh instance is drawn natively at that size, after the same two seconds of
# animation. The lit pipeline is the same code on both sides; up to 4% per channel (10 levels) is
# allowed for the two maths libraries and the phase of what still fades.
compare_with_native() { # SHOT NATIVE_PROGRAM
  local shot=$1 native_frame=${1%.png}-native.png differing largest shot_width shot_height
  [ -f "$shot" ] || die "vst3host kept no screenshot at $shot"
  read -r shot_width shot_height < <(identify -format '%w %h\n' "$shot")
  "$2" "$native_frame" "$shot_width" "$shot_height"
  differing=$(compare -metric AE -fuzz 4% "$shot" "$native_frame" null: 2>&1) || true
  largest=$(compare -metric PAE "$shot" "$native_frame" null: 2>&1) || true
  echo "$(basename "$shot") $shot_width x $shot_height: $differing pixels differ by more than 4%; largest difference $largest"
  [ "$differing" = 0 ] || die "the editor under Wine does not look like its native frame (see $shot and $native_frame)"
}
compare_with_native "$win_build/tests/windows/vst3host-editor.png" "$linux_build/tests/support/module-editor-frame"
compare_with_native "$win_build/tests/windows/vst3host-vokrin-editor.png" "$linux_build/tests/support/vokrin-editor-frame"
compare_with_native "$win_build/tests/windows/vst2host-vokrin-editor.png" "$linux_build/tests/support/vokrin-editor-frame"
compare_with_native "$win_build/tests/windows/flphost-vokrin-editor.png" "$linux_build/tests/support/vokrin-editor-frame"
compare_with_native "$win_build/tests/formats/aax/aaxhost-vokrin-editor.png" \
  "$linux_build/tests/support/vokrin-editor-frame"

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

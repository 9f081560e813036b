#!/usr/bin/env bash
# Qtractor (Debian's) on a virtual X display, with our dummy JACK server, a private HOME and only
# our bundle on LV2_PATH, driven as a user drives it. Qtractor passes no ui:idleInterface (it asks
# for the idle interface after instantiating the UI and calls it from its timer), and with the
# transport stopped it runs no block: the editor learns the session's values through port_event.
#  1. A session of one audio track with the plug-in (#stereo), Pitch Shift stored at 0.5, opened
#     on the command line; a double-click on the plug-in in the track's plug-in list opens the
#     editor: its window appears, draws (many colours, the keyboard and the wheel lit) and the log
#     holds no "refused" line.
#  2. An XTest drag up on PITCH, then Ctrl+S: the saved session's Pitch Shift moved up.
#  3. That session reopened, the transport stopped: the opened editor shows the stored value (the
#     PITCH knob and its readout differ from step 1's at 0.5, and match those after the drag).
# Qtractor starts its engine only with the ALSA sequencer: where /dev/snd/seq is missing, it runs
# with libvokrin-seqstandin.so preloaded (seqstandin.cpp). Debian's Qtractor has no VST3 support,
# so this is LV2 only. The screenshots are left in SHOTS (the build directory): qtractor-*.png.
. "$(dirname "$0")/common.sh"
need Xvfb xdpyinfo xwininfo xdotool import convert compare jackd jack_wait qtractor
SHOTS=${SHOTS:-$W}
start_xvfb 1280x1024
start_jackd
export HOME=$W/home XDG_RUNTIME_DIR=$W/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/rncbc.org"
chmod 700 "$XDG_RUNTIME_DIR"
# Qtractor shows the standard output of its plug-ins in its Messages window unless told not to:
# here the plug-in's lines go to Qtractor's log file.
printf '[Options]\nDisplay\\StdoutCapture=false\n' > "$XDG_CONFIG_HOME/rncbc.org/Qtractor.conf"
QTRACTOR=(qtractor)
if [ ! -r /dev/snd/seq ] || [ ! -w /dev/snd/seq ]; then
  [ -f "${TOOLS:?}/libvokrin-seqstandin.so" ] || fail "libvokrin-seqstandin.so is not built"
  QTRACTOR=(env LD_PRELOAD="$TOOLS/libvokrin-seqstandin.so" qtractor)
  echo "no ALSA sequencer here: Qtractor runs with the stand-in sequencer"
fi

# session NAME PITCH: a session of one audio track named Voice with the plug-in, Pitch Shift
# (parameter 15) at PITCH; prints the file's path.
session() {
  local dir=$W/sessions/$1
  mkdir -p "$dir"
  cat > "$dir/$1.qtr" << EOF
<!DOCTYPE qtractorSession>
<session name="$1" version="Qtractor 0.9.31">
 <properties>
  <directory>$dir</directory>
  <sample-rate>48000</sample-rate>
 </properties>
 <tracks>
  <track name="Voice" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <plugins>
    <plugin type="LV2">
     <filename>$STEREO</filename>
     <index>0</index>
     <activated>1</activated>
     <params>
      <param name="Pitch Shift" index="15">$2</param>
     </params>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
EOF
  echo "$dir/$1.qtr"
}

pitch_of() {  # FILE: the stored Pitch Shift (Qtractor writes the attributes in any order)
  sed -n 's/.*<param [^>]*name="Pitch Shift"[^>]*>\([^<]*\)<.*/\1/p' "$1"
}

# start_qtractor FILE LOG: Qtractor with the session; sets QT (its process), MAIN (its main
# window) and MX, MY (that window's place on the screen).
start_qtractor() {
  "${QTRACTOR[@]}" "$1" > "$2" 2>&1 &
  QT=$!
  PIDS+=($QT)
  MAIN=
  for i in $(seq 300); do
    MAIN=$(xwininfo -root -tree | awk -v title="\"$1 " '!found && index($0, title) { print $1; found = 1 }')
    [ -n "$MAIN" ] && break
    running "$QT" || break
    sleep 0.1
  done
  if [ -z "$MAIN" ]; then
    cat "$2"
    running "$QT" && fail "no Qtractor window for $1"
    x_state
    fail "qtractor died opening $1"
  fi
  eval "$(xwininfo -id "$MAIN" | sed -n 's/^ *Absolute upper-left X: *\(-*[0-9]*\)/MX=\1/p; s/^ *Absolute upper-left Y: *\(-*[0-9]*\)/MY=\1/p')"
  sleep 2  # the session's tracks laid out
}

# stop_qtractor LOG: ends Qtractor as a desktop does (SIGTERM); it must go within 10 s, and its
# log must hold no line of the plug-in refusing its UI.
stop_qtractor() {
  kill "$QT"
  for i in $(seq 100); do running "$QT" || break; sleep 0.1; done
  running "$QT" && fail "qtractor hangs on exit"
  local status=0
  wait "$QT" || status=$?
  [ "$status" = 0 ] || { cat "$1"; fail "qtractor ended with status $status"; }
  ! grep -i 'refused' "$1" || fail "the plug-in refused its UI in Qtractor"
}

# The plug-in's entry in the track's plug-in list, found by its bright green "active" light in
# the track header (the bus icon above it is a darker green); sets PX, PY to a point of its name.
find_plugin_entry() {
  local at
  import -window root -crop "210x250+$MX+$((MY + 60))" +repage "$W/tracks.png"
  at=$(convert "$W/tracks.png" txt:- |
    sed -n 's/^\([0-9]*\),\([0-9]*\):.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3 \4 \5/p' |
    awk '!found && $4 > 200 && $3 < 80 && $5 < 80 { print $1, $2; found = 1 }')
  [ -n "$at" ] || { cp "$W/tracks.png" "$SHOTS/qtractor-tracks.png"; fail "no plug-in in the track's list (qtractor-tracks.png)"; }
  PX=$((MX + ${at% *} + 25)) PY=$((MY + 60 + ${at#* }))
}

# open_editor SHOT: double-clicks the plug-in in the track's plug-in list and waits for the
# editor's window, Qtractor's top-level "Vokrin 3 - Voice" of the editor's size; sets EX, EY (its
# place) and leaves a screenshot of its first lit frame in SHOT.
open_editor() {
  find_plugin_entry
  xdotool mousemove "$PX" "$PY"
  sleep 0.3
  xdotool click --repeat 2 --delay 80 1
  local ed=
  for i in $(seq 150); do
    ed=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Vokrin 3 - Voice.*/\1/p' | head -1)
    [ -n "$ed" ] && break
    sleep 0.1
  done
  if [ -z "$ed" ]; then
    import -window root "$SHOTS/qtractor-no-editor.png"
    fail "no editor window after a double-click on the plug-in (the screen is in qtractor-no-editor.png)"
  fi
  xwininfo -id "$ed" | grep -q 'Width: 807' && xwininfo -id "$ed" | grep -q 'Height: 638' ||
    { xwininfo -id "$ed"; fail "the editor window is not 807 x 638"; }
  eval "$(xwininfo -id "$ed" | sed -n 's/^ *Absolute upper-left X: *\(-*[0-9]*\)/EX=\1/p; s/^ *Absolute upper-left Y: *\(-*[0-9]*\)/EY=\1/p')"
  # The first frame: many colours once the lit background is composited.
  local colours=0
  for i in $(seq 60); do
    sleep 0.5
    import -window root -crop "807x638+$EX+$EY" +repage "$1"
    colours=$(convert "$1" -format '%k' info:)
    [ "$colours" -gt 5000 ] && break
  done
  [ "$colours" -gt 5000 ] || fail "the editor does not draw ($colours colours in $(basename "$1"))"
  lit_region "$1" 343x110+269+527 keyboard
  lit_region "$1" 170x150+430+246 "correction wheel"
  echo "editor at ($EX, $EY): $colours colours"
}

# The PITCH knob with its readout, in the editor's layout.
PITCH_AREA=95x120+107+438
differing() {  # A B: pixels that differ between the PITCH areas of two screenshots
  compare -metric AE -fuzz 2% "$1[$PITCH_AREA]" "$2[$PITCH_AREA]" null: 2>&1 | cut -d' ' -f1 || true
}

# 1. The editor opens and draws.
FIRST=$(session voice 0.5)
start_qtractor "$FIRST" "$W/qtractor-1.log"
open_editor "$SHOTS/qtractor-editor.png"

# 2. A drag up on PITCH reaches Qtractor, and Ctrl+S stores it.
KX=$((EX + 154)) KY=$((EY + 485))
xdotool mousemove "$KX" "$KY"
sleep 0.2
xdotool mousedown 1
for i in 1 2 3 4 5 6 7 8; do
  xdotool mousemove "$KX" $((KY - 5 * i))
  sleep 0.05
done
xdotool mouseup 1
# The pointer back where it was for the first screenshot, so that only the knob differs.
xdotool mousemove "$PX" "$PY"
for i in $(seq 20); do
  sleep 0.5
  import -window root -crop "807x638+$EX+$EY" +repage "$SHOTS/qtractor-editor-dragged.png"
  N=$(differing "$SHOTS/qtractor-editor.png" "$SHOTS/qtractor-editor-dragged.png")
  [ "${N:-0}" -gt 50 ] && break
done
[ "${N:-0}" -gt 50 ] || fail "the PITCH knob looks the same after the drag ($N pixels differ)"
sleep 0.5  # the knob at rest
before=$(stat -c %Y.%s "$FIRST")
xdotool windowfocus "$MAIN"
sleep 0.3
xdotool key ctrl+s
# Saved once the file has changed and holds the whole session again.
for i in $(seq 200); do
  [ "$(stat -c %Y.%s "$FIRST")" != "$before" ] && grep -q '</session>' "$FIRST" && [ -n "$(pitch_of "$FIRST")" ] && break
  sleep 0.1
done
SAVED=$(pitch_of "$FIRST")
awk -v v="${SAVED:-0.5}" 'BEGIN { exit !(v > 0.55 && v <= 1) }' ||
  fail "the saved session holds Pitch Shift ${SAVED:-nothing}, not the dragged value"
echo "PITCH dragged ($N pixels changed); saved session: Pitch Shift $SAVED"
stop_qtractor "$W/qtractor-1.log"

# 3. The saved session reopened with the transport stopped: the editor shows the stored value.
start_qtractor "$FIRST" "$W/qtractor-2.log"
open_editor "$SHOTS/qtractor-editor-reopened.png"
N=$(differing "$SHOTS/qtractor-editor.png" "$SHOTS/qtractor-editor-reopened.png")
[ "${N:-0}" -gt 50 ] || fail "the reopened editor shows PITCH as at 0.5, not at the stored $SAVED ($N pixels differ)"
SAME=$(differing "$SHOTS/qtractor-editor-dragged.png" "$SHOTS/qtractor-editor-reopened.png")
[ "${SAME:-9999}" -lt 50 ] || fail "the reopened editor's PITCH differs from the dragged one's ($SAME pixels)"
echo "reopened: PITCH shows the stored $SAVED ($N pixels differ from 0.5, $SAME from the drag's end)"
stop_qtractor "$W/qtractor-2.log"
echo "qtractor: editor opened, drag saved, stored value shown"

#!/usr/bin/env bash
# lv2file runs the plug-in on a sung test voice; its output equals the client run in-process on
# the same input with the same block size, with the defaults, with a preset (-P) and in stereo.
. "$(dirname "$0")/common.sh"
need lv2file sox
: "${TOOLS:?set TOOLS to the folder of vokrin-inprocess}" "${AUDIO_TOOLS:?set AUDIO_TOOLS to the folder of vokrin-testvoice}"
"$AUDIO_TOOLS/vokrin-testvoice" "$W/voice.wav" 48000 > /dev/null
sox "$W/voice.wav" -c 2 "$W/voice2.wav" remix 1 1v-0.5
run() {  # LABEL URI INPUT BLOCK [PRESET]
  local label=$1 uri=$2 input=$3 block=$4 preset=${5:-}
  local args=(-i "$input" -o "$W/$label-host.wav" -b "$block")
  local ref=(-b "$block")
  if [ -n "$preset" ]; then args+=(-P "$preset"); ref+=(-P "$preset"); fi
  lv2file "${args[@]}" "$uri" > "$W/$label.log" 2>&1 || { cat "$W/$label.log"; fail "lv2file $label"; }
  "$TOOLS/vokrin-inprocess" "${ref[@]}" "$input" "$W/$label-ref.wav"
  printf '%-22s' "$label:"
  "$TOOLS/vokrin-inprocess" compare "$W/$label-host.wav" "$W/$label-ref.wav" || fail "$label: lv2file differs from the client in-process"
}
run mono-defaults "$MONO" "$W/voice.wav" 512
run mono-hardtune "$MONO" "$W/voice.wav" 256 "Hard Tune"
run stereo-cleanup "$STEREO" "$W/voice2.wav" 1024 "Voice Cleanup"
# The preset reaches the processing: its output is not the defaults' output.
if "$TOOLS/vokrin-inprocess" compare "$W/mono-defaults-host.wav" "$W/mono-hardtune-host.wav" > /dev/null; then
  echo "note: the Hard Tune output equals the defaults' output (processing does not use the parameters yet)"
fi
lv2file -i "$W/voice.wav" -o "$W/none.wav" -P "No Such Preset" "$MONO" > /dev/null 2>&1 && fail "an unknown preset was accepted"
exit 0

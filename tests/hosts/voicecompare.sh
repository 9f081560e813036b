#!/usr/bin/env bash
# Renders the sung material of vokrin-voicereport through the built LV2 plug-in in lv2file
# ("Hard Tune", each Pitch Engine) and, where it is installed, through x42 fat1 at its defaults
# (Debian's x42-plugins: a reference to measure against, not a dependency of the project), and
# prints the voice report of every render side by side. With BEFORE_BUNDLE (another build's
# Vokrin.lv2) the same columns come before the current bundle's. Not part of `make test`: a
# measurement to run by hand after a change to the detector or the retuner.
#
#   tests/hosts/voicecompare.sh
#   BEFORE_BUNDLE=../main/dist/linux/Vokrin.lv2 KINDS=jitter,low SEEDS=1-2 tests/hosts/voicecompare.sh
#
# LV2_BUNDLE (default dist/linux/Vokrin.lv2), VOICEREPORT (the built vokrin-voicereport), KINDS
# (default all), RATES (44100,48000), SEEDS (1-3), ENGINES (0 0.5 1), FAT1 (0 leaves fat1 out),
# JOBS (lv2file runs at a time, default the cores), NOTES=1 (every note), KEEP=1 (keep the renders).
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
: "${LV2_BUNDLE:=$ROOT/dist/linux/Vokrin.lv2}"
. "$(dirname "$0")/common.sh"
need lv2file xargs
VOICEREPORT=${VOICEREPORT:-$ROOT/build/linux-release/tests/vokrin/engine/vokrin-voicereport}
[ -x "$VOICEREPORT" ] || fail "no $VOICEREPORT: build the linux-release preset first"
KINDS=${KINDS:-all} RATES=${RATES:-44100,48000} SEEDS=${SEEDS:-1-3} ENGINES=${ENGINES:-0 0.5 1}
JOBS=${JOBS:-$(nproc)}
FAT1_URI=http://gareus.org/oss/lv2/fat1
# lv2file -n exits 1 even when it lists the ports.
ports=$(LV2_PATH=/usr/lib/lv2 lv2file -n "$FAT1_URI" 2> /dev/null || true)
if [ "${FAT1:-1}" != 0 ] && ! grep -q 'Audio Ports' <<< "$ports"; then
  echo "note: x42 fat1 is not installed (apt-get install x42-plugins): its column is left out" >&2
  FAT1=0
fi
select=(--kinds "$KINDS" --rates "$RATES" --seeds "$SEEDS")

mkdir -p "$W/material"
"$VOICEREPORT" --write "$W/material" "${select[@]}"

# One line per render: LV2_PATH, output folder, URI, then lv2file's options.
jobs=()
columns=()
bundles=()
[ -z "${BEFORE_BUNDLE:-}" ] || bundles+=("before=$BEFORE_BUNDLE")
bundles+=("$([ -n "${BEFORE_BUNDLE:-}" ] && echo after || echo vokrin)=$LV2_BUNDLE")
for entry in "${bundles[@]}"; do
  label=${entry%%=*} bundle=${entry#*=}
  [ -f "$bundle/manifest.ttl" ] || fail "no LV2 bundle at $bundle"
  mkdir -p "$W/path-$label"
  ln -s "$(realpath "$bundle")" "$W/path-$label/Vokrin.lv2"
  for engine in $ENGINES; do
    out="$W/$label-$engine"
    mkdir -p "$out"
    columns+=(--measure "$label $engine=$out")
    for wav in "$W"/material/*.wav; do
      jobs+=("$W/path-$label|$out/$(basename "$wav")|$MONO|$wav|-P|Hard Tune|-p|p52:$engine")
    done
  done
done
if [ "${FAT1:-1}" != 0 ]; then
  mkdir -p "$W/fat1"
  columns+=(--measure "fat1=$W/fat1")
  for wav in "$W"/material/*.wav; do jobs+=("/usr/lib/lv2|$W/fat1/$(basename "$wav")|$FAT1_URI|$wav"); done
fi

render() {  # one job line, fields separated by |
  IFS='|' read -r -a f <<< "$1"
  local path=${f[0]} out=${f[1]} uri=${f[2]} in=${f[3]}
  if ! LV2_PATH=$path lv2file -i "$in" -o "$out" "${f[@]:4}" "$uri" > "$out.log" 2>&1; then
    cat "$out.log" >&2
    echo "FAIL: lv2file $uri on $in" >&2
    return 1
  fi
}
export -f render
printf '%s\0' "${jobs[@]}" | xargs -0 -P "$JOBS" -I{} bash -c 'render "$1"' _ {} || fail "a render failed"

echo "lv2file, \"Hard Tune\" with Pitch Engine ($ENGINES) at normalized values; fat1 at its defaults"
"$VOICEREPORT" "${columns[@]}" "${select[@]}" $([ -n "${NOTES:-}" ] && echo --notes)

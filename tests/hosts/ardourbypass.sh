#!/usr/bin/env bash
# Measures the VST3 bypass in headless Ardour, a host that compensates the latency the plug-in
# reports: a sung voice (48 kHz, 3 s, a mono track) exported with the plug-in bypassed throughout
# and again with its bypass automated on and off at ten points. Prints the lag of the bypassed
# export against the input (found by cross-correlation; 0 when the bypass keeps the voice in time
# with the other tracks) and the largest step of the output around each switch, beside the voice's
# own largest step and the processed voice's. With BEFORE_BUNDLE (another build's Vokrin.vst3) the
# same figures for it first. Not part of `make test`: a measurement to run by hand.
#
#   tests/hosts/ardourbypass.sh
#   BEFORE_BUNDLE=../main/build/linux-release/Vokrin.vst3 tests/hosts/ardourbypass.sh
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
: "${VST3_BUNDLE:=$ROOT/build/linux-release/Vokrin.vst3}"
. "$(dirname "$0")/common.sh"
need ardour7-lua sox python3
TESTVOICE=${TESTVOICE:-$ROOT/build/linux-release/tools/audio/vokrin-testvoice}
[ -x "$TESTVOICE" ] || fail "no $TESTVOICE: build the linux-release preset first"
SWITCHES="14400;28800;43200;57600;72000;86400;100800;115200;124800;134400"  # on, off, on, off, ...
"$TESTVOICE" "$W/voice.wav" 48000 > /dev/null
sox "$W/voice.wav" "$W/in.wav" trim 0 3
sox "$W/in.wav" -t f32 "$W/in.f32"

measure() {  # BUNDLE NAME
  rm -f "$W/vst3/Vokrin.vst3"
  ln -s "$(realpath "$1")" "$W/vst3/Vokrin.vst3"
  rm -rf "$W/cache"
  scan
  local status=1
  for attempt in 1 2 3 4; do  # Ardour's export now and then dies by a signal (see ardour.sh)
    rm -rf "$W/project" "$W/$2"
    TYPE=VST3 PLUG="Vokrin 3" PROJECT=$W/project IN=$W/in.wav OUT=$W/$2 NAME=out BYPASS=$SWITCHES \
      timeout 120 ardour7-lua "$(dirname "$0")/ardour.lua" > "$W/$2.log" 2>&1 && { status=0; break; }
    grep -q '^Error:' "$W/$2.log" && break
  done
  [ $status = 0 ] || { cat "$W/$2.log"; fail "Ardour pass for $2"; }
  for f in byp switch; do sox "$W/$2/out_$f.wav" -t f32 "$W/$2/$f.f32" remix 1 2> /dev/null; done
  echo "== $2: $1"
  python3 - "$W/in.f32" "$W/$2/byp.f32" "$W/$2/switch.f32" "$SWITCHES" << 'PY'
import array, sys
def load(path):
    a = array.array('f'); a.frombytes(open(path, 'rb').read()); return a
voice, bypassed, switched = (load(p) for p in sys.argv[1:4])
switches = [int(s) for s in sys.argv[4].split(';')]
# The lag over a voiced stretch: bypassed[n] = voice[n - lag] for the lag of largest correlation.
span, reach = range(20000, 26000), 2500
def correlation(lag):
    return sum(voice[i - lag] * bypassed[i] for i in span)
lag = max(range(-reach, reach + 1), key=correlation)
n = min(len(voice), len(bypassed))
# (Ardour fades the output in over its first 0.1 s when the transport starts.)
off = max(abs(bypassed[i] - (voice[i - lag] if 0 <= i - lag < len(voice) else 0.0)) for i in range(4800, n - 2000))
print(f"bypassed throughout: lag {lag} samples, then off the input by at most {off:.3g}")
def step(x, a, b): return max(abs(x[i] - x[i - 1]) for i in range(max(a, 1), min(b, len(x))))
print(f"largest step of the voice {step(voice, 1, len(voice)):.4f}, of the output with switches {step(switched, 1, len(switched)):.4f}")
# Around each switch: Ardour applies the automation some way off its point for a plug-in with
# latency, so from 2048 samples before to 4096 after, plus the 10 ms fade (and after a resume the
# engine's two latencies of warm-up).
for k, at in enumerate(switches):
    on = k % 2 == 0
    end = at + 4096 + 480 + (0 if on else 2 * 1074)
    print(f"switch {'on ' if on else 'off'} at {at}: largest step {step(switched, at - 2048, end):.4f}")
PY
}
[ -z "${BEFORE_BUNDLE:-}" ] || measure "$BEFORE_BUNDLE" before
measure "$VST3_BUNDLE" after

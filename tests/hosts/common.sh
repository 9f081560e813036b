# Shared by the host test scripts: a private work directory (KEEP=1 keeps it), search paths that
# hold only our bundles, Ardour's and the hosts' configuration and caches kept in the work
# directory, and helpers. Takes LV2_BUNDLE (the built Vokrin.lv2) and VST3_BUNDLE (the built
# Vokrin.vst3) from the environment, each where a script needs it.
set -euo pipefail
W=$(mktemp -d "${TMPDIR:-/tmp}/vokrin-host.XXXXXX")
[ -z "${KEEP:-}" ] || echo "work dir: $W"
PIDS=()  # background processes of the script, stopped in reverse order at exit (jalv before jackd)
# Whether a process the script started (a child of its shell) has not ended. Only those are
# signalled: the number of one that has ended may already belong to another process of the machine.
running() { ps -o pid= --ppid $$ | awk -v pid="$1" '$1 == pid { found = 1 } END { exit !found }'; }
# Each one ends before the next is told to: a JACK server told to stop while a host is still
# leaving it exits without taking its name out of JACK's registry in /dev/shm, which holds eight
# names and never frees another's, so every later server on the machine would fail to start.
cleanup() {
  local pid
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PIDS[i]}
    running "$pid" || continue
    kill "$pid" 2> /dev/null || true
    for j in $(seq 100); do
      running "$pid" || break
      sleep 0.1
    done
    if running "$pid"; then kill -9 "$pid" 2> /dev/null || true; fi
  done
  wait
  [ -n "${KEEP:-}" ] || rm -rf "$W"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$W/config XDG_CACHE_HOME=$W/cache
# lilv takes every entry of a search-path folder for a bundle, and Ardour would otherwise also load
# whatever else is installed: each folder holds our bundle alone.
mkdir -p "$W/lv2" "$W/vst3"
[ -z "${LV2_BUNDLE:-}" ] || ln -s "$(realpath "$LV2_BUNDLE")" "$W/lv2/Vokrin.lv2"
[ -z "${VST3_BUNDLE:-}" ] || ln -s "$(realpath "$VST3_BUNDLE")" "$W/vst3/Vokrin.vst3"
export LV2_PATH=$W/lv2 VST3_PATH=$W/vst3
MONO="https://orvaneverari.com/vokrin/4B7A3038#mono"
STEREO="https://orvaneverari.com/vokrin/4B7A3038#stereo"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for_line FILE PID LINE: waits up to SECONDS (default 30) until FILE holds a whole line
# matching LINE (a grep pattern) while process PID lives; fails showing FILE otherwise.
wait_for_line() {
  for i in $(seq $((${SECONDS_TO_WAIT:-30} * 10))); do
    grep -qx "$3" "$1" && return 0
    kill -0 "$2" 2> /dev/null || break
    sleep 0.1
  done
  cat "$1"
  fail "no line '$3' in $1"
}

# lit_region FILE GEOMETRY NAME: the grey levels vary over that region of a screenshot (a lit
# widget, not a flat fill).
lit_region() {
  local sd
  sd=$(convert "$1" -crop "$2" +repage -colorspace gray -format '%[fx:standard_deviation]' info:)
  awk -v sd="$sd" 'BEGIN { exit !(sd > 0.05) }' || fail "the $3 is flat (grey deviation $sd)"
  echo "$3: grey deviation $sd"
}

need() {
  for t in "$@"; do command -v "$t" > /dev/null || fail "$t is not installed (tools/setup.sh test)"; done
}

# An Xvfb of our own (depth 24; 1024 x 768 unless a size WxH is given) on a display it picks
# itself, so parallel jobs never meet; DISPLAY points at it. Without -noreset the server resets
# each time its last client leaves (every xwininfo and xdpyinfo here), and on a loaded machine a
# client that connects during the reset is turned away: a host starting while the script polls
# would find no display.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "${1:-1024x768}x24" -nolisten tcp -noreset 3> "$W/display" > "$W/xvfb.log" 2>&1 &
  PIDS+=($!)
  for i in $(seq 100); do [ -s "$W/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -1 "$W/display")"
  xdpyinfo > /dev/null 2>&1 || fail "Xvfb did not start"
}

# Whether the X server of start_xvfb still answers, for a failure's output.
x_state() {
  if xdpyinfo > /dev/null 2>&1; then echo "the X server on $DISPLAY answers"; else
    echo "the X server on $DISPLAY does not answer; its log:"
    cat "$W/xvfb.log"
  fi
}

# A dummy JACK server of our own, named so parallel jobs do not meet; libjack must never start one
# itself. A client's socket is named by the client alone, whatever its server
# (/dev/shm/jack_NAME_UID_0), so two scripts' clients of one name would take each other's: the
# waiting client gets a name of this script's own.
start_jackd() {
  export JACK_DEFAULT_SERVER="vokrin-$$" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
  jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 > "$W/jackd.log" 2>&1 &
  PIDS+=($!)
  jack_wait -n "wait-$$" -w -t 10 > "$W/jack_wait.log" 2>&1 ||
    { cat "$W/jackd.log" "$W/jack_wait.log"; fail "jackd did not start"; }
}

# Ardour's VST3 scanner on the bundle. It exits 0 even for a broken module: success is its text.
# Also fills the cache that Ardour's Lua host reads (that host sees only cached bundles).
scan() {
  local scanner=/usr/lib/ardour7/ardour-vst3-scanner
  [ -x "$scanner" ] || fail "$scanner is missing (package ardour)"
  LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 30 "$scanner" -f -v "$W/vst3/Vokrin.vst3" > "$W/scan.txt" 2>&1 || true
  grep -q 'Found Plugin: Vokrin 3' "$W/scan.txt" && ! grep -q '\[ERROR\]' "$W/scan.txt" ||
    { cat "$W/scan.txt"; fail "the scanner does not accept the bundle"; }
}

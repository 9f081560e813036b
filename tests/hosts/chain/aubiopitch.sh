#!/usr/bin/env bash
# The default preset pulls the sung test voice onto the notes: aubiopitch (yin) on the written
# output finds the voiced frames within 5 cents of the nearest note (median), where the input
# sits more than 30 cents off.
#   aubiopitch.sh PATH/TO/vokrin-chain-render
. "$(dirname "$0")/../common.sh"
render=${1:?usage: aubiopitch.sh vokrin-chain-render}
need aubiopitch

"$render" "$W/in.wav" "$W/out.wav" 48000

# Median distance in cents from the nearest equal-tempered note (A = 440 Hz) over the frames
# aubiopitch finds voiced (between 80 and 1000 Hz), after the first 0.3 s.
median_cents() {
  aubiopitch -i "$1" -p yin -l 0.2 -s -50 -u hertz |
    awk '$1 >= 0.3 && $2 >= 80 && $2 <= 1000 {
           m = 69 + 12 * log($2 / 440) / log(2); d = 100 * (m - int(m + 0.5)); if (d < 0) d = -d; print d }' |
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) { print "none"; exit } print v[int((NR + 1) / 2)], NR }'
}
read -r before nin < <(median_cents "$W/in.wav")
read -r after nout < <(median_cents "$W/out.wav")
echo "median distance from the notes: input $before cents ($nin frames), output $after cents ($nout frames)"
[ "$before" != none ] && [ "$after" != none ] || fail "no voiced frames"
awk -v b="$before" 'BEGIN { exit !(b > 30) }' || fail "the input is not off pitch"
awk -v a="$after" -v n="$nout" 'BEGIN { exit !(a < 5 && n > 200) }' || fail "the output is not on the notes"

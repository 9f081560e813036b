#!/usr/bin/env bash
# Every Turtle file of the bundle parses, and the LV2 validator finds no error in them.
. "$(dirname "$0")/common.sh"
need serdi lv2_validate
shopt -s nullglob
files=("$LV2_BUNDLE"/*.ttl)
[ ${#files[@]} -gt 0 ] || fail "no Turtle files in $LV2_BUNDLE"
for f in "${files[@]}"; do
  serdi -i turtle -o ntriples "$f" > /dev/null 2> "$W/serdi.err" || { cat "$W/serdi.err"; fail "serdi: $f"; }
done
lv2_validate "${files[@]}" > "$W/validate.txt" 2>&1 || true
grep -v '^Skipping' "$W/validate.txt" | tail -5
grep -q 'Found 0 errors' "$W/validate.txt" || { cat "$W/validate.txt"; fail "lv2_validate reports errors"; }
grep -q -i '^warning' "$W/validate.txt" && { grep -i -A3 '^warning' "$W/validate.txt"; fail "lv2_validate warns"; }
echo "${#files[@]} Turtle file(s) parse and validate"

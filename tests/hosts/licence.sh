#!/usr/bin/env bash
# licence.sh LV2|VST3 DIST_BUNDLE: the bundle as built and its copy under dist/ both carry the
# licence of the fonts the editor embeds, the same file as the one Debian installs.
. "$(dirname "$0")/common.sh"
case "${1:-}" in
  LV2) BUNDLE=$LV2_BUNDLE ;;
  VST3) BUNDLE=$VST3_BUNDLE ;;
  *) fail "usage: licence.sh LV2|VST3 DIST_BUNDLE" ;;
esac
DIST=${2:?the bundle under dist/}
NAME=DejaVu-fonts-LICENSE.txt
for dir in "$BUNDLE" "$DIST"; do
  [ -f "$dir/$NAME" ] || fail "no $NAME in $dir"
  grep -q "Bitstream Vera" "$dir/$NAME" || fail "$dir/$NAME is not the Bitstream Vera licence"
  cmp -s "$dir/$NAME" /usr/share/doc/fonts-dejavu-core/copyright || fail "$dir/$NAME differs from the installed licence"
done
echo "$NAME in $BUNDLE and $DIST"

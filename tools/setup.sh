#!/usr/bin/env bash
# Installs the Debian packages the build (and, with "test", the tests) need. Only missing packages
# are fetched, so a second run costs a few dpkg queries.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
want=$(sed -e 's/#.*//' "$here/packages-build.txt")
if [ "${1:-}" = test ]; then
  want="$want $(sed -e 's/#.*//' "$here/packages-test.txt")"
fi
missing=()
for p in $want; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# jackd2 otherwise stops to ask about real-time limits.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

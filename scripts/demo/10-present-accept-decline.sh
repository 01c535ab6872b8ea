#!/usr/bin/env bash
# Demo of present, accept and decline: intercom introductions signed with the development
# authority, a temporary data root (LOCALAPPDATA) and console seat, and the stored contact file.
set -uo pipefail
cd "$(dirname "$0")/../.."

console="${QUORVEL_CONSOLE:?QUORVEL_CONSOLE must name the built console}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

export LOCALAPPDATA="$work/localappdata"
export QUORVEL_SEAT_ID="console-demo-1"
mkdir -p "$LOCALAPPDATA"

run() {
  echo
  echo "\$ quorvel-k7-t6v-e-operator2 $*"
  "$console" "$@" 2>&1
  echo "(exit status $?)"
}

# Debian's own Python 3 carries python3-cryptography, even where another python3 comes first.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

sign() {
  "$python" dev/sign_introduction.py "$@"
}

echo "Data root: $LOCALAPPDATA/Quorvel   console seat: $QUORVEL_SEAT_ID"
sign --seat-id intercom-lobby --introduction-id intro-lobby-1 --output "$work/lobby.json"
sign --seat-id intercom-garage --introduction-id intro-garage-1 --pretty --output "$work/garage.json"
sign --seat-id intercom-old --introduction-id intro-old-1 --issued-at 1000000000 --validity 60 \
  --output "$work/expired.json"

run present "$work/lobby.json"
run accept "$work/lobby.json"
run accept "$work/lobby.json"      # the contact exists already: refused, file unchanged
run decline "$work/garage.json"
run present "$work/expired.json"   # refused: expired

echo
echo "Contact store:"
for file in "$LOCALAPPDATA"/Quorvel/Contacts/*.json; do
  echo "--- $file"
  cat "$file"
done

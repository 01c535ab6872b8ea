#!/usr/bin/env bash
# Demo piece: the role "introduction" against the development introduction service on loopback.
# Starts the service on a port the system picks, runs the console with a temporary data root and
# seat, shows its lines and the two stored files, and stops the service.
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${QUORVEL_CONSOLE:?run through scripts/demo.sh, or set QUORVEL_CONSOLE to the built console}"

work=$(mktemp -d)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Debian's own Python 3 carries python3-cryptography, even where another python3 comes first.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

"$python" dev/introduction_service.py --port 0 --quiet >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 100); do
  grep -q '^INTRODUCTION_SERVICE_URL=' "$work/service.out" && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.err" >&2; exit 1; }
  sleep 0.1
done
service_url=$(sed -n 's/^INTRODUCTION_SERVICE_URL=//p' "$work/service.out")
[ -n "$service_url" ] || { echo "the development introduction service did not start" >&2; exit 1; }
echo "development introduction service at $service_url"

seat="seat-demo-operator"
mkdir -p "$work/LocalAppData"
echo "\$ QUORVEL_SEAT_ID=$seat LOCALAPPDATA=$work/LocalAppData $(basename "$QUORVEL_CONSOLE") introduction"
QUORVEL_INTRODUCTION_SERVICE_URL="$service_url" QUORVEL_SEAT_ID="$seat" \
  LOCALAPPDATA="$work/LocalAppData" "$QUORVEL_CONSOLE" introduction

echo
echo "stored files:"
find "$work/LocalAppData" -type f -printf '  %P (%s bytes)\n' | sort
json=$(find "$work/LocalAppData" -name '*.json' | head -n 1)
svg=$(find "$work/LocalAppData" -name '*.svg' | head -n 1)
echo "introduction file:"
cat "$json"
echo
echo "QR image (first lines):"
head -n 3 "$svg"
head -n 4 "$svg" | tail -n 1 | cut -c 1-100
echo "..."

if command -v rsvg-convert >/dev/null && command -v zbarimg >/dev/null; then
  rsvg-convert --width 768 --height 768 --background-color white --output "$work/qr.png" "$svg"
  if [ "$(zbarimg --quiet --raw -Sbinary "$work/qr.png" 2>/dev/null)" = "$(cat "$json")" ]; then
    echo "zbarimg reads the QR image back as exactly the introduction file"
  else
    echo "zbarimg did not read the QR image back as the introduction file" >&2
    exit 1
  fi
fi

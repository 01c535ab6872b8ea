#!/usr/bin/env bash
# Demo piece: the roles "add-intercom" and "scan-intercom".
# add-intercom obtains the operator's introduction from the development service and shows its QR
# code in a window: on your display when there is one (close the window to go on), otherwise on a
# private Xvfb, where a screenshot is read back with zbarimg and the window is then closed.
# scan-intercom reads an intercom's signed introduction from camera frame files
# (QUORVEL_CAMERA_FRAMES) and the consent box is answered Yes by a key press on a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${QUORVEL_CONSOLE:?run through scripts/demo.sh, or set QUORVEL_CONSOLE to the built console}"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Debian's own Python 3 carries python3-cryptography, even where another python3 comes first.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

# A private X display with a window manager; sets private_display.
start_private_display() {
  exec {fd}>"$work/display-number"
  Xvfb -displayfd "$fd" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  exec {fd}>&-
  for _ in $(seq 100); do [ -s "$work/display-number" ] && break; sleep 0.1; done
  private_display=":$(head -n 1 "$work/display-number")"
  # openbox names itself on the display early in its start-up, but a window mapped before its
  # start-up ends is never managed (it stays unmapped, and the console waits for it for ever);
  # its start-up command runs once the start-up has ended.
  DISPLAY="$private_display" openbox --startup "touch $work/openbox-started" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do [ -e "$work/openbox-started" ] && return 0; sleep 0.1; done
  echo "openbox did not start on $private_display" >&2
  return 1
}

# Waits until display $1 shows a window titled exactly $2, while the console (pid $3) runs.
wait_for_window() {
  for _ in $(seq 300); do
    DISPLAY="$1" wmctrl -l | cut -d' ' -f5- | grep -qxF "$2" && return 0
    kill -0 "$3" 2>/dev/null || { wait "$3" || true; echo "the console ended early" >&2; return 1; }
    sleep 0.1
  done
  echo "no window \"$2\" appeared" >&2
  return 1
}

# Waits until file $1 holds the line $2, while the console (pid $3) runs.
wait_for_line() {
  for _ in $(seq 300); do
    grep -qxF "$2" "$1" && return 0
    kill -0 "$3" 2>/dev/null || { wait "$3" || true; echo "the console ended early" >&2; return 1; }
    sleep 0.1
  done
  echo "the console did not print $2" >&2
  return 1
}

"$python" dev/introduction_service.py --port 0 --quiet >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^INTRODUCTION_SERVICE_URL=' "$work/service.out" && break
  sleep 0.1
done
service_url=$(sed -n 's/^INTRODUCTION_SERVICE_URL=//p' "$work/service.out")
[ -n "$service_url" ] || { cat "$work/service.err" >&2; echo "the development service did not start" >&2; exit 1; }
echo "development introduction service at $service_url"

seat="seat-demo-operator"
data="$work/LocalAppData"
mkdir -p "$data"

echo
echo "== add-intercom"
if [ -n "${DISPLAY:-}" ]; then
  echo "(the QR window opens on $DISPLAY: close it to continue)"
  QUORVEL_INTRODUCTION_SERVICE_URL="$service_url" QUORVEL_SEAT_ID="$seat" LOCALAPPDATA="$data" \
    "$QUORVEL_CONSOLE" add-intercom
else
  start_private_display
  echo "(no display here: the QR window opens on a private Xvfb $private_display)"
  DISPLAY="$private_display" QUORVEL_INTRODUCTION_SERVICE_URL="$service_url" \
    QUORVEL_SEAT_ID="$seat" LOCALAPPDATA="$data" "$QUORVEL_CONSOLE" add-intercom \
    > >(tee "$work/add-intercom.out") 2>&1 &
  console=$!
  wait_for_window "$private_display" "Quorvel - Scan this QR" "$console"
  # The window is listed once mapped; the console says when the code is drawn in it.
  wait_for_line "$work/add-intercom.out" "NATIVE_QR_WINDOW=OPEN" "$console"
  DISPLAY="$private_display" import -window root "$work/screen.png"
  json=$(find "$data" -name '*.json' | head -n 1)
  if [ "$(zbarimg --quiet --raw -Sbinary "$work/screen.png" 2>/dev/null)" = "$(cat "$json")" ]; then
    echo "(zbarimg reads the window's QR code from a screenshot as exactly $(basename "$json"))"
  else
    echo "zbarimg did not read the introduction from the screenshot" >&2
    exit 1
  fi
  DISPLAY="$private_display" wmctrl -F -c "Quorvel - Scan this QR"
  wait "$console"
fi
echo "outbound store:"
find "$data/Quorvel/Introductions/Outbound" -type f -printf '  %P (%s bytes)\n' | sort

echo
echo "== scan-intercom from camera frame files"
intercom="intercom-demo-lobby"
"$python" dev/sign_introduction.py --seat-id "$intercom" --output "$work/intercom.json"
PYTHONPATH=tests/operator_introduction "$python" - "$work/intercom.json" "$work/frames" <<'EOF'
import pathlib, sys
from scenario_support import write_frames
payload = pathlib.Path(sys.argv[1]).read_bytes()
write_frames(sys.argv[2], "mjpeg", 1280, 720, payload=payload, empty_frames=3)
EOF
echo "frames:"
ls "$work/frames" | sed 's/^/  /'
[ -n "${private_display:-}" ] || start_private_display
DISPLAY="$private_display" QUORVEL_CAMERA_FRAMES="$work/frames" QUORVEL_SEAT_ID="$seat" \
  LOCALAPPDATA="$data" "$QUORVEL_CONSOLE" scan-intercom &
console=$!
wait_for_window "$private_display" "Quorvel" "$console"
echo "(consent box shown on $private_display: answering Yes with the Return key)"
DISPLAY="$private_display" wmctrl -F -a "Quorvel"
sleep 0.3
DISPLAY="$private_display" xdotool key Return
wait "$console"
echo "inbound store and contacts:"
find "$data/Quorvel/Introductions/Inbound" "$data/Quorvel/Contacts" -type f -printf '  %P\n' | sort
echo "contact file:"
cat "$(find "$data/Quorvel/Contacts" -type f | head -n 1)"

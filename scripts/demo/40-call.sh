#!/usr/bin/env bash
# Demo piece: an audio call between two machines. Two consoles run in network namespaces, each
# behind its own NAT router, with a STUN server (coturn) on the "internet" between them
# (scripts/netns_lab.sh). The operator's part is played by this script: it copies each side's
# signalling file to the other side and types its path at the prompt.
set -euo pipefail
cd "$(dirname "$0")/../.."
console=${QUORVEL_CONSOLE:-$PWD/build/demo/quorvel-k7-t6v-e-operator2}

if [ "$(id -u)" -ne 0 ]; then
  echo "call demo skipped: it needs root to build network namespaces (ip netns, iptables) and to"
  echo "start a local STUN server; run scripts/demo.sh as root (e.g. with sudo) to see the call."
  exit 0
fi
for tool in ip iptables turnserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "call demo skipped: $tool is missing (scripts/setup.sh installs it)."
    exit 0
  fi
done

lab="qd$(printf '%06x' $((RANDOM * 32768 + RANDOM)) | tail -c 6)"
work=$(mktemp -d)
offer_pid=""
answer_pid=""
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  for pid in $offer_pid $answer_pid; do kill "$pid" 2>/dev/null || true; done
  scripts/netns_lab.sh down "$lab" || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until FILE contains TEXT, at most SECONDS.
wait_for() {
  local file=$1 text=$2 seconds=$3
  for _ in $(seq 1 $((seconds * 10))); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "call demo: no \"$text\" within $seconds s; output so far:" >&2
  cat "$file" >&2
  return 1
}

echo "Building the lab: offer machine 192.168.10.2 behind NAT 203.0.113.10, answer machine"
echo "192.168.20.2 behind NAT 203.0.113.20, STUN server 203.0.113.1:3478 ($lab-*)."
scripts/netns_lab.sh up "$lab"
export QUORVEL_STUN_SERVER=203.0.113.1:3478
mkdir "$work/offer-machine" "$work/answer-machine"
mkfifo "$work/offer.in" "$work/answer.in"

(cd "$work/offer-machine" &&
  exec ip netns exec "$lab-a" "$console" offer <"$work/offer.in" >"$work/offer.out" 2>&1) &
offer_pid=$!
exec 3>"$work/offer.in"
wait_for "$work/offer.out" "ENTER ANSWER JSON PATH: " 30
cp "$work/offer-machine/t6v-offer.json" "$work/answer-machine/offer-from-a.json"

(cd "$work/answer-machine" &&
  exec ip netns exec "$lab-b" "$console" answer <"$work/answer.in" >"$work/answer.out" 2>&1) &
answer_pid=$!
exec 4>"$work/answer.in"
wait_for "$work/answer.out" "ENTER OFFER JSON PATH: " 30
echo "offer-from-a.json" >&4
wait_for "$work/answer.out" "COPY t6v-answer.json TO OFFER MACHINE." 30
cp "$work/answer-machine/t6v-answer.json" "$work/offer-machine/answer-from-b.json"
echo "answer-from-b.json" >&3

offer_status=0
answer_status=0
wait "$offer_pid" || offer_status=$?
wait "$answer_pid" || answer_status=$?
offer_pid=""
answer_pid=""

echo
echo "==== offer machine (exit status $offer_status) ===="
cat "$work/offer.out"
echo
echo "==== answer machine (exit status $answer_status) ===="
cat "$work/answer.out"
echo
echo "==== t6v-offer.json as written by the offer machine ===="
cat "$work/offer-machine/t6v-offer.json"
echo
[ "$offer_status" -eq 0 ] && [ "$answer_status" -eq 0 ]

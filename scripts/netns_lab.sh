#!/usr/bin/env bash
# A two-site network lab in network namespaces, for the call's tests and demo (needs root):
#
#   NAME-a (192.168.10.2) -- NAME-ra (NAT) --+
#                                            +-- NAME-net (203.0.113.1, STUN on :3478)
#   NAME-b (192.168.20.2) -- NAME-rb (NAT) --+
#
# Each peer sits behind its own router, which masquerades it behind its "public" address
# (203.0.113.10 and 203.0.113.20) on the internet segment; neither router knows a route to the
# other site's private network, so the peers reach each other only through the public addresses
# they learn from the STUN server. coturn runs on the internet segment in STUN-only mode, and a
# second coturn as a TURN relay with long-term credentials (user "operator", password
# "lab-relay-secret", realm "quorvel.lab") on UDP and TCP at 203.0.113.2:3478.
#
# The routers behave as one of these kinds of NAT:
#   cone        (default) as common home routers: masquerading that keeps the source port, and a
#               stateful firewall that drops unsolicited inbound traffic, both forwarded to the
#               peer and addressed to the router itself (a port-restricted cone NAT)
#   full-cone   UDP arriving at the public address goes to the peer (endpoint-independent
#               filtering)
#   symmetric   a new public port for every destination, unsolicited inbound traffic dropped;
#               a STUN-only call cannot cross two of these
#   no-udp      a cone NAT whose firewall drops every outgoing UDP packet, as some corporate and
#               guest networks do: only TCP leaves the site
#
#   netns_lab.sh up NAME [NAT [NAT_B]]   build the namespaces, start the STUN server and the relay;
#                                        router a is NAT (default cone), router b NAT_B (default
#                                        the same as a)
#   netns_lab.sh down NAME   stop every process in the namespaces and delete them (always safe)
#
# NAME must be short (at most 8 characters: letters, digits, "-"). Namespace names are NAME-a,
# NAME-b, NAME-ra, NAME-rb, NAME-net and NAME-up (the internet segment's upstream, which drops
# whatever it is sent); the STUN server is at 203.0.113.1:3478.
set -euo pipefail

readonly STUN_ADDRESS=203.0.113.1
readonly STUN_PORT=3478
readonly RELAY_ADDRESS=203.0.113.2
readonly RELAY_PORT=3478

usage() {
  echo "usage: $0 up NAME [cone|full-cone|symmetric|no-udp [NAT_B]] | down NAME" >&2
  exit 2
}

[ $# -ge 2 ] && [ $# -le 4 ] || usage
command=$1
name=$2
nat_a=${3:-cone}
nat_b=${4:-$nat_a}
[[ $name =~ ^[A-Za-z0-9-]{1,8}$ ]] || usage
for nat in "$nat_a" "$nat_b"; do
  [[ $nat =~ ^(cone|full-cone|symmetric|no-udp)$ ]] || usage
done

namespaces=("$name-a" "$name-b" "$name-ra" "$name-rb" "$name-net" "$name-up")
state_dir="/run/quorvel-lab/$name"

in_ns() {
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

down() {
  local ns pid
  # Stop what runs inside our namespaces (the STUN server, consoles left behind), by process id.
  for ns in "${namespaces[@]}"; do
    if ip netns list | grep -qw -- "$ns"; then
      for pid in $(ip netns pids "$ns" 2>/dev/null); do
        kill "$pid" 2>/dev/null || true
      done
    fi
  done
  for ns in "${namespaces[@]}"; do
    if ip netns list | grep -qw -- "$ns"; then
      for _ in 1 2 3 4 5 6 7 8 9 10; do
        [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break
        sleep 0.1
      done
      for pid in $(ip netns pids "$ns" 2>/dev/null); do
        kill -9 "$pid" 2>/dev/null || true
      done
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
  rm -rf "$state_dir"
}

# Inbound traffic from the internet segment only as the answer to traffic sent out. Dropping the
# unsolicited packets addressed to the router itself matters too: accepted, they would leave
# conntrack entries that take the peer's port, and the router would map the peer's next outbound
# packet to a fresh port, as a symmetric NAT does.
stateful_firewall() {
  local router=$1 chain
  for chain in FORWARD INPUT; do
    in_ns "$router" iptables -A "$chain" -i wan -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT
    in_ns "$router" iptables -A "$chain" -i wan -j DROP
  done
}

# One site: peer namespace $1 with address $2 behind router namespace $3 with LAN address $4,
# public address $5 and NAT kind $6.
site() {
  local peer=$1 peer_address=$2 router=$3 lan_address=$4 public_address=$5 nat=$6
  ip link add lan netns "$router" type veth peer name eth0 netns "$peer"
  ip link add wan netns "$router" type veth peer name "wan-${router##*-}" netns "$name-net"
  in_ns "$router" ip addr add "$lan_address/24" dev lan
  in_ns "$router" ip addr add "$public_address/24" dev wan
  in_ns "$router" ip link set lo up
  in_ns "$router" ip link set lan up
  in_ns "$router" ip link set wan up
  in_ns "$router" sysctl -qw net.ipv4.ip_forward=1
  case $nat in
    cone)
      in_ns "$router" iptables -t nat -A POSTROUTING -o wan -j MASQUERADE
      stateful_firewall "$router"
      ;;
    full-cone)
      in_ns "$router" iptables -t nat -A POSTROUTING -o wan -j MASQUERADE
      # UDP arriving at the public address goes to the peer at the same port, which masquerading
      # keeps.
      in_ns "$router" iptables -t nat -A PREROUTING -i wan -p udp -j DNAT \
        --to-destination "$peer_address"
      ;;
    symmetric)
      in_ns "$router" iptables -t nat -A POSTROUTING -o wan -j MASQUERADE --random-fully
      stateful_firewall "$router"
      ;;
    no-udp)
      in_ns "$router" iptables -A FORWARD -i lan -o wan -p udp -j DROP
      in_ns "$router" iptables -t nat -A POSTROUTING -o wan -j MASQUERADE
      stateful_firewall "$router"
      ;;
  esac
  in_ns "$name-net" ip link set "wan-${router##*-}" master br0
  in_ns "$name-net" ip link set "wan-${router##*-}" up
  in_ns "$peer" ip addr add "$peer_address/24" dev eth0
  in_ns "$peer" ip link set lo up
  in_ns "$peer" ip link set eth0 up
  in_ns "$peer" ip route add default via "$lan_address"
}

wait_for_link() {
  local ns=$1 dev=$2
  for _ in $(seq 1 100); do
    if ip -n "$ns" -o link show dev "$dev" | grep -q 'LOWER_UP.*state UP'; then
      return 0
    fi
    sleep 0.05
  done
  echo "netns_lab: $dev in $ns did not come up" >&2
  return 1
}

# Starts a coturn on the internet segment with the settings on standard input and those every
# lab server shares (plain UDP and TCP only, no admin interface, a verbose log of its own).
coturn() {
  local conf="$state_dir/$1.conf"
  {
    cat
    printf '%s\n' no-tls no-dtls no-cli simple-log verbose no-stdout-log
  } >"$conf"
  in_ns "$name-net" turnserver -c "$conf" </dev/null >/dev/null 2>&1 &
}

up() {
  down
  trap 'down' ERR
  mkdir -p "$state_dir"
  local ns
  for ns in "${namespaces[@]}"; do
    ip netns add "$ns"
  done
  in_ns "$name-net" ip link set lo up
  in_ns "$name-net" ip link add br0 type bridge
  in_ns "$name-net" ip addr add "$STUN_ADDRESS/24" dev br0
  in_ns "$name-net" ip link set br0 up
  in_ns "$name-net" ip addr add "$RELAY_ADDRESS/24" dev br0
  # Like any server on the internet, the relay has a default route (to an upstream that drops
  # what it cannot deliver, such as the sites' private addresses): without one, relaying to a
  # peer's private address fails at once, and coturn then closes the whole allocation.
  ip link add upstream netns "$name-net" type veth peer name eth0 netns "$name-up"
  in_ns "$name-up" ip addr add 198.51.100.2/30 dev eth0
  in_ns "$name-up" ip link set eth0 up
  in_ns "$name-net" ip addr add 198.51.100.1/30 dev upstream
  in_ns "$name-net" ip link set upstream up
  in_ns "$name-net" ip route add default via 198.51.100.2
  site "$name-a" 192.168.10.2 "$name-ra" 192.168.10.1 203.0.113.10 "$nat_a"
  site "$name-b" 192.168.20.2 "$name-rb" 192.168.20.1 203.0.113.20 "$nat_b"
  # A veth link carries traffic (and libnice lists it) only once both ends report a carrier.
  wait_for_link "$name-a" eth0
  wait_for_link "$name-b" eth0
  wait_for_link "$name-ra" lan
  wait_for_link "$name-ra" wan
  wait_for_link "$name-rb" lan
  wait_for_link "$name-rb" wan
  wait_for_link "$name-net" br0

  # Our own configuration file: Debian's /etc/turnserver.conf turns off the classic (RFC 3489)
  # binding requests with which libnice learns its server-reflexive address.
  coturn turnserver <<CONF
stun-only
listening-ip=$STUN_ADDRESS
listening-port=$STUN_PORT
log-file=$state_dir/stun.log
pidfile=$state_dir/stun.pid
CONF
  # The relay: long-term credentials, UDP and TCP on one port, relayed addresses on its own
  # address, its user database in the lab's folder.
  coturn relay <<CONF
lt-cred-mech
user=operator:lab-relay-secret
realm=quorvel.lab
fingerprint
listening-ip=$RELAY_ADDRESS
relay-ip=$RELAY_ADDRESS
listening-port=$RELAY_PORT
userdb=$state_dir/relay.sqlite
log-file=$state_dir/relay.log
pidfile=$state_dir/relay.pid
CONF
  # Ready once both listen: the STUN server on UDP, the relay on UDP and TCP.
  for _ in $(seq 1 50); do
    if in_ns "$name-net" ss -Hlun "src $STUN_ADDRESS:$STUN_PORT" | grep -q . &&
      in_ns "$name-net" ss -Hlun "src $RELAY_ADDRESS:$RELAY_PORT" | grep -q . &&
      in_ns "$name-net" ss -Hltn "src $RELAY_ADDRESS:$RELAY_PORT" | grep -q .; then
      trap - ERR
      return 0
    fi
    sleep 0.1
  done
  echo "netns_lab: the STUN server or the relay did not start (see $state_dir/*.log)" >&2
  down
  exit 1
}

case $command in
  up) up ;;
  down) down ;;
  *) usage ;;
esac

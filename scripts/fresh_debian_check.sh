#!/usr/bin/env bash
# Runs the README's first command, `scripts/setup.sh && scripts/demo.sh`, as root in a fresh
# minimal Debian 12 (debootstrap --variant=minbase bookworm), so that a package the console, its
# build or its demo uses but the set-up does not install shows up here and not on a user's machine.
#
#   scripts/fresh_debian_check.sh [--keep-log DIR]
#
# Needs root and debootstrap. Packages come from this machine's Debian mirror (the first URI of
# its apt sources, or QUORVEL_DEBIAN_MIRROR). The project is copied from `git archive HEAD` (the
# committed tree; QUORVEL_CHECK_WORKTREE=1 copies the working tree instead, without build/). All
# mounts live in a mount namespace of the check's own, so none of them outlives it on any path;
# processes left running inside the new system are ended and the folder is removed at the end.
# Exits 0 when both commands succeeded, 1 otherwise, naming the step that failed.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
log_dir=""
if [ "${1:-}" = "--keep-log" ] && [ -n "${2:-}" ]; then log_dir=$2; fi

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh Debian check: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi
for tool in debootstrap unshare chroot; do
  if ! command -v "$tool" >/dev/null; then
    echo "fresh Debian check: $tool is missing (apt-get install debootstrap util-linux)" >&2
    exit 1
  fi
done

# The mirror this machine installs from.
host_mirror() {
  local uri=""
  if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:/) { print $i; exit } }' \
      /etc/apt/sources.list)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

# ---------------------------------------------------------------------------------------------
# Inside the check's own mount namespace: build the system, mount, run, report.
if [ "${QUORVEL_FRESH_CHECK_INNER:-}" = 1 ]; then
  work=$QUORVEL_FRESH_CHECK_WORK
  root=$work/root
  step() { echo "==== fresh Debian check at ${SECONDS} s: $*"; }
  failed() {
    echo "==== fresh Debian check FAILED: $*" >&2
    exit 1
  }

  step "debootstrap --variant=minbase bookworm from $(host_mirror)"
  debootstrap --variant=minbase bookworm "$root" "$(host_mirror)" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log" >&2; failed "debootstrap (log above)"; }

  # The same package sources as this machine (no credentials are kept in these files).
  if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
    : >"$root/etc/apt/sources.list"
  fi
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

  step "copying the project"
  mkdir -p "$root/root/console"
  if [ "${QUORVEL_CHECK_WORKTREE:-}" = 1 ] || ! git -C "$source_dir" rev-parse HEAD >/dev/null 2>&1; then
    tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$root/root/console" -xf -
  else
    git -C "$source_dir" archive --format=tar HEAD | tar -C "$root/root/console" -xf -
  fi

  # The new system's / is a mount point, as on a real machine: `ip netns exec` (the call demo)
  # makes / a slave mount in its own mount namespace, which fails on a plain folder.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"

  step "scripts/setup.sh && scripts/demo.sh (as root, in the new system)"
  # A clean environment, as a root login on the new machine has. The set-up reaches the package
  # mirror through this machine's network. The demo needs only loopback (and builds its own
  # namespaces for the call), and runs in a network namespace of its own: a chroot shares this
  # machine's abstract Unix sockets, so its Xvfb and clients would otherwise meet the X servers
  # already running here under the same display number.
  set +e
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c 'cd /root/console && scripts/setup.sh && echo "==== set-up done" &&
      unshare --net /bin/bash -c "ip link set lo up && scripts/demo.sh"' \
    >"$work/readme-command.log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work/readme-command.log" >&2
    if grep -q "==== set-up done" "$work/readme-command.log"; then
      failed "scripts/demo.sh exited with $status (last lines above)"
    fi
    failed "scripts/setup.sh exited with $status (last lines above)"
  fi
  # The set-up must leave no STUN/TURN server running as a system service.
  if ls "$root"/etc/systemd/system/*.wants/coturn.service "$root"/etc/rc[2-5].d/S*coturn \
      >/dev/null 2>&1; then
    failed "the set-up left coturn enabled as a system service"
  fi
  step "both commands passed"
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# Outside: a folder of its own, the inner part in a private mount namespace, then clean-up.
work=$(mktemp -d /var/tmp/quorvel-fresh-debian.XXXXXX)
root=$work/root

# Ends every process whose root folder is inside the new system (a demo piece left behind).
end_processes_inside() {
  local pid link
  for signal in TERM KILL; do
    for link in /proc/[0-9]*/root; do
      pid=${link#/proc/}
      pid=${pid%/root}
      [ "$(readlink "$link" 2>/dev/null)" = "$root" ] || continue
      kill -s "$signal" "$pid" 2>/dev/null || true
    done
    sleep 1
  done
}
cleanup() {
  end_processes_inside
  if [ -n "$log_dir" ]; then
    mkdir -p "$log_dir"
    cp "$work"/*.log "$log_dir"/ 2>/dev/null || true
  fi
  # The mounts were made in the check's own namespace: here the folders are plain folders.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

started=$(date +%s)
set +e
QUORVEL_FRESH_CHECK_INNER=1 QUORVEL_FRESH_CHECK_WORK=$work \
  unshare --mount --propagation private "$0"
status=$?
set -e
echo "==== fresh Debian check took $(( $(date +%s) - started )) s"
exit "$status"

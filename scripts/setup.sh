#!/usr/bin/env bash
# Installs every Debian 12 package the console needs to build, run its demo and pass its tests.
# Run as root (or with sudo) on a fresh machine; running it again is harmless.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=DEBIAN_FRONTEND "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes, llvm-symbolizer for reports
  clang-19 libclang-rt-19-dev llvm-19
  # libraries of the console; ca-certificates gives the HTTPS client its default roots (only a
  # Recommends of libcurl, so an install without Recommends leaves it out)
  ca-certificates
  libasio-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  libnice-dev
  libcurl4-openssl-dev nlohmann-json3-dev libqrcodegencpp-dev libzxing-dev
  libturbojpeg0-dev libssl-dev libopus-dev libsdl2-dev
  # the second QR reader of the scan, and the Windows build's only one (its
  # Depends bring ImageMagick's and GTK's development files, about 40 packages)
  libzbar-dev
  # development services, scenario tests and the demo
  python3 python3-pytest python3-cryptography openssl
  xvfb openbox wmctrl xdotool xfonts-base x11-apps imagemagick librsvg2-bin zbar-tools
  libjpeg-turbo-progs qrencode
  iproute2 iptables coturn tcpdump procps
  # the call's interop tests: other WebRTC stacks as the far side (aiortc with its codec and
  # signal libraries, headless Chromium)
  python3-aiortc python3-av python3-numpy chromium
  # Windows platform layer: cross compiler and Wine to run it
  g++-mingw-w64-x86-64-posix wine wine64
  # Wine's own fonts (its Tahoma, MS Sans Serif, Marlett), so that windows and boxes under Wine,
  # and the operator's guide's pictures of them, are drawn alike on every machine set up here
  fonts-wine
  # the Windows console in a terminal: a terminal emulator reads the screen of Wine's console
  python3-pyte python3-wcwidth
  # the Windows package's resources (version information, manifest, icon) read back from its files
  python3-pefile
  # Windows dependency kit (scripts/windows/build_kit.sh): Debian's source packages fetched with
  # apt-get source and unpacked by dpkg-source, built with meson/cmake/autotools and the host
  # tools their builds run (glib-mkenums, bison and flex for GStreamer, nasm for libjpeg-turbo's
  # SIMD code, autopoint and libtool to regenerate zbar's configure)
  dpkg-dev xz-utils meson nasm bison flex libglib2.0-dev-bin gettext autopoint autoconf automake
  libtool
)

# Installing coturn would start it as a system service listening on every interface, and enable
# it at boot. The lab starts its own STUN server inside a namespace, so the service stays off: a
# policy-rc.d keeps package scripts from starting services during the install (unless the machine
# has its own), and the service is disabled (and stopped) after it.
policy=/usr/sbin/policy-rc.d
own_policy=""
remove_own_policy() { if [ -n "$own_policy" ]; then rm -f "$policy"; fi; }
trap remove_own_policy EXIT
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# set by the console set-up while it installs packages\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  own_policy=yes
fi

apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"

remove_own_policy
own_policy=""
if [ -d /run/systemd/system ]; then
  systemctl disable --now coturn.service >/dev/null 2>&1 || true
fi
# Offline too (a chroot, or systemd not running): Debian's update-rc.d removes both the systemd
# unit's link and the SysV start links, and upgrades keep the choice.
update-rc.d coturn disable >/dev/null 2>&1 || true
# Without systemd, the init script starts coturn only when /etc/default/coturn enables it, which
# Debian's file does not; that file is left as it is.

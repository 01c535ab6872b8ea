#!/usr/bin/env bash
# Checks the Windows dependency kit: cross-compiles tests/windows/kit/kit_check.cpp against it,
# lays the program out as the console's Windows package will be (the kit's DLLs beside it,
# GStreamer's plugins in gstreamer-1.0/ beside it) and runs it under Wine in a Wine prefix of its
# own. Exit status 0 only if every check passed.
# Usage: scripts/windows/check_kit.sh [kit folder]   (default: the kit build_kit.sh has built)
set -euo pipefail
cd "$(dirname "$0")/../.."

kit=${1:-$(scripts/windows/build_kit.sh --print-path)}
[ -f "$kit/kit-manifest.txt" ] || { echo "not a finished kit: $kit" >&2; exit 1; }
out=build/windows-kit-check
cxx=x86_64-w64-mingw32-g++-posix
rm -rf "$out"
mkdir -p "$out/gstreamer-1.0"

pkgs=(gstreamer-1.0 libcrypto zbar libturbojpeg qrcodegencpp libcurl)
read -r -a flags <<<"$(PKG_CONFIG_LIBDIR="$kit/lib/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs "${pkgs[@]}")"
"$cxx" -std=c++20 -O2 -Wall -Wno-deprecated-declarations -o "$out/kit_check.exe" tests/windows/kit/kit_check.cpp "${flags[@]}"

cp "$kit"/bin/*.dll "$out/"
cp "$kit"/lib/gstreamer-1.0/*.dll "$out/gstreamer-1.0/"
# The compiler's own runtime (C++, libgcc, POSIX threads).
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$("$cxx" -print-file-name="$dll")" "$out/"
done

# CURLSSLOPT_NATIVE_CA reads Windows's root store only if libcurl was built with the Windows
# crypto API; then libcurl imports the store functions from crypt32.
imports=$(x86_64-w64-mingw32-objdump -p "$out/libcurl.dll")
if grep -q 'CertOpenSystemStore' <<<"$imports"; then
  echo "PASS libcurl imports CertOpenSystemStore (Windows root store for CURLSSLOPT_NATIVE_CA)"
else
  echo "FAIL libcurl does not import CertOpenSystemStore: CURLSSLOPT_NATIVE_CA would do nothing"
  exit 1
fi

export WINEPREFIX=${QUORVEL_KIT_CHECK_WINEPREFIX:-/tmp/quorvel-kit-check-wine}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
fi
status=0
wine "$out/kit_check.exe" || status=$?
wineserver -w
exit "$status"

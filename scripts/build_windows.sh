#!/usr/bin/env bash
# Cross-compiles the console's Win32 platform layer (window, message box, files, environment and
# the Media Foundation camera) with Debian's mingw-w64 into the driver
# program tests/windows/driver (build/windows/quorvel-win32-platform-driver.exe), the same build
# the window tests make inside the dev build. Needs the packages of scripts/setup.sh.
# Usage: scripts/build_windows.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S tests/windows/driver -B build/windows -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build/windows -j "$(nproc)"
echo "built build/windows/quorvel-win32-platform-driver.exe"

#!/usr/bin/env bash
# Builds the console and runs every test: first the Windows package (the dependency kit, cached
# outside the clone and built only when there is none for the current recipes; the console
# cross-built and zipped), then the dev build (unit, scenario, call, window and Wine tests; the
# Wine tests run that package), then the sanitizer build (address and undefined behaviour) on the
# unit and scenario tests, then each fuzz target for a bounded time (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/windows/package.sh

cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" -LE "slow|network|window|wine"

bash scripts/fuzz.sh

#!/usr/bin/env bash
# Builds the console and runs every test: the dev build (unit, scenario, call and window tests),
# then the sanitizer build (address and undefined behaviour) on the unit and scenario tests, then
# each fuzz target for a bounded time (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" -LE "slow|network|window"

bash scripts/fuzz.sh

#!/usr/bin/env bash
# The console's main job on the development defaults: builds the console and its modules only
# (the dev preset's configuration without the tests and benchmarks, in build/demo of its own, so
# the first role runs minutes sooner than after a whole test build), then runs each demo piece in
# scripts/demo/ in name order (each uses a temporary data root and seat of its own).
#   QUORVEL_DEMO_BUILD_DIR  the build folder (default build/demo)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${QUORVEL_DEMO_BUILD_DIR:-$PWD/build/demo}
cmake --preset dev -B "$build_dir" -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

export QUORVEL_CONSOLE="$build_dir/quorvel-k7-t6v-e-operator2"
for piece in scripts/demo/*.sh; do
  [ -e "$piece" ] || continue
  echo
  echo "######## $(basename "$piece" .sh)"
  bash "$piece"
done

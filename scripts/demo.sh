#!/usr/bin/env bash
# The console's main job on the development defaults: builds the dev preset, then runs each demo
# piece in scripts/demo/ in name order (each uses a temporary data root and seat of its own).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"

export QUORVEL_CONSOLE="$PWD/build/dev/quorvel-k7-t6v-e-operator2"
for piece in scripts/demo/*.sh; do
  [ -e "$piece" ] || continue
  echo
  echo "######## $(basename "$piece" .sh)"
  bash "$piece"
done

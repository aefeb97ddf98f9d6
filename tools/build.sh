#!/usr/bin/env bash
# Configures and builds the module, the stand-in runtime and the C++ tests into $ORMIXPY_BUILD (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORMIXPY_BUILD:-build}
extra=()
[ "${ORMIXPY_SANITIZE:-0}" = 1 ] && extra+=(-DORMIXPY_SANITIZE=ON)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DORMIXPY_TESTS=ON "${extra[@]}" >/dev/null
fi
cmake --build "$build" -j "${ORMIXPY_JOBS:-2}"

#!/usr/bin/env bash
# Configures and builds into $ORMIXPY_BUILD (default build/): everything (the module, the stand-in
# runtime, the C++ tests, benchmarks and fuzz replays), or only the targets named as arguments.
# Compiles go through ccache when the root has it, with paths taken relative to the checkout, so
# that a second checkout or a fresh clone on the same machine reuses the objects of the first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORMIXPY_BUILD:-build}
extra=()
[ "${ORMIXPY_SANITIZE:-0}" = 1 ] && extra+=(-DORMIXPY_SANITIZE=ON)
# A quick build (the demo's): no debug information, light optimisation and no link-time
# optimisation, so it compiles and links sooner.
[ "${ORMIXPY_QUICK:-0}" = 1 ] && extra+=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG")
if command -v ccache >/dev/null; then
  extra+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
fi
if [ ! -f "$build/build.ninja" ]; then
  echo "build: configuring $build" >&2
  cmake -S . -B "$build" -G Ninja -DORMIXPY_TESTS="${ORMIXPY_TESTS:-ON}" "${extra[@]}" >/dev/null
fi
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$build" -j "${ORMIXPY_JOBS:-2}" "${targets[@]}"

#!/usr/bin/env bash
# Regenerates python/ormixpy_cpp.pyi, the type stub of the native module, from the module built in
# $ORMIXPY_BUILD (default build/) with pybind11-stubgen. Run it after a change of the bindings and
# commit the result; tests/python/test_stubs.py fails while the stub and the module disagree.
#
#   ./dev build && ./dev run "tools/stubs.sh"
#   tools/stubs.sh OUTPUT.pyi          write elsewhere (the test compares such a copy)
#
# $ORMIXPY_MODULE_DIR names the folder of the built module when it is not $ORMIXPY_BUILD/python.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORMIXPY_BUILD:-build}
output=${1:-python/ormixpy_cpp.pyi}
module_dir=${ORMIXPY_MODULE_DIR:-$PWD/$build/python}
[ -n "$(ls "$module_dir"/ormixpy_cpp.*.so 2>/dev/null)" ] || { echo "stubs.sh: no built module in $module_dir" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ormixpy-stubs.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export PYTHONPATH=$module_dir:$PWD/python
python3 -m pybind11_stubgen --exit-code -o "$scratch" ormixpy_cpp >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; exit 1; }
python3 tools/stubs.py "$scratch/ormixpy_cpp.pyi" "$output"

#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest, then the Python tests through pytest, against the
# build in $ORMIXPY_BUILD (default build/). Fails when any test fails or none ran.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${ORMIXPY_BUILD:-build}
export ORMIX_STANDIN_DIR=$PWD/$build/standin
export PYTHONPATH=$PWD/$build/python:$PWD/python${PYTHONPATH:+:$PYTHONPATH}
status=0
echo "== C++ tests (ctest)"
(cd "$build" && ctest --output-on-failure -j "${ORMIXPY_JOBS:-2}" --no-tests=error) || status=1
echo "== Python tests (pytest)"
python3 -m pytest -q -p no:cacheprovider tests/python "$@"
rc=$?
# pytest exits 5 when it collected no test: that is a failure here.
[ $rc -eq 0 ] || status=1
exit $status

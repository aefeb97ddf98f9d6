#!/usr/bin/env bash
# Runs the demo against the build in $ORMIXPY_BUILD (default build/) and its stand-in runtime.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORMIXPY_BUILD:-build}
export ORMIX_STANDIN_DIR=$PWD/$build/standin
export PYTHONPATH=$PWD/$build/python:$PWD/python${PYTHONPATH:+:$PYTHONPATH}
exec python3 examples/transport/demo.py

#!/usr/bin/env bash
# Builds the module, the stand-in runtime and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into $ORMIXPY_BUILD (default build-asan/) and runs every test under
# them: the C++ tests through CTest with leak detection on, then the Python tests through pytest
# with the sanitizer runtime preloaded into the interpreter (leak detection off there: the
# interpreter keeps its own objects until exit by design). Extra arguments go to pytest.
# Fails when any test fails, a sanitizer reports anything, or no test ran.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${ORMIXPY_BUILD:-build-asan}
supp=$PWD/tools/sanitizers

# gcc links the sanitizer runtimes as shared libraries, so the extension module can be loaded by
# an interpreter that is not instrumented once libasan is preloaded.
export CC=${CC:-gcc} CXX=${CXX:-g++}
ORMIXPY_BUILD=$build ORMIXPY_SANITIZE=1 tools/build.sh || exit 1
grep -q 'ORMIXPY_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" \
  || { echo "sanitize: $build was configured without ORMIXPY_SANITIZE" >&2; exit 1; }

export ORMIX_STANDIN_DIR=$PWD/$build/standin
export PYTHONPATH=$PWD/$build/python:$PWD/python${PYTHONPATH:+:$PYTHONPATH}
common=abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
status=0

echo "== C++ tests under ASan/UBSan (ctest, leak detection on)"
(cd "$build" && ASAN_OPTIONS=$common:detect_leaks=1 \
  ctest --output-on-failure -j "${ORMIXPY_JOBS:-2}" --no-tests=error) || status=1

echo "== Python tests under ASan/UBSan (pytest, sanitizer runtime preloaded)"
libasan=$("$CXX" -print-file-name=libasan.so)
libstdcxx=$("$CXX" -print-file-name=libstdc++.so)
[ -f "$libasan" ] || { echo "sanitize: cannot find libasan.so ($libasan)" >&2; exit 1; }
# PYTHONMALLOC=malloc routes the interpreter's small objects through malloc, so that overruns of
# Python objects made by the module are seen too.
# The interpreter does not link the C++ runtime; preloading it with the sanitizer runtime lets the
# sanitizer find the real __cxa_throw when it starts (otherwise the first C++ throw aborts).
LD_PRELOAD="$libasan $libstdcxx" PYTHONMALLOC=malloc ASAN_OPTIONS=$common:detect_leaks=0 \
  python3 -m pytest -q -p no:cacheprovider tests/python "$@"
rc=$?
# pytest exits 5 when it collected no test: that is a failure here.
[ $rc -eq 0 ] || status=1
exit $status

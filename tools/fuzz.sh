#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan, UBSan and coverage feedback) into
# $ORMIXPY_FUZZ_BUILD (default build-fuzz/) and runs each for a bounded time.
#
#   tools/fuzz.sh [SECONDS [TARGET...]]
#
# SECONDS per target (default $ORMIXPY_FUZZ_SECONDS, else 60); TARGETs by name (text_conversion,
# charset_converter, ...; default all). Each run starts from the seeds in fuzz/corpus/<target>/,
# the regression inputs in fuzz/regressions/<target>/ and what earlier runs kept in
# <build>/corpus/<target>/. An input that crashes a target is copied into
# fuzz/regressions/<target>/, where CTest replays it from then on (commit it with the fix).
# Fails when any target crashed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${ORMIXPY_FUZZ_BUILD:-build-fuzz}
seconds=${1:-${ORMIXPY_FUZZ_SECONDS:-60}}
[ $# -gt 0 ] && shift
case $seconds in ''|*[!0-9]*) echo "fuzz: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;; esac

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DORMIXPY_FUZZ=ON -DORMIXPY_TESTS=OFF >/dev/null || exit 1
fi
cmake --build "$build" --target fuzz_all -j "${ORMIXPY_JOBS:-2}" || exit 1

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$build"/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("${f##*/fuzz_}"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzz target was built" >&2; exit 1; }

export ORMIX_STANDIN_DIR=$PWD/$build/standin
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  exe=$build/fuzz/fuzz_$t
  [ -x "$exe" ] || { echo "fuzz: no target '$t'" >&2; failed+=("$t"); continue; }
  work=$build/corpus/$t artifacts=$build/artifacts/$t
  mkdir -p "$work" "$artifacts"
  rm -f "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*
  opts=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1
        -artifact_prefix="$artifacts/")
  [ -f "fuzz/$t.dict" ] && opts+=(-dict="fuzz/$t.dict")
  # Extra libFuzzer flags of one target, e.g. -detect_leaks=0 for one that embeds the interpreter,
  # whose lasting allocations cannot be told from leaks.
  asan=detect_leaks=1
  if [ -f "fuzz/$t.options" ]; then
    read -r -a extra < "fuzz/$t.options"
    opts+=("${extra[@]}")
    # Without libFuzzer's leak check, the check at exit is off too.
    [[ " ${extra[*]} " == *" -detect_leaks=0 "* ]] && asan=detect_leaks=0
  fi
  seeds=()
  for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do [ -d "$d" ] && seeds+=("$d"); done
  echo "== fuzz_$t for ${seconds}s"
  ASAN_OPTIONS=$asan "$exe" "${opts[@]}" "$work" "${seeds[@]}" >"$build/fuzz_$t.log" 2>&1
  rc=$?
  grep -E '^stat::(number_of_executed_units|new_units_added|slowest_unit_time_sec|peak_rss_mb)' "$build/fuzz_$t.log"
  if [ $rc -ne 0 ]; then
    failed+=("$t")
    tail -n 40 "$build/fuzz_$t.log"
    mkdir -p "fuzz/regressions/$t"
    for a in "$artifacts"/*; do
      [ -f "$a" ] || continue
      cp "$a" "fuzz/regressions/$t/"
      echo "fuzz: kept $(basename "$a") as fuzz/regressions/$t/$(basename "$a")"
    done
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (logs in $build/fuzz_<target>.log)"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a failure"

#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each one on its committed seed corpus for a bounded time.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to 20 (the short run the test command does); TARGET names such as
# "numeric" or "problem" restrict the run to those targets. Fuzz for as long as you like with, e.g.,
#   scripts/fuzz.sh 3600            every target for an hour each, one after another
#   FUZZ_JOBS=6 scripts/fuzz.sh 600 up to six targets at a time
#   scripts/fuzz.sh 86400 problem   one target for a day
#
# The committed corpus in fuzz/corpus/<target>/ is only read: new inputs go to a scratch directory
# under build/fuzz/scratch/<target>/, kept between runs. To fold the interesting ones back into the
# committed corpus (minimised), run  FUZZ_MERGE=1 scripts/fuzz.sh 0 [TARGET...]  after a long run.
# A crashing input is written to build/fuzz/artifacts/<target>/ and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
jobs=${FUZZ_JOBS:-1}

extra=()
if [ "${CI:-}" = "true" ]; then
  extra+=(-DZKT_WERROR=ON)
fi
cmake --preset fuzz "${extra[@]}" >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in build/fuzz/fuzz/zkt_fuzz_*; do
    targets+=("${binary##*/zkt_fuzz_}")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

if [ "${FUZZ_MERGE:-0}" = "1" ]; then
  for target in "${targets[@]}"; do
    mkdir -p "fuzz/corpus/$target" "build/fuzz/scratch/$target"
    echo "== merging new inputs of $target into fuzz/corpus/$target"
    "build/fuzz/fuzz/zkt_fuzz_$target" -merge=1 "fuzz/corpus/$target" "build/fuzz/scratch/$target"
  done
  exit 0
fi

run_target() {
  local target=$1
  local binary="build/fuzz/fuzz/zkt_fuzz_$target"
  local scratch="build/fuzz/scratch/$target"
  local artifacts="build/fuzz/artifacts/$target"
  local log="build/fuzz/logs/$target.log"
  if [ ! -x "$binary" ]; then
    echo "== $target: no such fuzz target ($binary)" >&2
    return 1
  fi
  mkdir -p "$scratch" "$artifacts" "build/fuzz/logs" "fuzz/corpus/$target"
  # The first directory receives new inputs; the committed corpus is read only.
  if "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len=4096 \
       -print_final_stats=1 -artifact_prefix="$artifacts/" \
       "$scratch" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "== $target: ok ($(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') executions," \
         "$(grep -E 'DONE|INITED' "$log" | tail -1 | grep -oE 'cov: [0-9]+' || echo 'cov: ?'))"
    return 0
  fi
  echo "== $target: FAILED; log $log, inputs in $artifacts/" >&2
  grep -E 'fuzz property failed|ERROR|SUMMARY|exception escaped|runtime error' "$log" | head -20 >&2 || true
  return 1
}

failures="build/fuzz/logs/failures"
mkdir -p build/fuzz/logs
: >"$failures"
for target in "${targets[@]}"; do
  if [ "$jobs" -le 1 ]; then
    run_target "$target" || echo "$target" >>"$failures"
  else
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
      sleep 1
    done
    { run_target "$target" || echo "$target" >>"$failures"; } &
  fi
done
wait
if [ -s "$failures" ]; then
  echo "== fuzz targets that failed: $(tr '\n' ' ' <"$failures")" >&2
  exit 1
fi

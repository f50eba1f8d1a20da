#!/usr/bin/env bash
# Sets up, builds the benchmark suite in Release (the "bench" preset) and runs it:
#   scripts/bench.sh                 the whole suite, then a summary of ratios against the targets
#   scripts/bench.sh --benchmark_filter=fixture ...   zkt_bench once with these arguments
#   scripts/bench.sh --python [ARGS]  only the Python package's figures (bench/python/bench_python.py
#                                     ARGS: --only-dask, --skip-dask, --workers 1,2,4,8)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >&2

cmake --preset bench >&2
cmake --build --preset bench -j 4 --target zkt_bench zkt_python >&2
bench=build/bench/bench/zkt_bench
# The suite's CLP baseline links CLP directly, and CLP's LAPACK may be OpenBLAS, which would
# start a thread per processor at load: one thread, as the provider itself loads it.
run_suite() { OPENBLAS_NUM_THREADS=1 "$bench" "$@"; }

# The Python package against its peers: call overhead, a numpy reference, Dask batches on local
# clusters of 1, 2, 4 and 8 worker processes against one process, and the figures of the cluster
# plan in docs/cluster.md (Debian's interpreter, which has numpy and distributed).
python_figures() {
  PYTHONPATH="$PWD/build/bench/python" /usr/bin/python3 bench/python/bench_python.py "$@"
}

if [ "${1:-}" = "--python" ]; then
  shift
  python_figures "$@"
  exit 0
fi
if [ $# -gt 0 ]; then
  OPENBLAS_NUM_THREADS=1 exec "$bench" "$@"
fi

# The numpy peer of the scaling problems: the suite writes them out, Debian's numpy on OpenBLAS
# (one thread) computes the same rows, checks a sample against the library's numbers and
# writes its figures for the summary below.
peer=build/bench/peer
run_suite --export_scaling="$peer"
/usr/bin/python3 bench/numpy_peer.py "$peer"

# Fixture, scaling, membership and stage costs: ten repetitions each (the paired ones take their own
# minima), interleaved at random so that a busy spell of the machine does not fall on one
# benchmark, summarised by their minima (other work on the machine only ever adds time).
run_suite --benchmark_filter='^(fixture|scaling/paired|membership|stage_costs)/' --benchmark_repetitions=10 --benchmark_min_time=0.2 \
  --benchmark_enable_random_interleaving=true --benchmark_min_warmup_time=0.05 \
  --benchmark_report_aggregates_only=true --peer_figures="$peer/numpy_figures.txt"
# The scaling problems again with the vector kernels at most AVX2, for the targets set for AVX2
# (the suite above takes the widest kernel the processor has; on one without AVX-512 this repeats it).
echo "== scaling with the kernels at most AVX2"
run_suite --column_kernel=avx2 --benchmark_filter='^scaling/paired/' --peer_figures="$peer/numpy_figures.txt"
# Resolution in a process of its own, so that memory the earlier benchmarks leave with the
# allocator neither shows in its peak nor spares it the kernel's fresh pages.
run_suite --benchmark_filter='^resolution/'
# The Python package, in a step of its own.
python_figures

#!/usr/bin/env bash
# Sets up, builds the benchmark tool in Release and runs it:
#   scripts/run.sh BATCH WARMUPS TRIALS [--self-test-transient-nan]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >&2

cmake --preset release >&2
cmake --build --preset release -j "$(nproc)" --target zkt_syn06_verifier_report >&2
exec build/release/driver/zkt_syn06_verifier_report "$@"

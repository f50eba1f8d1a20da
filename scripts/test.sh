#!/usr/bin/env bash
# Sets up, then builds and runs every test in the release build and in the
# AddressSanitizer/UndefinedBehaviorSanitizer build, then replays the fuzz corpora
# and searches a little (20 seconds a target).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

extra=()
if [ "${CI:-}" = "true" ]; then
  extra+=(-DZKT_WERROR=ON)
fi
jobs=$(nproc)

for preset in release sanitize; do
  echo "== $preset build"
  cmake --preset "$preset" "${extra[@]}"
  cmake --build --preset "$preset" -j "$jobs"
  # A test that hangs fails after 20 minutes instead of holding CI to its limit.
  ctest --preset "$preset" -j "$jobs" --timeout 1200
  if [ "$preset" = release ]; then
    # The Python package, against the release build tree (Debian's interpreter has pybind11,
    # numpy, pytest and distributed; another python3 may come first on PATH).
    echo "== python tests"
    PYTHONPATH="$PWD/build/release/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
  fi
done

echo "== fuzz: a short bounded run of every target"
scripts/fuzz.sh 20

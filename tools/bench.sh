#!/usr/bin/env bash
# Builds the benchmarks (Release, tests off) in build-bench/ at the top of
# the repository, or in $BUILD_DIR, and runs them. Extra arguments go to the
# benchmark program, e.g. --benchmark_filter=BM_Month.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALVERN_BENCH=ON -DTALVERN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target talvern_bench
exec "$build/talvern_bench" "$@"

#!/usr/bin/env bash
# Builds talvern and its tests twice, plainly and with the address and
# undefined-behaviour sanitizers, and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALVERN_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTALVERN_SANITIZE=ON -DTALVERN_TESTS=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --no-tests=error --output-on-failure -j"$jobs"

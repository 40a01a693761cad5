#!/usr/bin/env bash
# Builds talvern and runs the bundled example case in ./example-run/.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target talvern >/dev/null
rm -rf example-run
cp -r examples/small example-run
cd example-run
../build/talvern
echo "Outputs in example-run/: report.out (printed report), budget.out (energy budget), outflow.out (outflow table)"

#!/usr/bin/env bash
# Profiles one run of the shared Col de Porte winter with callgrind (perf
# when valgrind is absent) and prints the 25 costliest functions.
# Builds RelWithDebInfo in build-profile/ at the top of the repository, or in
# $BUILD_DIR; the case is run in a temp copy. Set KEEP=1 to keep the copy and
# the raw profile.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-profile}"
case_src="${CASE_DIR:-$root/../shared/data/cdp-2005}"
top=25

[ -f "$case_src/FILENAME" ] || { echo "profile: no case at $case_src" >&2; exit 2; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVERN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target talvern >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/talvern-profile-XXXXXX")"
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
cp "$case_src"/FILENAME "$case_src"/column.in "$case_src"/met.in "$work"/
cd "$work"

if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
  # Inclusive-of-nothing (self) cost per function; the run is ~50x slower
  # under callgrind, about four minutes for the winter.
  valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$build/talvern" >console.txt 2>valgrind.txt
  callgrind_annotate --threshold=100 callgrind.out 2>/dev/null |
    awk -v top="$top" '
      /^-+$/ { dash++; next }
      dash >= 3 && NF > 0 { print; if (++k >= top) exit; next }
      dash < 3 && /PROGRAM TOTALS|Ir/ { print }'
elif command -v perf >/dev/null; then
  perf record -g -o perf.data "$build/talvern" >console.txt 2>perf.txt
  perf report -i perf.data --no-children --sort symbol --stdio 2>/dev/null |
    grep -E '^ +[0-9.]+%' | head -n "$top"
else
  echo "profile: neither valgrind nor perf is installed" >&2
  exit 2
fi
[ "${KEEP:-0}" = 1 ] && echo "profile data kept in $work"
exit 0

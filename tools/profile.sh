#!/usr/bin/env bash
# Profiles one run of the shipped Col de Porte winter and prints the 25
# functions of highest self cost.
#
# Builds RelWithDebInfo in build-profile/ at the top of the repository (or in
# $BUILD_DIR) and runs the case in a temp copy. callgrind is used when
# valgrind is installed (about five minutes for the winter: it runs some 50
# times slower), else perf; PROFILER=perf or PROFILER=callgrind chooses.
# KEEP=1 keeps the temp folder with the raw profile; PROFILE_DATA=FILE only
# re-annotates an earlier callgrind.out. TOP=N changes the count.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-profile}"
case_src="${CASE_DIR:-$root/examples/col-de-porte-2005}"
top="${TOP:-25}"

# Keeps the numbered cost lines of callgrind_annotate, shortened to
# "cost (pct) file:function" without argument lists or object names.
summarise_callgrind() {
  callgrind_annotate --threshold=100 "$1" 2>/dev/null | python3 -c '
import re, sys
top = int(sys.argv[1])
cost = re.compile(r"^\s*([\d,]+) \(\s*([\d.]+)%\)\s+(.*)$")
def short(name):
    name = re.sub(r"\s*\[[^\]]*\]\s*$", "", name)  # object file suffix
    out, depth = [], 0
    for ch in name:  # drop every bracketed argument list
        if ch == "(":
            depth += 1
            if depth == 1:
                out.append("()")
        elif ch == ")":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out)
k = 0
for line in sys.stdin:
    m = cost.match(line)
    if not m:
        continue
    if "PROGRAM TOTALS" in m.group(3):
        print(f"total instructions: {m.group(1)}")
        print("%16s %7s  function" % ("instructions", "self"))
        continue
    print(f"{m.group(1):>16} {m.group(2):>6}%  {short(m.group(3))}")
    k += 1
    if k >= top:
        break
' "$top"
}

if [ -n "${PROFILE_DATA:-}" ]; then
  summarise_callgrind "$PROFILE_DATA"
  exit 0
fi

[ -f "$case_src/FILENAME" ] || { echo "profile: no case at $case_src" >&2; exit 2; }

profiler="${PROFILER:-}"
if [ -z "$profiler" ]; then
  if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
    profiler=callgrind
  elif command -v perf >/dev/null; then
    profiler=perf
  else
    echo "profile: neither valgrind nor perf is installed" >&2
    exit 2
  fi
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVERN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target talvern >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/talvern-profile-XXXXXX")"
if [ "${KEEP:-0}" = 1 ]; then
  echo "profile data kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
cp "$case_src"/FILENAME "$case_src"/column.in "$case_src"/met.in "$work"/
cd "$work"

case "$profiler" in
  callgrind)
    valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$build/talvern" >console.txt 2>valgrind.txt
    summarise_callgrind callgrind.out
    ;;
  perf)
    perf record -g -o perf.data "$build/talvern" >console.txt 2>perf.txt
    perf report -i perf.data --no-children --sort symbol --stdio 2>/dev/null |
      grep -E '^ +[0-9.]+%' | head -n "$top"
    ;;
  *)
    echo "profile: unknown PROFILER $profiler (callgrind or perf)" >&2
    exit 2
    ;;
esac

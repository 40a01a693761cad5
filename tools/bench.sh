#!/usr/bin/env bash
# The benchmarks of whole runs: seconds per run, passes, node-steps,
# microseconds per node-step, members per minute on one core.
#
#   tools/bench.sh [ARGS]
#       builds the benchmark program (Release, tests off) in build-bench/ at the
#       top of the repository, or in $BUILD_DIR, and runs it; ARGS go to it,
#       e.g. --benchmark_filter=BM_Month.
#   tools/bench.sh --compare OLD_EXE NEW_EXE [RUNS]
#       runs the bundled example, the station winter and the Rofental winter
#       with both binaries side by side (one hyperfine call per case, RUNS runs
#       of each, default 5), pinned to one core ($BENCH_CORE, default the last
#       one), and prints a table: seconds per run (mean and standard
#       deviation), processor seconds, microseconds per node-step, members per
#       minute on one core, the speed-up, whether the two binaries wrote the
#       same report, budget and outflow bytes, and the instructions of one run
#       where the processor's counters can be read. The passes and node-steps
#       are counted by the benchmark program of this tree.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALVERN_BENCH=ON -DTALVERN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target talvern_bench
[[ ${1:-} == --compare ]] || exec "$build/talvern_bench" "$@"

old="$(realpath "${2:?usage: tools/bench.sh --compare OLD_EXE NEW_EXE [RUNS]}")"
new="$(realpath "${3:?usage: tools/bench.sh --compare OLD_EXE NEW_EXE [RUNS]}")"
runs="${4:-5}"
core="${BENCH_CORE:-$(( $(nproc) - 1 ))}"
command -v hyperfine >/dev/null || { echo "bench.sh: hyperfine is not installed (tools/setup.sh installs it)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3

# Passes and node-steps of each case (the same for both binaries when their
# outputs agree: the step control decides them).
"$build/talvern_bench" --benchmark_filter='^BM_(Example|Winter|Rofental)/' \
  --benchmark_format=json --benchmark_out="$work/counts.json" >/dev/null

counters=none
if perf stat -x, -e instructions:u true 2>&1 >/dev/null | grep -q '^[0-9]'; then counters=perf; fi

for case in small col-de-porte-2005 rofental-2022; do
  for b in old new; do cp -r "$root/examples/$case" "$work/$case-$b"; done
  hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/$case.json" \
    -n old "taskset -c $core $old -q $work/$case-old" \
    -n new "taskset -c $core $new -q $work/$case-new" >/dev/null
  same=yes
  for f in report.out budget.out outflow.out; do
    cmp -s "$work/$case-old/$f" "$work/$case-new/$f" || same=no
  done
  echo "$same" >"$work/$case.same"
  for b in old new; do
    exe=$old; [[ $b == new ]] && exe=$new
    if [[ $counters == perf ]]; then
      perf stat -x, -e instructions:u taskset -c "$core" "$exe" -q "$work/$case-$b" 2>&1 >/dev/null \
        | awk -F, '/instructions/ {print $1}' >"$work/$case-$b.instr"
    fi
  done
done

"$py" - "$work" "$old" "$new" "$core" "$runs" <<'EOF'
import json, pathlib, sys
work, old, new, core, runs = pathlib.Path(sys.argv[1]), *sys.argv[2:]
counts = {b["name"].split("/")[0]: b for b in json.loads((work / "counts.json").read_text())["benchmarks"]}
cases = [("example", "small", "BM_Example"), ("station winter", "col-de-porte-2005", "BM_Winter"),
         ("Rofental winter", "rofental-2022", "BM_Rofental")]
print(f"old: {old}\nnew: {new}\none core (cpu {core}), {runs} runs of each, side by side\n")
head = ("case", "passes", "node-steps", "binary", "s/run", "+-", "cpu s", "us/node-step",
        "members/min", "instructions")
rows = []
for title, case, bench in cases:
    passes, steps = int(counts[bench]["passes"]), int(counts[bench]["node_steps"])
    res = {r["command"]: r for r in json.loads((work / f"{case}.json").read_text())["results"]}
    for b in ("old", "new"):
        r = res[b]
        instr = work / f"{case}-{b}.instr"
        instr = instr.read_text().strip() if instr.is_file() else ""
        rows.append((title if b == "old" else "", f"{passes:,}" if b == "old" else "",
                     f"{steps:,}" if b == "old" else "", b, f"{r['mean']:.4f}", f"{r['stddev']:.4f}",
                     f"{r['user'] + r['system']:.4f}", f"{r['mean'] / steps * 1e6:.4f}",
                     f"{60 / r['mean']:.1f}", f"{int(instr):,}" if instr.isdigit() else "n/a"))
    speed = res["old"]["mean"] / res["new"]["mean"]
    same = (work / f"{case}.same").read_text().strip()
    rows.append(("", "", "", "", f"speed-up {speed:.3f}x", "", "", "", "", f"outputs identical: {same}"))
width = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
for r in [head] + rows:
    print("  ".join(str(v).rjust(w) if i >= 4 and not str(v).startswith(("speed", "outputs")) else
                    str(v).ljust(w) for i, (v, w) in enumerate(zip(r, width))).rstrip())
EOF

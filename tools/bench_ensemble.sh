#!/usr/bin/env bash
# Throughput of the ensemble engine on the shipped station winter: an ensemble
# whose members differ in albedo, run as `ensemble run` runs it, then where
# the processor time per member goes.
#
# Usage: tools/bench_ensemble.sh [MEMBERS] [JOBS]
#   MEMBERS: default 1000; JOBS: members at once, default every core.
# Env: TALVERN_EXE (default build/talvern, built when missing); ENGINE
# (parallel, the default, or local); TMPDIR for the members' folders (a
# member writes about 15 MB; everything is removed at the end).
#
# Printed: wall seconds and members per minute; processor seconds per member,
# split into the model program (measured for every member) and the engine
# around it (the Python task of each member, GNU parallel, the run command);
# how busy the cores were and how long the last members ran alone; and the
# model program on one core for one member (-q --netcdf, as the engine runs
# it), split into the passes with the report, the NetCDF output, and the
# start-up with the end of the run (a run of the case's first met record).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
members="${1:-1000}"
jobs="${2:-$(nproc)}"
engine="${ENGINE:-parallel}"
exe="${TALVERN_EXE:-$root/build/talvern}"
if [ ! -x "$exe" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j4 --target talvern
fi
exe="$(realpath "$exe")"
[ -x /usr/bin/time ] || { echo "bench_ensemble.sh: GNU time is not installed (tools/setup.sh installs it)" >&2; exit 2; }
py=/usr/bin/python3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PYTHONPATH="$root/python"
core=$(( $(nproc) - 1 ))

# The model program of every member, timed by GNU time (its own cost, about a
# millisecond, falls to the engine's share).
cat >"$work/model.sh" <<EOF
#!/bin/sh
exec /usr/bin/time -a -o "$work/model.times" -f "%e %U %S" "$exe" "\$@"
EOF
chmod +x "$work/model.sh"

values=$("$py" -c "print(', '.join(f'{0.70 + 0.2 * i / max($members - 1, 1):.6f}' for i in range($members)))")
cat >"$work/ens.toml" <<EOF
[ensemble]
base = "$root/examples/col-de-porte-2005"
[parameters]
albedo = [$values]
EOF
t0=$(date +%s.%N)
"$py" -m talvern_tools ensemble plan "$work/ens.toml" -o "$work/ens" >/dev/null
t1=$(date +%s.%N)
/usr/bin/time -o "$work/run.times" -f "%e %U %S" \
  "$py" -m talvern_tools ensemble run "$work/ens" --engine "$engine" -j "$jobs" --exe "$work/model.sh" >"$work/run.out"
bad=$("$py" -m talvern_tools ensemble status "$work/ens" | head -1 || true)

# One member alone on one core: as the engine runs it, without NetCDF, and the
# first met record only (start-up and end): processor seconds (the least of
# three runs) and the least wall seconds.
cp -r "$root/examples/col-de-porte-2005" "$work/one"
cp -r "$root/examples/col-de-porte-2005" "$work/first"
head -1 "$root/examples/col-de-porte-2005/met.in" >"$work/first/met.in"
read -r full plain first wall_one < <("$py" - "$exe" "$work" "$core" <<'PY'
import os, subprocess, sys, time
exe, work, core = sys.argv[1:]
def one(folder, *args):
    best, wall = None, None
    for _ in range(3):
        t0 = time.monotonic()
        p = subprocess.Popen(["taskset", "-c", core, exe, *args, f"{work}/{folder}"],
                             stdout=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        wall = min(wall or 1e9, time.monotonic() - t0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{exe} failed in {work}/{folder}")
        cpu = ru.ru_utime + ru.ru_stime
        best = cpu if best is None else min(best, cpu)
    return best, wall
full, wall = one("one", "-q", "--netcdf", "member.nc")
print(full, one("one", "-q")[0], one("first", "-q")[0], wall)
PY
)
rm -rf "$work/ens"/mb*

"$py" - "$work" "$members" "$jobs" "$engine" "$t0" "$t1" "$full" "$plain" "$first" "$wall_one" "$bad" <<'EOF'
import pathlib, sys
work = pathlib.Path(sys.argv[1])
members, jobs, engine = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
t0, t1, full, plain, first, wall_one = map(float, sys.argv[5:11])
outcome = sys.argv[11]
wall, u, s = map(float, (work / "run.times").read_text().split()[-3:])
total = u + s
model_runs = [list(map(float, ln.split())) for ln in (work / "model.times").read_text().splitlines()
              if ln.strip() and not ln.startswith("Command")]
model = sum(r[1] + r[2] for r in model_runs)
rate = members * 60 / wall
print(f"ensemble of {members} members of the station winter, engine {engine}, {jobs} at once")
print(f"  outcome: {outcome}")
print(f"  wall: {wall:.1f} s   {rate:.0f} members/min")
print(f"  processor time per member: {total / members:.3f} s")
print(f"    model program: {model / members:.3f} s ({100 * model / total:.1f} %)")
print(f"    engine:        {(total - model) / members:.3f} s ({100 * (total - model) / total:.1f} %)"
      " (Python task, GNU parallel, the run command)")
print(f"  cores busy: {total / wall:.1f} of {jobs} on average (processor time over wall time)")
log = work / "ens" / "parallel.joblog"
if log.is_file():
    rows = [ln.split("\t") for ln in log.read_text().splitlines()[1:] if ln.strip()]
    starts = [float(r[2]) for r in rows]
    ends = [float(r[2]) + float(r[3]) for r in rows]
    tail = max(ends) - max(starts)
    print(f"  tail: {tail:.1f} s from the last member's start to the end "
          f"(fewer than {jobs} members running)")
print(f"  planning the members: {t1 - t0:.1f} s (not counted above)")
print(f"one member alone on one core (least of three runs, processor s):")
print(f"  as the engine runs it (-q --netcdf): {full:.3f} s  (wall {wall_one:.3f} s, "
      f"{jobs * 60 / wall_one:.0f} members/min on {jobs} cores at best; "
      f"scaling efficiency of the ensemble {100 * rate * wall_one / (60 * jobs):.0f} %)")
print(f"    passes and report: {plain - first:.3f} s")
print(f"    NetCDF output:     {full - plain:.3f} s")
print(f"    start-up and end:  {first:.3f} s")
EOF

#!/usr/bin/env bash
# Members per minute of the shipped station winter through GNU parallel, on one
# core and on all cores, and the scaling efficiency (the all-core rate over
# the core count times the one-core rate).
#
# Usage: tools/bench_ensemble.sh [CORES]   (default: every core of the machine)
# Env: TALVERN_EXE (default build/talvern, built when missing), ONE_CORE_MEMBERS
# (default 4), MEMBERS_PER_CORE for the all-core run (default 2).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cores="${1:-$(nproc)}"
exe="${TALVERN_EXE:-$root/build/talvern}"
if [ ! -x "$exe" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j4 --target talvern
fi
py=/usr/bin/python3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PYTHONPATH="$root/python"

# An ensemble of the winter whose members differ in albedo only.
plan() {  # plan NAME MEMBERS
  local n=$2 values
  values=$("$py" -c "print(', '.join(f'{0.70 + 0.2 * i / max($n - 1, 1):.4f}' for i in range($n)))")
  cat >"$work/$1.toml" <<EOF
[ensemble]
base = "$root/examples/col-de-porte-2005"
[parameters]
albedo = [$values]
EOF
  "$py" -m talvern_tools ensemble plan "$work/$1.toml" >/dev/null
}

rate() {  # rate NAME JOBS -> members per minute
  local t0 t1 n
  n=$(ls -d "$work/$1"/mb* | wc -l)
  t0=$(date +%s.%N)
  "$py" -m talvern_tools ensemble run "$work/$1" --engine parallel -j "$2" --exe "$exe" >/dev/null
  t1=$(date +%s.%N)
  "$py" -c "print(f'{$n * 60 / ($t1 - $t0):.2f}')"
}

n1="${ONE_CORE_MEMBERS:-4}"
nall=$(( cores * ${MEMBERS_PER_CORE:-2} ))
plan one "$n1"
plan all "$nall"
r1=$(rate one 1)
rall=$(rate all "$cores")
eff=$("$py" -c "print(f'{100 * $rall / ($cores * $r1):.0f}')")
echo "shipped winter through GNU parallel ($exe)"
echo "  1 core:      $r1 members/min ($n1 members)"
echo "  $cores cores:    $rall members/min ($nall members)"
echo "  scaling efficiency: $eff %"

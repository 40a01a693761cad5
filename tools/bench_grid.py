#!/usr/bin/python3
"""Benchmark of ``prepare --grid``: 100 points from a month of an hourly 200x200 grid.

    /usr/bin/python3 tools/bench_grid.py [--points 100] [--nlat 200] [--nlon 200] [--days 31] [--keep]

Makes the grid with tools/synthetic_grid.py in a temporary folder of /tmp (the
eight forcing fields in float32, about 1 GB, and the geopotential file), then
runs ``prepare --grid ... --points`` (bilinear, the default) and ``prepare
--grid ... --lat --lon`` for one point, each as its own process, and reports
the wall time and the peak resident memory of each. The folder is removed
after unless --keep.
"""

import argparse
import datetime
import pathlib
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))

import synthetic_grid  # noqa: E402


def timed(argv, env):
    """Wall seconds and peak resident memory (MB) of a child process, the memory as
    GNU time measures it (the child's own, not the parent's pages it forked with)."""
    gnu_time = shutil.which("time", path="/usr/bin")
    cmd = [gnu_time, "-f", "%M"] + argv if gnu_time else argv
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    t = time.perf_counter()
    r = subprocess.run(cmd, env=env, capture_output=True, text=True)
    wall = time.perf_counter() - t
    if r.returncode != 0:
        sys.exit(f"bench_grid: {' '.join(argv[:4])} ... failed:\n{r.stderr}")
    if gnu_time:
        return wall, int(r.stderr.strip().splitlines()[-1]) / 1024.0
    # without GNU time: the largest of any child so far (kB)
    return wall, max(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, before) / 1024.0


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--points", type=int, default=100)
    ap.add_argument("--nlat", type=int, default=200)
    ap.add_argument("--nlon", type=int, default=200)
    ap.add_argument("--days", type=int, default=31)
    ap.add_argument("--keep", action="store_true", help="keep the grid and the cases")
    a = ap.parse_args(argv)
    work = pathlib.Path(tempfile.mkdtemp(prefix="talvern-grid-bench.", dir="/tmp"))
    try:
        t = time.perf_counter()
        files = synthetic_grid.make_grid(work / "grid", a.days, a.nlat, a.nlon,
                                         start=datetime.datetime(2022, 1, 1), spacing=0.1)
        pts = synthetic_grid.make_points(work / "points.csv", a.points, a.nlat, a.nlon, spacing=0.1)
        size = sum(f.stat().st_size for f in files) / 1e9
        print(f"grid: {a.nlat}x{a.nlon}, {24 * a.days} hours, 8 fields in {len(files)} files, "
              f"{size:.2f} GB, made in {time.perf_counter() - t:.1f} s")
        env = {"PYTHONPATH": str(ROOT / "python"), "PATH": "/usr/bin:/bin", "HOME": str(work)}
        base = ["/usr/bin/python3", "-m", "talvern_tools", "prepare", "--grid", *map(str, files)]
        lat, lon = pts.read_text().splitlines()[1].split(",")[1:3]
        wall1, mem1 = timed(base + ["--lat", lat, "--lon", lon, "-o", str(work / "one")], env)
        print(f"one point: {wall1:.2f} s, peak memory {mem1:.0f} MB")
        wall, mem = timed(base + ["--points", str(pts), "-o", str(work / "cases")], env)
        n = len(list((work / "cases").glob("*/met.in")))
        print(f"{n} points: {wall:.2f} s, peak memory {mem:.0f} MB")
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"kept {work}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

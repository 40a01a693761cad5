"""Helpers of the tests that drive the program: the executable and the shipped
cases as fixtures, a case copied to a temporary folder and run, and the series
the compact report prints."""

import os
import pathlib
import shutil
import subprocess
import time

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def talvern_exe() -> pathlib.Path:
    exe = os.environ.get("TALVERN_EXE")
    if not exe:
        exe = str(ROOT / "build" / "talvern")
    path = pathlib.Path(exe)
    if not path.exists():
        pytest.fail(f"talvern executable not found at {path} (set TALVERN_EXE)")
    return path


@pytest.fixture(scope="session")
def examples_dir() -> pathlib.Path:
    return ROOT / "examples"


def copy_case(src: pathlib.Path, dst: pathlib.Path) -> pathlib.Path:
    shutil.copytree(src, dst)
    return dst


def run(exe, *args, cwd=None, timeout=600):
    return subprocess.run([str(exe), *map(str, args)], cwd=cwd, capture_output=True, text=True,
                          timeout=timeout)


def start(exe, *args, cwd=None):
    """The program started in the background, its output piped."""
    return subprocess.Popen([str(exe), *map(str, args)], cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def wait_for_rows(path, proc):
    """Until a run of the station winter has flushed the first block of its CSV
    output `path`: it is then about a tenth into the winter, and still running."""
    while proc.poll() is None and (not path.exists() or path.stat().st_size == 0):
        time.sleep(0.005)
    assert proc.poll() is None, "the run ended before it could be watched"


def compact_report(path: pathlib.Path) -> dict:
    """The period lines of a compact report: date fields, temperatures, node count
    and, after the bar, SWE, depth, outflow and cold content, as printed (strings)."""
    rows = []
    for line in path.read_text().splitlines():
        if "|" not in line:
            continue
        left, right = line.split("|")
        f = left.split()
        rows.append(f[:8] + right.split())
    cols = ["yy", "jday", "hour", "minute", "tsurf", "tsg", "tair", "n",
            "swe", "hs", "outflow", "cc"]
    table = {c: [r[i] for r in rows] for i, c in enumerate(cols)}
    return table


def decimals(printed: str) -> int:
    return len(printed.split(".")[1]) if "." in printed else 0


def assert_as_printed(values, printed, name):
    """Each value rounds to the printed one: within half a unit of the last
    printed digit (and a hair for the rounding of the printed value itself)."""
    values = np.asarray(values, dtype=float)
    assert len(values) == len(printed), f"{name}: {len(values)} values, {len(printed)} printed"
    p = np.array([float(x) for x in printed])
    half = np.array([0.5 * 10.0 ** -decimals(x) for x in printed])
    bad = np.nonzero(np.abs(values - p) > half * (1 + 1e-9) + 1e-12)[0]
    assert bad.size == 0, (f"{name}: period {bad[0]} holds {values[bad[0]]!r}, "
                           f"the report prints {printed[bad[0]]}")

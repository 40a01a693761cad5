"""Small cases and helpers shared by the ensemble tests."""

from __future__ import annotations

import filecmp
import os
import pathlib
import shutil
import subprocess
import sys

from conftest import ROOT

WINTER = ROOT / "examples" / "col-de-porte-2005"
# Three weeks of the winter from 20 November 2005, when the first snow comes:
# a member costs a fraction of a second.
FIRST_RECORD, RECORDS = 1200, 504
OUTPUTS = ("report.out", "budget.out", "outflow.out")
# A folder name that a shell would split, expand and run as two commands.
ODD_NAME = "site with blanks 'q' \"dq\" $HOME; touch PWNED"


def toml_string(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def short_case(dest: pathlib.Path, records: int = RECORDS) -> pathlib.Path:
    dest.mkdir(parents=True)
    for f in ("FILENAME", "column.in"):
        shutil.copyfile(WINTER / f, dest / f)
    lines = (WINTER / "met.in").read_text().splitlines(True)
    (dest / "met.in").write_text("".join(lines[FIRST_RECORD - 1:FIRST_RECORD - 1 + records]))
    return dest


def broken_case(dest: pathlib.Path) -> pathlib.Path:
    """A short case whose first met record has precipitation: the model stops at once."""
    short_case(dest, 48)
    lines = (dest / "met.in").read_text().splitlines(True)
    f = lines[0].split()
    f[10] = "0.000500"
    lines[0] = " ".join(f) + "\n"
    (dest / "met.in").write_text("".join(lines))
    return dest


def cli(*args, cwd=None, timeout=300):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    return subprocess.run([sys.executable, "-m", "talvern_tools", "ensemble", *map(str, args)],
                          cwd=cwd or ROOT / "python", capture_output=True, text=True, env=env,
                          timeout=timeout)


def inputs_copy(member: pathlib.Path, dest: pathlib.Path) -> pathlib.Path:
    """The member's input files alone, in a fresh folder, before any run."""
    dest.mkdir(parents=True)
    for f in ("FILENAME", "column.in", "met.in"):
        shutil.copyfile(member / f, dest / f)
    return dest


def run_directly(exe, folder: pathlib.Path):
    """Run the model in the folder as a user would: cd folder && talvern."""
    r = subprocess.run([str(exe)], cwd=folder, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout[-500:]
    return r


def same_outputs(a: pathlib.Path, b: pathlib.Path) -> list[str]:
    """Names of the model outputs that differ between two folders."""
    return [f for f in OUTPUTS if not filecmp.cmp(a / f, b / f, shallow=False)]

"""The ranges of parameter values that the model accepts, as the model itself states them.

The model refuses a parameter value outside its accepted range at start-up;
``talvern --print-ranges`` prints that table. ``model_ranges()`` reads it, so
that the ensemble and calibration tools draw and check their values against
the same bounds as the program that runs them:

    >>> r = model_ranges()
    >>> r["Eta0"].contains(3.67e5), r["z0(snow)"].high
    (True, 1.0)

Keys are the field names of the parameter file as an ensemble file spells
them (``Eta0``, ``rhocmax``, ``hgt``, ``dtmin``...); a layer-type or soil
field whose range differs between snow and soil types has the keys
``name(snow)`` and ``name(soil)``, and a field that applies to one kind only
(``cdce(soil)``, ``rhosol(soil)``) is also found under its bare name.
"""

from __future__ import annotations

import dataclasses
import functools
import math
import os
import pathlib
import shutil
import subprocess

from .errors import RangesError


@dataclasses.dataclass(frozen=True)
class Range:
    """One accepted range: low..high with each bound in or out, and its unit.

    ``code_from``: values above it (from it on when ``code_inclusive``) are
    accepted too, as a code rather than a value (a drag coefficient above 900
    is derived from the roughness length); None when the field has none.
    ``rule`` is the model's wording of the range, ``note`` a further condition
    that the model checks against other fields (such as ``below rhosol``).
    """
    low: float
    high: float
    low_inclusive: bool
    high_inclusive: bool
    unit: str
    name: str = ""
    applies: str = "all"
    code_from: float | None = None
    code_inclusive: bool = False
    rule: str = ""
    note: str = ""

    def contains(self, x) -> bool:
        try:
            x = float(x)
        except (TypeError, ValueError):
            return False
        if not math.isfinite(x):
            return False
        if self.code_from is not None and (x >= self.code_from if self.code_inclusive
                                           else x > self.code_from):
            return True
        above = x >= self.low if self.low_inclusive else x > self.low
        below = x <= self.high if self.high_inclusive else x < self.high
        return above and below

    def __str__(self) -> str:
        def num(v):
            return f"{v:g}"
        text = ("[" if self.low_inclusive else "(") + f"{num(self.low)}, {num(self.high)}" + \
               ("]" if self.high_inclusive else ")")
        if self.code_from is not None:
            text += f" or {'>=' if self.code_inclusive else '>'} {num(self.code_from)}"
        return text + ("" if self.unit in ("", "1") else f" {self.unit}")


def default_exe() -> str:
    """$TALVERN_EXE, else `talvern` on the PATH, else the build folder of this repository."""
    exe = os.environ.get("TALVERN_EXE") or shutil.which("talvern")
    if exe:
        return exe
    built = pathlib.Path(__file__).resolve().parents[2] / "build" / "talvern"
    if built.exists():
        return str(built)
    raise RangesError("the talvern executable is not found: set TALVERN_EXE, put talvern on "
                      "the PATH, or build it (./run_example.sh)")


_BOOL = {"true": True, "false": False}


def parse_ranges(text: str) -> dict[str, Range]:
    """The table printed by `talvern --print-ranges`, keyed as the module describes."""
    lines = [ln for ln in text.splitlines() if ln.strip()]
    if not lines:
        raise RangesError("talvern --print-ranges printed nothing")
    header = lines[0].split("\t")
    need = ("name", "applies", "low", "high", "low_inclusive", "high_inclusive", "unit")
    missing = [h for h in need if h not in header]
    if missing:
        raise RangesError(f"talvern --print-ranges: no column {', '.join(missing)} in its header")
    out: dict[str, Range] = {}
    kinds: dict[str, list[Range]] = {}
    for ln in lines[1:]:
        cells = ln.split("\t")
        row = dict(zip(header, cells + [""] * (len(header) - len(cells))))
        try:
            r = Range(low=float(row["low"]), high=float(row["high"]),
                      low_inclusive=_BOOL[row["low_inclusive"]],
                      high_inclusive=_BOOL[row["high_inclusive"]], unit=row["unit"],
                      name=row["name"], applies=row["applies"],
                      code_from=float(row["code_from"]) if row.get("code_from") else None,
                      code_inclusive=_BOOL.get(row.get("code_inclusive", ""), False),
                      rule=row.get("rule", ""), note=row.get("note", ""))
        except (KeyError, ValueError):
            raise RangesError(f"talvern --print-ranges: a row that cannot be read: {ln[:80]!r}")
        key = r.name if r.applies == "all" else f"{r.name}({r.applies})"
        out[key] = r
        kinds.setdefault(r.name, []).append(r)
    for name, rows in kinds.items():
        if len(rows) == 1 and name not in out:
            out[name] = rows[0]
    return out


@functools.lru_cache(maxsize=None)
def _ranges_of(exe: str) -> dict[str, Range]:
    try:
        p = subprocess.run([exe, "--print-ranges"], capture_output=True, text=True, timeout=60)
    except OSError as e:
        raise RangesError(f"cannot run {exe}: {e.strerror}")
    except subprocess.TimeoutExpired:
        raise RangesError(f"{exe} --print-ranges did not answer")
    if p.returncode != 0:
        line = (p.stderr.strip().splitlines() or [""])[0]
        raise RangesError(f"{exe} --print-ranges ended with status {p.returncode}: {line}")
    return parse_ranges(p.stdout)


def model_ranges(exe: str | os.PathLike | None = None) -> dict[str, Range]:
    """The accepted ranges of the model `exe` (default: see `default_exe`), read once per exe."""
    return dict(_ranges_of(str(exe) if exe is not None else default_exe()))


def range_for(ranges: dict[str, Range], name: str, kind: str | None = None) -> list[Range]:
    """The rows that bound field `name` (bare, as `z0`) of a layer type of `kind`
    ('snow', 'soil', or None when not known: then every row of the field)."""
    rows = {(r.name, r.applies): r for r in ranges.values() if r.name == name}.values()
    return [r for r in rows if kind is None or r.applies in ("all", kind)]

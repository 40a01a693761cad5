"""Member cases of an assimilation: the base case's files with a member's
forcing and parameters, one run of the model in the member's folder, and
the member's series of snow water equivalent and depth read back.

The met file is kept as its own lines, one record a line: a member changes
only the air temperature and precipitation of a record, so every other value
stays as the base case wrote it.
"""

import dataclasses
import datetime
import math
import os
import pathlib

import numpy as np

from ..casefiles import case as ec
from ..casefiles import report
from ..ensemble import engines
from ..errors import CaseError


# Positions in a met record (0-based) of the values a member changes.
I_TKAIR, I_PRCP = 4, 10
GROUP1 = ec.GROUP1
# Compact report, no energy-budget table: the members' SWE and depth are read
# from the report, and the table would only cost time.
MEMBER_IPRINT = 30
COMPLETED = "** Execution Completed **"


@dataclasses.dataclass
class BaseCase:
    folder: pathlib.Path
    names: list            # the six file names
    par_lines: list        # parameter file lines
    group1: list           # the items of the 20 run options
    options: dict          # run option values
    met_lines: list        # met records, one a line
    times: list            # datetime of each record
    dtmet: float           # met period (s)


def _run_options(lines, path):
    """The items of the 20 run options, as the model reads them."""
    items = ec.run_options("\n".join(lines), str(path))
    if any(it is None or it.null for it in items.values()):
        raise CaseError(f"{path}: the first group holds fewer than {len(GROUP1)} run options")
    return [items[f] for f in GROUP1]


def record_time(parts):
    """Date of a met record: two-digit year (below 70: 20yy), day of year, hour, minute."""
    yy, jday, hour, minute = int(parts[0]), int(parts[1]), int(parts[2]), int(parts[3])
    year = 2000 + yy if yy < 70 else (1900 + yy if yy < 100 else yy)
    return datetime.datetime(year, 1, 1) + datetime.timedelta(days=jday - 1, hours=hour, minutes=minute)


def read_base(case, start=None, end=None):
    """The base case, its met records from `start` to `end` (datetimes, inclusive)."""
    folder = pathlib.Path(case)
    names = [n.strip() for n in ec.read_filelist(folder)]
    par, met = folder / names[0], folder / names[1]
    try:
        par_lines = par.read_text(encoding="utf-8").split("\n")
        met_lines = [l for l in met.read_text(encoding="utf-8").split("\n") if l.strip()]
    except (OSError, UnicodeDecodeError) as e:
        raise CaseError(f"cannot read the base case's inputs in {folder}: {getattr(e, 'strerror', None) or e}")
    g1 = _run_options(par_lines, par)
    options = {}
    for name, item in zip(GROUP1, g1):
        try:
            options[name] = float(item.text.replace("d", "e").replace("D", "e"))
        except ValueError:
            raise CaseError(f"{par} line {item.line + 1}: expected a number for {name}, found '{item.text}'")
    if options["imetcalc"] == 1:
        raise CaseError(f"{par}: the case computes its met values (imetcalc 1); nothing to perturb")
    times, kept = [], []
    for num, line in enumerate(met_lines, 1):
        parts = line.split()
        try:
            t = record_time(parts)
            float(parts[I_TKAIR]), float(parts[I_PRCP])
        except (ValueError, IndexError):
            raise CaseError(f"{met} record {num}: expected a record of at least 11 values on one line")
        if (start is None or t >= start) and (end is None or t <= end):
            times.append(t)
            kept.append(line)
    if not kept:
        raise CaseError(f"{met}: no met records between the start and the end asked for")
    if float(kept[0].split()[I_PRCP]) > 0:
        raise CaseError(f"{met}: the first record used ({times[0].isoformat()}) has precipitation; "
                        f"start at a dry hour")
    return BaseCase(folder, names, par_lines, g1, options, kept, times, options["dtmet"])


def met_text(base, first, last, tair_offset, precip_factor):
    """Met records first..last (inclusive) with the offsets and factors of
    those records (arrays over the same records)."""
    out = []
    for k, i in enumerate(range(first, last + 1)):
        line = base.met_lines[i]
        dt, pf = float(tair_offset[k]), float(precip_factor[k])
        if dt != 0.0 or pf != 1.0:
            # written as a plain ensemble's member writes them (casefiles.case.perturb_met),
            # so that the open loop is the same runs as the plan of the same file and seed
            parts = line.split()
            if dt != 0.0:
                parts[I_TKAIR] = ec.format_like(float(parts[I_TKAIR]) + dt, parts[I_TKAIR])
            p = float(parts[I_PRCP])
            if p > 0 and pf != 1.0:
                parts[I_PRCP] = ec.format_like(p * pf, parts[I_PRCP])
            line = " ".join(parts)
        out.append(line)
    return "\n".join(out) + "\n"


def parameter_text(base, params):
    """The parameter file with the member's values (any name `ensemble plan`
    takes) and the members' print option."""
    text = "\n".join(base.par_lines)
    if params:
        text = ec.set_parameters(text, params, str(base.folder / base.names[0]))
    lines = text.split("\n")
    par = base.folder / base.names[0]
    item = _run_options(lines, par)[GROUP1.index("iprint")]
    if item.repeat > 1:
        raise CaseError(f"{par} line {item.line + 1}: iprint is one of the repeated values "
                        f"'{lines[item.line][item.start:item.end]}'; write it on its own")
    lines[item.line] = lines[item.line][:item.start] + str(MEMBER_IPRINT) + lines[item.line][item.end:]
    return "\n".join(lines)


def write_member(base, dest, first, last, tair_offset, precip_factor, params):
    """A member folder for records first..last."""
    dest = pathlib.Path(dest)
    dest.mkdir(parents=True, exist_ok=True)
    # the outcome of the folder's last run goes with it: an engine skips a folder
    # whose status says it has completed
    for p in ("report.out", "console.out", "status.json"):
        (dest / p).unlink(missing_ok=True)
    (dest / "FILENAME").write_text(ec.filelist_text(ec.DEFAULT_NAMES), encoding="utf-8")
    (dest / "column.in").write_text(parameter_text(base, params), encoding="utf-8")
    (dest / "met.in").write_text(met_text(base, first, last, tair_offset, precip_factor), encoding="utf-8")
    measured = base.folder / base.names[2]
    if base.options["itm"] == 1 and measured.is_file():
        (dest / "measured.in").write_bytes(measured.read_bytes())
    return dest


@dataclasses.dataclass
class RunResult:
    ok: bool
    message: str
    swe: np.ndarray = None     # (periods,) kg m-2
    depth: np.ndarray = None   # (periods,) m


def read_report_series(path):
    """SWE and depth of every period line of a compact report."""
    swe, depth = [], []
    for _, _, right in report.period_lines(path):
        values = report.swe_depth(right)
        if values is not None:
            swe.append(values[0])
            depth.append(values[1])
    return np.array(swe), np.array(depth)


def supports_states(exe):
    """Whether the model takes --save-state and --restart."""
    return engines.model_takes(exe, "--restart", "--save-state")


def run_member(exe, folder, periods, restart=None, save_state=None, timeout=None):
    """Run the model in `folder` through the ensemble's task; the member's series
    of its `periods` periods.

    A stop, a crash, a time-out or a report shorter than the met file is a
    failed member with the reason in its message.
    """
    folder = pathlib.Path(folder)
    st = engines.run_task(folder, str(exe), timeout, netcdf=False, restart=restart, save_state=save_state)
    if st["status"] == "timeout":
        return RunResult(False, f"{folder.name}: no end after {timeout:g} s")
    rc = st.get("rc")
    if rc is None:   # the model did not start
        why = st["message"].removeprefix(f"cannot start {exe}: ")
        return RunResult(False, f"{folder.name}: cannot run {exe}: {why}")
    lines = [l.strip() for l in _console(folder / "console.out").splitlines() if l.strip()]
    if rc != 0 or not lines or not lines[-1].startswith(COMPLETED):
        last = lines[-1] if lines else (_console(folder / "console.err").strip().splitlines() or ["no output"])[-1]
        how = f"exit status {rc}" if rc >= 0 else f"signal {-rc}"
        return RunResult(False, f"{folder.name}: {how}: {last}")
    return report_result(folder, periods)


def _console(path):
    try:
        return path.read_text(encoding="utf-8", errors="replace")
    except OSError:
        return ""


def report_result(folder, periods):
    """The series of a member that ran to its end, from its compact report."""
    folder = pathlib.Path(folder)
    try:
        swe, depth = read_report_series(folder / "report.out")
    except OSError as e:
        return RunResult(False, f"{folder.name}: cannot read its report: {e.strerror}")
    if swe.size < periods:
        return RunResult(False, f"{folder.name}: the report holds {swe.size} periods, expected {periods}")
    return RunResult(True, "", swe[-periods:], depth[-periods:])


def default_jobs():
    return max(1, min(os.cpu_count() or 1, 16))


def nan_result(result, periods):
    if result.ok:
        return result
    return RunResult(False, result.message, np.full(periods, math.nan), np.full(periods, math.nan))

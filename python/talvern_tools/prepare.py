"""``prepare``: write a case folder from station forcing (SMET 1.1 or CSV).

    python3 -m talvern_tools prepare FORCING -o CASE [options]

The forcing's fields follow SMET names and SI units: TA (K), RH (fraction),
VW (m/s), ISWR, RSWR (also OSWR), ILWR (W/m2), PSUM (mm of water per step),
PSUM_PH (liquid fraction), HS (m), SWE (kg/m2). A CSV file names its columns
and units in a small table (``--map``) or with ``--col FIELD=COLUMN:UNIT``.

Gaps (missing values, or whole records missing from a regular series): short
gaps of the air temperature, humidity and wind, up to ``--max-gap``, are
filled by linear interpolation between the values around them; longer ones
are refused with their list unless ``--fill-long daily-cycle`` fills them with
the mean daily cycle of the days around the gap, moved to meet the values at
its ends. A precipitation gap is refused unless ``--fill-precip zero`` counts
it as dry. Missing radiation is left to the model's own estimate. Every
filled value is listed in ``fill.log`` and counted in ``site.toml``.

The case is built in a temporary folder next to CASE and renamed at the end,
so that a bad input leaves nothing behind.
"""

import argparse
import collections
import csv
import datetime
import os
import pathlib
import shlex
import shutil
import sys
import tempfile

import numpy as np

from . import __version__
from .casefiles import metfile, sitemeta, smet
from .errors import InputError

NEEDED = ("TA", "RH", "VW", "PSUM")
# Fields whose gaps the gap policy fills; precipitation only on request.
CONTINUOUS = ("TA", "RH", "VW")
FILL_LOG = "fill.log"
# Other names of a field: SMET calls the reflected shortwave RSWR, older files OSWR.
ALIASES = {"RSWR": "OSWR"}
# The met file keeps two-digit years, read back as 20yy below 70, else 19yy.
YEARS = (1970, 2069)
# Margin (m) of the instruments above the observed maximum depth: the simulated
# pack may grow deeper than the observed one, and the run stops when it buries them.
HEIGHT_MARGIN = 0.5
KNOWN = NEEDED + ("ISWR", "OSWR", "ILWR", "PSUM_PH", "HS", "SWE")
NAMES = {"TA": "air temperature", "RH": "relative humidity", "VW": "wind speed",
         "PSUM": "precipitation", "ISWR": "incoming solar radiation",
         "OSWR": "reflected solar radiation", "ILWR": "incoming longwave radiation",
         "PSUM_PH": "precipitation phase", "HS": "snow depth", "SWE": "snow water equivalent"}

SI_UNITS = {"TA": "K", "RH": "(fraction)", "VW": "m/s", "ISWR": "W/m2", "OSWR": "W/m2", "ILWR": "W/m2",
            "PSUM": "mm/h", "PSUM_PH": "(fraction)", "HS": "m", "SWE": "kg/m2"}

# Physical range of each field in SI units (PSUM as a rate in mm/h).
RANGES = {"TA": (190.0, 330.0), "RH": (0.0, 1.05), "VW": (0.0, 60.0), "ISWR": (-50.0, 1500.0),
          "OSWR": (-50.0, 1500.0), "ILWR": (50.0, 650.0), "PSUM": (0.0, 300.0),
          "PSUM_PH": (0.0, 1.0), "HS": (-0.5, 30.0), "SWE": (0.0, 20000.0)}
# (a depth sensor reads a few centimetres below zero over bare ground: such
# observations are kept as they are)

# Units a CSV column may come in: field -> {unit: (multiplier, offset)} to SI.
UNITS = {
    "TA": {"K": (1, 0), "degC": (1, 273.15), "C": (1, 273.15), "°C": (1, 273.15)},
    "RH": {"1": (1, 0), "fraction": (1, 0), "%": (0.01, 0)},
    "VW": {"m/s": (1, 0), "m s-1": (1, 0), "km/h": (1 / 3.6, 0)},
    "PSUM": {"mm": (1, 0), "kg/m2": (1, 0), "kg m-2": (1, 0), "m": (1000, 0)},
    "PSUM_PH": {"1": (1, 0), "fraction": (1, 0), "%": (0.01, 0)},
    "HS": {"m": (1, 0), "cm": (0.01, 0), "mm": (0.001, 0)},
    "SWE": {"kg/m2": (1, 0), "kg m-2": (1, 0), "mm": (1, 0), "m": (1000, 0)},
}
for _f in ("ISWR", "OSWR", "ILWR"):
    UNITS[_f] = {"W/m2": (1, 0), "W m-2": (1, 0)}
UNITS["RSWR"] = UNITS["OSWR"]

# Built-in soils: material code and quartz fraction of the solids.
SOILS = {"sand": (3, 0.5), "clay": (2, 0.2)}
TOP_NODE = 0.015          # m, thickness of the top soil node


class Forcing:
    """Station series in SI units: times, values {field: array}, file line of each row."""

    def __init__(self, path, times, values, lines, site, tz, station_id=None, station_name=None):
        self.path, self.times, self.values, self.lines = str(path), list(times), dict(values), list(lines)
        self.site, self.tz = site, tz
        self.station_id, self.station_name = station_id, station_name


def use_aliases(path, values):
    """Fields under another name (RSWR) take the name used here (OSWR); both at once is refused."""
    for alias, name in ALIASES.items():
        if alias in values:
            if name in values:
                raise InputError(path, None, alias, f"the file holds both {alias} and {name}, the same quantity")
            values[name] = values.pop(alias)
    return values


def read_smet_forcing(path):
    s = smet.read_smet(path)
    site = {k: s.number(k) for k in ("latitude", "longitude", "altitude")}
    return Forcing(path, s.times, use_aliases(path, dict(s.values)), s.lines, site, s.number("tz", 0.0),
                   s.header.get("station_id"), s.header.get("station_name"))


def read_column_map(path):
    """A column table: one line per field ``FIELD COLUMN [UNIT]``, ``time COLUMN`` for the
    time column; ``#`` starts a comment. Returns {field: (column, unit, where)}."""
    out = {}
    try:
        text = pathlib.Path(path).read_text(encoding="utf-8-sig")
    except OSError as e:
        raise InputError(path, None, None, f"cannot read: {e.strerror}")
    for num, line in enumerate(text.splitlines(), 1):
        parts = shlex.split(line, comments=True)
        if not parts:
            continue
        if len(parts) not in (2, 3):
            raise InputError(path, num, None, "expected FIELD COLUMN [UNIT]")
        out[parts[0]] = (parts[1], parts[2] if len(parts) == 3 else None, (path, num))
    return out


def parse_col_options(cols):
    out = {}
    for c in cols or []:
        field, _, rest = c.partition("=")
        column, _, unit = rest.partition(":")
        if not field or not column:
            raise InputError("option --col", None, field or None, f"'{c}' is not FIELD=COLUMN[:UNIT]")
        out[field] = (column, unit or None, ("option --col", None))
    return out


def read_csv_forcing(path, mapping, tz, site, sep=",", nodata=("", "NA", "NaN", "nan", "-999", "-9999")):
    """A CSV file with a header row; ``mapping`` gives {field: (column, unit, where)}."""
    mapping = dict(mapping)
    tcol = mapping.pop("time", ("timestamp", None, None))[0]
    convs = {}
    for field, (column, unit, where) in mapping.items():
        wpath, wline = where
        if field not in UNITS:
            raise InputError(wpath, wline, field, f"unknown field (known: {', '.join(sorted(UNITS))})")
        unit = unit or next(iter(UNITS[field]))
        if unit not in UNITS[field]:
            raise InputError(wpath, wline, field,
                             f"unknown unit '{unit}' (known: {', '.join(UNITS[field])})")
        convs[field] = (column, *UNITS[field][unit])
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            rows = list(csv.reader(f, delimiter=sep))
    except OSError as e:
        raise InputError(path, None, None, f"cannot read: {e.strerror}")
    if not rows:
        raise InputError(path, 1, None, "empty file: expected a header row")
    head = [h.strip() for h in rows[0]]
    for column in [tcol] + [c for c, _, _ in convs.values()]:
        if column not in head:
            raise InputError(path, 1, column, "no such column in the header row")
    idx = {field: head.index(c) for field, (c, _, _) in convs.items()}
    it = head.index(tcol)
    times, lines = [], []
    values = {field: [] for field in convs}
    for num, row in enumerate(rows[1:], 2):
        if not any(cell.strip() for cell in row):
            continue
        if len(row) != len(head):
            raise InputError(path, num, None, f"expected {len(head)} columns, found {len(row)}")
        try:
            times.append(smet.parse_time(row[it]))
        except ValueError:
            raise InputError(path, num, tcol, f"'{row[it]}' is not an ISO 8601 time")
        lines.append(num)
        for field, (column, mult, off) in convs.items():
            cell = row[idx[field]].strip()
            if cell in nodata:
                values[field].append(np.nan)
                continue
            try:
                values[field].append(float(cell) * mult + off)
            except ValueError:
                raise InputError(path, num, field, f"'{cell}' is not a number")
    values = use_aliases(path, {k: np.array(v, dtype=float) for k, v in values.items()})
    return Forcing(path, times, values, lines, site, tz)


def parse_step(text):
    """Seconds of a step written as 30min, 1h, 3h or a plain number of seconds."""
    t = text.strip().lower()
    for suffix, factor in (("min", 60), ("h", 3600), ("s", 1)):
        if t.endswith(suffix):
            return float(t[:-len(suffix)]) * factor
    return float(t)


def cut(f, start, end):
    keep = [i for i, t in enumerate(f.times) if (start is None or t >= start) and (end is None or t <= end)]
    f.times = [f.times[i] for i in keep]
    f.lines = [f.lines[i] for i in keep]
    f.values = {k: v[keep] for k, v in f.values.items()}


def check_step(f):
    """The regular step of the series (s). Records missing from it (a spacing of a whole
    number of steps) come back as records of missing values, for the gap policy; an
    irregular step is refused."""
    if len(f.times) < 2:
        raise InputError(f.path, None, None, "fewer than two records")
    # the step is the commonest spacing (the shortest of equally common ones), so
    # that the message points at the odd record
    diffs = [(b - a).total_seconds() for a, b in zip(f.times, f.times[1:])]
    counts = collections.Counter(diffs)
    dt = min(d for d, c in counts.items() if c == max(counts.values()))
    if not 600.0 <= dt <= 10800.0:
        raise InputError(f.path, f.lines[diffs.index(dt) + 1], "timestamp",
                         f"step of {dt / 60:g} min: the step must be from 10 minutes to 3 hours")
    times, lines, rows = [f.times[0]], [f.lines[0]], [0]
    for i in range(1, len(f.times)):
        d = (f.times[i] - f.times[i - 1]).total_seconds()
        if d != dt:
            if d < dt or d % dt != 0:
                raise InputError(f.path, f.lines[i], "timestamp",
                                 f"an irregular step: {d / 60:g} min after the previous record, "
                                 f"the step is {dt / 60:g} min")
            for k in range(1, int(d // dt)):
                times.append(f.times[i - 1] + datetime.timedelta(seconds=k * dt))
                lines.append(f.lines[i])
                rows.append(-1)
        times.append(f.times[i])
        lines.append(f.lines[i])
        rows.append(i)
    if len(times) != len(f.times):
        rows = np.array(rows)
        for k, v in f.values.items():
            full = np.full(len(rows), np.nan)
            full[rows >= 0] = v
            f.values[k] = full
        f.times, f.lines = times, lines
    return dt


def check_years(f):
    """Years the met file's two digits can carry."""
    for t, line in zip(f.times, f.lines):
        if not YEARS[0] <= t.year <= YEARS[1]:
            raise InputError(f.path, line, "timestamp",
                             f"year {t.year} is outside {YEARS[0]}-{YEARS[1]}: the met file keeps two-digit "
                             f"years (below 70 read as 20yy, else 19yy), so it would be read a century off")


class GapPolicy:
    """How gaps are filled: linear interpolation of the continuous fields over gaps of
    up to ``max_gap`` seconds; ``long`` None (refused) or "daily-cycle" over
    ``cycle_days`` days on each side; ``precip`` None (refused) or "zero"."""

    def __init__(self, max_gap=3 * 3600.0, long=None, cycle_days=3, precip=None):
        self.max_gap, self.long, self.cycle_days, self.precip = max_gap, long, cycle_days, precip

    def describe(self):
        long = (f"the mean daily cycle of {self.cycle_days} days on each side, moved to meet its ends"
                if self.long else "refused")
        precip = "counted as dry (0)" if self.precip else "refused"
        return (f"gaps of TA, RH, VW up to {self.max_gap / 3600:g} h linearly interpolated, longer ones {long}; "
                f"precipitation gaps {precip}; missing radiation left to the model's estimate")


def gap_runs(v):
    """(first, end) index pairs of the runs of missing values of an array."""
    miss = np.isnan(v)
    if not miss.any():
        return []
    edges = np.flatnonzero(np.diff(np.concatenate([[0], miss.astype(np.int8), [0]])))
    return list(zip(edges[0::2], edges[1::2]))


def _gap_text(f, dt, i0, i1):
    return f"{f.times[i0].isoformat(timespec='minutes')} ({(i1 - i0) * dt / 3600:g} h)"


def _list_gaps(f, dt, gaps, limit=8):
    text = ", ".join(f"{field} {_gap_text(f, dt, i0, i1)}" for field, i0, i1 in gaps[:limit])
    if len(gaps) > limit:
        text += f" and {len(gaps) - limit} more"
    return text


def daily_cycle(f, v, i0, i1, dt, days):
    """Values for the gap [i0, i1): the mean daily cycle of the records of ``days`` days
    before and after the gap (each time of day its own mean), plus an offset running
    linearly from the misfit of the record before the gap to that of the record after,
    so that the filled stretch meets the series at both ends."""
    n = len(v)
    span = int(round(days * 86400.0 / dt))
    window = [i for i in list(range(max(0, i0 - span), i0)) + list(range(i1, min(n, i1 + span)))
              if not np.isnan(v[i])]

    def clock(i):
        t = f.times[i]
        return t.hour * 3600 + t.minute * 60 + t.second

    sums = collections.defaultdict(lambda: [0.0, 0])
    for i in window:
        c = sums[clock(i)]
        c[0] += v[i]
        c[1] += 1
    cycle = {k: a / m for k, (a, m) in sums.items()}
    out = np.empty(i1 - i0)
    for k, i in enumerate(range(i0, i1)):
        if clock(i) not in cycle:
            return None
        out[k] = cycle[clock(i)]
    before = v[i0 - 1] - cycle[clock(i0 - 1)] if i0 > 0 else None
    after = v[i1] - cycle[clock(i1)] if i1 < n else None
    if before is None and after is None:
        offset = np.zeros(i1 - i0)
    elif before is None or after is None:
        offset = np.full(i1 - i0, before if after is None else after)
    else:
        w = np.arange(1, i1 - i0 + 1) / (i1 - i0 + 1)
        offset = before + (after - before) * w
    return out + offset


def fill_gaps(f, dt, policy):
    """Fill the forcing's gaps by the policy; returns the fills (time, field, value, method,
    gap start, gap records). Raises InputError listing the gaps it may not fill."""
    fills, refused = [], []
    limits = {"TA": RANGES["TA"], "RH": (0.0, 1.0), "VW": (0.0, RANGES["VW"][1])}
    for field in CONTINUOUS:
        if field not in f.values:
            continue
        v = f.values[field]
        for i0, i1 in gap_runs(v):
            inside = i0 > 0 and i1 < len(v)
            if inside and (i1 - i0) * dt <= policy.max_gap:
                w = np.arange(1, i1 - i0 + 1) / (i1 - i0 + 1)
                new, method = v[i0 - 1] + (v[i1] - v[i0 - 1]) * w, "linear"
            elif policy.long == "daily-cycle":
                new, method = daily_cycle(f, v, i0, i1, dt, policy.cycle_days), "daily-cycle"
                if new is None:
                    raise InputError(f.path, f.lines[i0], field,
                                     f"the gap at {_gap_text(f, dt, i0, i1)} has no daily cycle around it "
                                     f"({policy.cycle_days} days on each side are missing too)")
                new = np.clip(new, *limits[field])
            else:
                refused.append((field, i0, i1))
                continue
            fills += [(f.times[i], field, float(x), method, f.times[i0], i1 - i0) for i, x in zip(range(i0, i1), new)]
    if refused:
        field, i0, _ = refused[0]
        raise InputError(f.path, f.lines[i0], field,
                         f"gaps longer than {policy.max_gap / 3600:g} h or at an end of the record: "
                         f"{_list_gaps(f, dt, refused)}; fill them with --fill-long daily-cycle, "
                         f"allow longer interpolation with --max-gap, or cut the record with --start/--end")
    if "PSUM" in f.values:
        gaps = [("PSUM", i0, i1) for i0, i1 in gap_runs(f.values["PSUM"])]
        if gaps and policy.precip != "zero":
            field, i0, _ = gaps[0]
            raise InputError(f.path, f.lines[i0], "PSUM",
                             f"precipitation missing, never filled unasked: {_list_gaps(f, dt, gaps)}; "
                             f"count them as dry with --fill-precip zero, or cut the record with --start/--end")
        for _, i0, i1 in gaps:
            fills += [(f.times[i], "PSUM", 0.0, "zero", f.times[i0], i1 - i0) for i in range(i0, i1)]
    index = {t: i for i, t in enumerate(f.times)}
    for t, field, x, *_ in fills:
        f.values[field][index[t]] = x
    fills.sort(key=lambda r: (r[0], KNOWN.index(r[1])))
    return fills


def fill_log_text(fills, policy, source):
    """The log of every filled value: comment lines, then one CSV row per value."""
    lines = [f"# Forcing values filled by prepare from {source}: {len(fills)} values.",
             f"# Policy: {policy.describe()}." if policy else "# No gap policy applied.",
             "# Values in SI units (TA K, RH fraction, VW m/s, PSUM mm per record), at the forcing's own step;",
             "# gap_start and gap_records name the gap each value belongs to.",
             "time,field,value,method,gap_start,gap_records"]
    for t, field, x, method, start, nrec in fills:
        lines.append(f"{t.isoformat()},{field},{x:.8g},{method},{start.isoformat()},{nrec}")
    return "\n".join(lines) + "\n"


def check_values(f, dt):
    """Every needed value present and every value in its physical range."""
    for field in KNOWN:
        if field not in f.values:
            continue
        v = f.values[field]
        if field in NEEDED:   # after the gap policy, a missing value is a fault of the fill
            bad = np.flatnonzero(np.isnan(v))
            if bad.size:
                raise InputError(f.path, f.lines[bad[0]], field,
                                 f"missing value of the {NAMES[field]}, which the model needs")
        lo, hi = RANGES[field]
        x = v * 3600.0 / dt if field == "PSUM" else v
        with np.errstate(invalid="ignore"):
            bad = np.flatnonzero((x < lo) | (x > hi))
        if bad.size:
            i = bad[0]
            unit = SI_UNITS[field]
            raise InputError(f.path, f.lines[i], field,
                             f"{NAMES[field]} {x[i]:g} {unit} is outside its physical range "
                             f"{lo:g} to {hi:g} {unit}")


def resample(f, dt, step):
    """Periods of ``step`` seconds ending on multiples of the step since midnight:
    precipitation summed, its phase weighted by the amounts, the other fields
    averaged (a period with a missing value is missing). Incomplete periods at the
    ends are dropped."""
    if step < dt or step % dt != 0:
        raise InputError(f.path, None, "timestamp",
                         f"--step {step / 60:g} min is not a multiple of the file's step {dt / 60:g} min")
    n = int(step // dt)
    t0 = f.times[0]
    midnight = datetime.datetime(t0.year, t0.month, t0.day)
    # index of the first record that opens a period: its time minus dt is a period end
    first = next((i for i, t in enumerate(f.times)
                  if ((t - midnight).total_seconds() - dt) % step == 0), None)
    if first is None:
        raise InputError(f.path, None, "timestamp", "no period boundary in the records")
    nper = (len(f.times) - first) // n
    sl = slice(first, first + nper * n)
    times = [f.times[first + (k + 1) * n - 1] for k in range(nper)]
    lines = [f.lines[first + (k + 1) * n - 1] for k in range(nper)]
    values = {}
    for field, v in f.values.items():
        blocks = v[sl].reshape(nper, n)
        if field == "PSUM":
            values[field] = blocks.sum(axis=1)
        elif field == "PSUM_PH":
            # the liquid fraction of the period's water; undefined when nothing fell
            p = f.values["PSUM"][sl].reshape(nper, n)
            total = p.sum(axis=1)
            with np.errstate(invalid="ignore", divide="ignore"):
                values[field] = np.where(total > 0, np.nansum(blocks * p, axis=1) / total, np.nan)
        else:
            values[field] = blocks.mean(axis=1)
    return Forcing(f.path, times, values, lines, f.site, f.tz, f.station_id, f.station_name)


def met_records(f, dt):
    """Met record columns (metfile.MET_COLUMNS) of a checked forcing at step dt (s)."""
    n = len(f.times)
    v = f.values

    def rad(field):
        if field not in v:
            return np.full(n, metfile.MISSING)
        return np.where(np.isnan(v[field]), metfile.MISSING, v[field])

    ph = v.get("PSUM_PH", np.full(n, np.nan))
    iptype = np.where(np.isnan(ph), 0, np.where(ph >= 0.5, 1, 2))
    return {"tkair": v["TA"], "rh": v["RH"] * 100.0, "wnsp": v["VW"], "qsi": rad("ISWR"),
            "qsr": rad("OSWR"), "qli": rad("ILWR"),
            "prcp": v["PSUM"] / 1000.0 * 3600.0 / dt, "iptype": iptype, "dnsnow": np.zeros(n)}


def radiation_options(f):
    """isolar, ilwrad, albedo and the sentence saying why."""
    notes = []
    if "ISWR" in f.values:
        isolar = 2
        nmiss = int(np.isnan(f.values["ISWR"]).sum())
        notes.append(f"isolar 2: measured incoming solar ({nmiss} missing values flagged 9999. are estimated)")
    else:
        isolar = 1
        notes.append("isolar 1: no incoming solar in the forcing, estimated for a clear sky (no cloud layers given)")
    if "OSWR" in f.values:
        notes.append("albedo 1: measured reflected solar gives the albedo, estimated from the grain size "
                     "where missing")
    else:
        notes.append("albedo 1: no reflected solar, the snow albedo is estimated from the grain size")
    if "ILWR" in f.values:
        ilwrad = 0
        nmiss = int(np.isnan(f.values["ILWR"]).sum())
        notes.append(f"ilwrad 0: measured incoming longwave ({nmiss} missing values flagged 9999. are estimated)")
    else:
        ilwrad = 1
        notes.append("ilwrad 1: no incoming longwave, estimated from air temperature, humidity and clouds")
    return isolar, ilwrad, 1.0, "; ".join(notes)


def pressure(altitude):
    """Barometric pressure (mb) of the standard atmosphere at an altitude (m)."""
    return 1013.25 * (1.0 - 2.25577e-5 * altitude) ** 5.25588


def annual_mean(times, ta):
    """Annual mean air temperature (K): the constant of a one-year sine fitted to the
    series when it spans half a year or more (a winter alone would read too cold),
    else the plain mean. The deep soil sits near this mean, a little warmer under snow."""
    days = np.array([(t - times[0]).total_seconds() / 86400.0 for t in times])
    if days[-1] < 180.0:
        return float(np.mean(ta))
    w = 2.0 * np.pi / 365.25
    a = np.column_stack([np.ones_like(days), np.cos(w * days), np.sin(w * days)])
    return float(np.linalg.lstsq(a, ta, rcond=None)[0][0])


def case_parameters(f, dt, args, notes):
    isolar, ilwrad, albedo, rad_note = radiation_options(f)
    lcode, quartz = SOILS[args.soil]
    dz = metfile.soil_thicknesses(args.soil_depth, args.soil_nodes, TOP_NODE)
    ta = f.values["TA"]
    nday = max(1, int(round(86400.0 / dt)))
    t_top = args.soil_temp if args.soil_temp is not None else float(np.mean(ta[:nday]))
    t_bot = args.bottom_temp if args.bottom_temp is not None else max(annual_mean(f.times, ta) + 2.0, 274.15)
    # node centres, depth below the surface (positive down), bottom first
    tops = np.cumsum(dz[::-1])[::-1]
    centres = tops - np.array(dz) / 2.0
    temps = [t_bot] + [t_top + (t_bot - t_top) * (c - centres[-1]) / (centres[0] - centres[-1])
                       for c in centres[1:]]
    if args.soil_nodes == 1:
        temps = [t_bot]
    lat, lon = f.site["latitude"], f.site["longitude"]
    return {"bp": pressure(f.site["altitude"]), "isolar": isolar, "ilwrad": ilwrad,
            "islope": 1 if args.slope > 0 else 0, "dtmet": dt, "albedo": albedo,
            "options_note": "; ".join([rad_note] + notes), "heights": args.heights,
            "nsoil": args.soil_nodes, "lcode": lcode, "quartz": quartz, "soil_z0": args.soil_z0,
            "soil_name": args.soil, "snow_z0": args.snow_z0, "lat": lat,
            "xlongc": 15.0 * f.tz - lon, "slope": args.slope, "azimuth": args.azimuth,
            "temps": temps, "dz": dz, "soil_water": args.soil_water}


def site_metadata(f, fills=(), extra=None):
    """The case's metadata (site.toml): the station, its true position, the met clock's
    zone, the forcing's source and what the gap policy filled."""
    site = {"station_id": f.station_id or pathlib.Path(f.path).stem,
            "station_name": f.station_name,
            "latitude": float(f.site["latitude"]), "longitude": float(f.site["longitude"]),
            "altitude": float(f.site["altitude"]), "tz": float(f.tz),
            "source": pathlib.Path(f.path).name,
            "filled_values": len(fills), "fill_log": FILL_LOG}
    site.update(extra or {})
    return site


def write_case(target, f, dt, args, notes, obs=None, fills=(), policy=None, site=None):
    """Build the case in a temporary folder beside ``target`` and rename it into place.

    ``fills`` are the values the gap policy filled (fill_gaps), listed in the case's
    fill log; ``site`` adds or replaces keys of its metadata file."""
    target = pathlib.Path(target)
    params = case_parameters(f, dt, args, notes)
    rec = met_records(f, dt)
    if rec["prcp"][0] > 0:
        raise InputError(f.path, f.lines[0], "PSUM",
                         "precipitation in the first record: the run must start dry (cut with --start)")
    target.parent.mkdir(parents=True, exist_ok=True)
    tmp = pathlib.Path(tempfile.mkdtemp(prefix=f".{target.name}.", dir=target.parent))
    try:
        (tmp / "FILENAME").write_text(metfile.filename_text())
        (tmp / "column.in").write_text(metfile.column_text(params))
        density, clouds = True, True   # new-snow density estimated; radiation options above 0
        note = ("! " + "; ".join(notes)) if notes else ""
        with open(tmp / "met.in", "w") as out:
            for i, t in enumerate(f.times):
                out.write(metfile.met_line(t, {k: rec[k][i] for k in rec}, density, clouds,
                                           note if i == 0 else "") + "\n")
        if obs and obs[1]:
            smet.write_smet(tmp / "obs.smet", obs[0], obs[1],
                            header={"station_id": "obs", "tz": f"{f.tz:g}"}, formats={"HS": ".4f", "SWE": ".2f"})
        (tmp / FILL_LOG).write_text(fill_log_text(list(fills), policy, pathlib.Path(f.path).name))
        sitemeta.write_site(tmp, site_metadata(f, fills, site))
        if target.exists():
            if not args.force:
                raise InputError(target, None, None, "exists already (use --force to replace it)")
            old = pathlib.Path(tempfile.mkdtemp(prefix=f".{target.name}.old.", dir=target.parent))
            os.rename(target, old / "case")
            os.rename(tmp, target)
            shutil.rmtree(old)
        else:
            os.rename(tmp, target)
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    return target


def height_warning(heights, depth):
    """The warning when an instrument stands below the observed maximum depth plus the
    margin (the run stops once the snow buries one), or None."""
    if depth is None or not np.isfinite(depth):
        return None
    need = depth + HEIGHT_MARGIN
    low = [f"{name} {h:g} m" for name, h in zip(("air temperature", "wind", "humidity"), heights) if h < need]
    if not low:
        return None
    return (f"warning: instrument heights ({', '.join(low)}) are below the observed maximum snow depth "
            f"{depth:.2f} m plus {HEIGHT_MARGIN:g} m; the run stops when the snow buries them: give the "
            f"station's heights with --heights TA VW RH (each at least {need:.2f} m)")


def read_obs_option(args, tz):
    """Observations of the cover from a file of their own (--obs): SMET, or CSV with --obs-col."""
    path = args.obs
    if str(path).lower().endswith(".csv") or args.obs_col:
        mapping = parse_col_options(args.obs_col)
        unknown = sorted(set(mapping) - {"time", "HS", "SWE"})
        if unknown:
            raise InputError("option --obs-col", None, unknown[0], "observations are HS and SWE")
        o = read_csv_forcing(path, mapping, tz, {}, args.sep)
    else:
        o = read_smet_forcing(path)
    values = {k: o.values[k] for k in ("HS", "SWE") if k in o.values}
    if not values:
        raise InputError(path, None, None, "no HS or SWE in the observations")
    for field, v in values.items():
        lo, hi = RANGES[field]
        with np.errstate(invalid="ignore"):
            bad = np.flatnonzero((v < lo) | (v > hi))
        if bad.size:
            raise InputError(path, o.lines[bad[0]], field, f"{NAMES[field]} {v[bad[0]]:g} {SI_UNITS[field]} is "
                                                           f"outside its physical range {lo:g} to {hi:g}")
    return o.times, values


def parse_time_option(text):
    return None if text is None else smet.parse_time(text)


def build_parser():
    ap = argparse.ArgumentParser(prog="talvern_tools prepare",
                                 description="Write a case folder from station forcing (SMET 1.1 or CSV). "
                                             "Fields by SMET name in SI units: TA (K), RH (fraction), VW (m/s), "
                                             "ISWR, OSWR, ILWR (W/m2), PSUM (mm per step), PSUM_PH (liquid "
                                             "fraction), HS (m), SWE (kg/m2). Gridded NetCDF forcing: "
                                             "prepare --grid FILES... --lat LAT --lon LON -o CASE "
                                             "(see prepare --grid --help).",
                                 epilog="Soil defaults: 3 m of sand in 12 nodes, the top one 0.015 m thick; "
                                        "initial temperature from the mean air temperature of the first day "
                                        "at the surface to the bottom temperature (annual mean air temperature "
                                        "+ 2 K, at least 274.15 K); 250 kg/m3 of water.")
    ap.add_argument("forcing", help="SMET 1.1 file (.smet) or CSV file with a header row")
    ap.add_argument("-o", "--output", required=True, help="case folder to write")
    ap.add_argument("--format", choices=("smet", "csv"), help="forcing format (default from the file name)")
    ap.add_argument("--map", help="CSV column table: lines 'FIELD COLUMN UNIT' and 'time COLUMN'")
    ap.add_argument("--col", action="append", metavar="FIELD=COLUMN[:UNIT]", help="a CSV column (repeatable)")
    ap.add_argument("--sep", default=",", help="CSV column separator (default ',')")
    ap.add_argument("--tz", type=float, help="time zone of the CSV times (hours east of UTC, default 0)")
    ap.add_argument("--lat", type=float, help="latitude (degrees north; default from the SMET header)")
    ap.add_argument("--lon", type=float, help="longitude (degrees east)")
    ap.add_argument("--alt", type=float, help="altitude (m)")
    ap.add_argument("--step", help="resample to a longer met period, e.g. 1h (precipitation summed, "
                                   "the rest averaged)")
    ap.add_argument("--start", help="first record time (ISO 8601)")
    ap.add_argument("--end", help="last record time (ISO 8601)")
    ap.add_argument("--const", action="append", metavar="FIELD=VALUE",
                    help="a needed field absent from the forcing, as a constant in SI units (e.g. VW=2)")
    ap.add_argument("--soil", choices=sorted(SOILS), default="sand", help="soil material (default sand)")
    ap.add_argument("--soil-depth", type=float, default=3.0, help="soil column depth (m, default 3)")
    ap.add_argument("--soil-nodes", type=int, default=12, help="soil nodes (default 12)")
    ap.add_argument("--soil-temp", type=float, help="initial temperature at the surface (K)")
    ap.add_argument("--bottom-temp", type=float, help="temperature of the bottom node, held all run (K)")
    ap.add_argument("--soil-water", type=float, default=250.0, help="soil water, ice plus liquid (kg/m3)")
    ap.add_argument("--soil-z0", type=float, default=0.01, help="roughness length of bare soil (m)")
    ap.add_argument("--snow-z0", type=float, default=0.001, help="roughness length of snow (m)")
    ap.add_argument("--heights", type=float, nargs=3, default=[2.0, 10.0, 2.0], metavar=("TA", "VW", "RH"),
                    help="instrument heights (m, default 2 10 2)")
    ap.add_argument("--slope", type=float, default=0.0, help="slope of the surface (degrees)")
    ap.add_argument("--azimuth", type=float, default=0.0, help="slope azimuth (degrees counterclockwise from north)")
    ap.add_argument("--station-id", help="station id (default: the SMET station_id, else the file's name)")
    ap.add_argument("--station-name", help="station name (default: the SMET station_name)")
    ap.add_argument("--obs", help="observations of the cover (HS, SWE) in a file of their own: SMET, or CSV "
                                  "with --obs-col; written to CASE/obs.smet")
    ap.add_argument("--obs-col", action="append", metavar="FIELD=COLUMN[:UNIT]",
                    help="a column of the CSV observations: time=COLUMN, HS=COLUMN:m, SWE=COLUMN:kg/m2")
    gaps = ap.add_argument_group("gaps", "Short gaps of TA, RH and VW are interpolated linearly; everything "
                                         "filled is listed in CASE/fill.log.")
    gaps.add_argument("--max-gap", default="3h",
                      help="longest gap of TA, RH, VW filled by linear interpolation (default 3h; 0 fills none)")
    gaps.add_argument("--fill-long", choices=("daily-cycle",),
                      help="fill longer gaps with the mean daily cycle of the days around the gap, moved to meet "
                           "the values at its ends (default: refuse them)")
    gaps.add_argument("--cycle-days", type=int, default=3,
                      help="days on each side of a gap that form its daily cycle (default 3)")
    gaps.add_argument("--fill-precip", choices=("zero",),
                      help="count precipitation gaps as dry (default: refuse them)")
    ap.add_argument("--force", action="store_true", help="replace an existing case folder")
    ap.add_argument("-V", "--version", action="version", version=f"talvern_tools {__version__}")
    return ap


def prepare(args):
    """Read, check and write; returns the case folder. Raises InputError."""
    fmt = args.format or ("csv" if str(args.forcing).lower().endswith(".csv") else "smet")
    if fmt == "smet":
        f = read_smet_forcing(args.forcing)
        if args.tz is not None:
            f.tz = args.tz
    else:
        mapping = read_column_map(args.map) if args.map else {}
        mapping.update(parse_col_options(args.col))
        f = read_csv_forcing(args.forcing, mapping, args.tz or 0.0, {}, args.sep)
    for key, opt in (("latitude", args.lat), ("longitude", args.lon), ("altitude", args.alt)):
        if opt is not None:
            f.site[key] = opt
        if f.site.get(key) is None:
            raise InputError(f.path, None, key, f"no {key} in the file: give it with --{key[:3]}")
    if not 0.0 < f.site["latitude"] < 90.0:
        raise InputError(f.path, None, "latitude", "the solar geometry needs a latitude above 0 (north)")
    notes = []
    for c in args.const or []:
        field, _, value = c.partition("=")
        try:
            val = float(value)
        except ValueError:
            raise InputError("option --const", None, field, f"'{value}' is not a number")
        if field not in RANGES:
            raise InputError("option --const", None, field, "unknown field")
        if field in f.values:
            raise InputError("option --const", None, field, "the forcing has this field already")
        f.values[field] = np.full(len(f.times), val)
        notes.append(f"{field} constant {val:g} (SI units), not in the forcing")
    for field in NEEDED:
        if field not in f.values:
            raise InputError(f.path, None, field, f"the model needs the {NAMES[field]} and the file lacks it "
                                                  f"(give a constant with --const {field}=VALUE)")
    if args.station_id:
        f.station_id = args.station_id
    if args.station_name:
        f.station_name = args.station_name
    start, end = parse_time_option(args.start), parse_time_option(args.end)
    cut(f, start, end)
    dt = check_step(f)
    check_years(f)
    try:
        max_gap = parse_step(args.max_gap)
    except ValueError:
        raise InputError("option --max-gap", None, None, f"'{args.max_gap}' is not a length such as 3h or 90min")
    if args.cycle_days < 1:
        raise InputError("option --cycle-days", None, None, "at least one day")
    policy = GapPolicy(max_gap, args.fill_long, args.cycle_days, args.fill_precip)
    fills = fill_gaps(f, dt, policy)
    check_values(f, dt)
    if fills:
        counts = collections.Counter(field for _, field, *_ in fills)
        notes.append(f"gaps filled: {', '.join(f'{n} {k}' for k, n in counts.items())} values ({FILL_LOG})")
    # observations of the cover keep the file's own step
    obs = (f.times, {k: f.values[k] for k in ("HS", "SWE") if k in f.values})
    if args.obs:
        otimes, ovalues = read_obs_option(args, f.tz)
        keep = [i for i, t in enumerate(otimes) if (start is None or t >= start) and (end is None or t <= end)]
        obs = ([otimes[i] for i in keep], {k: v[keep] for k, v in ovalues.items()})
    if args.step:
        step = parse_step(args.step)
        if step != dt:
            f = resample(f, dt, step)
            dt = step
    case = write_case(args.output, f, dt, args, notes, obs, fills, policy)
    if "HS" in obs[1] and len(obs[1]["HS"]):
        warning = height_warning(args.heights, float(np.nanmax(obs[1]["HS"])) if np.isfinite(obs[1]["HS"]).any()
                                 else None)
        if warning:
            print(f"prepare: {warning}", file=sys.stderr)
    return case


def main(argv=None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    if any(str(a).split("=")[0] in ("--grid", "--points") for a in argv):
        from .grid import cli
        return cli.main(argv)
    args = build_parser().parse_args(argv)
    try:
        case = prepare(args)
    except InputError as e:
        print(f"prepare: {e}", file=sys.stderr)
        return 2
    except ValueError as e:
        print(f"prepare: {e}", file=sys.stderr)
        return 2
    filled = sitemeta.read_site(case).get("filled_values", 0)
    print(f"prepare: wrote {case}" + (f" ({filled} values filled, listed in {case / FILL_LOG})" if filled else ""))
    return 0

"""Snow observations for assimilation: SMET or CSV files of snow depth and
snow water equivalent, each value with its error standard deviation.

SMET: the header's `fields` name `timestamp` and `HS` (snow depth, m) and/or
`SWE` (kg/m2); `nodata` marks a missing value; `units_multiplier` and
`units_offset` are applied. Optional fields `HS_sd` and `SWE_sd` give a
per-row error standard deviation.

CSV: a header row naming `time` (or `timestamp`, `date`) and `snd` (or `HS`,
`depth`, m) and/or `snw` (or `SWE`, kg/m2), optionally `snd_sd`, `snw_sd`
(or `HS_sd`, `SWE_sd`); a unit may follow a name in brackets or
parentheses ("snd (m)"). An empty cell, `nan` or `-99` is missing.

Times are ISO 8601 on the met file's clock; a date without an hour means
12:00 of that day.
"""

import dataclasses
import math
import re

import numpy as np

from ..casefiles import daily, smet
from ..errors import InputError, ObsError

VARIABLES = ("snd", "snw")  # snow depth (m), snow water equivalent (kg m-2)
UNITS = {"snd": "m", "snw": "kg m-2"}
_ALIASES = {
    "snd": ("snd", "hs", "depth", "snow_depth"),
    "snw": ("snw", "swe", "snow_water_equivalent"),
}
_TIME_NAMES = ("time", "timestamp", "date", "datetime")
CSV_MISSING = (-99.0, -999.0, -9999.0)
DATE_ONLY_HOUR = 12     # a date without an hour: a daily observation, taken at noon


@dataclasses.dataclass
class Observations:
    times: list            # datetime.datetime of each row, in time order
    values: dict           # variable -> (rows,) float, NaN missing
    sd: dict               # variable -> (rows,) error standard deviation, NaN not given
    source: str = ""

    def variables(self):
        return [v for v in VARIABLES if v in self.values and np.any(np.isfinite(self.values[v]))]

    def with_default_sd(self, defaults):
        """Fill the error standard deviations not given per row from
        {variable: sd}; every used value must end with one above 0."""
        sd = {}
        for var in self.values:
            s = self.sd.get(var, np.full(len(self.times), np.nan)).copy()
            if var in defaults:
                s = np.where(np.isfinite(s), s, defaults[var])
            used = np.isfinite(self.values[var])
            if np.any(used & ~(s > 0)):
                row = int(np.flatnonzero(used & ~(s > 0))[0])
                raise ObsError(f"{self.source}: {var} at {self.times[row].isoformat()} has no error "
                               f"standard deviation above 0 (give --obs-sd {var}=VALUE or a {var}_sd column)")
            sd[var] = s
        return Observations(self.times, self.values, sd, self.source)


def parse_time(text):
    try:
        return smet.parse_time(text, DATE_ONLY_HOUR)
    except ValueError:
        return None


def _canonical(name):
    name = re.sub(r"[\[(].*?[\])]", "", name).strip().lower()
    for var, aliases in _ALIASES.items():
        if name in aliases:
            return var
        if name in tuple(a + "_sd" for a in aliases) or name in tuple("sd_" + a for a in aliases):
            return var + "_sd"
    if name in _TIME_NAMES:
        return "time"
    return None


def _finish(path, rows, columns):
    if not rows:
        raise ObsError(f"{path}: no observation rows")
    order = sorted(range(len(rows)), key=lambda i: rows[i][0])
    times = [rows[i][0] for i in order]
    for a, b in zip(times, times[1:]):
        if a == b:
            raise ObsError(f"{path}: two rows at {a.isoformat()}")
    values, sd = {}, {}
    for j, col in enumerate(columns):
        arr = np.array([rows[i][1][j] for i in order], dtype=float)
        if col.endswith("_sd"):
            sd[col[:-3]] = arr
        else:
            values[col] = arr
    if not values:
        raise ObsError(f"{path}: no snow depth or SWE column")
    return Observations(times, values, sd, str(path))


def read_smet(path):
    try:
        s = smet.read_smet(path, date_only_hour=DATE_ONLY_HOUR)
    except InputError as e:
        raise ObsError(str(e)) from e
    picks = [(f, _canonical(f)) for f in s.fields]
    picks = [(f, c) for f, c in picks if c and c != "time"]
    rows = [(t, [s.values[f][i] for f, _ in picks]) for i, t in enumerate(s.times)]
    return _finish(path, rows, [c for _, c in picks])


def read_csv(path):
    import csv
    try:
        with open(path, encoding="utf-8", newline="") as f:
            table = [r for r in csv.reader(f)]
    except (OSError, UnicodeDecodeError) as e:
        raise ObsError(f"cannot read observations {path}: {getattr(e, 'strerror', None) or e}")
    lines = [(n, r) for n, r in enumerate(table, 1) if r and not r[0].lstrip().startswith("#")]
    if not lines:
        raise ObsError(f"{path}: empty")
    hnum, header = lines[0]
    names = [_canonical(h) for h in header]
    if "time" not in names:
        raise ObsError(f"{path} line {hnum}: the header names no time column (time, timestamp or date)")
    ti = names.index("time")
    picks = [(j, c) for j, c in enumerate(names) if c and c != "time"]
    rows = []
    for num, r in lines[1:]:
        if len(r) != len(header):
            raise ObsError(f"{path} line {num}: expected {len(header)} values, got {len(r)}")
        t = parse_time(r[ti])
        if t is None:
            raise ObsError(f"{path} line {num}: unreadable time '{r[ti]}'")
        vals = []
        for j, c in picks:
            s = r[j].strip()
            try:
                v = float(s) if s else math.nan
            except ValueError:
                raise ObsError(f"{path} line {num}: unreadable value '{s}' of {header[j].strip()}")
            vals.append(math.nan if v in CSV_MISSING or not math.isfinite(v) else v)
        rows.append((t, vals))
    return _finish(path, rows, [c for _, c in picks])


def read_observations(path):
    """SMET when the file starts with its signature, else CSV."""
    return read_smet(path) if smet.is_smet(path) else read_csv(path)


def parse_sd_options(items):
    """{'snd': 0.05, ...} from ['snd=0.05', 'SWE=20', ...]."""
    out = {}
    for item in items or []:
        name, _, value = item.partition("=")
        var = _canonical(name)
        try:
            v = float(value)
        except ValueError:
            v = math.nan
        if var not in VARIABLES or not v > 0:
            raise ObsError(f"--obs-sd {item}: expected snd=VALUE or snw=VALUE with a value above 0")
        out[var] = v
    return out


def write_csv(path, obs):
    """The observations as CSV with a header of names and units."""
    cols = [v for v in VARIABLES if v in obs.values]
    head = ["time"] + [f"{v} ({UNITS[v]})" for v in cols] + [f"{v}_sd ({UNITS[v]})" for v in cols if v in obs.sd]
    with open(path, "w", encoding="utf-8") as f:
        f.write(",".join(head) + "\n")
        for i, t in enumerate(obs.times):
            vals = [obs.values[v][i] for v in cols] + [obs.sd[v][i] for v in cols if v in obs.sd]
            f.write(",".join([t.isoformat()] + ["" if not math.isfinite(x) else repr(float(x)) for x in vals]))
            f.write("\n")


def read_daily(path):
    """Daily observations of the station layout (see casefiles.daily): dates, depth, swe."""
    try:
        dates, depth, swe = daily.read_daily(path)
    except InputError as e:
        raise ObsError(str(e)) from e
    return dates, np.array(depth, dtype=float), np.array(swe, dtype=float)

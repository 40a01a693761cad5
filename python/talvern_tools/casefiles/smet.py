"""Reading and writing SMET 1.1 ASCII station files.

A SMET file is a signature line ``SMET 1.1 ASCII``, a ``[HEADER]`` section of
``key = value`` lines and a ``[DATA]`` section of blank-separated rows whose
columns are named by the header key ``fields``. Values are stored in the
file's own units and turned into SI units as ``value * units_multiplier +
units_offset`` (one multiplier and one offset per field); the header value
``nodata`` marks a missing value. A multiplier of 0 or below is refused: it
would erase or turn over a field. A UTF-8 byte-order mark is accepted. Times are ISO 8601 (``timestamp`` field) in
the time zone ``tz`` (hours east of UTC). Lines starting with ``#`` are
comments.

Every tool reads SMET through ``read_smet``; what a tool reads differently is
an option named at its call. The ``[HEADER]`` line is required, as the format
has it: a file without it is refused rather than guessed at. A value of
``inf`` is refused: a station records no infinite value, and a missing one is
marked by ``nodata``.
"""

import dataclasses
import datetime

import numpy as np

from ..errors import InputError

SIGNATURE = "SMET"


@dataclasses.dataclass
class Smet:
    path: str
    header: dict            # header keys (lower case) -> text value
    fields: list            # data field names in file order, without the time field
    times: list             # datetime of each row (naive, in the file's time zone)
    values: dict            # field -> float array in SI units, NaN where missing
    lines: list             # file line number of each data row

    def number(self, key, default=None):
        """A numeric header value, or default when absent."""
        if key not in self.header:
            return default
        try:
            return float(self.header[key])
        except ValueError:
            raise InputError(self.path, None, key, f"header value '{self.header[key]}' is not a number")


def parse_time(text, date_only_hour=None):
    """A naive datetime of an ISO 8601 time; a trailing zone (Z or +hh:mm) is dropped
    since the file's ``tz`` key gives the zone.

    A date without a time of day is midnight, or ``date_only_hour`` o'clock when
    given (a daily observation stands for the middle of its day, 12)."""
    t = text.strip()
    if t.endswith("Z"):
        t = t[:-1]
    if date_only_hour is not None:
        try:
            d = datetime.date.fromisoformat(t)
        except ValueError:      # a time of day is given
            pass
        else:
            return datetime.datetime(d.year, d.month, d.day, date_only_hour)
    d = datetime.datetime.fromisoformat(t)
    return d.replace(tzinfo=None) if d.tzinfo else d


def is_smet(path):
    """Whether the file starts with the SMET signature; False when it cannot be
    read, so that the reader of the other format names what failed."""
    try:
        with open(path, encoding="utf-8-sig", errors="replace") as f:
            first = f.readline()
    except OSError:
        return False
    return first.startswith(SIGNATURE)


def read_smet(path, date_only_hour=None):
    """The contents of a SMET file, values in SI units.

    ``date_only_hour``: the hour of a timestamp written as a date alone (see
    ``parse_time``); by default midnight."""
    try:
        with open(path, encoding="utf-8-sig", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise InputError(path, None, None, f"cannot read: {e.strerror}")
    if not lines or not lines[0].split() or lines[0].split()[0] != SIGNATURE:
        raise InputError(path, 1, None, "not a SMET file: the first line must be 'SMET 1.1 ASCII'")
    header = {}
    section = None
    data_start = None
    for num, line in enumerate(lines[1:], 2):
        s = line.strip()
        if not s or s.startswith("#"):
            continue
        if s.upper() == "[HEADER]":
            section = "header"
            continue
        if s.upper() == "[DATA]":
            data_start = num + 1
            break
        if section != "header":
            raise InputError(path, num, None, "expected the line [HEADER] before the header's 'key = value' lines")
        if "=" not in s:
            raise InputError(path, num, None, "expected 'key = value' in the [HEADER] section")
        key, _, value = s.partition("=")
        header[key.strip().lower()] = value.split("#")[0].strip()
    if data_start is None:
        raise InputError(path, None, None, "no [DATA] section")
    if "fields" not in header:
        raise InputError(path, None, "fields", "header key 'fields' is missing")
    names = header["fields"].split()
    ncol = len(names)
    if "timestamp" not in names:
        raise InputError(path, None, "timestamp", "the fields hold no 'timestamp'")
    tcol = names.index("timestamp")

    def per_field(key, default):
        if key not in header:
            return [default] * ncol
        parts = header[key].split()
        if len(parts) != ncol:
            raise InputError(path, None, key, f"{len(parts)} values for {ncol} fields")
        try:
            return [float(p) for p in parts]
        except ValueError:
            raise InputError(path, None, key, "values must be numbers")

    mult = per_field("units_multiplier", 1.0)
    for name, m in zip(names, mult):
        if name != "timestamp" and not m > 0.0:
            raise InputError(path, None, "units_multiplier",
                             f"multiplier {m:g} of field {name}: a multiplier must be above 0")
    offs = per_field("units_offset", 0.0)
    try:
        nodata = float(header.get("nodata", "-999"))
    except ValueError:
        raise InputError(path, None, "nodata", f"header value '{header['nodata']}' is not a number")

    times, rows, rownums = [], [], []
    for num, line in enumerate(lines[data_start - 1:], data_start):
        s = line.strip()
        if not s or s.startswith("#"):
            continue
        parts = s.split()
        if len(parts) != ncol:
            raise InputError(path, num, None, f"expected {ncol} values, found {len(parts)}")
        try:
            times.append(parse_time(parts[tcol], date_only_hour))
        except ValueError:
            raise InputError(path, num, "timestamp", f"'{parts[tcol]}' is not an ISO 8601 time")
        row = []
        for j, p in enumerate(parts):
            if j == tcol:
                continue
            try:
                v = float(p)
            except ValueError:
                raise InputError(path, num, names[j], f"'{p}' is not a number")
            if v == nodata:
                v = np.nan
            elif np.isinf(v):
                raise InputError(path, num, names[j],
                                 f"'{p}' is not a finite number (a missing value is the nodata value {nodata:g})")
            row.append(v * mult[j] + offs[j])
        rows.append(row)
        rownums.append(num)
    fields = [n for n in names if n != "timestamp"]
    arr = np.array(rows, dtype=float).reshape(len(rows), len(fields))
    values = {name: arr[:, k] for k, name in enumerate(fields)}
    return Smet(path, header, fields, times, values, rownums)


def write_smet(path, times, values, header=None, nodata=-999.0, formats=None):
    """Write a SMET 1.1 file of SI values: ``values`` maps field -> array (NaN = missing).

    ``header`` adds keys (station_id, latitude, longitude, altitude, tz, ...);
    ``formats`` maps a field to a format string (default ``.6g``).
    """
    fields = list(values)
    formats = formats or {}
    head = {"station_id": "station", "nodata": format(nodata, "g"), "tz": "0"}
    for k, v in (header or {}).items():
        if v is None:           # a key given as None is left out
            head.pop(k, None)
        else:
            head[k] = str(v)
    head["fields"] = " ".join(["timestamp"] + fields)
    with open(path, "w", encoding="utf-8") as f:
        f.write("SMET 1.1 ASCII\n[HEADER]\n")
        for k, v in head.items():
            f.write(f"{k} = {v}\n")
        f.write("[DATA]\n")
        for i, t in enumerate(times):
            cells = [t.strftime("%Y-%m-%dT%H:%M:%S")]
            for name in fields:
                v = values[name][i]
                cells.append(format(nodata, "g") if np.isnan(v) else format(v, formats.get(name, ".6g")))
            f.write(" ".join(cells) + "\n")
    return path

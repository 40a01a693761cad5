"""The daily observation file of a station (``obs_daily.txt``).

One line a day, read by blanks: year, month, day, albedo, runoff, snow depth
(m), snow water equivalent (kg m-2), then surface and soil temperatures, of
which the tools use the depth and the SWE. -99 marks a missing value; blank
lines and lines starting with ``#`` are passed over.
"""

import datetime
import math

from ..errors import InputError

MISSING = -99.0
LAYOUT = "year month day albedo runoff depth SWE ..."


def read_daily(path):
    """(dates, depths in m, SWEs in kg m-2) of the file's lines in file order,
    NaN where missing."""
    try:
        with open(path, encoding="utf-8-sig", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise InputError(path, None, None, f"cannot read observations: {e.strerror}")
    dates, depth, swe = [], [], []
    for num, line in enumerate(lines, 1):
        parts = line.split()
        if not parts or parts[0].startswith("#"):
            continue
        if len(parts) < 7:
            raise InputError(path, num, None, f"expected at least 7 values ({LAYOUT}), found {len(parts)}")
        try:
            d = datetime.date(int(parts[0]), int(parts[1]), int(parts[2]))
            values = float(parts[5]), float(parts[6])
        except ValueError:
            raise InputError(path, num, None, f"unreadable date or value: expected {LAYOUT}")
        for name, v in zip(("depth", "SWE"), values):
            if math.isinf(v):
                raise InputError(path, num, name, f"'{v:g}' is not a finite number (a missing value is -99)")
        h, s = (math.nan if abs(v - MISSING) < 1e-9 else v for v in values)
        dates.append(d)
        depth.append(h)
        swe.append(s)
    return dates, depth, swe

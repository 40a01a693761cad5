#!/usr/bin/env python3
"""Compare a run's compact report with daily snow observations.

Usage: python3 tools/realism.py REPORT OBS [--year0 YYYY]

REPORT is the printed report of a run written in the compact form (print
option tens digit 2 or more). Each period line holds the date (2-digit year,
day of year, hour, minute) and, after a '|', the snow water equivalent
(kg/m^2), snow depth (m), outflow and cold content of the period; profile
rows and '+' lines carry no '|' and are skipped.

OBS is a file of daily observations, one day a line:
  year month day albedo runoff depth(m) SWE(kg/m^2) surface-temp soil-temp
with -99 for a missing value.

The simulated SWE and depth are averaged over the period lines of each
calendar day and paired with the observed days that are not missing. For
each quantity the root-mean-square error, the bias (simulated minus
observed), the peaks and the melt-out dates are printed.
"""

import argparse
import datetime
import math
import sys

MISSING = -99.0
# A cover below these amounts counts as melted out: the daily mean of the
# model rarely reaches exactly zero on the day the last node goes.
SWE_THRESHOLD = 1.0  # kg/m^2
DEPTH_THRESHOLD = 0.01  # m

# Column layout of a period line before the '|': I2 year, I4 day of year,
# 1X, I3 hour, I3 minute.
YEAR_COLS = (0, 2)
JDAY_COLS = (2, 6)
# After the '|': F11.3 swe, F11.3 depth, F11.3 outflow, F13.1 cold content.
RIGHT_WIDTHS = (11, 11, 11, 13)


class InputError(Exception):
    """An input file that cannot be used; the message is one line."""


def _int_field(text, cols):
    """Integer of a fixed-width field, or None when blank or overflowed."""
    s = text[cols[0]:cols[1]].strip()
    if not s or "*" in s:
        return None
    try:
        return int(s)
    except ValueError:
        return None


def _right_values(text):
    """SWE and depth after the '|', by fixed widths, else by blanks."""
    vals = []
    pos = 0
    for w in RIGHT_WIDTHS[:2]:
        vals.append(text[pos:pos + w].strip())
        pos += w
    try:
        return float(vals[0]), float(vals[1])
    except ValueError:
        parts = text.split()
        if len(parts) >= 2:
            try:
                return float(parts[0]), float(parts[1])
            except ValueError:
                pass
    return None


def century_year(yy):
    """Four-digit year of a 2-digit year: below 50 is 20xx, else 19xx."""
    return 2000 + yy if yy < 50 else 1900 + yy


def read_report(path, year0=None):
    """Daily means of SWE and depth: {date: (swe, depth)}.

    With year0 the first period line is taken to lie in that year and later
    years follow from changes of the 2-digit year, or, when the year field
    has overflowed, from the day of year running back.
    """
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
    except OSError as e:
        raise InputError(f"cannot read report {path}: {e.strerror}")

    sums = {}
    first = None  # (yy, jday) of the first period line
    year = None
    prev_jday = None
    for line in lines:
        bar = line.find("|")
        if bar < 0:
            continue
        left, right = line[:bar], line[bar + 1:]
        jday = _int_field(left, JDAY_COLS)
        yy = _int_field(left, YEAR_COLS)
        vals = _right_values(right)
        if jday is None or vals is None or not 1 <= jday <= 366:
            continue
        if any(math.isnan(v) for v in vals):
            continue
        if year0 is None:
            if yy is None:
                raise InputError(
                    f"report {path}: year field unreadable; give --year0")
            year = century_year(yy)
        else:
            if first is None:
                first = (yy, jday)
                year = year0
            elif yy is not None and first[0] is not None:
                year = year0 + (yy - first[0]) % 100
            elif prev_jday is not None and jday < prev_jday:
                year += 1
        prev_jday = jday
        try:
            date = datetime.date(year, 1, 1) + datetime.timedelta(days=jday - 1)
        except (ValueError, OverflowError):
            continue
        s = sums.setdefault(date, [0.0, 0.0, 0])
        s[0] += vals[0]
        s[1] += vals[1]
        s[2] += 1
    if not sums:
        raise InputError(f"report {path}: no compact period lines (with '|') found")
    return {d: (s[0] / s[2], s[1] / s[2]) for d, s in sums.items()}


def read_obs(path):
    """Observed SWE and depth by date: {date: (swe or None, depth or None)}."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
    except OSError as e:
        raise InputError(f"cannot read observations {path}: {e.strerror}")
    obs = {}
    for num, line in enumerate(lines, 1):
        parts = line.split()
        if not parts or parts[0].startswith("#"):
            continue
        if len(parts) < 7:
            raise InputError(
                f"observations {path} line {num}: expected at least 7 values, got {len(parts)}")
        try:
            y, m, d = int(parts[0]), int(parts[1]), int(parts[2])
            depth, swe = float(parts[5]), float(parts[6])
            date = datetime.date(y, m, d)
        except ValueError:
            raise InputError(f"observations {path} line {num}: unreadable date or value")

        def keep(v):
            return None if abs(v - MISSING) < 1e-9 else v

        obs[date] = (keep(swe), keep(depth))
    if not obs:
        raise InputError(f"observations {path}: no data lines")
    return obs


def peak(series):
    """(value, date) of the largest value, the earliest date on ties."""
    best = None
    for date in sorted(series):
        v = series[date]
        if best is None or v > best[0]:
            best = (v, date)
    return best


def meltout(series, threshold):
    """First date after the peak whose value is below the threshold."""
    pk = peak(series)
    if pk is None or pk[0] < threshold:
        return None
    for date in sorted(series):
        if date > pk[1] and series[date] < threshold:
            return date
    return None


def compare(sim, obs):
    """Figures of one quantity from {date: value} series."""
    pairs = [(sim[d], obs[d]) for d in sorted(obs) if d in sim]
    out = {"n": len(pairs)}
    if pairs:
        diffs = [s - o for s, o in pairs]
        out["rmse"] = math.sqrt(sum(x * x for x in diffs) / len(diffs))
        out["bias"] = sum(diffs) / len(diffs)
    else:
        out["rmse"] = out["bias"] = None
    return out


def analyse(daily, obs):
    """All figures: {'swe': {...}, 'depth': {...}}."""
    result = {}
    for key, idx, thr in (("swe", 0, SWE_THRESHOLD), ("depth", 1, DEPTH_THRESHOLD)):
        sim = {d: v[idx] for d, v in daily.items()}
        ob = {d: v[idx] for d, v in obs.items() if v[idx] is not None}
        r = compare(sim, ob)
        r["peak_sim"] = peak(sim)
        r["peak_obs"] = peak(ob)
        r["melt_sim"] = meltout(sim, thr)
        r["melt_obs"] = meltout(ob, thr)
        r["threshold"] = thr
        result[key] = r
    return result


def _fmt(v, form):
    return "n/a" if v is None else format(v, form)


def _fmt_peak(p, form):
    return "n/a" if p is None else f"{format(p[0], form)} on {p[1].isoformat()}"


def _fmt_date(d):
    return "none" if d is None else d.isoformat()


def format_result(result, daily):
    days = sorted(daily)
    lines = [f"simulated days: {len(days)} ({days[0].isoformat()} to {days[-1].isoformat()})"]
    for key, name, unit, form in (("swe", "SWE", "kg/m2", ".1f"), ("depth", "depth", "m", ".3f")):
        r = result[key]
        lines.append(f"{name} ({unit}), {r['n']} paired days:")
        lines.append(f"  RMSE            {_fmt(r['rmse'], form)}")
        lines.append(f"  bias (sim-obs)  {_fmt(r['bias'], '+' + form)}")
        lines.append(f"  peak simulated  {_fmt_peak(r['peak_sim'], form)}")
        lines.append(f"  peak observed   {_fmt_peak(r['peak_obs'], form)}")
        thr = format(r["threshold"], "g")
        lines.append(f"  melt-out simulated  {_fmt_date(r['melt_sim'])}"
                     f"  (first day after the peak below {thr} {unit})")
        lines.append(f"  melt-out observed   {_fmt_date(r['melt_obs'])}")
    return "\n".join(lines)


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Daily SWE and depth of a compact report against observations.")
    ap.add_argument("report", help="compact report of a run (report.out)")
    ap.add_argument("obs", help="daily observations (obs_daily.txt layout)")
    ap.add_argument("--year0", type=int, default=None,
                    help="four-digit year of the first period line")
    args = ap.parse_args(argv)
    try:
        daily = read_report(args.report, args.year0)
        obs = read_obs(args.obs)
    except InputError as e:
        print(f"realism: {e}", file=sys.stderr)
        return 2
    print(format_result(analyse(daily, obs), daily))
    return 0


if __name__ == "__main__":
    sys.exit(main())

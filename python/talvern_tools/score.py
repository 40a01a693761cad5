"""``score``: daily snow water equivalent and depth of a run against observations.

    python3 -m talvern_tools score RUN OBS [--year0 YYYY] [--allow-incomplete]

RUN is the run's NetCDF output (``talvern --netcdf``) or its printed report in
the compact form (print option tens digit 2 or more), whose period lines hold
the date (two-digit year, day of year, hour, minute) and, after a '|', the snow
water equivalent (kg/m2), depth (m), outflow and cold content.

OBS is either the daily observation file of the shipped winter, one day a line:
``year month day albedo runoff depth(m) SWE(kg/m2) surface-temp soil-temp``
with -99 for a missing value, or a SMET file with HS (m) and/or SWE (kg/m2).

A run that did not complete is refused: a NetCDF output whose global
attribute ``run_status`` is not "completed" ("interrupted at ...", "stopped
at ...", or "running" when its run was killed), a report that ends with the
line of an interrupted run. With ``--allow-incomplete`` it is scored with a
warning.

The simulated values are averaged over the periods of each calendar day (the
date of a period is the date of its end) and paired with the observed days that
are not missing. For each quantity: the root-mean-square error, the bias
(simulated minus observed), the peaks and the melt-out dates.

The report and daily-file path needs only the standard library.
"""

import argparse
import datetime
import math
import sys

from . import __version__
from .errors import InputError
from .casefiles import report
from .casefiles.metfile import century

# A cover below these amounts counts as melted out: the daily mean of the
# model rarely reaches exactly zero on the day the last node goes.
SWE_THRESHOLD = 1.0  # kg/m^2
DEPTH_THRESHOLD = 0.01  # m


def daily_means(samples):
    """{date: (swe, depth)} of (date, swe, depth) samples; None values are left out."""
    sums = {}
    for date, swe, hs in samples:
        s = sums.setdefault(date, [0.0, 0, 0.0, 0])
        if swe is not None:
            s[0] += swe
            s[1] += 1
        if hs is not None:
            s[2] += hs
            s[3] += 1
    return {d: (s[0] / s[1] if s[1] else None, s[2] / s[3] if s[3] else None) for d, s in sums.items()}


def read_report(path, year0=None):
    """Daily means of SWE and depth of a compact report: {date: (swe, depth)}.

    With year0 the first period line is taken to lie in that year and later
    years follow from changes of the 2-digit year, or, when the year field
    has overflowed, from the day of year running back.
    """
    try:
        lines = list(report.period_lines(path))
    except OSError as e:
        raise InputError(path, None, None, f"cannot read report: {e.strerror}")

    samples = []
    first = None  # (yy, jday) of the first period line
    year = None
    prev_jday = None
    for num, left, right in lines:
        yy, jday, _, _ = report.date_fields(left)
        vals = report.swe_depth(right)
        if jday is None or vals is None or not 1 <= jday <= 366:
            continue
        if any(math.isnan(v) for v in vals):
            continue
        if year0 is None:
            if yy is None:
                raise InputError(path, num, "year", "year field unreadable; give --year0")
            year = century(yy)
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
        samples.append((date, vals[0], vals[1]))
    if not samples:
        raise InputError(path, None, None, "no compact period lines (with '|') found")
    return daily_means(samples)


def read_netcdf_daily(path):
    """Daily means of SWE (snw) and depth (snd) of the run's NetCDF output."""
    from .ncrun import read_run
    run = read_run(path)
    days = run.times.astype("datetime64[D]").astype(object)
    samples = [(d, float(w), float(h)) for d, w, h in zip(days, run.series["snw"], run.series["snd"])
               if not (math.isnan(w) or math.isnan(h))]
    if not samples:
        raise InputError(path, None, "snw", "no periods in the run")
    return daily_means(samples)


def read_run_daily(path, year0=None):
    from .ncrun import is_netcdf
    return read_netcdf_daily(path) if is_netcdf(path) else read_report(path, year0)


INTERRUPTED = "** Execution Interrupted"


def unfinished(path):
    """Why the run of the output `path` did not complete, or None: the NetCDF
    output's run_status, or the closing line of an interrupted run's report.
    An output that cannot be read gives None: its reader says what is wrong."""
    from .ncrun import is_netcdf
    if is_netcdf(path):
        import netCDF4
        try:
            with netCDF4.Dataset(path) as ds:
                status = getattr(ds, "run_status", None)
        except OSError:
            return None
        # Files of versions that did not write the attribute are taken as whole.
        return None if status in (None, "completed") else f'run_status = "{status}"'
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith(INTERRUPTED):
                    return line.strip()
    except OSError:
        return None
    return None


def read_obs_daily(path):
    """Observed SWE and depth by date from the daily file: {date: (swe or None, depth or None)}."""
    from .casefiles.daily import read_daily
    dates, depth, swe = read_daily(path)
    if not dates:
        raise InputError(path, None, None, "no data lines in the observations")

    def keep(v):
        return None if math.isnan(v) else v

    return {d: (keep(s), keep(h)) for d, h, s in zip(dates, depth, swe)}


def read_obs_smet(path):
    """Daily means of the SWE (kg/m2) and HS (m) fields of a SMET file."""
    import numpy as np
    from .casefiles.smet import read_smet
    s = read_smet(path)
    if "HS" not in s.values and "SWE" not in s.values:
        raise InputError(path, None, "fields", "neither HS nor SWE among the fields")

    def get(name, i):
        if name not in s.values or np.isnan(s.values[name][i]):
            return None
        return float(s.values[name][i])

    return daily_means([(t.date(), get("SWE", i), get("HS", i)) for i, t in enumerate(s.times)])


def read_obs(path):
    from .casefiles import smet
    return read_obs_smet(path) if smet.is_smet(path) else read_obs_daily(path)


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
        sim = {d: v[idx] for d, v in daily.items() if v[idx] is not None}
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


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(
        prog="talvern_tools score",
        description="Daily SWE and depth of a run (NetCDF output or compact report) against observations.")
    ap.add_argument("run", help="the run's NetCDF output or its compact report (report.out)")
    ap.add_argument("obs", help="daily observations (obs_daily.txt layout) or a SMET file with HS and/or SWE")
    ap.add_argument("--year0", type=int, default=None,
                    help="four-digit year of the first period line of a report")
    ap.add_argument("--allow-incomplete", action="store_true",
                    help="score the output of a run that did not complete, with a warning")
    ap.add_argument("-V", "--version", action="version", version=f"talvern_tools {__version__}")
    args = ap.parse_args(argv)
    reason = unfinished(args.run)
    if reason is not None:
        if not args.allow_incomplete:
            print(f"score: {args.run}: the run did not complete ({reason}); "
                  "--allow-incomplete scores it anyway", file=sys.stderr)
            return 2
        print(f"score: warning: {args.run}: the run did not complete ({reason})", file=sys.stderr)
    try:
        daily = read_run_daily(args.run, args.year0)
        obs = read_obs(args.obs)
    except InputError as e:
        print(f"score: {e}", file=sys.stderr)
        return 2
    print(format_result(analyse(daily, obs), daily))
    return 0


def kge(sim, obs):
    """Kling-Gupta efficiency of paired values: 1 - sqrt((r-1)^2 + (a-1)^2 + (b-1)^2).

    r is the correlation, a the ratio of the standard deviations and b that of
    the means (simulated over observed); 1 is a perfect fit. NaN when the
    observations have no spread or no mean, or fewer than two pairs.
    """
    n = len(obs)
    if n < 2 or len(sim) != n:
        return math.nan
    ms, mo = sum(sim) / n, sum(obs) / n
    ss = math.sqrt(sum((x - ms) ** 2 for x in sim) / n)
    so = math.sqrt(sum((x - mo) ** 2 for x in obs) / n)
    if so == 0 or mo == 0:
        return math.nan
    r = sum((x - ms) * (y - mo) for x, y in zip(sim, obs)) / (n * ss * so) if ss > 0 else 0.0
    return 1.0 - math.sqrt((r - 1) ** 2 + (ss / so - 1) ** 2 + (ms / mo - 1) ** 2)

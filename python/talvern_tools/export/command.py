"""``export``: a run's NetCDF output as a .pro profile series, a CAAML snow
profile or a SMET station file.

    python3 -m talvern_tools export pro   RUN.nc -o run.pro [--interval 3h] [--start D] [--end D] [--soil]
    python3 -m talvern_tools export caaml RUN.nc --time 2006-02-01T12:00 -o profile.caaml.xml
    python3 -m talvern_tools export smet  RUN.nc -o run.smet

The site (name, latitude, longitude, altitude, time zone, slope) comes from
the case folder, the NetCDF file's own folder when it holds a FILENAME or the
one given with --case: its ``site.toml`` and its parameter file.
"""

import argparse
import pathlib
import sys

import numpy as np

from .. import __version__
from ..errors import InputError
from . import caaml, pro, series
from .profiles import parse_interval, parse_when, read_profiles, select_times


def _parser():
    ap = argparse.ArgumentParser(prog="talvern_tools export",
                                 description="A run's NetCDF output in the field's exchange formats.")
    ap.add_argument("-V", "--version", action="version", version=f"talvern_tools {__version__}")
    sub = ap.add_subparsers(dest="format", required=True, metavar="FORMAT")

    def common(p):
        p.add_argument("run", help="the run's NetCDF output (talvern --netcdf)")
        p.add_argument("-o", "--output", required=True, help="the file to write")
        p.add_argument("--case", help="the run's case folder (default: the NetCDF file's folder)")

    p = sub.add_parser("pro", help="the profile time series as a .pro file")
    common(p)
    p.add_argument("--interval", help="time between profiles: 3h, 30min, 1d or hours (default: every period)")
    p.add_argument("--start", help="first time (ISO 8601, the run's clock)")
    p.add_argument("--end", help="last time (ISO 8601, the run's clock)")
    p.add_argument("--soil", action="store_true", help="write the soil elements too")
    p = sub.add_parser("caaml", help="one snow profile as CAAML v6.0.3 XML")
    common(p)
    p.add_argument("--time", required=True,
                   help="the profile's time (ISO 8601); the last period ending at or before it")
    p = sub.add_parser("smet", help="the run's series as a SMET 1.1 file")
    common(p)
    return ap


def main(argv=None) -> int:
    args = _parser().parse_args(argv)
    out = pathlib.Path(args.output)
    try:
        if not out.parent.exists():
            raise InputError(out, None, None, f"the folder {out.parent} does not exist")
        runp = read_profiles(args.run, args.case)
        if args.format == "pro":
            start = parse_when(args.start, "--start") if args.start else None
            end = parse_when(args.end, "--end") if args.end else None
            interval = parse_interval(args.interval) if args.interval else None
            idx = select_times(runp.times, start, end, interval)
            if idx.size == 0:
                raise InputError(args.run, None, None, "no period of the run lies in the times asked for")
            n = pro.write_pro(out, runp, idx, soil=args.soil)
            print(f"{out}: {n} profiles")
        elif args.format == "caaml":
            when = parse_when(args.time, "--time")
            before = np.flatnonzero(np.asarray(runp.times, "datetime64[s]") <= when)
            if before.size == 0:
                raise InputError(args.run, None, None, f"the run begins after {args.time}")
            k = int(before[-1])
            caaml.write_caaml(out, runp, k)
            print(f"{out}: the profile at {np.datetime_as_string(runp.times[k], 's')}")
        else:
            series.write_series_smet(out, runp)
            print(f"{out}: {len(runp.times)} periods")
    except InputError as e:
        print(f"talvern_tools export: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

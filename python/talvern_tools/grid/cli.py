"""``prepare --grid``: case folders from gridded NetCDF forcing.

    prepare --grid FILES... --lat LAT --lon LON [--alt ALT] -o CASE [options]
    prepare --grid FILES... --points POINTS.csv -o DIR [options]

The case options (soil, instrument heights, --start, --end, --step, --force)
are the station preparation's; the case is written by its writer, with the
grid's choices in ``site.toml``. Every point is read and checked before any
case is written.
"""

import argparse
import collections
import csv
import dataclasses
import datetime
import importlib.util
import pathlib
import re
import sys

import numpy as np

from .. import prepare
from ..errors import InputError
from . import elevation, fields, source

ACCUMULATIONS = ("auto", "step", "daily")
HUMIDITY = ("rh", "dewpoint", "specific")
STATION_ONLY = (("format", None, "--format"), ("map", None, "--map"), ("col", None, "--col"),
                ("sep", ",", "--sep"), ("tz", None, "--tz"), ("const", None, "--const"))
SITES_FILE = "sites.toml"
NAME_RE = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]*$")


@dataclasses.dataclass
class Point:
    name: str | None
    lat: float
    lon: float
    alt: float | None
    where: tuple          # (file, line) of the point, for messages


def build_parser():
    ap = argparse.ArgumentParser(
        prog="talvern_tools prepare", add_help=False,
        description="Write case folders from gridded NetCDF forcing: CF standard names, or the hourly "
                    "single-level reanalysis short names (t2m, d2m, u10, v10, ssrd, strd, tp, sp, z) with "
                    "their accumulated fields. Times are UTC; the met clock of the case is UTC.",
        epilog="Case options as for station forcing (prepare --help): -o, --soil, --soil-depth, "
               "--soil-nodes, --soil-temp, --bottom-temp, --soil-water, --soil-z0, --snow-z0, --heights "
               "(default 2 10 2, the reanalysis' 2 m and 10 m), --slope, --azimuth, --start, --end (UTC), "
               "--step, --force.")
    ap.add_argument("-h", "--help", action="store_true", help="show this help and exit")
    ap.add_argument("--grid", nargs="+", metavar="FILE", required=True,
                    help="NetCDF files of the forcing (a month a file, a variable a file, and the "
                         "invariant file of the surface geopotential)")
    ap.add_argument("--lat", type=float, help="latitude of the point (degrees north)")
    ap.add_argument("--lon", type=float, help="longitude of the point (degrees east, -180 to 180 or 0 to 360)")
    ap.add_argument("--alt", type=float, help="altitude of the point (m; default the grid's elevation there, "
                                              "no correction)")
    ap.add_argument("--points", help="CSV of points: columns name, lat, lon and optionally alt; one case "
                                     "folder per point in the -o folder, and sites.toml listing them")
    ap.add_argument("--method", choices=("bilinear", "nearest"), default="bilinear",
                    help="bilinear interpolation of the four grid points round the point (default), or "
                         "the nearest grid point")
    ap.add_argument("--lapse-rate", type=float, default=elevation.LAPSE,
                    help="temperature lapse rate of the elevation correction (K m-1, default -0.0065)")
    ap.add_argument("--humidity", choices=HUMIDITY, default="rh",
                    help="what the elevation correction keeps: the relative humidity (default), the "
                         "vapour pressure (dewpoint) or the specific humidity")
    ap.add_argument("--accumulation", choices=ACCUMULATIONS, default="auto",
                    help="accumulated fields (J m-2, m): over the step ending at each time, or since a "
                         "daily reset (00 UTC); auto recognises either from the data")
    ap.add_argument("--grid-alt", type=float, help="the grid's elevation (m) when the files hold neither "
                                                   "surface geopotential nor surface altitude")
    return ap


# --- points --------------------------------------------------------------------

def read_points_csv(path):
    """Points of a CSV file with a header row naming name, lat, lon and optionally alt."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            rows = list(csv.reader(f))
    except OSError as e:
        raise InputError(path, None, None, f"cannot read: {e.strerror}")
    if not rows:
        raise InputError(path, 1, None, "empty file: expected a header row name,lat,lon[,alt]")
    head = [h.strip().lower() for h in rows[0]]
    aliases = {"name": ("name", "id", "station_id"), "lat": ("lat", "latitude"),
               "lon": ("lon", "longitude"), "alt": ("alt", "altitude", "elevation")}
    col = {}
    for key, names in aliases.items():
        col[key] = next((head.index(n) for n in names if n in head), None)
        if col[key] is None and key != "alt":
            raise InputError(path, 1, key, f"no column {' or '.join(names)} in the header row")
    points, seen = [], set()
    for num, row in enumerate(rows[1:], 2):
        if not any(c.strip() for c in row):
            continue
        if len(row) != len(head):
            raise InputError(path, num, None, f"expected {len(head)} columns, found {len(row)}")
        name = row[col["name"]].strip()
        if not NAME_RE.match(name):
            raise InputError(path, num, "name", f"'{name}' is not a folder name (letters, digits, . _ -)")
        if name in seen:
            raise InputError(path, num, "name", f"'{name}' is given twice")
        seen.add(name)
        vals = {}
        for key in ("lat", "lon", "alt"):
            if col[key] is None or (key == "alt" and not row[col[key]].strip()):
                vals[key] = None
                continue
            cell = row[col[key]].strip()
            try:
                vals[key] = float(cell)
            except ValueError:
                raise InputError(path, num, head[col[key]], f"'{cell}' is not a number")
        points.append(Point(name, vals["lat"], vals["lon"], vals["alt"], (str(path), num)))
    if not points:
        raise InputError(path, None, None, "no points")
    return points


# --- forcing -------------------------------------------------------------------

def _units(g, q, static=False):
    name = g.names[q]
    var = (g.static if static else g.data)[name]
    units = var.attrs.get("units")
    kind = fields.QUANTITIES[q][2]
    conv = fields.conversion(kind, units)
    if conv is None:
        known = ", ".join(fields.UNITS[kind])
        what = f"units '{units}'" if units is not None else "no units"
        raise InputError(g.where, None, name, f"{what} of the {fields.DESCRIPTION[q]} do not parse "
                                              f"(known: {known})")
    return conv


def accumulation(amounts, times, dt, mode):
    """The accumulation of amount fields: ("step", None) when each value is the amount
    over the step ending at its time, ("daily", seconds) for a running accumulation
    reset once a day at that time of day (the value after the reset being the first
    step's amount). Auto: a running accumulation falls only just after its reset, so
    the fields are daily when every fall of every field and point follows a time of
    the same time of day; otherwise (fields that fall at many times of day, as the
    hourly shortwave does every evening, or never fall) each value is the step's."""
    if mode == "step":
        return "step", None
    if mode == "daily":
        return "daily", 0
    falls = set()
    for a in amounts:
        tol = 1e-6 * max(float(np.nanmax(np.abs(a))) if np.isfinite(a).any() else 0.0, 1e-12)
        ks = np.unique(np.nonzero(np.diff(a, axis=0) < -tol)[0])
        falls |= {times[k].hour * 3600 + times[k].minute * 60 + times[k].second for k in ks}
    if len(falls) == 1:
        return "daily", falls.pop()
    return "step", None


def step_amounts(a, times, dt, kind, reset, where, name):
    """Amounts over each step from accumulated values (time, points); NaN where unknown."""
    tol = 1e-6 * max(float(np.nanmax(np.abs(a))) if np.isfinite(a).any() else 0.0, 1e-12)
    if kind == "daily":
        out = np.empty_like(a)
        prev = [(t - datetime.timedelta(seconds=dt)) for t in times]
        after = np.array([(p.hour * 3600 + p.minute * 60 + p.second) == reset for p in prev])
        out[1:] = a[1:] - a[:-1]
        out[after] = a[after]
        if not after[0]:
            out[0] = np.nan     # the value before the first is needed
        bad = np.argwhere(out < -tol)
        if bad.size:
            k = bad[0][0]
            raise InputError(where, None, name, f"not a running accumulation since {reset // 3600:02d}:"
                                                f"{reset // 60 % 60:02d} UTC: it falls at {times[k]:%Y-%m-%dT%H:%M}")
        a = out
    return np.where((a < 0) & (a >= -tol), 0.0, a)


@dataclasses.dataclass
class PointForcing:
    point: Point
    forcing: object          # prepare.Forcing
    dt: float
    pos: object              # source.Position
    z_grid: float
    notes: list
    fills: list


def _missing(g, q):
    return InputError(g.where, None, q if q in prepare.NAMES else None,
                      f"the model needs the {fields.DESCRIPTION[q]} and the files lack it "
                      f"({fields.expected_names(q)})")


def extract(g, points, args, cargs, policy):
    """Checked forcing of every point, its gaps filled by the policy."""
    names = g.names
    for q in ("TA", "PSUM"):
        if q not in names:
            raise _missing(g, q)
    hum = next((q for q in ("RH", "TD", "QS") if q in names), None)
    if hum is None:
        raise InputError(g.where, None, "RH", "the model needs the humidity and the files lack it "
                                              f"({fields.expected_names('RH')}; or the dew point: "
                                              f"{fields.expected_names('TD')}; or the specific humidity: "
                                              f"{fields.expected_names('QS')})")
    wind = ["VW"] if "VW" in names else ["U", "V"] if "U" in names and "V" in names else None
    if wind is None:
        if "U" in names or "V" in names:
            has, lacks = ("U", "V") if "U" in names else ("V", "U")
            raise InputError(g.where, None, "VW", f"the files hold the {fields.DESCRIPTION[has]} "
                                                  f"({names[has]}) but not the {fields.DESCRIPTION[lacks]} "
                                                  f"({fields.expected_names(lacks)})")
        raise InputError(g.where, None, "VW", f"the model needs the wind speed and the files lack it "
                                              f"({fields.expected_names('VW')}; or its components: "
                                              f"{fields.expected_names('U')} and {fields.expected_names('V')})")
    wanted = ["TA", hum, *wind, "PSUM"] + [q for q in ("ISWR", "ILWR", "P") if q in names]
    convs = {q: _units(g, q) for q in wanted}
    zs_static = "ZS" in names and g.static is not None and names["ZS"] in g.static
    if "ZS" in names:
        convs["ZS"] = _units(g, "ZS", static=zs_static)
    dt = source.check_times(g)

    # the records kept: --start to --end, and the one before for a running accumulation
    start, end = prepare.parse_time_option(cargs.start), prepare.parse_time_option(cargs.end)
    keep = [i for i, t in enumerate(g.times) if (start is None or t >= start) and (end is None or t <= end)]
    if len(keep) < 2:
        raise InputError(g.where, None, "time", "fewer than two times between --start and --end")
    lo = max(keep[0] - 1, 0)
    first = keep[0] - lo
    times = g.times[lo:keep[-1] + 1]
    data = g.data.isel(time=slice(lo, keep[-1] + 1))
    sub = source.Grid(g.paths, g.where, data, g.static, g.lat, g.lon, times, g.time_files[lo:keep[-1] + 1], names)

    positions = []
    for p in points:
        try:
            positions.append(source.position(g, p.lat, p.lon, args.method))
        except InputError as e:
            raise _at(p, e) from None
    raw = {}
    for q in wanted:
        mult, off, _ = convs[q]
        raw[q] = source.read_points(sub, names[q], positions) * mult + off
    if "ZS" in names:
        mult, off, _ = convs["ZS"]
        z_grid = source.read_points(sub, names["ZS"], positions, static=True)[0] * mult + off
    elif args.grid_alt is not None:
        z_grid = np.full(len(points), args.grid_alt)
    else:
        z_grid = None

    # whole steps missing from the files come back as missing values, for the gap policy
    full, index = source.regular(times, dt)
    if len(full) != len(times):
        for q in raw:
            a = np.full((len(full), raw[q].shape[1]), np.nan)
            a[index] = raw[q]
            raw[q] = a
        first = int(index[first])
        times = full

    # accumulated amounts to means (radiation) and amounts (precipitation) over each step
    amount_q = [q for q in ("ISWR", "ILWR", "PSUM") if q in raw and convs[q][2] == "amount"]
    kind, reset = accumulation([raw[q] for q in amount_q], times, dt, args.accumulation)
    for q in ("ISWR", "ILWR", "PSUM"):
        if q not in raw:
            continue
        if convs[q][2] == "amount":
            raw[q] = step_amounts(raw[q], times, dt, kind, reset, g.where, names[q])
            if q != "PSUM":
                raw[q] = raw[q] / dt            # J m-2 over the step: mean flux
        elif q == "PSUM":
            raw[q] = raw[q] * dt                # mm s-1: mm over the step
    sl = slice(first, None)
    if kind == "daily" and first == 0 and amount_q and np.isnan(raw[amount_q[0]][0]).all():
        sl = slice(1, None)                     # the first amount needs the value before it
    times = times[sl]
    for q in raw:
        raw[q] = raw[q][sl]
    if len(times) < 2:
        raise InputError(g.where, None, "time", "fewer than two times between --start and --end")

    acc_note = None
    if amount_q:
        acc_note = ("accumulated fields over the step ending at each time" if kind == "step" else
                    f"accumulated fields since a daily reset at {reset // 3600:02d}:{reset // 60 % 60:02d} UTC")
    out = []
    for k, p in enumerate(points):
        try:
            out.append(_point_forcing(g, p, positions[k], {q: v[:, k] for q, v in raw.items()}, hum, wind,
                                      None if z_grid is None else float(z_grid[k]), times, dt, args, acc_note,
                                      policy))
        except InputError as e:
            raise _at(p, e) from None
    return out


def _at(p, e):
    """An error of one point among many names the point's line."""
    if p.where[1] is None:
        return e
    return InputError(e.path, e.line, e.field, f"{e.what} (point '{p.name}', {p.where[0]} line {p.where[1]})")


def _point_forcing(g, p, pos, v, hum, wind, z_grid, times, dt, args, acc_note, policy):
    ta0 = v["TA"]
    if z_grid is None:
        if p.alt is None:
            raise InputError(g.where, None, "ZS", "the files hold no surface geopotential or altitude: give the "
                                                  "point's altitude with --alt (no correction) or the grid's "
                                                  "with --grid-alt")
        z_grid = p.alt
    alt = z_grid if p.alt is None else p.alt
    p0 = v["P"] if "P" in v else elevation.standard_pressure(z_grid) * np.ones_like(ta0)
    es0 = elevation.saturation(ta0)
    if hum == "RH":
        rh0 = v["RH"]
        e0 = rh0 * es0
    elif hum == "TD":
        e0 = elevation.vapour_from_dewpoint(v["TD"])
        rh0 = e0 / es0
    else:
        e0 = elevation.vapour_from_specific(v["QS"], p0)
        rh0 = e0 / es0
    ta, rh, _, lw = elevation.correct(ta0, rh0, e0, p0, v.get("ILWR"), alt - z_grid, args.lapse_rate,
                                      args.humidity)
    values = {"TA": ta, "RH": rh, "PSUM": v["PSUM"],
              "VW": v["VW"] if wind == ["VW"] else np.hypot(v["U"], v["V"])}
    if "ISWR" in v:
        values["ISWR"] = v["ISWR"]
    if lw is not None:
        values["ILWR"] = lw
    for field in prepare.NEEDED:
        if np.isnan(values[field]).all():
            raise InputError(g.where, None, field, f"no value of the {prepare.NAMES[field]} at the point: its grid "
                                                   f"cells hold none (sea in a land-only grid?); try --method "
                                                   f"nearest or move the point")
    site = {"latitude": p.lat, "longitude": source.east(p.lon), "altitude": alt}
    f = prepare.Forcing(g.where, times, values, [None] * len(times), site, 0.0, station_id=p.name)
    fills = prepare.fill_gaps(f, dt, policy)
    _check(g, f.values, times, dt)
    at = (f"nearest grid point {pos.grid_lat:g} N {pos.grid_lon:g} E" if args.method == "nearest"
          else f"bilinear at {p.lat:g} N {source.east(p.lon):g} E")
    note = (f"forcing from the grid {pathlib.Path(g.paths[0]).name}"
            f"{f' and {len(g.paths) - 1} more files' if len(g.paths) > 1 else ''}, {at}; "
            f"grid elevation {z_grid:.1f} m to {alt:.1f} m, lapse rate {args.lapse_rate:g} K m-1, "
            f"humidity kept as {args.humidity}")
    notes = [note] + ([acc_note] if acc_note else [])
    if fills:
        counts = collections.Counter(field for _, field, *_ in fills)
        notes.append(f"gaps filled: {', '.join(f'{n} {k}' for k, n in counts.items())} values "
                     f"({prepare.FILL_LOG})")
    return PointForcing(p, f, dt, pos, z_grid, notes, fills)


def _check(g, values, times, dt):
    """Every needed value present and every value in its physical range (station rules)."""
    for field in prepare.KNOWN:
        if field not in values:
            continue
        x = values[field] * (3600.0 / dt if field == "PSUM" else 1.0)
        if field in prepare.NEEDED:
            bad = np.flatnonzero(np.isnan(x))
            if bad.size:
                raise InputError(g.where, None, field, f"missing value of the {prepare.NAMES[field]} at "
                                                       f"{times[bad[0]]:%Y-%m-%dT%H:%M}, which the model needs")
        lo, hi = prepare.RANGES[field]
        with np.errstate(invalid="ignore"):
            bad = np.flatnonzero((x < lo) | (x > hi))
        if bad.size:
            i = bad[0]
            unit = prepare.SI_UNITS[field]
            raise InputError(g.where, None, field,
                             f"{prepare.NAMES[field]} {x[i]:g} {unit} at {times[i]:%Y-%m-%dT%H:%M} is outside "
                             f"its physical range {lo:g} to {hi:g} {unit}")


# --- cases ---------------------------------------------------------------------

def write_point_case(target, pf, args, cargs, policy, obs=None):
    f, dt = pf.forcing, pf.dt
    if cargs.step:
        step = prepare.parse_step(cargs.step)
        if step != dt:
            ids = f.station_id, f.station_name
            f = prepare.resample(f, dt, step)
            f.station_id, f.station_name = ids
            dt = step
    site = {"source": "grid: " + " ".join(pathlib.Path(p).name for p in args.grid),
            "grid_method": args.method, "grid_latitude": pf.pos.grid_lat, "grid_longitude": pf.pos.grid_lon,
            "grid_altitude": round(float(pf.z_grid), 2), "lapse_rate": float(args.lapse_rate),
            "grid_humidity": args.humidity}
    return prepare.write_case(target, f, dt, cargs, pf.notes, obs, pf.fills, policy, site)


def sites_text(names):
    lines = ["# The cases prepared from the grid, one [[site]] entry each. As it is, an ensemble",
             "# file of one member per site; add [ensemble] and [parameters] tables to perturb them."]
    for n in names:
        lines += ["", "[[site]]", f'case = "{n}"', f'name = "{n}"']
    return "\n".join(lines) + "\n"


def prepare_grid(args, cargs):
    for key, default, opt in STATION_ONLY:
        if getattr(cargs, key) != default:
            raise InputError(f"option {opt}", None, None, "is for station forcing, not for --grid")
    if args.points:
        for key, opt in (("station_id", "--station-id"), ("station_name", "--station-name"), ("obs", "--obs")):
            if getattr(cargs, key):
                raise InputError(f"option {opt}", None, None, "is for one point: the points' names come from "
                                                              "their file")
    try:
        max_gap = prepare.parse_step(cargs.max_gap)
    except ValueError:
        raise InputError("option --max-gap", None, None, f"'{cargs.max_gap}' is not a length such as 3h or 90min")
    if cargs.cycle_days < 1:
        raise InputError("option --cycle-days", None, None, "at least one day")
    policy = prepare.GapPolicy(max_gap, cargs.fill_long, cargs.cycle_days, cargs.fill_precip)
    if args.points:
        if args.lat is not None or args.lon is not None or args.alt is not None:
            raise InputError("option --points", None, None, "the points' positions come from the file: "
                                                            "drop --lat, --lon and --alt")
        points = read_points_csv(args.points)
        out = pathlib.Path(cargs.output)
        targets = [out / p.name for p in points]
    else:
        if args.lat is None or args.lon is None:
            raise InputError("option --grid", None, None, "give the point with --lat and --lon (or many "
                                                          "with --points)")
        points = [Point(cargs.station_id or pathlib.Path(cargs.output).name, args.lat, args.lon, args.alt,
                        ("command line", None))]
        targets = [pathlib.Path(cargs.output)]
    for p in points:
        if not 0.0 < p.lat < 90.0:
            raise _at(p, InputError(args.points or "option --lat", p.where[1], "lat",
                                    "the solar geometry needs a latitude above 0 (north)"))
    if not cargs.force:
        for t in targets + ([pathlib.Path(cargs.output) / SITES_FILE] if args.points else []):
            if t.exists():
                raise InputError(t, None, None, "exists already (use --force to replace it)")
    g = source.open_grid(args.grid)
    try:
        forcings = extract(g, points, args, cargs, policy)
    finally:
        g.close()
    obs = None
    if cargs.obs:
        otimes, ovalues = prepare.read_obs_option(cargs, 0.0)
        start, end = prepare.parse_time_option(cargs.start), prepare.parse_time_option(cargs.end)
        keep = [i for i, t in enumerate(otimes) if (start is None or t >= start) and (end is None or t <= end)]
        obs = ([otimes[i] for i in keep], {k: v[keep] for k, v in ovalues.items()})
    if cargs.station_name:
        forcings[0].forcing.station_name = cargs.station_name
    cases = [write_point_case(t, pf, args, cargs, policy, obs) for t, pf in zip(targets, forcings)]
    if args.points:
        (pathlib.Path(cargs.output) / SITES_FILE).write_text(sites_text([p.name for p in points]))
    return cases


def main(argv) -> int:
    argv = [str(a) for a in argv]
    ap = build_parser()
    if "-h" in argv or "--help" in argv:
        ap.print_help()
        return 0
    args, rest = ap.parse_known_args(argv)
    cargs = prepare.build_parser().parse_args(["grid"] + rest)
    if importlib.util.find_spec("dask") is None:   # xarray opens the files lazily on dask arrays
        print("prepare: --grid needs dask to open the files lazily (Debian's python3-dask)", file=sys.stderr)
        return 2
    try:
        cases = prepare_grid(args, cargs)
    except InputError as e:
        print(f"prepare: {e}", file=sys.stderr)
        return 2
    if args.points:
        print(f"prepare: wrote {len(cases)} cases and {pathlib.Path(cargs.output) / SITES_FILE}")
    else:
        print(f"prepare: wrote {cases[0]}")
    return 0

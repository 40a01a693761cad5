#!/usr/bin/python3
"""A synthetic hourly forcing grid in the reanalysis layout, and points on it.

    tools/synthetic_grid.py OUTDIR [--days 150] [--nlat 30] [--nlon 30] [--spacing 0.25] [--points 20] [--seed 1]

writes OUTDIR/grid_YYYYMM.nc (one file a month: t2m, d2m, u10, v10, ssrd, strd,
tp, sp on (valid_time, latitude, longitude), float32, the short names and units
of the hourly single-level reanalysis, accumulations over the hour ending at each
time), OUTDIR/grid_z.nc (the surface geopotential) and OUTDIR/points.csv (name, lat,
lon, alt of points spread over the grid). The grid covers an alpine-like region
from 47.5 N, 6 E, 0.25 degrees apart, latitudes decreasing; its terrain is a ridge
rising to 3000 m, its weather a winter that starts on 1 November: cold spells
and snowfalls, a daily cycle, a warming through the season.
It is made a day at a time, so a large grid never sits in memory whole.
"""

import argparse
import datetime
import pathlib
import sys

import numpy as np

G0 = 9.80665
UNITS = {"t2m": "K", "d2m": "K", "u10": "m s**-1", "v10": "m s**-1", "ssrd": "J m**-2", "strd": "J m**-2",
         "tp": "m", "sp": "Pa"}
LONG = {"t2m": "2 metre temperature", "d2m": "2 metre dewpoint temperature",
        "u10": "10 metre U wind component", "v10": "10 metre V wind component",
        "ssrd": "Surface solar radiation downwards", "strd": "Surface thermal radiation downwards",
        "tp": "Total precipitation", "sp": "Surface pressure"}


def axes(nlat, nlon, spacing=0.25):
    lat = 47.5 - spacing * np.arange(nlat)
    lon = 6.0 + spacing * np.arange(nlon)
    return lat, lon


def terrain(lat, lon):
    """Elevation (m): a ridge along the grid's diagonal, 300 m in the valleys."""
    la, lo = np.meshgrid((lat - lat.min()) / max(np.ptp(lat), 1e-9), (lon - lon.min()) / max(np.ptp(lon), 1e-9),
                         indexing="ij")
    return 300.0 + 2700.0 * np.exp(-((la - lo) ** 2) / 0.05) * (0.6 + 0.4 * np.sin(3 * np.pi * lo) ** 2)


def day_fields(day, start, lat, lon, z, rng):
    """The 24 hours ending at 01:00 ... 24:00 of ``day`` days after ``start``: a dict of
    (24, nlat, nlon) float32 arrays."""
    nh = 24
    t = start + datetime.timedelta(days=day)
    hours = np.arange(1, nh + 1)
    season = day / 150.0
    # a storm on about one day in three, its precipitation where the terrain is high
    storm = rng.random() < 0.35
    base = 267.0 + 14.0 * season - 4.0 * storm + 2.0 * np.sin(2 * np.pi * day / 9.0)
    diurnal = 3.0 * np.sin(2 * np.pi * (hours - 9) / 24.0)
    t2m = (base + diurnal)[:, None, None] - 0.0065 * (z - 300.0)[None] - 0.5 * (lat[:, None] - 46.0)[None]
    d2m = t2m - (1.0 if storm else 4.0)
    wind = 2.0 + 6.0 * storm + 0.0005 * z
    u10 = np.broadcast_to(0.8 * wind, t2m.shape)
    v10 = np.broadcast_to(-0.6 * wind, t2m.shape)
    doy = t.timetuple().tm_yday
    decl = 23.44 * np.sin(2 * np.pi * (doy - 81) / 365.0)
    hour_angle = (hours - 0.5 - 12.0) * 15.0 + lon.mean()
    cosz = np.maximum(0.0, np.sin(np.radians(lat.mean())) * np.sin(np.radians(decl)) +
                      np.cos(np.radians(lat.mean())) * np.cos(np.radians(decl)) * np.cos(np.radians(hour_angle)))
    sun = 1000.0 * cosz * (0.3 if storm else 0.8)
    ssrd = np.broadcast_to((sun * 3600.0)[:, None, None], t2m.shape)
    strd = (0.75 + 0.2 * storm) * 5.67e-8 * t2m ** 4 * 3600.0
    rate = (0.25 * storm) * (0.5 + z / 6000.0)[None] * (1.0 + np.sin(np.pi * hours / 24.0))[:, None, None]
    tp = np.broadcast_to(rate / 1000.0, t2m.shape)
    if day == 0:
        tp = tp * (hours > 1)[:, None, None]      # the first hour dry
    sp = np.broadcast_to(101325.0 * (1.0 - 2.25577e-5 * z) ** 5.25588, t2m.shape)
    times = [t + datetime.timedelta(hours=int(h)) for h in hours]
    out = {"t2m": t2m, "d2m": d2m, "u10": u10, "v10": v10, "ssrd": ssrd, "strd": strd, "tp": tp, "sp": sp}
    return times, {k: np.asarray(v, dtype=np.float32) for k, v in out.items()}


def _new_file(path, lat, lon, ntime):
    import netCDF4
    nc = netCDF4.Dataset(path, "w", format="NETCDF4")
    nc.createDimension("valid_time", ntime)
    nc.createDimension("latitude", lat.size)
    nc.createDimension("longitude", lon.size)
    v = nc.createVariable("valid_time", "i8", ("valid_time",))
    v.units, v.calendar, v.standard_name = "seconds since 1970-01-01", "proleptic_gregorian", "time"
    v = nc.createVariable("latitude", "f8", ("latitude",))
    v.units, v.standard_name = "degrees_north", "latitude"
    v[:] = lat
    v = nc.createVariable("longitude", "f8", ("longitude",))
    v.units, v.standard_name = "degrees_east", "longitude"
    v[:] = lon
    for name in UNITS:
        v = nc.createVariable(name, "f4", ("valid_time", "latitude", "longitude"))
        v.units, v.long_name = UNITS[name], LONG[name]
    nc.Conventions = "CF-1.7"
    return nc


def make_grid(outdir, days=150, nlat=30, nlon=30, start=datetime.datetime(2021, 11, 1), seed=1, spacing=0.25):
    """Write the monthly files and the geopotential file; returns their paths."""
    import netCDF4
    outdir = pathlib.Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    lat, lon = axes(nlat, nlon, spacing)
    z = terrain(lat, lon)
    rng = np.random.default_rng(seed)
    epoch = datetime.datetime(1970, 1, 1)
    # each day's hours end at 01:00 ... 24:00; a month's file holds the hours of its own days
    by_month = {}
    for d in range(days):
        t = start + datetime.timedelta(days=d)
        by_month.setdefault((t.year, t.month), []).append(d)
    paths = []
    for (y, m), ds in by_month.items():
        path = outdir / f"grid_{y}{m:02d}.nc"
        nc = _new_file(path, lat, lon, 24 * len(ds))
        for k, d in enumerate(ds):
            times, f = day_fields(d, start, lat, lon, z, rng)
            sl = slice(24 * k, 24 * (k + 1))
            nc["valid_time"][sl] = [int((t - epoch).total_seconds()) for t in times]
            for name, a in f.items():
                nc[name][sl] = a
        nc.close()
        paths.append(path)
    path = outdir / "grid_z.nc"
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.createDimension("valid_time", 1)
        nc.createDimension("latitude", nlat)
        nc.createDimension("longitude", nlon)
        v = nc.createVariable("valid_time", "i8", ("valid_time",))
        v.units, v.calendar = "seconds since 1970-01-01", "proleptic_gregorian"
        v[:] = [int((start - epoch).total_seconds())]
        nc.createVariable("latitude", "f8", ("latitude",))[:] = lat
        nc["latitude"].units = "degrees_north"
        nc.createVariable("longitude", "f8", ("longitude",))[:] = lon
        nc["longitude"].units = "degrees_east"
        v = nc.createVariable("z", "f4", ("valid_time", "latitude", "longitude"))
        v.units, v.long_name = "m**2 s**-2", "Geopotential"
        v[0] = z * G0
    paths.append(path)
    return paths


def make_points(path, n, nlat, nlon, seed=1, spacing=0.25):
    """Points spread over the inside of the grid, each with its own altitude: the grid's
    terrain there and up to 400 m above or below it, as a station in a valley or on a slope."""
    lat, lon = axes(nlat, nlon, spacing)
    z = terrain(lat, lon)
    rng = np.random.default_rng(seed + 1)
    rows = ["name,lat,lon,alt"]
    for k in range(n):
        fi, fj = rng.uniform(0.5, nlat - 1.5), rng.uniform(0.5, nlon - 1.5)
        la = lat[0] - spacing * fi
        lo = lon[0] + spacing * fj
        zz = z[int(round(fi)), int(round(fj))] + rng.uniform(-400, 400)
        rows.append(f"p{k + 1:03d},{la:.4f},{lo:.4f},{max(zz, 200.0):.0f}")
    pathlib.Path(path).write_text("\n".join(rows) + "\n")
    return path


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("outdir")
    ap.add_argument("--days", type=int, default=150)
    ap.add_argument("--nlat", type=int, default=30)
    ap.add_argument("--nlon", type=int, default=30)
    ap.add_argument("--points", type=int, default=20)
    ap.add_argument("--spacing", type=float, default=0.25, help="degrees between grid points")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args(argv)
    paths = make_grid(a.outdir, a.days, a.nlat, a.nlon, seed=a.seed, spacing=a.spacing)
    pts = make_points(pathlib.Path(a.outdir) / "points.csv", a.points, a.nlat, a.nlon, a.seed, a.spacing)
    for p in paths + [pts]:
        print(p)
    return 0


if __name__ == "__main__":
    sys.exit(main())

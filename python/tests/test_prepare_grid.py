"""Preparing cases from gridded NetCDF forcing: fields linear in latitude and
longitude (bilinear interpolation is exact), accumulated fields of known hourly
amounts, the elevation correction by hand, the station winter through a 3x3
grid and back, many points as an ensemble's sites, and bad grids."""

import datetime
import os
import subprocess
import tomllib

import numpy as np
import pytest
import xarray as xr

from talvern_tools import prepare
from talvern_tools.casefiles import metfile, sitemeta
from talvern_tools.grid import elevation, source

G0 = 9.80665
ERA5_UNITS = {"t2m": "K", "d2m": "K", "u10": "m s**-1", "v10": "m s**-1", "ssrd": "J m**-2",
              "strd": "J m**-2", "tp": "m", "sp": "Pa", "z": "m**2 s**-2"}
TIME_ENCODING = {"units": "hours since 1900-01-01 00:00:00.0", "calendar": "gregorian", "dtype": "int32"}


def era5(times, lat, lon, values, time_name="valid_time"):
    """A dataset in the reanalysis layout: (time, latitude, longitude), short names and units."""
    ds = xr.Dataset(coords={time_name: np.array(times, dtype="datetime64[ns]"),
                            "latitude": ("latitude", np.asarray(lat, float), {"units": "degrees_north"}),
                            "longitude": ("longitude", np.asarray(lon, float), {"units": "degrees_east"})})
    for name, v in values.items():
        v = np.asarray(v, float)
        if v.ndim == 1:
            v = np.broadcast_to(v[:, None, None], (len(times), len(lat), len(lon)))
        ds[name] = ((time_name, "latitude", "longitude"), np.array(v), {"units": ERA5_UNITS.get(name, "1")})
    return ds


def write(ds, path, time_name="valid_time", units=None):
    enc = {time_name: dict(TIME_ENCODING, **({"units": units} if units else {}))} if time_name in ds.coords else {}
    ds.to_netcdf(path, encoding=enc)
    return path


def hours(start, n):
    return [start + datetime.timedelta(hours=k) for k in range(n)]


def run_prepare(argv):
    return prepare.main([str(a) for a in argv])


def met_of(case):
    return metfile.read_met(case / "met.in", 20)


# A small grid: latitude decreasing, longitudes in 0 to 360 on the far side of 0 E.
LAT = [46.5, 46.25, 46.0, 45.75]
LON = [353.5, 353.75, 354.0, 354.25]
N = 30
T0 = datetime.datetime(2020, 1, 1, 0)
HOURLY_RAIN = np.array([0.0, 0.0, 0.0, 0.4, 1.2, 0.0, 0.0, 2.0] + [0.0, 0.1] * 11)[:N]   # mm per hour
HOURLY_SUN = np.array([0, 0, 0, 0, 0, 0, 0, 40, 180, 320, 400, 380, 300, 150, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 0, 0, 0], float)                                          # W m-2, hour means


def small_grid(tmp_path, daily=False, z=1500.0, split=False, z_inside=False):
    """ERA5-like files: t2m and d2m linear in latitude and longitude, the rest uniform;
    tp and ssrd accumulated over each hour, or since 00 UTC when ``daily``; the surface
    geopotential in a file of its own, or every hour among the forcing (``z_inside``)."""
    times = hours(T0, N)
    la, lo = np.meshgrid(LAT, LON, indexing="ij")
    t2m = np.array([268.0 + 0.1 * k + 2.0 * (la - 46.0) - 1.5 * (lo - 354.0) for k in range(N)])
    rain, sun, sky = HOURLY_RAIN / 1000.0, HOURLY_SUN * 3600.0, np.full(N, 250.0 * 3600)
    if daily:   # running sums from 00 UTC: the value at 00 UTC closes the previous day
        day = np.array([(t - datetime.timedelta(hours=1)).date() for t in times])
        rain, sun, sky = (np.array([a[:k + 1][day[:k + 1] == day[k]].sum() for k in range(N)])
                          for a in (rain, sun, sky))
    values = {"t2m": t2m, "d2m": t2m - 3.0, "u10": np.full(N, 3.0), "v10": np.full(N, -4.0),
              "ssrd": sun, "strd": sky, "tp": rain, "sp": np.full(N, 85000.0)}
    if z_inside:
        values["z"] = np.full(N, z * G0)
    ds = era5(times, LAT, LON, values)
    zf = era5(times[:1], LAT, LON, {"z": np.full(1, z * G0)})
    if split:   # a variable a file, two halves of the time each
        paths = []
        for name in values:
            for half, sl in (("a", slice(0, N // 2)), ("b", slice(N // 2, None))):
                paths.append(write(ds[[name]].isel(valid_time=sl), tmp_path / f"{name}_{half}.nc"))
    else:
        paths = [write(ds, tmp_path / "forcing.nc")]
    return paths if z_inside else paths + [write(zf, tmp_path / "z.nc")]


def t2m_at(lat, lon360, k):
    return 268.0 + 0.1 * k + 2.0 * (lat - 46.0) - 1.5 * (lon360 - 354.0)


@pytest.mark.parametrize("method, lat, lon, at, read", [
    ("bilinear", 46.1, -6.1, (46.1, 353.9), "block"),     # between grid points, longitude -180 to 180
    ("bilinear", 46.1, -6.1, (46.1, 353.9), "cells"),     # the same, each cell read on its own
    ("bilinear", 46.1, 353.9, (46.1, 353.9), "block"),    # the same point in the grid's 0 to 360
    ("nearest", 46.1, -6.1, (46.0, 354.0), "block"),      # the nearest grid point
    ("nearest", 46.6, 353.4, (46.5, 353.5), "cells"),     # beyond the corner, within half a spacing
])
def test_linear_field_and_hourly_amounts(tmp_path, monkeypatch, method, lat, lon, at, read):
    if read == "cells":
        monkeypatch.setattr(source, "BLOCK_RATIO", 0)
        monkeypatch.setattr(source, "BLOCK_CELLS", 0)
    case = tmp_path / "case"
    assert run_prepare(["--grid", *small_grid(tmp_path), "--lat", lat, "--lon", lon, "--method", method,
                        "-o", case]) == 0
    met = met_of(case)
    assert met.shape[0] == N
    want_t = np.array([t2m_at(*at, k) for k in range(N)])
    np.testing.assert_allclose(met[:, 4], want_t, atol=5e-4)
    # the dew point 3 K below: RH = es(T - 3) / es(T), no correction at the grid's elevation
    ta = want_t
    np.testing.assert_allclose(met[:, 5], 100 * elevation.saturation(ta - 3.0) / elevation.saturation(ta),
                               atol=5e-4)
    np.testing.assert_allclose(met[:, 6], 5.0, atol=0)                 # |(3, -4)|
    np.testing.assert_allclose(met[:, 7], HOURLY_SUN, atol=5e-3)
    np.testing.assert_allclose(met[:, 9], 250.0, atol=5e-3)
    np.testing.assert_allclose(met[:, 10], HOURLY_RAIN / 1000.0, atol=5e-9)   # m per hour
    assert met[0, 0] == 20 and met[0, 1] == 1 and met[0, 2] == 0           # UTC, the first hour
    site = sitemeta.read_site(case)
    assert site["grid_method"] == method and site["tz"] == 0.0
    assert (site["grid_latitude"], site["grid_longitude"]) == pytest.approx((at[0], at[1] - 360.0))
    assert site["grid_altitude"] == pytest.approx(1500.0) and site["altitude"] == pytest.approx(1500.0)
    assert site["longitude"] == pytest.approx(lon if lon < 180 else lon - 360)
    line6 = (case / "column.in").read_text().splitlines()[5].split()
    assert float(line6[1]) == pytest.approx(-site["longitude"], abs=1e-4)   # 15 x 0 - longitude


def test_cf_names_units_and_fluxes(tmp_path):
    """Climate-model output found by standard name alone, in other units: degC,
    specific humidity in g kg-1 with the pressure in hPa, wind speed in km h-1,
    fluxes in W m-2 and kg m-2 s-1 (means over the hour ending at each time), the
    surface altitude in m; latitudes increasing, longitudes -180 to 180."""
    times = hours(T0, N)
    lat, lon = [45.0, 45.5], [-1.0, -0.5]
    coords = {"time": np.array(times, dtype="datetime64[ns]"),
              "lat": ("lat", lat, {"standard_name": "latitude", "units": "degrees_north"}),
              "lon": ("lon", lon, {"standard_name": "longitude", "units": "degrees_east"})}
    ta = -5.0 + 0.2 * np.arange(N)
    flux = HOURLY_RAIN / 3600.0
    fields_ = {"temp": (ta, "air_temperature", "degC"), "hum": (np.full(N, 2.5), "specific_humidity", "g kg-1"),
               "wind": (np.full(N, 18.0), "wind_speed", "km h-1"),
               "sw": (HOURLY_SUN, "surface_downwelling_shortwave_flux_in_air", "W m-2"),
               "lw": (np.full(N, 260.0), "surface_downwelling_longwave_flux_in_air", "W/m2"),
               "precip": (flux, "precipitation_flux", "kg m-2 s-1"),
               "pres": (np.full(N, 850.0), "surface_air_pressure", "hPa")}
    ds = xr.Dataset(coords=coords)
    for name, (v, std, units) in fields_.items():
        ds[name] = (("time", "lat", "lon"), np.broadcast_to(v[:, None, None], (N, 2, 2)).copy(),
                    {"standard_name": std, "units": units})
    ds["height"] = (("lat", "lon"), np.full((2, 2), 900.0), {"standard_name": "surface_altitude", "units": "m"})
    path = tmp_path / "cf.nc"
    ds.to_netcdf(path, encoding={"time": TIME_ENCODING})
    case = tmp_path / "case"
    assert run_prepare(["--grid", path, "--lat", 45.2, "--lon", 359.3, "-o", case]) == 0
    met = met_of(case)
    t = ta + 273.15
    q, p = 2.5e-3, 85000.0
    rh = q * p / (0.622 + 0.378 * q) / elevation.saturation(t)
    np.testing.assert_allclose(met[:, 4], t, atol=5e-4)
    np.testing.assert_allclose(met[:, 5], 100 * rh, atol=5e-4)
    np.testing.assert_allclose(met[:, 6], 5.0, atol=0)
    np.testing.assert_allclose(met[:, 7], HOURLY_SUN, atol=5e-3)
    np.testing.assert_allclose(met[:, 9], 260.0, atol=5e-3)
    np.testing.assert_allclose(met[:, 10], HOURLY_RAIN / 1000.0, atol=5e-9)
    site = sitemeta.read_site(case)
    assert site["grid_altitude"] == 900.0 and site["longitude"] == pytest.approx(-0.7)


@pytest.mark.parametrize("accumulation", ["auto", "daily"])
def test_running_accumulation_since_midnight(tmp_path, accumulation):
    """Amounts accumulated from 00 UTC (the value at 00 UTC closing the day): the hour
    after each reset is its own amount, the first record (whose previous value is
    unknown) is dropped."""
    case = tmp_path / "case"
    assert run_prepare(["--grid", *small_grid(tmp_path, daily=True, split=True), "--lat", 46.0,
                        "--lon", 354.0, "--accumulation", accumulation, "-o", case]) == 0
    met = met_of(case)
    assert met.shape[0] == N - 1 and met[0, 2] == 1
    np.testing.assert_allclose(met[:, 10], HOURLY_RAIN[1:] / 1000.0, atol=5e-9)
    np.testing.assert_allclose(met[:, 7], HOURLY_SUN[1:], atol=5e-3)
    assert "since a daily reset at 00:00 UTC" in (case / "column.in").read_text().splitlines()[0]


def test_elevation_correction_by_hand(tmp_path):
    """500 m above the grid: T - 3.25 K, RH kept (or the vapour pressure kept),
    longwave by the clear-sky emissivity ratio."""
    paths = small_grid(tmp_path, z=1000.0)
    t0 = np.array([t2m_at(46.0, 354.0, k) for k in range(N)])
    e0 = elevation.saturation(t0 - 3.0)
    for humidity in ("rh", "dewpoint"):
        case = tmp_path / humidity
        assert run_prepare(["--grid", *paths, "--lat", 46.0, "--lon", -6.0, "--alt", 1500, "--humidity",
                            humidity, "-o", case]) == 0
        met = met_of(case)
        t = t0 - 3.25
        np.testing.assert_allclose(met[:, 4], t, atol=5e-4)
        # the vapour pressure kept would pass saturation in the cooled air: held at saturation
        rh = e0 / elevation.saturation(t0) if humidity == "rh" else np.minimum(e0 / elevation.saturation(t), 1.0)
        np.testing.assert_allclose(met[:, 5], 100 * rh, atol=5e-4)
        e = rh * elevation.saturation(t)
        # L = L0 (e / e0)^(1/7) (T / T0)^(4 - 1/7)
        np.testing.assert_allclose(met[:, 9], 250.0 * (e / e0) ** (1 / 7) * (t / t0) ** (4 - 1 / 7), atol=5e-3)
        site = sitemeta.read_site(case)
        assert site["altitude"] == 1500.0 and site["grid_altitude"] == 1000.0
        assert site["lapse_rate"] == -0.0065 and site["grid_humidity"] == humidity
        bp = float((case / "column.in").read_text().split()[3])
        assert bp == pytest.approx(prepare.pressure(1500.0), abs=0.05)
    # the barometric formula against the standard atmosphere it is built on
    assert elevation.pressure(101325.0, 288.15, 1500.0, -0.0065) == pytest.approx(
        elevation.standard_pressure(1500.0), rel=2e-4)


def _magnus_dewpoint(e):
    x = np.log(e / 611.2)
    return 243.12 * x / (17.62 - x) + 273.15


def test_station_winter_round_trip_through_a_grid(tmp_path, examples_dir, talvern_exe):
    """The shipped winter as monthly 3x3 reanalysis files round the site (temperatures
    linear across the grid), the surface geopotential in its own file: prepared back at
    the site, the met records are the station's to their printed precision (the
    precipitation phase, which a grid does not give, left to the model)."""
    shipped = metfile.read_met(examples_dir / "col-de-porte-2005" / "met.in", 20)
    times = metfile.met_times(shipped)
    lat, lon, alt = [45.55, 45.3, 45.05], [5.52, 5.77, 6.02], 1325.0
    la, lo = np.meshgrid(lat, lon, indexing="ij")
    slope = 0.8 * (la - 45.3) + 0.5 * (lo - 5.77)
    ta, rh = shipped[:, 4], shipped[:, 5] / 100.0
    td = _magnus_dewpoint(rh * elevation.saturation(ta))
    values = {"t2m": ta[:, None, None] + slope, "d2m": td[:, None, None] + slope,
              "u10": 0.6 * shipped[:, 6], "v10": 0.8 * shipped[:, 6], "ssrd": shipped[:, 7] * 3600.0,
              "strd": shipped[:, 9] * 3600.0, "tp": shipped[:, 10], "sp": np.full(len(times), 86860.0)}
    ds = era5(times, lat, lon, values, time_name="time")
    month = np.array([t.year * 100 + t.month for t in times])
    paths = [write(ds.isel(time=np.flatnonzero(month == m)), tmp_path / f"era5_{m}.nc", "time")
             for m in np.unique(month)]
    paths.append(write(era5(times[:1], lat, lon, {"z": np.full(1, alt * G0)}, time_name="time"),
                       tmp_path / "era5_z.nc", "time"))
    case = tmp_path / "case"
    assert run_prepare(["--grid", *paths, "--lat", 45.3, "--lon", 5.77, "-o", case]) == 0
    back = met_of(case)
    assert back.shape == shipped.shape
    cols = [c for c in range(20) if c != 11]
    np.testing.assert_allclose(back[:, cols], shipped[:, cols], rtol=0, atol=1e-9)
    assert np.all(back[:, 11] == 0)
    site_line = (case / "column.in").read_text().splitlines()[5].split()
    shipped_line = (examples_dir / "col-de-porte-2005" / "column.in").read_text().splitlines()[5].split()
    assert site_line[:2] == ["45.3000", "-5.7700"] and float(shipped_line[1]) == -5.77
    r = subprocess.run([str(talvern_exe)], cwd=case, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0 and "** Execution Completed ** " in r.stdout, r.stdout[-2000:]


def test_points_become_the_sites_of_an_ensemble(tmp_path):
    from talvern_tools.ensemble import plan as ensemble_plan
    pts = tmp_path / "points.csv"
    pts.write_text("name,lat,lon,alt\nlow,46.1,-6.1,1200\nhigh,46.3,-6.4,\n")
    out = tmp_path / "cases"
    assert run_prepare(["--grid", *small_grid(tmp_path, z_inside=True), "--points", pts, "-o", out]) == 0
    sites = tomllib.loads((out / "sites.toml").read_text())["site"]
    assert [s["case"] for s in sites] == ["low", "high"]
    low, high = sitemeta.read_site(out / "low"), sitemeta.read_site(out / "high")
    assert low["altitude"] == 1200.0 and high["altitude"] == pytest.approx(1500.0)   # the grid's own
    assert low["station_id"] == "low"
    # the same points at two-hourly steps: the periods ending at even hours, amounts summed
    out2 = tmp_path / "cases2h"
    assert run_prepare(["--grid", *small_grid(tmp_path, z_inside=True), "--points", pts, "--step", "2h",
                        "-o", out2]) == 0
    met2 = met_of(out2 / "low")
    assert sitemeta.read_site(out2 / "low")["station_id"] == "low"
    np.testing.assert_allclose(met2[:, 10] * 2, HOURLY_RAIN[1:29].reshape(14, 2).sum(axis=1) / 1000.0, atol=2e-8)
    np.testing.assert_allclose(met_of(out / "low")[:, 4],
                               [t2m_at(46.1, 353.9, k) + 0.0065 * 300 for k in range(N)], atol=5e-4)
    members, _ = ensemble_plan.plan_members(out / "sites.toml")
    assert [m.site for m in members] == ["low", "high"]


def test_missing_hour_filled_by_the_gap_policy(tmp_path):
    """An hour missing from the files is a gap of every field, as in a station file:
    temperature, humidity and wind interpolated, precipitation dry on request, the
    radiation left to the model; every value in the fill log."""
    paths = _gap(tmp_path)
    case = tmp_path / "case"
    assert run_prepare(["--grid", *paths, "--lat", 46.0, "--lon", 354.0, "--fill-precip", "zero",
                        "-o", case]) == 0
    met = met_of(case)
    assert met.shape[0] == N and met[5, 2] == 5
    np.testing.assert_allclose(met[:, 4], [t2m_at(46.0, 354.0, k) for k in range(N)], atol=5e-4)
    assert met[5, 7] == metfile.MISSING and met[5, 9] == metfile.MISSING and met[5, 10] == 0.0
    assert sitemeta.read_site(case)["filled_values"] == 4
    log = [ln for ln in (case / "fill.log").read_text().splitlines() if not ln.startswith("#")]
    assert [ln.split(",")[1] for ln in log[1:]] == ["TA", "RH", "VW", "PSUM"]


def _spoil_units(tmp_path):
    p = small_grid(tmp_path)
    ds = xr.load_dataset(p[0])
    ds["t2m"].attrs["units"] = "furlongs"
    os.remove(p[0])
    write(ds, p[0])
    return p


def _drop_var(tmp_path):
    p = small_grid(tmp_path)
    ds = xr.load_dataset(p[0]).drop_vars(["u10"])
    os.remove(p[0])
    write(ds, p[0])
    return p


def _gap(tmp_path):
    p = small_grid(tmp_path)
    ds = xr.load_dataset(p[0])
    ds = ds.isel(valid_time=[k for k in range(N) if k != 5])
    os.remove(p[0])
    write(ds, p[0])
    return p


def _irregular(tmp_path):
    p = small_grid(tmp_path)
    ds = xr.load_dataset(p[0])
    t = ds["valid_time"].values.copy()
    t[5] += np.timedelta64(30, "m")
    ds = ds.assign_coords(valid_time=t)
    os.remove(p[0])
    write(ds, p[0], units="minutes since 2020-01-01 00:00:00")
    return p


def _bounds_after(tmp_path):
    """Time bounds that start at each time: the values are over the hour after it."""
    p = small_grid(tmp_path)
    ds = xr.load_dataset(p[0])
    t = ds["valid_time"].values
    ds["time_bnds"] = (("valid_time", "nv"), np.stack([t, t + np.timedelta64(1, "h")], axis=1))
    ds["valid_time"].attrs["bounds"] = "time_bnds"
    os.remove(p[0])
    write(ds, p[0])
    return p


def _sea(tmp_path):
    p = small_grid(tmp_path)
    ds = xr.load_dataset(p[0])
    ds["t2m"][7, 2, 2] = np.nan
    os.remove(p[0])
    write(ds, p[0])
    return p


def _land_only(tmp_path):
    """A grid cell with no values at all, as the sea in a land-only grid."""
    p = small_grid(tmp_path)
    ds = xr.load_dataset(p[0])
    for name in ds.data_vars:
        ds[name][:, 2, 2] = np.nan
    os.remove(p[0])
    write(ds, p[0])
    return p


# Each bad grid: (how it is made, extra options, words of the message).
BAD = {
    "missing variable": (_drop_var, [], ["field VW", "not the eastward wind", "u10"]),
    "units": (_spoil_units, [], ["field t2m", "units 'furlongs'", "do not parse"]),
    "precipitation gap": (_gap, [], ["field PSUM", "precipitation missing", "2020-01-01T05:00 (1 h)"]),
    "irregular step": (_irregular, [], ["field time", "an irregular step", "2020-01-01T05:30", "90 min"]),
    "outside": (small_grid, ["--lat", 46.6], ["outside the grid", "46.6 N"]),
    "time bounds": (_bounds_after, [], ["field time", "time bounds (time_bnds) do not end at the times"]),
    "no values at the point": (_land_only, [], ["field TA", "no value of the air temperature at the point",
                                                "--method nearest"]),
    "missing values": (_sea, ["--max-gap", "0"], ["field TA", "gaps longer than 0 h", "2020-01-01T07:00"]),
    "station option": (small_grid, ["--tz", 1], ["--tz", "station forcing"]),
}


@pytest.mark.parametrize("name", sorted(BAD))
def test_bad_grid_names_file_field_and_leaves_nothing(tmp_path, capsys, name):
    make, extra, words = BAD[name]
    src = tmp_path / "in"
    src.mkdir()
    paths = make(src)
    out = tmp_path / "out"
    out.mkdir()
    argv = ["--grid", *paths, "--lat", 46.1, "--lon", -6.1, "-o", out / "case", *extra]
    assert run_prepare(argv) == 2
    err = capsys.readouterr().err.strip().splitlines()
    assert len(err) == 1, err
    for w in words:
        assert w in err[0], err[0]
    assert os.listdir(out) == []


def test_global_grid_wraps_round_the_date_line():
    """On a global 0 to 359 grid a point between 359 E and 0 E takes both columns."""
    g = source.Grid([], "global.nc", None, None, np.array([60.0, 59.0]), np.arange(360.0), [], [], {})
    for lon in (359.25, -0.75):
        pos = source.position(g, 59.5, lon, "bilinear")
        assert sorted((c, round(w, 9)) for _, c, w in pos.cells) == [(0, 0.125), (0, 0.125),
                                                                     (359, 0.375), (359, 0.375)]
    assert source.position(g, 59.5, -0.4, "nearest").cells == [(0, 0, 1.0)]
    assert source.position(g, 59.5, -0.4, "nearest").grid_lon == 0.0

"""The NetCDF output of the shipped winter read back with xarray: its series
against the compact report, its CF metadata and the profile's water."""

import netCDF4
import numpy as np
import pytest
import xarray as xr

import talvern_run as tr

CASE = "col-de-porte-2005"


@pytest.fixture(scope="module")
def winter(tmp_path_factory, talvern_exe, examples_dir):
    case = tr.copy_case(examples_dir / CASE, tmp_path_factory.mktemp("nc") / CASE)
    r = tr.run(talvern_exe, "--netcdf", "winter.nc", case)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.endswith("** Execution Completed ** \n")
    return case, tr.compact_report(case / "report.out")


@pytest.fixture(scope="module")
def ds(winter):
    case, _ = winter
    with xr.open_dataset(case / "winter.nc") as d:
        yield d.load()


def test_series_equal_the_compact_report(ds, winter):
    _, rep = winter
    assert ds.sizes["time"] == len(rep["swe"]) == 6552
    for name, col in [("snw", "swe"), ("snd", "hs"), ("snrof", "outflow"), ("snowcc", "cc"),
                      ("tsns", "tsurf"), ("tsg", "tsg"), ("tas", "tair")]:
        tr.assert_as_printed(ds[name].values, rep[col], name)
    assert ds.nnode.values.tolist() == [int(x) for x in rep["n"]]
    # The winter has snow: the comparison is not one of zeros.
    assert ds.snw.max() > 100.0 and ds.snd.max() > 0.5


def test_time_is_the_met_clock(ds, winter):
    _, rep = winter
    t = ds.time.values
    assert str(t[0])[:19] == "2005-10-01T00:00:00"
    assert str(t[-1])[:19] == "2006-06-30T23:00:00"
    assert (np.diff(t) == np.timedelta64(3600, "s")).all()
    # Day of year and hour of the report's lines, year 05 read as 2005.
    days = ds.time.dt.dayofyear.values
    assert days.tolist() == [int(x) for x in rep["jday"]]
    assert ds.time.dt.hour.values.tolist() == [int(x) for x in rep["hour"]]


def test_cf_metadata(winter):
    case, _ = winter
    raw = xr.open_dataset(case / "winter.nc", decode_cf=False)
    assert raw.attrs["Conventions"] == "CF-1.8"
    assert raw.attrs["featureType"] == "timeSeries"
    assert raw.attrs["source"].startswith("talvern ")
    assert raw.attrs["case"] == CASE
    assert raw.time.attrs["units"] == "seconds since 2005-10-01 00:00:00"
    assert raw.time.attrs["calendar"] == "standard"
    assert raw.station.attrs["cf_role"] == "timeseries_id"
    for name, var in raw.variables.items():
        if var.dtype.kind == "S" or name.endswith("_bnds"):  # the station's name, bounds
            continue
        assert "units" in var.attrs, f"{name} has no units"
        assert "long_name" in var.attrs, f"{name} has no long_name"
    std = {n: raw[n].attrs.get("standard_name") for n in raw.variables}
    assert std["snw"] == "surface_snow_amount" and std["snd"] == "surface_snow_thickness"
    assert std["hfss"] == "surface_upward_sensible_heat_flux"
    assert std["hfls"] == "surface_upward_latent_heat_flux"
    decoded = xr.decode_cf(raw)
    assert np.issubdtype(decoded.time.dtype, np.datetime64)
    assert float(decoded.lat) == pytest.approx(45.3) and float(decoded.lon) == pytest.approx(5.77)
    raw.close()


def test_profile_holds_the_column(ds):
    n = ds.nnode.values
    assert ds.sizes["node"] == n.max()
    filled = ds.dz.notnull().values
    below_top = np.arange(ds.sizes["node"])[None, :] < n[:, None]
    assert (filled == below_top).all(), "values exactly on nodes 1..nnode, fill above"
    # The water of the snow nodes is the snow water equivalent of the period.
    snow = ds.is_snow == 1
    water = (ds.ice_mass + ds.liq_mass).where(snow).sum("node")
    np.testing.assert_allclose(water, ds.snw, atol=2e-3)
    # Thicknesses stack: each node's top is the next node's bottom, the ground
    # surface (height 0) is the top of the last soil node.
    np.testing.assert_allclose(ds.z_top - ds.z_bot, ds.dz, atol=1e-6)
    np.testing.assert_allclose(ds.z_top[:, :-1], ds.z_bot[:, 1:].where(ds.z_bot[:, 1:].notnull(),
                               ds.z_top[:, :-1]), atol=1e-5)
    nsoil = (ds.is_snow == 0).sum("node")
    top_soil = ds.z_top.isel(node=(nsoil - 1).clip(min=0))
    np.testing.assert_allclose(top_soil, 0.0, atol=1e-5)
    depth = ds.dz.where(snow).sum("node")
    np.testing.assert_allclose(depth, ds.snd, atol=1e-4)


def test_series_and_profiles_are_compressed(winter):
    """Every series and profile is stored deflated (level 1) after shuffling,
    and the chunks really are compressed: a chunk whose compression failed
    would be stored raw under the same filter settings."""
    case, _ = winter
    path = case / "winter.nc"
    coordinates = {"station", "time", "time_bnds", "lat", "lon", "alt"}
    with netCDF4.Dataset(path) as d:
        raw = 0
        for name, var in d.variables.items():
            raw += var.size * var.dtype.itemsize
            if name in coordinates:
                continue
            f = var.filters()
            assert f["zlib"] and f["shuffle"] and f["complevel"] == 1, (name, f)
    # The winter's profiles, mostly noise in their last digits, take about a
    # fifth of their size.
    assert path.stat().st_size < raw / 3, (path.stat().st_size, raw)


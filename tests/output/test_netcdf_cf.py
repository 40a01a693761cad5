"""The NetCDF output against the CF conventions: our own check (cf_check) of
the bundled example's file with and without a site file, the checker's own
faults table, the site file read by the model, and the rain's heat counted
from the melting point."""

import re

import netCDF4
import numpy as np
import pandas as pd
import pytest
import xarray as xr

import cf_check
import talvern_run as tr

SITE = """\ufeff# a station of the Alps, the file with a byte-order mark
station_id = "XYZ"          # the id
station_name = "Col \\"de\\" Test"
latitude = 46.8296
longitude = 9.8092
altitude = 2540.0
tz = 1.0
source = "station.smet # hourly"
filled_values = 0           # a key the model does not use
"""

CL = 4212.7  # specific heat of liquid water (J kg-1 K-1)


@pytest.fixture(scope="module")
def runs(tmp_path_factory, talvern_exe, examples_dir):
    root = tmp_path_factory.mktemp("cf")
    plain = tr.copy_case(examples_dir / "small", root / "plain")
    site = tr.copy_case(examples_dir / "small", root / "site")
    (site / "site.toml").write_text(SITE)
    for case in (plain, site):
        r = tr.run(talvern_exe, "--netcdf", "run.nc", "--csv", "run.csv", case)
        assert r.returncode == 0, r.stdout + r.stderr
        (case / "console.txt").write_text(r.stdout)
    return plain, site


@pytest.mark.parametrize("which", [0, 1])
def test_the_files_comply(runs, which):
    with netCDF4.Dataset(runs[which] / "run.nc") as nc:
        assert cf_check.check(nc) == []
        cm = {n: v.getncattr("cell_methods") for n, v in nc.variables.items()
              if "cell_methods" in v.ncattrs()}
    # Values at the end of the period, but the outflow and the energy budget
    # are the period's amounts.
    sums = {n for n, v in cm.items() if v == "time: sum"}
    assert sums == {"snrof"} | {n for n in cm if n.startswith("eb_")} and len(sums) == 16
    assert {cm[n] for n in cm if n not in sums} == {"time: point"}
    assert {"snw", "hfss", "t_node", "ltype"} <= set(cm)


def test_site_file_gives_the_site(runs):
    plain, site = runs
    with xr.open_dataset(site / "run.nc", decode_times=False) as raw:
        assert float(raw.lat) == 46.8296 and float(raw.lon) == 9.8092 and float(raw.alt) == 2540.0
        assert raw.station.values.tobytes().decode() == "XYZ"
        assert raw.attrs["station_name"] == 'Col "de" Test'
        assert raw.attrs["forcing_source"] == "station.smet # hourly"
        assert raw.time.attrs["units"] == "seconds since 2006-03-21 00:00:00+01:00"
    with netCDF4.Dataset(site / "run.nc") as nc:
        assert nc["snw"].coordinates == "lat lon alt station"
    with xr.open_dataset(plain / "run.nc", decode_times=False) as raw:
        # Without it, the site line: latitude 45, longitude correction 0.
        assert float(raw.lat) == 45.0 and float(raw.lon) == 0.0 and "alt" not in raw.variables
        assert raw.station.values.tobytes().decode() == "plain"
        assert raw.time.attrs["units"] == "seconds since 2006-03-21 00:00:00"
    # A CF reader puts the met clock of UTC+1 an hour earlier in UTC.
    with xr.open_dataset(site / "run.nc") as a, xr.open_dataset(plain / "run.nc") as b:
        assert (b.time.values - a.time.values == np.timedelta64(3600, "s")).all()
        assert str(b.time.values[0])[:19] == "2006-03-21T00:00:00"
    head = (site / "run.csv").read_text().splitlines()[0]
    assert head.startswith("# units,UTC+01:00,kg m-2,")


def test_profile_is_placed_and_filled(runs):
    with xr.open_dataset(runs[1] / "run.nc") as ds:
        n = ds.nnode.values
        above = np.arange(ds.sizes["node"])[None, :] >= n[:, None]
        assert above.any()
        # Layer types above the top node are missing, not -2.1e9.
        assert ds.ltype.isnull().values[above].all() and not ds.ltype.isnull().values[~above].any()
        assert "z" in ds.t_node.coords and ds.t_node.z.attrs["bounds"] == "z_bnds"
        np.testing.assert_array_equal(ds.z_bnds[..., 0], ds.z_bot)
        np.testing.assert_array_equal(ds.z_bnds[..., 1], ds.z_top)
        np.testing.assert_allclose(ds.z, (ds.z_bot + ds.z_top) / 2, atol=1e-6)
        bnds = ds.time_bnds.values
        assert (bnds[1:, 1] - bnds[1:, 0] == np.timedelta64(3600, "s")).all()
        assert (bnds[:, 1] == ds.time.values).all() and bnds[0, 0] == bnds[0, 1]


ENERGY = [("eb_dh", "heat content change"), ("eb_surface", "surface"), ("eb_prcp", "precipitation"),
          ("eb_base", "base outflow"), ("eb_linear", "linearised surface flux"),
          ("eb_snowliq", "new snow's liquid frozen"),
          ("eb_vapice", "vapour from the ice of a melting top node"),
          ("eb_rainfirst", "last period's rain heat in a first step"),
          ("eb_curve", "melt-zone temperatures from the curve"),
          ("eb_bottom", "bottom node held"), ("eb_thin", "thin top node"),
          ("eb_dropped", "last snow node dropped"), ("eb_merged", "merges and splits"),
          ("eb_unconverged", "unconverged steps"), ("eb_residual", "residual")]


def test_energy_budget_of_every_period_adds_up_to_the_console(runs):
    console = (runs[0] / "console.txt").read_text().splitlines()
    line = next(x for x in console if x.startswith(" Energy budget (MJ/m2): "))
    assert console.index(line) == 1  # after the water budget, before the end
    with xr.open_dataset(runs[0] / "run.nc") as ds:
        terms = {n: ds[n].values for n, _ in ENERGY}
    scale = max(np.abs(v).sum() for v in terms.values())
    others = sum(v for n, v in terms.items() if n != "eb_dh")
    np.testing.assert_allclose(terms["eb_dh"], others, rtol=0, atol=1e-9 * scale)
    for name, label in ENERGY:
        printed = float(re.search(re.escape(label) + r" (-?[0-9.]+)", line).group(1))
        assert abs(terms[name].sum() / 1e6 - printed) <= 0.0005 + 1e-9, name
    # Snow brings its latent deficit; the residual is a small part of the largest term.
    assert terms["eb_prcp"].sum() < 0
    assert abs(terms["eb_residual"].sum()) < 0.01 * max(abs(v.sum()) for v in terms.values())


# One fault per row, in a small file that otherwise complies.
FAULTS = [
    ("units", lambda nc: nc["snw"].setncattr("units", "kg per square m"), "do not parse"),
    ("unit of name", lambda nc: nc["snw"].setncattr("units", "K"), "not those of"),
    ("standard name", lambda nc: nc["snw"].setncattr("standard_name", "snow_amount_x"), "unknown standard_name"),
    ("cell dim", lambda nc: nc["snw"].setncattr("cell_methods", "area: mean"), "not a dimension"),
    ("cell method", lambda nc: nc["snw"].setncattr("cell_methods", "time: average"), "method 'average'"),
    ("coordinate", lambda nc: nc["snw"].setncattr("coordinates", "lat nowhere"), "'nowhere' does not exist"),
    ("bounds", lambda nc: nc["time"].setncattr("bounds", "tb"), "'tb' does not exist"),
    ("fill", lambda nc: nc["lt"].__setitem__(slice(1, 2), -2147483648), "not the fill value"),
]


def small_file(path, fault):
    with netCDF4.Dataset(path, "w") as nc:
        nc.Conventions = "CF-1.8"
        nc.createDimension("time", 2)
        nc.createDimension("node", 2)
        t = nc.createVariable("time", "f8", ("time",))
        t.units, t.standard_name = "seconds since 2006-03-21 00:00:00+01:00", "time"
        t[:] = [0, 3600]
        lat = nc.createVariable("lat", "f8", ())
        lat.units, lat.standard_name = "degrees_north", "latitude"
        s = nc.createVariable("snw", "f8", ("time",))
        s.units, s.standard_name = "kg m-2", "surface_snow_amount"
        s.cell_methods, s.coordinates = "time: point", "lat"
        s[:] = [1.0, 2.0]
        lt = nc.createVariable("lt", "i4", ("time", "node"), fill_value=-2147483647)
        lt.units = "1"
        lt[0, :] = [1, 2]
        lt[1, 0] = 1
        if fault:
            fault(nc)


@pytest.mark.parametrize("name, fault, found", FAULTS, ids=[f[0] for f in FAULTS])
def test_the_check_finds_each_fault(tmp_path, name, fault, found):
    small_file(tmp_path / "ok.nc", None)
    small_file(tmp_path / "bad.nc", fault)
    with netCDF4.Dataset(tmp_path / "ok.nc") as nc:
        assert cf_check.check(nc) == []
    with netCDF4.Dataset(tmp_path / "bad.nc") as nc:
        problems = cf_check.check(nc)
    assert any(found in p for p in problems), problems


def test_rain_heat_counts_from_the_melting_point(tmp_path, talvern_exe, examples_dir):
    # Saturated air: the rain falls at the air temperature (its wet bulb).
    case = tr.copy_case(examples_dir / "small", tmp_path / "wet")
    met = [line.split() for line in (case / "met.in").read_text().splitlines()]
    for f in met:
        f[5] = "100.0"
    (case / "met.in").write_text("\n".join(" ".join(f) for f in met) + "\n")
    r = tr.run(talvern_exe, "--netcdf", "run.nc", case)
    assert r.returncode == 0, r.stdout + r.stderr
    rain = np.array([float(f[10]) if f[11] == "1" else 0.0 for f in met]) / 3.6  # kg m-2 s-1
    tas = np.array([float(f[4]) for f in met])
    with xr.open_dataset(case / "run.nc") as ds:
        on_snow = (rain > 0) & (ds.snw.values > 0)
        assert on_snow.sum() >= 5
        # 1.5 mm per hour at 276 K brings about 5 W m-2, not the 1 800 W m-2
        # of rain counted from 0 K; the wet bulb is the air within 0.05 K.
        np.testing.assert_allclose(ds.hfprc.values[on_snow], CL * rain[on_snow] * (tas[on_snow] - 273.15),
                                   rtol=0, atol=CL * rain.max() * 0.05)
        assert (ds.hfprc.values[rain == 0] == 0).all()


@pytest.mark.parametrize("text, line, expected", [
    ('latitude = 46.8\nlongitude 9.8\n', 2, "expected key = value"),
    ('# fine\nstation_id = "WFJ\n', 2, "closing '\"'"),
    ('station_id = WFJ\n', 1, "a string in double quotes, a number, true or false"),
    ('latitude = "north"\n', 1, "latitude: expected a number"),
    ('latitude = 95\n', 1, "latitude: expected a number from -90 to 90"),
    ('tz = 1\ntz = 2\n', 2, "tz given twice"),
    ('station_name = "a" b\n', 1, "after the value"),
    ('[site]\n', 1, "expected key = value"),
])
def test_a_bad_site_file_stops_before_any_output(tmp_path, talvern_exe, examples_dir, text, line, expected):
    case = tr.copy_case(examples_dir / "small", tmp_path / "bad")
    (case / "site.toml").write_text(text)
    r = tr.run(talvern_exe, "--netcdf", "run.nc", case)
    assert r.returncode == 2
    assert r.stdout.startswith(f'Error reading site file "site.toml" at line {line}: ')
    assert expected in r.stdout and r.stdout.count("\n") == 1
    assert not (case / "run.nc").exists() and not (case / "report.out").exists()
    # The model's own files do not need it.
    assert tr.run(talvern_exe, case).returncode == 0

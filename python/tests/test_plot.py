"""Figures of a real short run: the data on their axes equals the run's output,
read independently with xarray."""

import datetime

import matplotlib.dates as mdates
import numpy as np
import pandas as pd
import pytest
import xarray as xr

from runs import run_example
from talvern_tools import ncrun, plot, score
from talvern_tools.casefiles import smet


@pytest.fixture(scope="module")
def case(talvern_exe, examples_dir, tmp_path_factory):
    return run_example(talvern_exe, examples_dir / "small", tmp_path_factory.mktemp("plot") / "small")


@pytest.fixture(scope="module")
def ds(case):
    with xr.open_dataset(case / "run.nc") as d:
        yield d.load()


@pytest.fixture(scope="module")
def run(case):
    return ncrun.read_run(case / "run.nc")


def xnum(ds):
    return mdates.date2num(pd.to_datetime(ds["time"].values).to_pydatetime())


def by_gid(ax, gid):
    found = [a for a in ax.get_children() if a.get_gid() == gid]
    assert len(found) == 1, gid
    return found[0]


@pytest.fixture(scope="module")
def obs_file(ds, tmp_path_factory):
    """Daily observations: the run's daily means, SWE 5 kg/m2 above."""
    days = ds[["snw", "snd"]].to_dataframe().resample("1D").mean(numeric_only=True)
    times = [datetime.datetime(t.year, t.month, t.day, 12) for t in days.index]
    return smet.write_smet(tmp_path_factory.mktemp("obs") / "obs.smet", times,
                           {"SWE": days["snw"].to_numpy() + 5.0, "HS": days["snd"].to_numpy()},
                           formats={"SWE": ".9f", "HS": ".9f"}), days


def test_season_lines_are_the_run(run, ds, obs_file):
    path, days = obs_file
    fig = plot.season_figure(run, score.read_obs(path))
    swe_ax, hs_ax, t_ax = fig.axes
    x = xnum(ds)
    for ax, var in ((swe_ax, "snw"), (hs_ax, "snd")):
        line = by_gid(ax, f"sim_{var}")
        np.testing.assert_allclose(line.get_xdata(), x)
        np.testing.assert_array_equal(line.get_ydata(), ds[var].values)
        # the peak marked is the peak of the daily means, as score reports it
        day = days[var].idxmax()
        pk = by_gid(ax, f"peak_{var}")
        assert pk.get_xdata()[0] == mdates.date2num(day + pd.Timedelta(hours=12))
        assert pk.get_ydata()[0] == pytest.approx(days[var].max(), rel=1e-12)
        assert ax.get_ylabel().endswith("(kg m-2)" if var == "snw" else "(m)")
    obs_line = by_gid(swe_ax, "obs_snw")
    np.testing.assert_allclose(obs_line.get_ydata(), days["snw"].to_numpy() + 5.0, atol=1e-8)
    # the snow of the example is gone before its end: melt-out on the first day below 1 kg/m2
    melt = days.index[(days["snw"] < score.SWE_THRESHOLD) & (days.index > days["snw"].idxmax())][0]
    assert by_gid(swe_ax, "melt_sim_snw").get_xdata()[0] == mdates.date2num(melt + pd.Timedelta(hours=12))
    np.testing.assert_allclose(by_gid(t_ax, "tsns").get_ydata(), ds["tsns"].values - 273.15)
    np.testing.assert_allclose(by_gid(t_ax, "tas").get_ydata(), ds["tas"].values - 273.15)
    assert t_ax.get_ylabel() == "temperature (°C)"
    assert fig._suptitle.get_text().startswith("Season, case small\n")
    assert "SWE RMSE 5.0 kg m-2, bias -5.0 kg m-2" in fig._suptitle.get_text()


def test_profile_meshes_are_the_nodes(run, ds):
    fig = plot.profile_figure(run)
    nt, nn = ds["z_bot"].shape
    snow = ds["is_snow"].values == 1
    v = {name: ds[name].values.astype(float) for name in ("t_node", "rho_node", "liq_mass", "dz", "grain_d")}
    expected = {"temperature": v["t_node"] - 273.15, "density": v["rho_node"],
                "liquid": v["liq_mass"] / (1000.0 * v["dz"]) * 100.0, "grain": v["grain_d"] * 1000.0}
    x = xnum(ds)
    assert snow.any()
    for ax, (gid, *_rest) in zip(fig.axes[:4], plot.PROFILE_PANELS):
        mesh = by_gid(ax, gid)
        C = np.ma.asarray(mesh.get_array()).reshape(nn, 2 * nt - 1)
        cells = C[:, 0::2].T                       # (time, node): the periods' own columns
        assert np.all(C.mask[:, 1::2])             # the zero-width columns between periods
        assert np.array_equal(cells.mask, ~snow)   # soil and fill masked, every snow node shown
        np.testing.assert_allclose(cells.data[snow], expected[gid][snow])
        corners = mesh.get_coordinates()           # (node boundaries, edges, xy)
        np.testing.assert_allclose(corners[0, 1::2, 0], x)                # each period ends at its time
        np.testing.assert_allclose(corners[0, 2::2, 0], x[:-1])           # ... and starts at the one before
        y = corners[:, 0::2, 1].T                                          # (time, boundary)
        np.testing.assert_allclose(y[:, :nn][snow], ds["z_bot"].values[snow])
        np.testing.assert_allclose(y[:, 1:][snow], ds["z_top"].values[snow])
        np.testing.assert_array_equal(by_gid(ax, "surface").get_ydata(), ds["snd"].values)
    # the top of the snow nodes (stored in single precision) is the snow surface of the series
    top = np.where(snow, ds["z_top"].values, 0.0).max(axis=1)
    np.testing.assert_allclose(top, ds["snd"].values, atol=1e-6)


def test_budget_lines_are_daily_means(run, ds):
    fig = plot.budget_figure(run)
    ax = fig.axes[0]
    daily = ds[[v for v, _, _ in plot.BUDGET_TERMS]].to_dataframe().resample("1D").mean(numeric_only=True)
    noon = mdates.date2num((daily.index + pd.Timedelta(hours=12)).to_pydatetime())
    for var, sign, _ in plot.BUDGET_TERMS:
        line = by_gid(ax, var)
        np.testing.assert_allclose(line.get_xdata(), noon)
        np.testing.assert_allclose(line.get_ydata(), sign * daily[var].to_numpy(), rtol=1e-12, atol=1e-9)
    assert "W m-2" in ax.get_ylabel()


@pytest.mark.parametrize("figure,name,extra,magic", [
    ("season", "s.png", [], b"\x89PNG"),
    ("season", "s.png", ["--palette", "--dpi", "50"], b"\x89PNG"),
    ("profile", "p.pdf", [], b"%PDF"),
    ("budget", "b.out", ["--format", "pdf"], b"%PDF")])
def test_command_writes_png_or_pdf(case, tmp_path, figure, name, extra, magic, obs_file):
    out = tmp_path / name
    if figure == "season":
        extra = extra + ["--obs", str(obs_file[0])]
    assert plot.main([figure, str(case / "run.nc"), "-o", str(out), *extra]) == 0
    assert out.read_bytes()[:4] == magic
    if "--palette" in extra:
        from PIL import Image
        with Image.open(out) as img:
            assert img.mode == "P" and img.size == (500, 425)   # 10 x 8.5 inches at 50 dpi


def test_command_refuses_a_file_that_is_not_a_run_or_a_missing_folder(case, tmp_path, capsys):
    bad = tmp_path / "report.out"
    bad.write_text("not a NetCDF file\n")
    assert plot.main(["season", str(bad)]) == 2
    assert str(bad) in capsys.readouterr().err
    out = tmp_path / "no" / "such" / "s.png"
    assert plot.main(["season", str(case / "run.nc"), "-o", str(out)]) == 2
    err = capsys.readouterr().err.strip().splitlines()
    assert len(err) == 1 and "no folder" in err[0] and str(out.parent) in err[0]


def test_profile_colours_keep_the_structure_beside_an_extreme_node():
    """A thin ice layer at the base and a dense soil node below four snow nodes
    of 100 to 250 kg m-3: the colour limits are the 2 and 98 % of the snow's
    area (worked out by hand: 100 and 250), not the ice's 900 or the soil's."""
    nt = 6
    times = np.arange("2006-01-01T01", nt, dtype="datetime64[h]").astype("datetime64[s]")
    dz = np.array([0.2, 0.005, 0.1, 0.1, 0.1, 0.1])           # soil, ice, four snow nodes
    zb = np.concatenate([[-0.2], np.cumsum(dz)[:-1] - 0.2])
    rho = np.array([1800.0, 900.0, 100.0, 150.0, 200.0, 250.0])
    tile = lambda a: np.tile(a, (nt, 1))                       # noqa: E731
    profile = {"z_bot": tile(zb), "z_top": tile(zb + dz), "dz": tile(dz), "rho_node": tile(rho),
               "t_node": tile(np.linspace(272.0, 268.0, 6)), "liq_mass": tile(np.zeros(6)),
               "grain_d": tile(np.full(6, 5e-4)), "is_snow": tile(np.array([0, 1, 1, 1, 1, 1]))}
    run = ncrun.Run("synthetic", times, {"snd": np.full(nt, 0.405)}, profile)
    fig = plot.profile_figure(run)
    mesh = by_gid(fig.axes[1], "density")
    assert (mesh.norm.vmin, mesh.norm.vmax) == (100.0, 250.0)
    assert "colours 100 to 250 kg m-3: 2-98 % of the snow's area" in fig.axes[1].get_title(loc="left")

"""The page of `view`, opened from disk in headless Chromium: it draws with no
console error and no network request, the numbers it holds (read back from
the page through the browser) are the NetCDF file's, read here with xarray,
and its screenshot shows the data's colours where the data are drawn."""

import datetime
import io
import json
import os
import subprocess
import sys

import matplotlib
import numpy as np
import pytest
import xarray as xr
from PIL import Image

from browser import Browser
from conftest import ROOT
from ensemble_support import WINTER, cli, short_case
from runs import run_example
from talvern_tools.assim import command as assimilate
from talvern_tools.casefiles import smet

SOIL_SHOWN = 0.3      # m: the soil nodes whose top is less deep are drawn
T0 = 273.15


@pytest.fixture(scope="module")
def browser():
    b = Browser()
    yield b
    b.close()


def view(*args, out):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    r = subprocess.run([sys.executable, "-m", "talvern_tools", "view", *map(str, args), "-o", str(out)],
                       capture_output=True, text=True, env=env, timeout=300)
    assert r.returncode == 0, r.stderr
    return out


def load(browser, path):
    page = browser.open(path)
    assert page.ready == "yes", page.collect().errors
    page.collect()
    assert page.errors == []
    assert page.requests == [page.url]          # the page itself, nothing else
    return page


def held(page, names):
    """Arrays of the page's own data, as the page unpacked them."""
    return {k: np.array([np.nan if x is None else x for x in v], dtype=float) for k, v in json.loads(page.evaluate(
        f"JSON.stringify(Object.fromEntries({json.dumps(list(names))}.map(n => "
        "[n, Array.from(window.talvern.arrays[n])])))")).items()}


def assert_rounded(got, want, step):
    """Equal to the file's values within the half step the page rounds them to."""
    want = np.asarray(want, dtype=float)
    assert got.shape == want.shape
    assert np.array_equal(np.isnan(got), np.isnan(want))
    ok = ~np.isnan(want)
    np.testing.assert_array_less(np.abs(got[ok] - want[ok]), step / 2 * (1 + 1e-6) + 1e-9 * np.abs(want[ok]))


def shot(page):
    return Image.open(io.BytesIO(page.screenshot())).convert("RGB")


def near(img, box, colours, tol=12):
    """Pixels of the region within about tol of any of the colours (RGB rows):
    colours are binned by tol in each channel, a pixel counts when its bin or
    a neighbouring one holds a colour."""
    a = np.asarray(img.crop(box), dtype=int).reshape(-1, 3) // tol
    bins = np.zeros((256 // tol + 3,) * 3, bool)
    c = np.asarray(colours, dtype=int).reshape(-1, 3) // tol + 1
    for d in np.ndindex(3, 3, 3):
        b = c + np.array(d) - 1
        bins[b[:, 0], b[:, 1], b[:, 2]] = True
    return int(bins[a[:, 0] + 1, a[:, 1] + 1, a[:, 2] + 1].sum())


def lut(name):
    return np.round(matplotlib.colormaps[name](np.linspace(0, 1, 256))[:, :3] * 255).astype(int)


def seconds(times):
    return np.asarray(times, dtype="datetime64[s]").astype(np.int64).astype(float)


def expected_profile(ds, rows):
    """(nodes, boundaries, fields) of the periods of rows, from the file: the
    snow nodes and the soil nodes whose top lies above SOIL_SHOWN below ground."""
    zb, zt = ds["z_bot"].values.astype(float), ds["z_top"].values.astype(float)
    snow = ds["is_snow"].values == 1
    with np.errstate(invalid="ignore"):
        shown = np.isfinite(zb) & (snow | (zt > -SOIL_SHOWN))
    f64 = {n: ds[n].values.astype(float) for n in ("liq_mass", "dz", "t_node", "rho_node", "grain_d")}
    fields = {"temperature": f64["t_node"] - T0, "density": f64["rho_node"],
              "liquid": f64["liq_mass"] / (1000.0 * f64["dz"]) * 100.0, "grain": f64["grain_d"] * 1000.0}
    bounds, vals, nodes = [], {k: [] for k in fields}, []
    for k in rows:
        i = np.flatnonzero(shown[k])
        nodes.append(len(i))
        bounds.extend(list(zb[k, i]) + [zt[k, i[-1]]])
        for key, f in fields.items():
            vals[key].extend(f[k, i])
    return np.array(nodes), np.array(bounds), {k: np.array(v) for k, v in vals.items()}


def check_run_numbers(page, ds):
    doc = page.evaluate("window.talvern.doc.run")
    for name, step in doc["steps"].items():
        assert_rounded(held(page, [f"run.{name}"])[f"run.{name}"], ds[name].values, step)
    got = held(page, ["run.time", "profile.time", "profile.nodes", "profile.bounds"])
    assert_rounded(got["run.time"], seconds(ds["time"].values), 1)
    t = seconds(ds["time"].values)
    hours = doc["profile"]["step_hours"]
    if hours == 0:                 # every period
        rows = np.arange(len(t))
    else:                          # the last period of every window of that many hours
        window = (t // (3600 * hours)).astype(np.int64)
        rows = np.flatnonzero(np.r_[window[1:] != window[:-1], True])
    np.testing.assert_array_equal(got["profile.time"], t[rows])
    nodes, bounds, fields = expected_profile(ds, rows)
    np.testing.assert_array_equal(got["profile.nodes"], nodes)
    assert_rounded(got["profile.bounds"], bounds, 1e-5)
    for key, f in doc["profile"]["fields"].items():
        assert_rounded(held(page, [f"profile.{key}"])[f"profile.{key}"], fields[key], f["step"])
    return doc


def cell_pixel(page, when, height, viewport=False):
    """Page pixel of a time and height on the timeline; with viewport, the
    timeline is scrolled into view and the pixel is the window's (for the mouse)."""
    scroll = "const sx = 0, sy = 0;" if viewport else "const sx = scrollX, sy = scrollY;"
    if viewport:   # scrolled, and the charts told of it, before the mouse comes
        page.evaluate("new Promise(r => { window.talvern.timeline.chart.over.scrollIntoView(); "
                      "requestAnimationFrame(() => requestAnimationFrame(r)); })")
    return page.evaluate(
        f"(() => {{ const u = window.talvern.timeline.chart; {scroll} const r = u.over.getBoundingClientRect(); "
        f"return [r.left + sx + u.valToPos({when}, 'x'), r.top + sy + u.valToPos({height}, 'y')]; }})()")


# ------------------------------------------------------------------ the station winter

@pytest.fixture(scope="module")
def winter(talvern_exe, tmp_path_factory):
    case = run_example(talvern_exe, WINTER, tmp_path_factory.mktemp("view") / "cdp")
    out = view(case / "run.nc", "--obs", WINTER / "obs_daily.txt", out=case / "winter.html")
    with xr.open_dataset(case / "run.nc") as ds:
        yield out, ds.load()


def test_station_winter_page(browser, winter):
    out, ds = winter
    # small enough to mail: the winter's page is some 1.5 MB
    assert out.stat().st_size < 3e6
    page = load(browser, out)
    doc = check_run_numbers(page, ds)
    # the options of the case's parameter file: the first line's values by the names its comment gives
    values, names = (WINTER / "column.in").read_text().splitlines()[0].split("/")
    assert doc["case"]["options"] == " ".join(f"{n}={float(v):g}" for n, v in zip(names.split(), values.split()))
    # the daily budgets: daily means of the energy into the surface, the day's water of the snow
    got = held(page, ["run.daily.energy.hfss", "run.daily.water.snrof", "run.daily.water.dsnw"])
    frame = ds[["hfss", "snrof", "snw"]].to_dataframe()
    daily = frame.groupby(frame.index.normalize())
    assert_rounded(got["run.daily.energy.hfss"], -daily["hfss"].mean().to_numpy(), 1e-3)
    assert_rounded(got["run.daily.water.snrof"], daily["snrof"].sum().to_numpy(), 1e-3)
    assert_rounded(got["run.daily.water.dsnw"][1:], np.diff(daily["snw"].last().to_numpy()), 1e-3)
    # the column's energy budget of every period, summed by day
    dh = held(page, ["run.daily.column.eb_dh"])["run.daily.column.eb_dh"]
    assert_rounded(dh, ds["eb_dh"].to_dataframe().groupby(frame.index.normalize())["eb_dh"].sum().to_numpy(), 1.0)

    img = shot(page)
    assert len(set(img.getdata())) > 200                       # not blank
    season = page.rect("#chart-snw canvas")
    assert near(img, season, [(31, 119, 180)], 30) > 500        # the simulated SWE
    assert near(img, season, [(0, 0, 0)], 30) > 300             # the observations and axes

    # a snow node of the deepest period, zoomed in until its cell is many pixels wide
    snow = ds["is_snow"].values == 1
    k = int(np.argmax(snow.sum(axis=1)))
    dz = np.where(snow[k], ds["dz"].values[k], 0)
    j = int(np.argmax(dz))
    t = seconds(ds["time"].values)
    page.evaluate(f"window.talvern.timeline.chart.setScale('x', {{min: {t[k] - 6 * 3600}, max: {t[k] + 6 * 3600}}})")
    mid = (float(ds["z_bot"].values[k, j]) + float(ds["z_top"].values[k, j])) / 2
    limits = doc["profile"]["fields"]
    for key, var, cmap, offset in (("temperature", "t_node", "viridis", -T0), ("density", "rho_node", "cividis", 0)):
        page.evaluate(f"(() => {{ const s = window.talvern.timeline.select; s.value = '{key}'; "
                      "s.dispatchEvent(new Event('change')); })()")
        img = shot(page)
        box = page.rect("#timeline canvas")
        assert near(img, box, lut(cmap)) > 20000, key          # the picture is in this field's colours
        x, y = cell_pixel(page, t[k] - 1800, mid)
        lo, hi = limits[key]["lo"], limits[key]["hi"]
        v = float(ds[var].values[k, j]) + offset
        want = lut(cmap)[int(round(np.clip((v - lo) / (hi - lo), 0, 1) * 255))]
        assert np.abs(np.array(img.getpixel((round(x), round(y)))) - want).max() <= 3, key
        if key == "temperature":
            before = np.asarray(img.crop(box), dtype=int)
    assert np.abs(np.asarray(img.crop(box), dtype=int) - before).mean() > 5   # the selector changed it
    page.close()


# ------------------------------------------------------------------ a short case

@pytest.fixture(scope="module")
def short(talvern_exe, examples_dir, tmp_path_factory):
    case = run_example(talvern_exe, examples_dir / "small", tmp_path_factory.mktemp("view") / "small")
    with xr.open_dataset(case / "run.nc") as ds:
        ds = ds.load()
    days = ds[["snw", "snd"]].to_dataframe().resample("1D").mean(numeric_only=True)
    obs = smet.write_smet(case / "obs.smet", [datetime.datetime(d.year, d.month, d.day, 12) for d in days.index],
                          {"SWE": days["snw"].to_numpy() + 5.0, "HS": days["snd"].to_numpy()},
                          formats={"SWE": ".9f", "HS": ".9f"})
    return view(case / "run.nc", "--obs", obs, out=case / "small.html"), ds, days


def test_short_case_page_and_the_profile_under_the_cursor(browser, short):
    out, ds, days = short
    page = load(browser, out)
    check_run_numbers(page, ds)
    got = held(page, ["obs.time", "obs.snw", "obs.snd"])
    np.testing.assert_array_equal(got["obs.time"], seconds(days.index + np.timedelta64(12, "h")))
    assert_rounded(got["obs.snw"], days["snw"].to_numpy() + 5.0, 1e-3)
    # the profile beside the timeline follows the cursor, a click holds it; the
    # value of the node under the cursor is shown
    t = seconds(ds["time"].values)
    caption = "document.getElementById('day-caption').textContent"
    stamp = lambda k: str(ds["time"].values[k])[:16].replace("T", " ")   # noqa: E731
    snow = ds["is_snow"].values == 1
    with_snow = np.flatnonzero(snow.any(axis=1))
    for k in (with_snow[len(with_snow) // 3], with_snow[len(with_snow) // 2]):
        j = int(np.argmax(np.where(snow[k], ds["dz"].values[k], 0)))
        mid = (float(ds["z_bot"].values[k, j]) + float(ds["z_top"].values[k, j])) / 2
        x, y = cell_pixel(page, t[k] - 1800, mid, viewport=True)
        page.mouse("mouseMoved", x, y)
        assert page.evaluate(caption).startswith(f"profile at {stamp(k)} ")
        text = page.evaluate("document.getElementById('cell-value').textContent")
        assert text.startswith(f"{stamp(k)}, height ") and "(snow node from" in text, text
        shown = float(text.split("temperature ")[1].split(" ")[0])
        assert abs(shown - (float(ds["t_node"].values[k, j]) - T0)) < 1e-3 * max(1.0, abs(shown)), text
    page.mouse("mousePressed", x, y, "left", 1)
    page.mouse("mouseReleased", x, y, "left", 1)
    assert page.evaluate(caption).endswith("(held)")
    x2, _ = cell_pixel(page, t[len(t) // 4] - 1800, 0.01, viewport=True)
    page.mouse("mouseMoved", x2, y)
    assert page.evaluate(caption).startswith(f"profile at {stamp(k)} ")
    img = shot(page)
    assert near(img, page.rect("#day-profile"), [(44, 160, 44)], 40) > 50   # the temperature profile
    page.collect()
    assert page.errors == [] and page.requests == [page.url]
    page.close()


def test_a_long_run_keeps_the_profile_at_a_coarser_step(browser, short, monkeypatch, tmp_path):
    """A run with more node-periods than the page takes (here a budget made
    small) keeps the last period of every few hours, each on its own nodes."""
    from talvern_tools import view as viewer
    from talvern_tools.view import data
    _, ds, _ = short
    cells = int((ds["is_snow"].values == 1).sum() + 4 * ds.sizes["time"])
    monkeypatch.setattr(data, "CELL_BUDGET", cells // 3)
    source = tmp_path / "run.nc"
    ds.to_netcdf(source)
    assert viewer.main([str(source), "-o", str(tmp_path / "coarse.html")]) == 0
    page = load(browser, tmp_path / "coarse.html")
    doc = check_run_numbers(page, ds)
    assert doc["profile"]["step_hours"] in (3, 6)
    assert page.evaluate("document.querySelector('#profile .note').textContent").find(
        f"every {doc['profile']['step_hours']} h (the last period of each)") > 0
    img = shot(page)
    assert near(img, page.rect("#timeline canvas"), lut("viridis")) > 5000
    page.close()


# ------------------------------------------------------------------ an ensemble and an assimilation

ENSEMBLE = """[ensemble]
base = "base"
design = "random"
members = 4
seed = 19   # mb0003, drawn over the spread below, has the lowest albedo: apart from the median

[parameters]
albedo = {dist = "uniform", low = 0.72, high = 0.88}
rhonew = {dist = "uniform", low = 80.0, high = 160.0}
"""


@pytest.fixture(scope="module")
def ensemble(talvern_exe, tmp_path_factory):
    tmp = tmp_path_factory.mktemp("view-ens")
    short_case(tmp / "base")
    (tmp / "ens.toml").write_text(ENSEMBLE)
    os.environ.setdefault("TALVERN_EXE", str(talvern_exe))
    for args in (("plan", tmp / "ens.toml", "-o", tmp / "ens"), ("run", tmp / "ens", "-j", "4")):
        r = cli(*args)
        assert r.returncode == 0, r.stderr
    return tmp / "ens"


def test_ensemble_folder_and_gathered_file(browser, ensemble):
    folder_page = view(ensemble, "--obs", WINTER / "obs_daily.txt", "--member", "mb0002",
                       out=ensemble.parent / "folder.html")
    assert not (ensemble / "ensemble.nc").exists()             # viewing writes nothing into the folder
    assert cli("gather", ensemble).returncode == 0
    file_page = view(ensemble / "ensemble.nc", out=ensemble.parent / "file.html")
    with xr.open_dataset(ensemble / "ensemble.nc") as ds:
        ds = ds.load()
    for out in (folder_page, file_page):
        page = load(browser, out)
        names = [m["name"] for m in page.evaluate("window.talvern.doc.ensemble.members")]
        assert names == [str(m) for m in ds["member"].values]
        ok = ds["status"].values == "ok"
        for v in ("snw", "snd"):
            q = np.nanpercentile(ds[v].values[ok], [0, 25, 50, 75, 100], axis=0)
            got = held(page, [f"ens.s0.{v}.{n}" for n in ("min", "q25", "median", "q75", "max")])
            for row, n in zip(q, ("min", "q25", "median", "q75", "max")):
                assert_rounded(got[f"ens.s0.{v}.{n}"], row, 1e-3 if v == "snw" else 1e-5)
        # the member picked from the list is drawn over the spread
        page.evaluate("(() => { const s = window.talvern.ensemble.memSel; s.value = 'mb0003'; "
                      "s.dispatchEvent(new Event('change')); })()")
        line = np.array([np.nan if x is None else x for x in page.evaluate(
            "window.talvern.charts.find(u => u.root.parentNode.id === 'spread-snw').data[6]")], dtype=float)
        t = seconds(ds["time"].values)
        xs = np.array(page.evaluate("Array.from(window.talvern.charts.find(u => u.root.parentNode.id === "
                                    "'spread-snw').data[0])"), dtype=float)
        at = np.isin(xs, t)
        assert_rounded(line[at], ds["snw"].values[2], 1e-3)
        img = shot(page)
        box = page.rect("#spread-snw canvas")
        assert near(img, box, [(230, 85, 13)], 30) > 200          # the member
        assert near(img, box, [(31, 119, 180)], 30) > 200         # the median
        if out is folder_page:                                     # and its whole run below
            with xr.open_dataset(ensemble / "mb0002" / "member.nc") as member:
                check_run_numbers(page, member.load())
            assert near(img, page.rect("#timeline canvas"), lut("viridis")) > 5000
        page.collect()
        assert page.errors == [] and page.requests == [page.url]
        page.close()

    # two sites: each has its own spread and list; switching sites keeps every chart
    two = ds.copy()
    site = ds["site"].values.astype(object)
    site[2:] = "other site"
    two["site"] = ("member", site)
    two.to_netcdf(ensemble.parent / "two.nc")
    page = load(browser, view(ensemble.parent / "two.nc", out=ensemble.parent / "two.html"))
    charts = "window.talvern.charts.map(u => u.root.parentNode.id).join(' ')"
    assert page.evaluate(charts) == "spread-snw spread-snd member-temp"
    members = page.evaluate("(() => { const s = window.talvern.ensemble.siteSel; s.value = 'other site'; "
                            "s.dispatchEvent(new Event('change')); "
                            "return Array.from(window.talvern.ensemble.memSel.options).map(o => o.value); })()")
    assert members == ["mb0003", "mb0004"] and page.evaluate(charts) == "spread-snw spread-snd member-temp"
    got = held(page, ["ens.s1.snd.max", "ens.s0.snd.max"])
    assert_rounded(got["ens.s1.snd.max"], ds["snd"].values[2:].max(axis=0), 1e-5)
    assert_rounded(got["ens.s0.snd.max"], ds["snd"].values[:2].max(axis=0), 1e-5)
    page.collect()
    assert page.errors == []
    page.close()


OBS = """time,snd (m),snd_sd (m)
2005-11-28T12:00,0.20,0.04
2005-12-01T12:00,0.33,0.04
2005-12-05,0.28,0.04
"""


def test_assimilation_result(browser, talvern_exe, tmp_path):
    toml = tmp_path / "prior.toml"
    toml.write_text(f"""[ensemble]
base = "{WINTER}"
design = "random"
members = 6
seed = 3

[forcing]
precip_factor = {{dist = "lognormal", median = 1.0, sigma = 0.3}}
""")
    (tmp_path / "obs.csv").write_text(OBS)
    nc = tmp_path / "pf.nc"
    assert assimilate.main([str(toml), str(tmp_path / "obs.csv"), "--method", "pf", "--threshold", "1",
                            "--out", str(nc), "--end", "2005-12-08T12:00", "--exe", str(talvern_exe),
                            "--jobs", "4"]) == 0
    out = view(nc, "--obs", WINTER / "obs_daily.txt", out=tmp_path / "pf.html")
    with xr.open_dataset(nc) as ds:
        ds = ds.load()
    page = load(browser, out)
    got = held(page, ["assim.ess", "assim.obs_snd", "assim.obs_snd_sd", "assim.posterior_snd_q05",
                      "assim.prior_snd_q95", "assim.posterior_snw_mean"])
    assert_rounded(got["assim.ess"], ds["ess"].values, 1e-3)
    assert_rounded(got["assim.obs_snd"], ds["obs_snd"].values, 1e-5)
    assert_rounded(got["assim.obs_snd_sd"], ds["obs_snd_sd"].values, 1e-5)
    assert_rounded(got["assim.posterior_snd_q05"], ds["posterior_snd_q05"].values, 1e-5)
    assert_rounded(got["assim.prior_snd_q95"], ds["prior_snd_q95"].values, 1e-5)
    assert_rounded(got["assim.posterior_snw_mean"], ds["posterior_snw_mean"].values, 1e-3)
    img = shot(page)
    assert near(img, page.rect("#assim-snd canvas"), [(31, 119, 180)], 30) > 300    # the posterior
    assert near(img, page.rect("#assim-ess canvas"), [(31, 119, 180)], 30) > 30     # the sample size
    page.collect()
    assert page.errors == [] and page.requests == [page.url]
    page.close()

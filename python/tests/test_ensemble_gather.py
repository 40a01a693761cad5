"""Gathering: the ensemble's NetCDF file and summary, checked against an independent reader."""

import csv

import numpy as np
import pytest
import xarray as xr

from ensemble_support import WINTER, cli
from talvern_tools import score as realism


@pytest.fixture(scope="module")
def winter_ensemble(tmp_path_factory, talvern_exe):
    """Two members of the whole shipped winter, with its observations."""
    tmp = tmp_path_factory.mktemp("gather")
    f = tmp / "winter.toml"
    f.write_text(f'[ensemble]\nbase = "{WINTER}"\nobs = "{WINTER / "obs_daily.txt"}"\n'
                 f'[parameters]\nalbedo = [0.8, 0.9]\n[forcing]\nprecip_factor = [1.1, 0.9]\n')
    assert cli("plan", f).returncode == 0
    ens = tmp / "winter"
    r = cli("run", ens, "-j", "2", "--exe", talvern_exe)
    assert r.returncode == 0, r.stdout + r.stderr
    r = cli("gather", ens)
    assert r.returncode == 0, r.stderr
    return ens


def test_summary_agrees_with_the_realism_tool_on_every_member(winter_ensemble):
    ens = winter_ensemble
    with open(ens / "summary.csv", newline="") as f:
        rows = {r["member"]: r for r in csv.DictReader(f)}
    obs = realism.read_obs(WINTER / "obs_daily.txt")
    for m in ("mb0001", "mb0002"):
        row = rows[m]
        res = realism.analyse(realism.read_report(ens / m / "report.out"), obs)
        assert row["status"] == "ok"
        assert float(row["peak_swe (kg m-2)"]) == pytest.approx(res["swe"]["peak_sim"][0], rel=1e-3)
        assert row["peak_swe_date (ISO 8601)"] == res["swe"]["peak_sim"][1].isoformat()
        assert row["meltout_date (ISO 8601)"] == res["swe"]["melt_sim"].isoformat()
        for key, col in (("swe", "snw"), ("depth", "snd")):
            assert int(row[f"{col}_n (days)"]) == res[key]["n"]
            unit = "kg m-2" if col == "snw" else "m"
            assert float(row[f"{col}_rmse ({unit})"]) == pytest.approx(res[key]["rmse"], rel=2e-3)
            assert float(row[f"{col}_bias ({unit})"]) == pytest.approx(res[key]["bias"], rel=2e-3,
                                                                       abs=1e-3)
    # More precipitation, a darker snow: a larger peak.
    assert float(rows["mb0001"]["peak_swe (kg m-2)"]) > float(rows["mb0002"]["peak_swe (kg m-2)"])


def test_ensemble_file_holds_each_members_series_and_perturbed_values(winter_ensemble):
    ens = winter_ensemble
    with xr.open_dataset(ens / "ensemble.nc") as ds:
        assert ds.attrs["Conventions"] == "CF-1.8" and ds.attrs["featureType"] == "timeSeries"
        assert list(ds["member"].values) == ["mb0001", "mb0002"]
        assert ds["albedo"].values.tolist() == [0.8, 0.9]
        assert ds["precip_factor"].values.tolist() == [1.1, 0.9]
        assert ds["snw"].attrs["units"] == "kg m-2" and ds["snd"].attrs["units"] == "m"
        assert str(ds["time"].values[0]).startswith("2005-10-01")
        for i, m in enumerate(("mb0001", "mb0002")):
            member = ens / m / "member.nc"
            if member.exists():
                with xr.open_dataset(member) as one:
                    np.testing.assert_array_equal(ds["snw"].values[i], one["snw"].values)
                    np.testing.assert_array_equal(ds["time"].values, one["time"].values)
    with xr.open_dataset(ens / "ensemble.nc", decode_times=False) as raw:
        assert raw["time"].attrs["units"] == "seconds since " + str(
            xr.open_dataset(ens / "ensemble.nc")["time"].values[0])[:19].replace("T", " ")


def test_plot_draws_the_spread(winter_ensemble):
    r = cli("plot", winter_ensemble, "-o", winter_ensemble / "spread.png")
    assert r.returncode == 0, r.stderr
    png = (winter_ensemble / "spread.png").read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 20000

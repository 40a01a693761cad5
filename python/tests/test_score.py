"""Scores of a run against observations.

A made-up 3-day report worked out by hand (two period lines a day, crossing a new year):
  2005-12-31  SWE (10+20)/2 = 15    depth (0.10+0.20)/2 = 0.15
  2006-01-01  SWE (30+40)/2 = 35    depth (0.30+0.50)/2 = 0.40
  2006-01-02  SWE (0.5+0.5)/2 = 0.5 depth 0
Observed: 12/0.12, 40/missing, 0/0, and a day 2006-01-03 that is not simulated.
SWE pairs: differences 3, -5, 0.5: bias -1.5/3 = -0.5,
  RMSE sqrt((9 + 25 + 0.25)/3) = sqrt(11.41667) = 3.37886.
Depth pairs: differences 0.03, 0: bias 0.015, RMSE sqrt(0.0009/2) = 0.0212132.
"""

import datetime
import subprocess
import sys

import pytest
import xarray as xr

from conftest import ROOT
from runs import run_example
from talvern_tools import score
from talvern_tools.casefiles import smet

D = datetime.date


def period_line(yy, jday, hour, swe, hs, n=14, it=100):
    # The compact period line: I2 I4 1X I3 I3 2X 3F11.3 2X I4 1X A1 I7 1X A1 '|' 3F11.3 F13.1
    yfield = f"{yy:2d}" if yy < 100 else "**"
    return (f"{yfield}{jday:4d} {hour:3d}{0:3d}  {270.0:11.3f}{271.0:11.3f}{272.0:11.3f}"
            f"  {n:4d} S{it:7d}  |{swe:11.3f}{hs:11.3f}{0.0:11.3f}{12345.6:13.1f}\n")


# A profile row as it follows a '+' line: it has no '|' and must be skipped.
PROFILE_ROW = ("  14 S   0.05000    0.30000     270.000    100.0000    100.0000"
               "      0.0000     0.0     0.10000 0.001000Snow      \n")

REPORT_LINES = [
    period_line(5, 365, 0, 10.0, 0.10), "+\n", PROFILE_ROW, "\n",
    period_line(5, 365, 12, 20.0, 0.20),
    period_line(6, 1, 0, 30.0, 0.30), period_line(6, 1, 12, 40.0, 0.50),
    period_line(6, 2, 0, 0.5, 0.0), period_line(6, 2, 12, 0.5, 0.0),
]

OBS_TEXT = """\
2005  12  31    0.80    0.00    0.12   12.00  -99.00    1.00
2006   1   1    0.80    0.00  -99.00   40.00  -99.00    1.00
2006   1   2    0.80    0.00    0.00    0.00  -99.00    1.00
2006   1   3    0.80    0.00    0.00    0.00  -99.00    1.00
"""

# The same observations as SMET: SWE kg/m2, HS in cm (multiplier), half-daily
# samples whose daily means are the values above.
OBS_SMET = """\
SMET 1.1 ASCII
[HEADER]
station_id = OBS
nodata = -999
tz = 0
fields = timestamp HS SWE
units_multiplier = 1 0.01 1
[DATA]
2005-12-31T06:00:00 10 11
2005-12-31T18:00:00 14 13
2006-01-01T12:00:00 -999 40
2006-01-02T12:00:00 0 0
2006-01-03T12:00:00 0 0
"""


@pytest.fixture
def files(tmp_path):
    report, obs, obs_smet = tmp_path / "report.out", tmp_path / "obs.txt", tmp_path / "obs.smet"
    report.write_text("".join(REPORT_LINES))
    obs.write_text(OBS_TEXT)
    obs_smet.write_text(OBS_SMET)
    return report, obs, obs_smet


@pytest.fixture(scope="module")
def small_run(talvern_exe, examples_dir, tmp_path_factory):
    return run_example(talvern_exe, examples_dir / "small", tmp_path_factory.mktemp("run") / "small", compact=True)


def test_daily_means_of_the_report(files):
    daily = score.read_report(files[0])
    assert sorted(daily) == [D(2005, 12, 31), D(2006, 1, 1), D(2006, 1, 2)]
    assert daily[D(2005, 12, 31)][0] == pytest.approx(15.0)
    assert daily[D(2006, 1, 1)][1] == pytest.approx(0.40)
    assert daily[D(2006, 1, 2)][0] == pytest.approx(0.5)


def test_the_ensemble_and_the_assimilation_read_the_same_period_lines(files):
    from talvern_tools.assim.case import read_report_series
    from talvern_tools.ensemble.gather import read_compact_report
    swe, depth = read_report_series(files[0])
    assert swe.tolist() == [10.0, 20.0, 30.0, 40.0, 0.5, 0.5]
    assert depth.tolist() == [0.10, 0.20, 0.30, 0.50, 0.0, 0.0]
    table = read_compact_report(files[0])
    dt = datetime.datetime
    assert list(table.index) == [dt(2005, 12, 31, 0), dt(2005, 12, 31, 12), dt(2006, 1, 1, 0),
                                 dt(2006, 1, 1, 12), dt(2006, 1, 2, 0), dt(2006, 1, 2, 12)]
    assert table["snw"].tolist() == swe.tolist() and table["snd"].tolist() == depth.tolist()


@pytest.mark.parametrize("obs_index", [1, 2], ids=["daily file", "SMET"])
def test_figures_worked_by_hand(files, obs_index):
    r = score.analyse(score.read_report(files[0]), score.read_obs(files[obs_index]))
    swe, hs = r["swe"], r["depth"]
    assert swe["n"] == 3
    assert swe["rmse"] == pytest.approx(3.37886, abs=1e-5)
    assert swe["bias"] == pytest.approx(-0.5)
    assert swe["peak_sim"] == (pytest.approx(35.0), D(2006, 1, 1))
    assert swe["peak_obs"] == (pytest.approx(40.0), D(2006, 1, 1))
    assert swe["melt_sim"] == D(2006, 1, 2) and swe["melt_obs"] == D(2006, 1, 2)
    assert hs["n"] == 2
    assert hs["rmse"] == pytest.approx(0.0212132, abs=1e-7)
    assert hs["bias"] == pytest.approx(0.015)
    assert hs["peak_sim"] == (pytest.approx(0.40), D(2006, 1, 1))
    assert hs["peak_obs"] == (pytest.approx(0.12), D(2005, 12, 31))
    assert hs["melt_sim"] == D(2006, 1, 2) and hs["melt_obs"] == D(2006, 1, 2)


def test_years_of_the_report(files):
    # two-digit years: below 70 in the 2000s
    assert [score.century(y) for y in (0, 69, 70, 99)] == [2000, 2069, 1970, 1999]
    # --year0 moves the whole series; the new year still follows
    daily = score.read_report(files[0], year0=1905)
    assert (min(daily), max(daily)) == (D(1905, 12, 31), D(1906, 1, 2))
    # an overflowed year field: the years come from the day of year running back
    files[0].write_text(period_line(2005, 365, 0, 1.0, 0.1) + period_line(2006, 1, 0, 2.0, 0.2))
    with pytest.raises(score.InputError):
        score.read_report(files[0])
    assert sorted(score.read_report(files[0], year0=2005)) == [D(2005, 12, 31), D(2006, 1, 1)]


@pytest.mark.parametrize("command", [["-m", "talvern_tools", "score"], [str(ROOT / "tools" / "realism.py")]],
                         ids=["package", "tools wrapper"])
def test_command_output_and_errors(files, tmp_path, command):
    def run(*args):
        return subprocess.run([sys.executable, *command, *map(str, args)], cwd=ROOT / "python",
                              capture_output=True, text=True)

    ok = run(files[0], files[1])
    assert ok.returncode == 0, ok.stderr
    assert "RMSE            3.4" in ok.stdout
    assert "below 1 kg/m2" in ok.stdout and "below 0.01 m" in ok.stdout
    bad = run(files[0], tmp_path / "nothere.txt")
    assert bad.returncode == 2
    assert len(bad.stderr.strip().splitlines()) == 1 and "cannot read observations" in bad.stderr
    files[0].write_text("no period lines here\n")
    empty = run(files[0], files[1])
    assert empty.returncode == 2 and "no compact period lines" in empty.stderr


def test_netcdf_and_report_of_one_run_agree(small_run):
    """Both outputs of a real run give the same daily means (the report prints 3 decimals)."""
    nc = score.read_run_daily(small_run / "run.nc")
    rep = score.read_run_daily(small_run / "report.out")
    assert sorted(nc) == sorted(rep) and len(nc) >= 8
    for d in nc:
        assert nc[d][0] == pytest.approx(rep[d][0], abs=5e-4)
        assert nc[d][1] == pytest.approx(rep[d][1], abs=5e-4)


def test_netcdf_run_against_smet_observations(small_run, tmp_path):
    """Observations made from the run's own daily means (read with xarray and pandas)
    plus fixed offsets give those offsets back as the bias and the RMSE."""
    ds = xr.open_dataset(small_run / "run.nc")
    days = ds[["snw", "snd"]].to_dataframe().resample("1D").mean()
    times = [datetime.datetime(t.year, t.month, t.day, 12) for t in days.index]
    obs = smet.write_smet(tmp_path / "obs.smet", times,
                          {"SWE": days["snw"].to_numpy() + 4.0, "HS": days["snd"].to_numpy() - 0.02},
                          formats={"SWE": ".9f", "HS": ".9f"})
    r = score.analyse(score.read_run_daily(small_run / "run.nc"), score.read_obs(obs))
    assert r["swe"]["n"] == len(days) and r["depth"]["n"] == len(days)
    assert r["swe"]["bias"] == pytest.approx(-4.0, abs=1e-7)
    assert r["swe"]["rmse"] == pytest.approx(4.0, abs=1e-7)
    assert r["depth"]["bias"] == pytest.approx(0.02, abs=1e-8)
    peak_day = days["snw"].idxmax()
    assert r["swe"]["peak_sim"][1] == peak_day.date()
    assert r["swe"]["peak_sim"][0] == pytest.approx(days["snw"].max())

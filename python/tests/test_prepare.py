"""Preparing a case from station forcing: met records worked out by hand, the
round trip of the shipped winter through SMET, bad inputs, and real runs."""

import datetime
import os
import subprocess

import numpy as np
import pytest

from talvern_tools import prepare
from talvern_tools.casefiles import metfile, sitemeta, smet

SMET_TEXT = """\
SMET 1.1 ASCII
[HEADER]
station_id = TEST
latitude = 46.5
longitude = 9.25
altitude = 1500
nodata = -999
tz = 1
fields = timestamp TA RH VW ISWR ILWR PSUM PSUM_PH HS
units_offset = 0 273.15 0 0 0 0 0 0 0
units_multiplier = 1 1 0.01 1 1 1 1 1 0.01
[DATA]
# TA in degC (offset), RH in % (multiplier), HS in cm
2019-12-31T23:00:00 -1.5 85 3.0 0 280 0 -999 50
2019-12-31T23:30:00 -2.0 90 0.0 -999 290 1.2 0 52
2020-01-01T00:00:00 0.5 95 1.0 15 -999 0.6 1 53
2020-01-01T00:30:00 1.0 100 2.0 20.5 300 0.3 0.25 53
"""

# By hand: TA + 273.15; RH % as is; PSUM mm per 30 min x 2 / 1000 = m/h; phase
# 0 -> snow (2), 1 -> rain (1), 0.25 -> mostly snow (2), missing -> the model's rule
# (0); missing radiation 9999.; no reflected solar -> 9999. Density field and
# three cloud layers follow (all 0).
SMET_RECORDS = [
    [19, 365, 23, 0, 271.65, 85.0, 3.0, 0.0, 9999.0, 280.0, 0.0, 0, 0],
    [19, 365, 23, 30, 271.15, 90.0, 0.0, 9999.0, 9999.0, 290.0, 0.0024, 2, 0],
    [20, 1, 0, 0, 273.65, 95.0, 1.0, 15.0, 9999.0, 9999.0, 0.0012, 1, 0],
    [20, 1, 0, 30, 274.15, 100.0, 2.0, 20.5, 9999.0, 300.0, 0.0006, 2, 0],
]

CSV_TEXT = """\
time,temp_C,rh_pct,precip_mm,snow_depth_cm
2022-01-31T23:30:00,-3.0,80,0.0,10
2022-02-01T00:00:00,-2.0,82,0.0,10
2022-02-01T00:30:00,-1.0,84,0.4,11
2022-02-01T01:00:00,0.0,86,0.6,12
2022-02-01T01:30:00,1.0,88,0.0,12
2022-02-01T02:00:00,2.0,90,0.0,12
"""

CSV_MAP = """\
# field column unit
time   time
TA     temp_C      degC
RH     rh_pct      %
PSUM   precip_mm   mm
HS     snow_depth_cm cm
"""

# Resampled to 1 h: periods ending 00:00, 01:00, 02:00 on 1 February (day 32):
# TA the mean of the two half hours, RH likewise, PSUM summed (1 mm in the hour =
# 0.001 m/h); the wind is the constant 2 m/s; no radiation in the forcing.
CSV_RECORDS = [
    [22, 32, 0, 0, 270.65, 81.0, 2.0, 9999.0, 9999.0, 9999.0, 0.0, 0, 0],
    [22, 32, 1, 0, 272.65, 85.0, 2.0, 9999.0, 9999.0, 9999.0, 0.001, 0, 0],
    [22, 32, 2, 0, 274.65, 89.0, 2.0, 9999.0, 9999.0, 9999.0, 0.0, 0, 0],
]


def run_prepare(argv):
    return prepare.main([str(a) for a in argv])


def met_of(case):
    return metfile.read_met(case / "met.in", 20)


def run_case(exe, case):
    r = subprocess.run([str(exe)], cwd=case, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout[-2000:]
    assert "** Execution Completed ** " in r.stdout


def group1(case):
    return (case / "column.in").read_text().splitlines()[0]


def test_smet_gives_the_hand_worked_records_and_runs(tmp_path, talvern_exe):
    src = tmp_path / "station.smet"
    src.write_text(SMET_TEXT)
    case = tmp_path / "case"
    assert run_prepare([src, "-o", case]) == 0
    met = met_of(case)
    np.testing.assert_allclose(met[:, :13], np.array(SMET_RECORDS, dtype=float), rtol=0, atol=1e-9)
    assert np.all(met[:, 13:] == 0)
    values = group1(case).split("/")[0].split()
    assert values[4:6] == ["2", "0"]            # measured solar with gaps, measured longwave
    assert float(values[11]) == 1800.0          # the file's step becomes the met period
    assert "isolar 2" in group1(case) and "ilwrad 0" in group1(case)
    site = (case / "column.in").read_text().splitlines()[5].split()
    assert float(site[0]) == 46.5 and float(site[1]) == 15.0 * 1 - 9.25
    obs = smet.read_smet(case / "obs.smet")
    np.testing.assert_allclose(obs.values["HS"], [0.50, 0.52, 0.53, 0.53])
    run_case(talvern_exe, case)


@pytest.mark.parametrize("sep", [",", ";"])
def test_csv_with_a_column_table_resampled_and_a_constant_wind(tmp_path, talvern_exe, sep):
    src = tmp_path / "station.csv"
    src.write_text(CSV_TEXT.replace(",", sep))
    table = tmp_path / "columns.txt"
    table.write_text(CSV_MAP)
    case = tmp_path / "case"
    assert run_prepare([src, "-o", case, "--map", table, "--lat", 45.0, "--lon", 6.0, "--alt", 1000,
                        "--step", "1h", "--const", "VW=2", "--sep", sep]) == 0
    met = met_of(case)
    np.testing.assert_allclose(met[:, :13], np.array(CSV_RECORDS, dtype=float), rtol=0, atol=1e-9)
    head = group1(case)
    values = head.split("/")[0].split()
    assert values[4:6] == ["1", "1"] and float(values[11]) == 3600.0
    assert "VW constant 2" in head and "VW constant 2" in (case / "met.in").read_text().splitlines()[0]
    np.testing.assert_allclose(smet.read_smet(case / "obs.smet").values["HS"], [0.10, 0.10, 0.11, 0.12, 0.12, 0.12])
    run_case(talvern_exe, case)


def test_shipped_winter_round_trip_through_smet(tmp_path, examples_dir):
    """The station winter's met file as SMET, prepared back, gives the same records."""
    shipped = metfile.read_met(examples_dir / "col-de-porte-2005" / "met.in", 20)
    times = metfile.met_times(shipped)
    rad = lambda col: np.where(shipped[:, col] >= 9000, np.nan, shipped[:, col])  # noqa: E731
    iptype = shipped[:, 11]
    values = {"TA": shipped[:, 4], "RH": shipped[:, 5] / 100.0, "VW": shipped[:, 6], "ISWR": rad(7),
              "ILWR": rad(9), "PSUM": shipped[:, 10] * 1000.0,
              "PSUM_PH": np.where(iptype == 1, 1.0, np.where(iptype == 2, 0.0, np.nan))}
    src = smet.write_smet(tmp_path / "cdp.smet", times, values,
                          header={"latitude": 45.3, "longitude": 5.77, "altitude": 1325, "tz": 0})
    case = tmp_path / "case"
    assert run_prepare([src, "-o", case]) == 0
    back = met_of(case)
    assert back.shape == shipped.shape
    np.testing.assert_allclose(back, shipped, rtol=0, atol=1e-9)
    shipped_site = (examples_dir / "col-de-porte-2005" / "column.in").read_text().splitlines()[5].split()
    site = (case / "column.in").read_text().splitlines()[5].split()
    assert float(site[0]) == float(shipped_site[0]) and float(site[1]) == float(shipped_site[1])


def _smet_lines():
    return SMET_TEXT.splitlines()


def _replace(lines, old, new):
    return [ln.replace(old, new) for ln in lines]


# Each bad input: (how the SMET text is spoiled, extra options, words of the message).
# Data rows are lines 14 to 17 of the file.
BAD = {
    "missing field": (lambda ls: _replace(ls, "TA RH VW", "TA RH XX"), [], ["field VW", "needs the wind speed"]),
    "gap": (lambda ls: ls[:15] + ls[16:], [], ["line 16", "field PSUM", "precipitation missing",
                                                "2020-01-01T00:00 (0.5 h)", "--fill-precip zero"]),
    "irregular step": (lambda ls: _replace(ls, "T00:30:00", "T00:20:00"), [],
                       ["line 17", "field timestamp", "an irregular step"]),
    "out of range": (lambda ls: _replace(ls, "0.5 95 1.0", "150 95 1.0"), [],
                     ["line 16", "field TA", "physical range"]),
    "gap not filled": (lambda ls: _replace(ls, "-2.0 90 0.0", "-999 90 0.0"), ["--max-gap", "0"],
                       ["line 15", "field TA", "gaps longer than 0 h", "TA 2019-12-31T23:30 (0.5 h)"]),
    "gap at the end": (lambda ls: _replace(ls, "1.0 100 2.0", "1.0 100 -999"), [],
                       ["line 17", "field VW", "at an end of the record", "--fill-long daily-cycle"]),
    "year out of range": (lambda ls: _replace(ls, "2020-01-01", "2070-01-01"), [],
                          ["line 16", "field timestamp", "year 2070 is outside 1970-2069"]),
    "multiplier 0": (lambda ls: _replace(ls, "units_multiplier = 1 1 0.01", "units_multiplier = 1 1 0"), [],
                     ["field units_multiplier", "multiplier 0 of field RH", "above 0"]),
    "negative multiplier": (lambda ls: _replace(ls, "1 1 1 1 1 0.01", "1 1 1 1 1 -0.01"), [],
                            ["field units_multiplier", "of field HS", "above 0"]),
    "step too short": (lambda ls: _replace(ls, "T23:30:00", "T23:05:00"), [],
                       ["line 15", "from 10 minutes to 3 hours"]),
    "rain at start": (lambda ls: _replace(ls, "280 0 -999 50", "280 0.2 -999 50"), [],
                      ["line 14", "field PSUM", "start dry"]),
    "no header line": (lambda ls: [ln for ln in ls if ln != "[HEADER]"], [],
                       ["line 2", "expected the line [HEADER]"]),
    "infinite value": (lambda ls: _replace(ls, "0.5 95 1.0", "inf 95 1.0"), [],
                       ["line 16", "field TA", "'inf' is not a finite number"]),
}


@pytest.mark.parametrize("name", sorted(BAD))
def test_bad_smet_input_names_file_line_field_and_leaves_nothing(tmp_path, capsys, name):
    spoil, extra, words = BAD[name]
    src = tmp_path / "in" / "bad.smet"
    src.parent.mkdir()
    src.write_text("\n".join(spoil(_smet_lines())) + "\n")
    out = tmp_path / "out"
    out.mkdir()
    assert run_prepare([src, "-o", out / "case", *extra]) == 2
    err = capsys.readouterr().err.strip().splitlines()
    assert len(err) == 1
    assert str(src) in err[0]
    for w in words:
        assert w in err[0]
    assert os.listdir(out) == []


def test_bad_csv_unit_and_column(tmp_path, capsys):
    src = tmp_path / "station.csv"
    src.write_text(CSV_TEXT)
    table = tmp_path / "columns.txt"
    table.write_text(CSV_MAP.replace("%", "furlong"))
    assert run_prepare([src, "-o", tmp_path / "case", "--map", table, "--lat", 45, "--lon", 6,
                        "--alt", 1000, "--const", "VW=2"]) == 2
    err = capsys.readouterr().err
    assert f"{table}, line 4, field RH: unknown unit 'furlong'" in err
    assert run_prepare([src, "-o", tmp_path / "case", "--col", "time=time", "--col", "TA=temp_K:K", "--lat", 45, "--lon", 6,
                        "--alt", 1000]) == 2
    assert f"{src}, line 1, field temp_K: no such column" in capsys.readouterr().err
    assert not (tmp_path / "case").exists()


def test_existing_case_is_kept_unless_forced(tmp_path, capsys):
    src = tmp_path / "s.smet"
    src.write_text(SMET_TEXT)
    case = tmp_path / "case"
    case.mkdir()
    (case / "mine.txt").write_text("keep")
    assert run_prepare([src, "-o", case]) == 2
    assert "exists already" in capsys.readouterr().err
    assert (case / "mine.txt").exists()
    assert run_prepare([src, "-o", case, "--force"]) == 0
    assert sorted(os.listdir(case)) == ["FILENAME", "column.in", "fill.log", "met.in", "obs.smet", "site.toml"]
    assert sorted(os.listdir(tmp_path)) == ["case", "s.smet"]


def test_soil_column_defaults():
    dz = metfile.soil_thicknesses(3.0, 12, 0.015)
    assert len(dz) == 12 and abs(sum(dz) - 3.0) < 1e-9
    assert dz[-1] == 0.015 and all(a > b for a, b in zip(dz, dz[1:]))   # thick at the bottom
    # the annual mean of a yearly cycle seen over 200 days only (a winter: its plain mean is below 274 K)
    t0 = datetime.datetime(2005, 10, 1)
    hours = np.arange(200 * 24)
    times = [t0 + datetime.timedelta(hours=int(h)) for h in hours]
    ta = 279.0 + 10.0 * np.cos(2 * np.pi * (hours / 24.0 - 280.0) / 365.25)   # coldest on day 97
    assert np.mean(ta) < 274.0
    assert prepare.annual_mean(times, ta) == pytest.approx(279.0, abs=1e-6)
    assert prepare.annual_mean(times[:2400], ta[:2400]) == pytest.approx(np.mean(ta[:2400]))


def test_timestamps_with_a_zone_suffix():
    assert smet.parse_time("2020-01-01T00:30:00+01:00") == datetime.datetime(2020, 1, 1, 0, 30)
    assert smet.parse_time("2020-01-01T00:30Z") == datetime.datetime(2020, 1, 1, 0, 30)


def _hourly_smet(path, drop_rows=(), blank=(), fields="TA RH VW ISWR PSUM", extra_head="", bom=False):
    """Five days of hourly forcing: TA a daily cycle, 1 K warmer from hour 63 on, RH
    and VW straight lines, no precipitation. ``blank`` lists (field, row) set to nodata;
    ``drop_rows`` removes records."""
    t0 = datetime.datetime(2021, 1, 1)
    names = fields.split()
    rows = []
    for i in range(5 * 24):
        if i in drop_rows:
            continue
        vals = {"TA": _ta(i), "RH": 0.5 + 0.002 * i,
                "VW": 1.0 + 0.01 * i, "ISWR": 0.0, "RSWR": 0.0, "PSUM": 0.0, "HS": 180.0}
        cells = ["-999" if (f, i) in blank else f"{vals[f]:.6f}" for f in names]
        rows.append((t0 + datetime.timedelta(hours=i)).isoformat() + " " + " ".join(cells))
    head = (f"SMET 1.1 ASCII\n[HEADER]\nstation_id = HRLY\nstation_name = Hourly test\nlatitude = 46.5\n"
            f"longitude = 9.25\naltitude = 1500\nnodata = -999\ntz = 1\n{extra_head}"
            f"fields = timestamp {fields}\n[DATA]\n")
    path.write_text(("\ufeff" if bom else "") + head + "\n".join(rows) + "\n", encoding="utf-8")
    return path


def _ta(i):
    return 268.0 + 4.0 * np.sin(2 * np.pi * i / 24) + (1.0 if i >= 63 else 0.0)


def _met_at(case, when):
    met = met_of(case)
    times = metfile.met_times(met)
    return met[times.index(when)]


def test_gap_policy_fills_by_hand_worked_values_and_logs_every_cell(tmp_path, capsys):
    """A 2-hour RH gap interpolated, a 6-hour TA gap from the daily cycle around it, a
    missing record (every field, precipitation too) on request; each filled cell of
    met.in read back against the log and against the values worked out by hand."""
    t0 = datetime.datetime(2021, 1, 1)
    blank = {("RH", 30), ("RH", 31)} | {("TA", i) for i in range(60, 66)}
    src = _hourly_smet(tmp_path / "gaps.smet", drop_rows=(80,), blank=blank)
    case = tmp_path / "case"
    # the 6-hour gap is refused by default, then the missing record's precipitation
    assert run_prepare([src, "-o", case]) == 2
    err = capsys.readouterr().err
    assert "TA 2021-01-03T12:00 (6 h)" in err and "RH" not in err and not case.exists()
    assert run_prepare([src, "-o", case, "--fill-long", "daily-cycle", "--cycle-days", "1"]) == 2
    assert "PSUM 2021-01-04T08:00 (1 h)" in capsys.readouterr().err
    assert run_prepare([src, "-o", case, "--fill-long", "daily-cycle", "--cycle-days", "1",
                        "--fill-precip", "zero"]) == 0
    expected = {("RH", 30): 0.5 + 0.002 * 30, ("RH", 31): 0.5 + 0.002 * 31,   # a straight line
                ("TA", 80): (_ta(79) + _ta(81)) / 2, ("RH", 80): 0.5 + 0.002 * 80, ("VW", 80): 1.0 + 0.01 * 80,
                ("PSUM", 80): 0.0}
    # hours 60-65: the day's cycle (the mean of the day before, level 0, and the day after,
    # level 1, is the cycle at level 0.5), moved to meet level 0 at hour 59 and level 1
    # at hour 66: the cycle on a level rising by 1/7 K an hour
    expected.update({("TA", i): _ta(i) - (1.0 if i >= 63 else 0.0) + (i - 59) / 7 for i in range(60, 66)})
    import pandas as pd
    log = pd.read_csv(case / "fill.log", comment="#", parse_dates=["time", "gap_start"])
    assert len(log) == len(expected)
    scale = {"TA": (4, 1.0), "RH": (5, 100.0), "VW": (6, 1.0), "PSUM": (10, 1.0e-3)}   # met.in column, unit
    for row in log.itertuples():
        i = int((row.time - pd.Timestamp(t0)) / pd.Timedelta(hours=1))
        assert row.value == pytest.approx(expected[(row.field, i)], abs=1e-4), (row.field, i)
        col, unit = scale[row.field]
        cell = _met_at(case, row.time.to_pydatetime())[col]
        assert cell == pytest.approx(row.value * unit, abs=6e-3 * unit), (row.field, i)
    methods = {(r.field, r.method, r.gap_records) for r in log.itertuples()}
    assert methods == {("RH", "linear", 2), ("TA", "daily-cycle", 6), ("TA", "linear", 1), ("RH", "linear", 1),
                       ("VW", "linear", 1), ("PSUM", "zero", 1)}
    site = sitemeta.read_site(case)
    assert site["filled_values"] == len(log) and site["fill_log"] == "fill.log"
    assert (site["station_id"], site["station_name"], site["longitude"], site["tz"]) == ("HRLY", "Hourly test", 9.25, 1.0)
    assert site["source"] == "gaps.smet"
    assert len(met_of(case)) == 5 * 24        # the missing record is back


def test_reflected_solar_a_byte_order_mark_and_the_instrument_warning(tmp_path, capsys):
    src = _hourly_smet(tmp_path / "r.smet", fields="TA RH VW ISWR RSWR PSUM HS", bom=True,
                       extra_head="units_multiplier = 1 1 1 1 1 1 1 0.01\n")
    # (HS 180 cm)
    case = tmp_path / "case"
    assert run_prepare([src, "-o", case]) == 0
    assert "albedo 1: measured reflected solar gives the albedo" in group1(case)
    assert np.all(met_of(case)[:, 8] == 0.0)      # reflected solar read, not flagged missing
    err = capsys.readouterr().err
    assert "observed maximum snow depth 1.80 m plus 0.5 m" in err and "--heights TA VW RH" in err
    assert "air temperature 2 m" in err and "wind" not in err.split("(")[1].split(")")[0]
    assert run_prepare([src, "-o", case, "--force", "--heights", "3", "10", "3"]) == 0
    assert "warning" not in capsys.readouterr().err
    both = _hourly_smet(tmp_path / "b.smet", fields="TA RH VW ISWR RSWR PSUM")
    both.write_text(both.read_text().replace("ISWR RSWR", "OSWR RSWR"))
    assert run_prepare([both, "-o", tmp_path / "c2"]) == 2
    assert "both RSWR and OSWR" in capsys.readouterr().err


def test_shipped_rofental_case_is_what_its_command_writes(tmp_path, examples_dir):
    """The example's case files come from its station files by the command of make_case.sh."""
    ex = examples_dir / "rofental-2022"
    case = tmp_path / "case"
    assert run_prepare([ex / "data" / "forcing.csv", "--map", ex / "columns.txt", "--lat", 46.8285,
                        "--lon", 10.8275, "--alt", 2659, "--tz", 1, "--station-id", "PVD",
                        "--station-name", "Proviantdepot, Rofental", "--fill-long", "daily-cycle",
                        "--fill-precip", "zero", "--obs", ex / "data" / "observations.csv",
                        "--obs-col", "time=time", "--obs-col", "HS=snow_depth:m", "--obs-col", "SWE=swe:kg/m2",
                        "-o", case]) == 0
    for name in ("FILENAME", "column.in", "met.in", "obs.smet", "site.toml", "fill.log"):
        assert (case / name).read_bytes() == (ex / name).read_bytes(), name
    text = (ex / "make_case.sh").read_text()
    for opt in ("--fill-long daily-cycle", "--fill-precip zero", "--station-id PVD", "--tz 1"):
        assert opt in text


def test_resampled_case_keeps_the_station_of_the_file(tmp_path):
    """--step makes new periods; the station's id and name stay those of the file."""
    src = _hourly_smet(tmp_path / "hourly.smet")
    case = tmp_path / "case"
    assert run_prepare([src, "-o", case, "--step", "3h"]) == 0
    site = sitemeta.read_site(case)
    assert (site["station_id"], site["station_name"]) == ("HRLY", "Hourly test")

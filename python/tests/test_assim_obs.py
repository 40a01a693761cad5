"""Observation files of the assimilation: SMET and CSV."""

import datetime

import numpy as np
import pytest

from talvern_tools.assim import obs as ao

SMET = """SMET 1.1 ASCII
[HEADER]
station_id = CDP
nodata = -999
fields = timestamp HS SWE SWE_sd
units_multiplier = 1 0.01 1 1
[DATA]
2006-01-01T12:00:00 74 185 -999
2005-12-01T12:00 -999 65 15
2006-02-01 91 -999 -999
"""


def test_smet_sorted_nodata_multiplier_and_row_sd(tmp_path):
    p = tmp_path / "obs.smet"
    p.write_text(SMET)
    obs = ao.read_observations(p).with_default_sd({"snd": 0.05, "snw": 20.0})
    assert obs.times == [datetime.datetime(2005, 12, 1, 12), datetime.datetime(2006, 1, 1, 12),
                         datetime.datetime(2006, 2, 1, 12)]
    np.testing.assert_allclose(obs.values["snd"], [np.nan, 0.74, 0.91])
    np.testing.assert_allclose(obs.values["snw"], [65.0, 185.0, np.nan])
    np.testing.assert_allclose(obs.sd["snw"], [15.0, 20.0, 20.0])  # row value first, then option
    np.testing.assert_allclose(obs.sd["snd"], [0.05, 0.05, 0.05])
    assert obs.variables() == ["snd", "snw"]


def test_csv_with_units_in_the_header_round_trips(tmp_path):
    p = tmp_path / "obs.csv"
    p.write_text("time,HS (m),swe [kg m-2],HS_sd (m)\n2006-01-01T12:00,0.74,,0.02\n"
                 "2006-02-01T00:00,-99,241,\n")
    obs = ao.read_observations(p)
    np.testing.assert_allclose(obs.values["snd"], [0.74, np.nan])
    np.testing.assert_allclose(obs.values["snw"], [np.nan, 241.0])
    np.testing.assert_allclose(obs.sd["snd"], [0.02, np.nan])
    obs = obs.with_default_sd({"snw": 20.0, "snd": 0.1})
    q = tmp_path / "again.csv"
    ao.write_csv(q, obs)
    again = ao.read_observations(q)
    assert again.times == obs.times
    for v in ("snd", "snw"):
        np.testing.assert_array_equal(again.values[v], obs.values[v])
        np.testing.assert_array_equal(again.sd[v], obs.sd[v])


@pytest.mark.parametrize("text, message", [
    ("SMET 1.1 ASCII\n[HEADER]\nfields = timestamp HS\n", "no [DATA] section"),
    ("SMET 1.1 ASCII\n[HEADER]\nfields = timestamp HS\n[DATA]\n2006-01-01 0.5 3\n",
     "bad.txt, line 5: expected 2 values, found 3"),
    ("SMET 1.1 ASCII\n[HEADER]\nfields = timestamp HS\n[DATA]\n01/01/2006 0.5\n",
     "bad.txt, line 5, field timestamp: '01/01/2006' is not an ISO 8601 time"),
    ("time,snd\n2006-01-01,abc\n", "line 2: unreadable value 'abc' of snd"),
    ("when,snd\n2006-01-01,0.5\n", "line 1: the header names no time column"),
    ("time,snd\n2006-01-01,0.5\n2006-01-01T12:00,0.6\n", "two rows at 2006-01-01T12:00:00"),
    ("time,albedo\n2006-01-01,0.5\n", "no snow depth or SWE column"),
])
def test_bad_observation_files_name_the_line(tmp_path, text, message):
    p = tmp_path / "bad.txt"
    p.write_text(text)
    with pytest.raises(ao.ObsError, match=message.replace("[", r"\[").replace("(", r"\(")):
        ao.read_observations(p)


def test_a_value_without_an_error_sd_is_refused(tmp_path):
    p = tmp_path / "obs.csv"
    p.write_text("time,snd\n2006-01-01,0.5\n")
    with pytest.raises(ao.ObsError, match="snd at 2006-01-01T12:00:00 has no error standard deviation"):
        ao.read_observations(p).with_default_sd({})
    with pytest.raises(ao.ObsError, match="--obs-sd snd=-1"):
        ao.parse_sd_options(["snd=-1"])
    assert ao.parse_sd_options(["HS=0.05", "SWE=20"]) == {"snd": 0.05, "snw": 20.0}

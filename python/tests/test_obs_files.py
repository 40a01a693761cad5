"""The one SMET reader and the one reader of the daily observation file, as
each tool calls them: the library call, the assimilation's observations, the
observations of score (which the viewer, the plots and calibration read
through) and of the ensemble's gather."""

import datetime

import numpy as np
import pytest

from talvern_tools import score
from talvern_tools.assim import obs as ao
from talvern_tools.casefiles import smet
from talvern_tools.ensemble import gather
from talvern_tools.errors import ToolError

DT = datetime.datetime

HEAD = ("SMET 1.1 ASCII\n[HEADER]\nnodata = -999\nfields = timestamp HS SWE\n"
        "units_multiplier = 1 0.01 1\n[DATA]\n")

READERS = {
    "library": smet.read_smet,
    "assimilation": ao.read_observations,
    "score": score.read_obs,
}


def test_date_only_times_are_midnight_unless_the_caller_names_the_hour(tmp_path):
    p = tmp_path / "obs.smet"
    p.write_text(HEAD + "2006-01-01 74 185\n2006-01-02T06:00 80 -999\n2006-01-03 nan 190\n")
    assert smet.read_smet(p).times == [DT(2006, 1, 1), DT(2006, 1, 2, 6), DT(2006, 1, 3)]
    assert smet.read_smet(p, date_only_hour=12).times == [DT(2006, 1, 1, 12), DT(2006, 1, 2, 6),
                                                          DT(2006, 1, 3, 12)]
    obs = ao.read_observations(p)   # a daily observation stands for noon
    assert obs.times == [DT(2006, 1, 1, 12), DT(2006, 1, 2, 6), DT(2006, 1, 3, 12)]
    np.testing.assert_allclose(obs.values["snd"], [0.74, 0.80, np.nan])
    np.testing.assert_allclose(obs.values["snw"], [185.0, np.nan, 190.0])
    d = datetime.date
    assert score.read_obs(p) == pytest.approx({d(2006, 1, 1): (185.0, 0.74), d(2006, 1, 2): (None, 0.80),
                                               d(2006, 1, 3): (190.0, None)})


# (how the file is spoiled, words of the one-line message every reader gives)
BAD = {
    "no [HEADER] line": (HEAD.replace("[HEADER]\n", "") + "2006-01-01 74 185\n",
                         ["line 2", "expected the line [HEADER]"]),
    "infinite depth": (HEAD + "2006-01-01 74 185\n2006-01-02 inf 190\n",
                       ["line 8", "field HS", "'inf' is not a finite number", "nodata value -999"]),
    "infinite SWE": (HEAD + "2006-01-01 74 -inf\n", ["line 7", "field SWE", "'-inf' is not a finite number"]),
    "header line without '='": (HEAD.replace("[HEADER]\n", "[HEADER]\nstation CDP\n") + "2006-01-01 74 185\n",
                                ["line 3", "expected 'key = value'"]),
}


DAILY_READERS = {
    "assimilation": ao.read_daily,
    "score": score.read_obs,
    "gather": gather.read_obs,
}


def test_every_tool_reads_the_daily_file_alike(tmp_path):
    p = tmp_path / "obs_daily.txt"
    p.write_text("\ufeff# y m d albedo runoff depth SWE tsurf\n2005 12 01 0.8 0 0.30 65 -99\n\n"
                 "2005 12 02 -99 -99 -99 70.5 -99\n2005 12 03 0.7 0 0.42 -99 271.2 270.0\n")
    days = [datetime.date(2005, 12, 1), datetime.date(2005, 12, 2), datetime.date(2005, 12, 3)]
    dates, depth, swe = ao.read_daily(p)
    assert dates == days
    np.testing.assert_array_equal(depth, [0.30, np.nan, 0.42])
    np.testing.assert_array_equal(swe, [65.0, 70.5, np.nan])
    assert score.read_obs(p) == {days[0]: (65.0, 0.30), days[1]: (70.5, None), days[2]: (None, 0.42)}
    df = gather.read_obs(p)
    assert list(df.index.date) == days
    np.testing.assert_array_equal(df["snd"].values, depth)
    np.testing.assert_array_equal(df["snw"].values, swe)


DAILY_BAD = {
    "short line": ("2005 12 01 0.8 0 0.30 65\n2005 12 02 0.8 0 0.30\n", ["line 2", "at least 7 values", "found 6"]),
    "bad date": ("2005 13 01 0.8 0 0.30 65\n", ["line 1", "unreadable date or value"]),
    "bad depth": ("# head\n2005 12 01 0.8 0 0.3m 65\n", ["line 2", "unreadable date or value",
                                                       "year month day albedo runoff depth SWE"]),
    "infinite SWE": ("2005 12 01 0.8 0 0.30 inf\n", ["line 1", "field SWE", "not a finite number"]),
}


# (readers, bad files, file name) of each format
FORMATS = {"SMET": (READERS, BAD, "bad.smet"), "daily": (DAILY_READERS, DAILY_BAD, "obs_daily.txt")}


@pytest.mark.parametrize("fmt, name, reader", [(fmt, name, reader) for fmt, (readers, bad, _) in FORMATS.items()
                                               for name in sorted(bad) for reader in sorted(readers)])
def test_every_reader_refuses_the_same_files_naming_file_line_field(tmp_path, fmt, name, reader):
    readers, bad, filename = FORMATS[fmt]
    text, words = bad[name]
    p = tmp_path / filename
    p.write_text(text)
    with pytest.raises(ToolError) as e:
        readers[reader](p)
    message = str(e.value)
    assert message.startswith(f"{p}, ") and "\n" not in message
    for w in words:
        assert w in message

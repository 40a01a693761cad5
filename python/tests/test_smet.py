"""The one SMET reader as each tool calls it: the library call, the
assimilation's observations and the observations of score (which the viewer,
the plots and calibration read through)."""

import datetime

import numpy as np
import pytest

from talvern_tools import score
from talvern_tools.assim import obs as ao
from talvern_tools.casefiles import smet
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


@pytest.mark.parametrize("reader", sorted(READERS))
@pytest.mark.parametrize("name", sorted(BAD))
def test_every_reader_refuses_the_same_files_naming_file_line_field(tmp_path, name, reader):
    text, words = BAD[name]
    p = tmp_path / "bad.smet"
    p.write_text(text)
    with pytest.raises(ToolError) as e:
        READERS[reader](p)
    message = str(e.value)
    assert message.startswith(f"{p}, ") and "\n" not in message
    for w in words:
        assert w in message

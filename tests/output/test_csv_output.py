"""The CSV output of the shipped winter read back with pandas: its series
against the compact report, its budget terms against the energy-budget table,
and the same terms when the table is not written."""

import numpy as np
import pandas as pd
import pytest

import talvern_run as tr

CASE = "col-de-porte-2005"
UNITS = {"time": "met clock", "snw": "kg m-2", "snd": "m", "tsns": "K", "tsg": "K", "tas": "K",
         "nnode": "1", "snrof": "kg m-2", "snowcc": "J m-2", "rss": "W m-2", "rls": "W m-2",
         "hfss": "W m-2", "hfls": "W m-2", "hfprc": "W m-2", "hfgrnd": "W m-2"}


@pytest.fixture(scope="module")
def winter(tmp_path_factory, talvern_exe, examples_dir):
    root = tmp_path_factory.mktemp("csv")
    case = tr.copy_case(examples_dir / CASE, root / CASE)
    r = tr.run(talvern_exe, "--csv", "winter.csv", case)
    assert r.returncode == 0, r.stdout + r.stderr
    return case


def budget_terms(path):
    """Net solar, net longwave, heat from soil, sensible and latent heat of every
    line of the energy-budget table, as printed."""
    rows = []
    for line in path.read_text().splitlines():
        if line.count("|") == 2:
            rows.append(line.split("|")[1].split())
    return {k: [r[i] for r in rows] for i, k in enumerate(["qsnet", "qlw", "qsoil", "qsen", "qlat"])}


def read(path):
    return pd.read_csv(path, comment="#", parse_dates=["time"])


def test_series_equal_the_compact_report(winter):
    df = read(winter / "winter.csv")
    assert list(df.columns) == list(UNITS)
    # The units line, skipped as a comment, names one unit per column.
    units = pd.read_csv(winter / "winter.csv", header=None, nrows=1, dtype=str).iloc[0].tolist()
    assert units == ["# units"] + list(UNITS.values())
    rep = tr.compact_report(winter / "report.out")
    assert len(df) == len(rep["swe"]) == 6552
    for col, key in [("snw", "swe"), ("snd", "hs"), ("snrof", "outflow"), ("snowcc", "cc"),
                     ("tsns", "tsurf"), ("tsg", "tsg"), ("tas", "tair")]:
        tr.assert_as_printed(df[col], rep[key], col)
    assert df["nnode"].tolist() == [int(x) for x in rep["n"]]
    assert df.time.iloc[0] == pd.Timestamp("2005-10-01 00:00")
    assert df.time.iloc[-1] == pd.Timestamp("2006-06-30 23:00")
    assert (df.time.diff().dropna() == pd.Timedelta(hours=1)).all()
    assert df["snw"].max() > 100.0


def test_budget_terms_equal_the_budget_table(winter):
    df = read(winter / "winter.csv")
    b = budget_terms(winter / "budget.out")
    tr.assert_as_printed(df["rss"], b["qsnet"], "rss")
    tr.assert_as_printed(df["rls"], b["qlw"], "rls")
    # The table counts a flux toward the snow positive; the CF names of the
    # turbulent fluxes count upward, that of the ground flux downward.
    tr.assert_as_printed(-df["hfss"], b["qsen"], "hfss")
    tr.assert_as_printed(-df["hfls"], b["qlat"], "hfls")
    snow = (df["snd"] > 0).to_numpy()
    tr.assert_as_printed(-df["hfgrnd"][snow], np.array(b["qsoil"])[snow], "hfgrnd")
    assert (df["hfgrnd"][snow] != 0).any()
    assert (df["hfgrnd"][~snow] == 0).all()
    # Rain on snow brings heat some hours of the winter.
    assert (df["hfprc"] != 0).any()


def test_budget_terms_without_the_budget_table(winter, tmp_path, talvern_exe):
    case = tr.copy_case(winter, tmp_path / "nobudget")
    par = (case / "column.in").read_text().splitlines()
    fields = par[0].split()
    assert fields[2] == "31"
    fields[2] = "30"  # compact report, no energy-budget table
    (case / "column.in").write_text("\n".join([" ".join(fields)] + par[1:]) + "\n")
    r = tr.run(talvern_exe, "--csv", "winter.csv", case)
    assert r.returncode == 0, r.stdout + r.stderr
    assert (case / "budget.out").stat().st_size == 0
    assert (case / "winter.csv").read_bytes() == (winter / "winter.csv").read_bytes()

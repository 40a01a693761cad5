"""A season run in two pieces through the command line, the second restarted
from the state the first saved, against the run in one piece: from the split
on, the CSV has the same lines and the NetCDF the same series and times (read
back with pandas and xarray), and the restart keeps the season's time
reference."""

import numpy as np
import pytest
import xarray as xr

import talvern_run as tr

CASE = "col-de-porte-2005"
SPLIT = 1328  # the first piece ends during a snowfall
END = 1400


def cut_met(case, first, last):
    lines = (case / "met.in").read_text().splitlines(keepends=True)
    (case / "met.in").write_text("".join(lines[first:last]))


@pytest.fixture(scope="module")
def runs(tmp_path_factory, talvern_exe, examples_dir):
    root = tmp_path_factory.mktemp("restart")
    whole = tr.copy_case(examples_dir / CASE, root / "whole")
    first = tr.copy_case(examples_dir / CASE, root / "first")
    second = tr.copy_case(examples_dir / CASE, root / "second")
    cut_met(whole, 0, END)
    cut_met(first, 0, SPLIT)
    cut_met(second, SPLIT, END)
    for case, extra in [(whole, []), (first, ["--save-state", "s.state"]),
                        (second, ["--restart", first / "s.state"])]:
        r = tr.run(talvern_exe, "--csv", "out.csv", "--netcdf", "out.nc", *extra, case)
        assert r.returncode == 0, r.stdout + r.stderr
        assert "WARNING" not in r.stdout
    return whole, first, second


def test_csv_lines_after_the_split_are_the_same(runs):
    whole, first, second = runs
    w = (whole / "out.csv").read_text().splitlines()
    a = (first / "out.csv").read_text().splitlines()
    b = (second / "out.csv").read_text().splitlines()
    assert w[:2] == a[:2] == b[:2]  # the units line and the header row
    assert len(a) == SPLIT + 2 and len(b) == END - SPLIT + 2
    assert a[2:] == w[2:SPLIT + 2]
    assert b[2:] == w[SPLIT + 2:]


def test_netcdf_series_after_the_split_are_the_same(runs):
    whole, _, second = runs
    with xr.open_dataset(whole / "out.nc", decode_times=False) as w, \
            xr.open_dataset(second / "out.nc", decode_times=False) as b:
        assert b.time.attrs["units"] == w.time.attrs["units"] == "seconds since 2005-10-01 00:00:00"
        tail = w.isel(time=slice(SPLIT, None))
        np.testing.assert_array_equal(b.time.values, tail.time.values)
        for name, var in b.data_vars.items():
            if "time" not in var.dims:
                continue
            got, want = var.values, tail[name].values
            if "node" in var.dims:  # the node dimension is as long as each file needs
                k = var.sizes["node"]
                assert np.isnan(want[:, k:]).all(), name
                want = want[:, :k]
            np.testing.assert_array_equal(got, want, err_msg=name)
    with xr.open_dataset(second / "out.nc") as b:
        assert str(b.time.values[0])[:16] == "2005-11-25T08:00"

"""A run interrupted by SIGINT, SIGTERM or SIGHUP, the signal sent to the
running program: it ends at the end of its current pass with the status of
the signal and one line on standard error; the CSV holds whole lines, the
periods of the run in one piece up to the interruption, and says where it
ended; the NetCDF file is readable with those periods and its run_status
says so; the report, budget and outflow tables end with a closing line; the
saved state is that of the last whole period, from which a restart goes on
exactly as the run in one piece. `score` refuses such an output, or warns
with --allow-incomplete."""

import datetime
import signal
import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import talvern_run as tr
from conftest import ROOT

CASE = "col-de-porte-2005"
OUTPUTS = ["--csv", "out.csv", "--netcdf", "out.nc"]


@pytest.fixture(scope="module")
def whole(tmp_path_factory, talvern_exe, examples_dir):
    case = tr.copy_case(examples_dir / CASE, tmp_path_factory.mktemp("whole") / "whole")
    r = tr.run(talvern_exe, *OUTPUTS, case)
    assert r.returncode == 0, r.stdout + r.stderr
    return case


def score(*args):
    return subprocess.run([sys.executable, "-m", "talvern_tools", "score", *map(str, args)],
                          cwd=ROOT / "python", capture_output=True, text=True)


@pytest.mark.parametrize("sig, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143),
                                         (signal.SIGHUP, 129)], ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_an_interrupted_run_says_so_in_every_output(talvern_exe, examples_dir, tmp_path, whole,
                                                    sig, status):
    case = tr.copy_case(examples_dir / CASE, tmp_path / "cut")
    run = tr.start(talvern_exe, *OUTPUTS, "--save-state", "s.state", case)
    tr.wait_for_rows(case / "out.csv", run)
    run.send_signal(sig)
    out, err = run.communicate(timeout=600)
    assert run.returncode == status
    assert "Execution Completed" not in out and "Water budget" not in out

    name = signal.Signals(sig).name
    csv = (case / "out.csv").read_text().splitlines()
    full = (whole / "out.csv").read_text().splitlines()
    assert csv[-1].startswith("# run interrupted at ")
    when = csv[-1][len("# run interrupted at "):]
    rows = csv[2:-1]  # after the units line and the header row
    assert 0 < len(rows) < len(full) - 2
    assert csv[:2] == full[:2] and rows == full[2:len(rows) + 2], "whole lines of the same periods"
    assert rows[-1].startswith(when + ":00,")
    assert err == (f"talvern: interrupted by {name}: the outputs end with the period of {when}; "
                   f'its state is saved in "{case / "s.state"}"\n')

    closing = f"** Execution Interrupted at {when} by {name} **"
    for table in ("report.out", "budget.out", "outflow.out"):
        assert (case / table).read_text().splitlines()[-1] == closing, table

    with xr.open_dataset(case / "out.nc") as cut, xr.open_dataset(whole / "out.nc") as one:
        assert cut.attrs["run_status"] == f"interrupted at {when}"
        assert one.attrs["run_status"] == "completed"
        assert cut.sizes["time"] == len(rows)
        assert str(cut.time.values[-1])[:16] == when
        np.testing.assert_array_equal(cut.snw.values, one.snw.values[:len(rows)])

    end = datetime.datetime.fromisoformat(when)
    assert (f"date = {end.year % 100:02d} {end.timetuple().tm_yday:03d} {end.hour:02d} "
            f"{end.minute:02d}\n") in (case / "s.state").read_text()

    for output in (case / "out.nc", case / "report.out"):
        refused = score(output, examples_dir / CASE / "obs_daily.txt")
        assert refused.returncode == 2 and "the run did not complete" in refused.stderr, output
        assert refused.stdout == ""
    warned = score("--allow-incomplete", case / "out.nc", examples_dir / CASE / "obs_daily.txt")
    assert warned.returncode == 0 and "warning" in warned.stderr and "RMSE" in warned.stdout

    if sig != signal.SIGINT:
        return
    # The season goes on from the saved state: the rest of the run in one piece.
    rest = tr.copy_case(examples_dir / CASE, tmp_path / "rest")
    met = (rest / "met.in").read_text().splitlines(keepends=True)
    (rest / "met.in").write_text("".join(met[len(rows):]))
    r = tr.run(talvern_exe, "--csv", "out.csv", "--restart", case / "s.state", rest)
    assert r.returncode == 0, r.stdout + r.stderr
    assert (rest / "out.csv").read_text().splitlines()[2:] == full[len(rows) + 2:]


def test_a_run_stopped_by_the_model_leaves_a_netcdf_file_that_says_so(talvern_exe, examples_dir,
                                                                       tmp_path):
    # Instruments 10 cm above the ground are buried by the first snowfall.
    case = tr.copy_case(examples_dir / "small", tmp_path / "buried")
    lines = (case / "column.in").read_text().splitlines(keepends=True)
    lines[1] = "0.1 0.1 0.1   / instrument heights (m)\n"
    (case / "column.in").write_text("".join(lines))
    r = tr.run(talvern_exe, "-q", *OUTPUTS, case)
    assert r.returncode == 1 and "Error in Layer.in" in r.stdout
    last = (case / "out.csv").read_text().splitlines()[-1].split(",")[0]
    with xr.open_dataset(case / "out.nc") as ds:
        assert ds.attrs["run_status"] == f"stopped at {last[:16]}"
        assert str(ds.time.values[-1])[:19] == last
    refused = score(case / "out.nc", examples_dir / CASE / "obs_daily.txt")
    assert refused.returncode == 2 and "stopped at" in refused.stderr

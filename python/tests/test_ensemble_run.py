"""Running members on this machine: here (local) and through GNU parallel."""

import json
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

from ensemble_support import (ODD_NAME, broken_case, cli, inputs_copy, run_directly,
                              same_outputs, short_case, toml_string)
from talvern_tools.ensemble.engines import run_members

pytestmark = pytest.mark.skipif(not shutil.which("parallel"), reason="GNU parallel not installed")

ENSEMBLE = """
[ensemble]
design = "list"
[[site]]
name = "plain"
case = "plain"
[[site]]
case = {odd}
[parameters]
albedo = [0.72, 0.88]
[forcing]
precip_factor = [1.25, 0.8]
"""


def _netcdf_data(path):
    import xarray as xr
    with xr.open_dataset(path) as ds:
        return {v: ds[v].values.copy() for v in ds.data_vars if ds[v].dtype.kind in "fiu"}


@pytest.fixture
def planned(tmp_path):
    """Four members of two sites, one of them named to trip a shell, in an odd folder too."""
    top = tmp_path / ODD_NAME
    short_case(top / "plain")
    short_case(top / ODD_NAME)
    f = top / "e.toml"
    f.write_text(ENSEMBLE.format(odd=toml_string(ODD_NAME)))
    r = cli("plan", f, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    ens = top / "e"
    direct = tmp_path / "direct"
    for m in sorted(p.name for p in ens.glob("mb*")):
        inputs_copy(ens / m, direct / m)
    return tmp_path, ens, direct


@pytest.mark.parametrize("engine", ["parallel", "local"])
def test_members_match_direct_runs_and_no_shell_runs_the_names(planned, engine, talvern_exe):
    tmp, ens, direct = planned
    r = cli("run", ens, "--engine", engine, "-j", "4", "--exe", talvern_exe, cwd=tmp)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "4 of 4 members completed" in r.stdout
    members = sorted(p.name for p in ens.glob("mb*"))
    assert len(members) == 4
    for m in members:
        run_directly(talvern_exe, direct / m)
        assert same_outputs(ens / m, direct / m) == [], m
        if (ens / m / "member.nc").exists():
            # The same run of the folder given as the argument writes the same series.
            subprocess.run([str(talvern_exe), "-q", "--netcdf", "member.nc"], cwd=direct / m,
                           check=True, capture_output=True, timeout=120)
            a, b = _netcdf_data(ens / m / "member.nc"), _netcdf_data(direct / m / "member.nc")
            assert a.keys() == b.keys() and all(np.array_equal(a[k], b[k], equal_nan=True)
                                                for k in a)
    assert not list(tmp.rglob("PWNED")) and not pathlib.Path("PWNED").exists()
    assert not (pathlib.Path(os.environ.get("HOME", "/")) / "PWNED").exists()
    if engine == "parallel":
        log = (ens / "parallel.joblog").read_text().splitlines()
        assert len(log) == 5 and all(ln.split("\t")[6] == "0" for ln in log[1:])


def test_failed_member_is_reported_by_name_the_others_go_on_and_a_rerun_runs_it_alone(
        tmp_path, talvern_exe):
    short_case(tmp_path / "good")
    broken_case(tmp_path / "bad")
    f = tmp_path / "e.toml"
    f.write_text('[[site]]\ncase = "good"\n[[site]]\ncase = "bad"\n[[site]]\ncase = "good"\n'
                 '[forcing]\nwind_factor = 0.9\n')
    assert cli("plan", f).returncode == 0
    ens = tmp_path / "e"
    r = cli("run", ens, "--engine", "parallel", "--exe", talvern_exe)
    assert r.returncode == 1
    assert "2 of 3 members completed" in r.stdout
    assert "mb0002: failed: ** Execution Stopped. Precipitation at Start. **" in r.stdout
    assert (ens / "mb0003" / "report.out").stat().st_size > 0
    done = {m: (ens / m / "status.json").stat().st_mtime_ns for m in ("mb0001", "mb0003")}
    # Mend the member's forcing and run again: only it runs.
    met = ens / "mb0002" / "met.in"
    lines = met.read_text().splitlines(True)
    lines[0] = lines[0].replace("0.000500", "0.000000")
    met.write_text("".join(lines))
    r = cli("run", ens, "--engine", "parallel", "--exe", talvern_exe)
    assert r.returncode == 0 and "3 of 3 members completed" in r.stdout, r.stdout
    assert {m: (ens / m / "status.json").stat().st_mtime_ns for m in done} == done
    log = (ens / "parallel.joblog").read_text().splitlines()[1:]
    assert [ln.split("\t")[-1].rsplit("/", 1)[1] for ln in log].count("mb0002") == 2
    assert len(log) == 4   # three first, then the failed one alone


def test_parallel_takes_a_file_of_ssh_logins(tmp_path, talvern_exe):
    # ":" is GNU parallel's name for this machine, so no ssh server is needed.
    logins = tmp_path / "hosts"
    logins.write_text("2/:\n")
    folders = [short_case(tmp_path / f"mb000{i}", 96) for i in (1, 2, 3)]
    got = run_members(folders, engine="parallel", exe=talvern_exe, sshloginfile=logins)
    assert {s["status"] for s in got.values()} == {"ok"}
    log = (tmp_path / "parallel.joblog").read_text().splitlines()[1:]
    assert len(log) == 3 and {ln.split("\t")[1] for ln in log} == {":"}


@pytest.mark.parametrize("script, status, message", [
    ("echo ' Something went wrong in the column'; exit 1", "failed",
     "Something went wrong in the column"),
    ("kill -SEGV $$", "failed", "crashed (SIGSEGV)"),
    ("sleep 30", "timeout", "time-out after 1 s"),
])
def test_stops_crashes_and_time_outs_are_told_apart(tmp_path, script, status, message):
    exe = tmp_path / "fake-talvern"
    exe.write_text(f"#!/bin/sh\ncase \"$1\" in --help) exit 0;; esac\n{script}\n")
    exe.chmod(0o755)
    folders = [short_case(tmp_path / "mb0001")]
    got = run_members(folders, engine="local", exe=exe, timeout=1.0)
    assert got["mb0001"]["status"] == status
    assert message in got["mb0001"]["message"]
    assert json.loads((folders[0] / "status.json").read_text())["status"] == status


@pytest.mark.skipif(not os.path.exists("/usr/bin/time"), reason="GNU time not installed")
def test_status_records_the_models_memory_not_this_process(tmp_path, talvern_exe):
    """The peak memory in status.json is the model's, as GNU time measures it from a
    small parent, even when the Python process that runs it is large."""
    ballast = np.ones(300 * 1024 * 1024 // 8)     # 300 MB in this process
    folder = short_case(tmp_path / "mb0001")
    got = run_members([folder], engine="local", exe=talvern_exe)["mb0001"]
    assert got["status"] == "ok"
    alone = short_case(tmp_path / "alone")
    r = subprocess.run(["/usr/bin/time", "-f", "%M", str(talvern_exe), "-q", "--netcdf", "member.nc", str(alone)],
                       capture_output=True, text=True, cwd=alone)
    model_kb = int(r.stderr.strip().splitlines()[-1])
    assert got["maxrss_kb"] < ballast.nbytes / 1024 / 10
    assert abs(got["maxrss_kb"] - model_kb) < 0.25 * model_kb + 2048

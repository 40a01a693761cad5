"""Members through a real Slurm cluster: a private single-node one started for this test."""

import os
import pathlib
import re

import numpy as np
import pytest

from ensemble_support import (ODD_NAME, broken_case, cli, inputs_copy, run_directly,
                              same_outputs, short_case, toml_string)
from slurm_cluster import Cluster, missing_daemons

if os.geteuid() != 0:
    pytest.skip("the private Slurm cluster runs its daemons as root", allow_module_level=True)
if missing_daemons():
    pytest.skip(f"Slurm or munge not installed: {', '.join(missing_daemons())} missing "
                f"(Debian packages slurm-wlm and munge)", allow_module_level=True)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    c = Cluster(tmp_path_factory.mktemp("slurm"))
    try:
        c.start()
        yield c
    finally:
        c.stop()


@pytest.fixture
def slurm_env(cluster, monkeypatch):
    monkeypatch.setenv("SLURM_CONF", str(cluster.conf))
    return cluster


def _ids(stdout):
    array = re.search(r"array job (\d+) \((\d+) members\)", stdout)
    gather = re.search(r"gather job (\d+)", stdout)
    return array, gather


def test_array_job_runs_members_like_direct_runs_and_gathers_after_them(
        slurm_env, tmp_path, talvern_exe):
    top = tmp_path / ODD_NAME
    short_case(top / "plain")
    short_case(top / ODD_NAME)
    broken_case(top / "bad")
    f = top / "e.toml"
    f.write_text(f'[[site]]\ncase = "plain"\n[[site]]\ncase = {toml_string(ODD_NAME)}\n'
                 f'[[site]]\ncase = "bad"\n[parameters]\nalbedo = [0.75, 0.85]\n'
                 f'[ensemble]\ndesign = "list"\n')
    assert cli("plan", f).returncode == 0
    ens = top / "e"
    members = sorted(p.name for p in ens.glob("mb*"))
    assert len(members) == 6
    direct = tmp_path / "direct"
    for m in members[:4]:
        inputs_copy(ens / m, direct / m)
    r = cli("run", ens, "--engine", "slurm", "--max-running", "3", "--exe", talvern_exe,
            cwd=tmp_path, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    # The first member is measured here and sets the requests; the array takes the other five.
    assert re.search(r"measured mb0001: [\d.]+ s, \d+ MB", r.stdout), r.stdout
    assert re.search(r"requests per member: \d+ min, \d+ MB", r.stdout)
    array, gather = _ids(r.stdout)
    assert array and gather and array.group(2) == "5", r.stdout
    job = slurm_env.run(["scontrol", "show", "job", gather.group(1)]).stdout
    assert f"afterany:{array.group(1)}" in job
    slurm_env.wait_jobs([array.group(1), gather.group(1)], 120)

    status = cli("status", ens)
    assert status.returncode == 1
    assert "4 of 6 members completed" in status.stdout
    for m in ("mb0005", "mb0006"):
        assert f"{m}: failed: ** Execution Stopped. Precipitation at Start. **" in status.stdout
    for m in members[:4]:
        run_directly(talvern_exe, direct / m)
        assert same_outputs(ens / m, direct / m) == [], m
    assert not list(tmp_path.rglob("PWNED"))
    # The gather job wrote the ensemble's file with the completed members' series.
    import xarray as xr
    with xr.open_dataset(ens / "ensemble.nc") as ds:
        assert list(ds["status"].values) == ["ok"] * 4 + ["failed"] * 2
        assert np.isnan(ds["snw"].values[4:]).all() and not np.isnan(ds["snw"].values[:4]).any()

    # The rerun submits the failed members alone.
    for m in ("mb0005", "mb0006"):
        met = ens / m / "met.in"
        met.write_text(met.read_text().replace("0.000500", "0.000000", 1))
    r = cli("run", ens, "--engine", "slurm", "--time", "5", "--mem", "200", "--exe", talvern_exe,
            "--no-gather", timeout=120)
    array, gather = _ids(r.stdout)
    assert array and array.group(2) == "2" and not gather, r.stdout
    slurm_env.wait_jobs([array.group(1)], 120)
    assert "6 of 6 members completed" in cli("status", ens).stdout
    listed = sorted(ens.glob("slurm/members-*.txt"))[-1].read_text().splitlines()
    assert [pathlib.Path(p).name for p in listed] == ["mb0005", "mb0006"]


def test_sbatch_refusal_is_one_clear_line(slurm_env, tmp_path, talvern_exe):
    short_case(tmp_path / "base")
    (tmp_path / "e.toml").write_text('[ensemble]\nbase = "base"\n')
    assert cli("plan", tmp_path / "e.toml").returncode == 0
    r = cli("run", tmp_path / "e", "--engine", "slurm", "--time", "5", "--mem", "200",
            "--partition", "nosuchpartition", "--exe", talvern_exe, timeout=120)
    assert r.returncode == 2
    assert r.stderr.startswith("ensemble: sbatch failed:") and len(r.stderr.splitlines()) == 1


def test_run_members_waits_for_the_array_and_returns_each_status(slurm_env, tmp_path, talvern_exe):
    from talvern_tools.ensemble.engines import run_members
    folders = [short_case(tmp_path / "mb0001", 96), broken_case(tmp_path / "mb0002"),
               short_case(tmp_path / "mb0003", 96)]
    got = run_members(folders, engine="slurm", jobs=2, exe=talvern_exe, wait=120)
    assert {n: s["status"] for n, s in got.items()} == {
        "mb0001": "ok", "mb0002": "failed", "mb0003": "ok"}
    assert got["mb0002"]["message"] == "** Execution Stopped. Precipitation at Start. **"

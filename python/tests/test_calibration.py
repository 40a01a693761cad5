"""Sensitivity and calibration: the estimators against known answers, the tools on a real case."""

import csv
import math
import os
import subprocess
import sys
import tomllib

import numpy as np
import pytest

from conftest import ROOT
from ensemble_support import short_case
from talvern_tools.calibration import estimators
from talvern_tools.ncrun import read_run


# ----------------------------------------------------------------- estimators

def ishigami(u, a=7.0, b=0.1):
    x = -np.pi + 2 * np.pi * np.asarray(u)
    return np.sin(x[:, 0]) + a * np.sin(x[:, 1]) ** 2 + b * x[:, 2] ** 4 * np.sin(x[:, 0])


def ishigami_indices(a=7.0, b=0.1):
    """The analytic first-order and total indices of the Ishigami function."""
    v1 = 0.5 * (1 + b * np.pi ** 4 / 5) ** 2
    v2 = a ** 2 / 8
    v13 = b ** 2 * np.pi ** 8 * (1 / 18 - 1 / 50)
    v = v1 + v2 + v13
    return np.array([v1, v2, 0.0]) / v, np.array([v1 + v13, v2, v13]) / v


def test_sobol_indices_of_the_ishigami_function_and_their_intervals():
    s1, st = ishigami_indices()
    points = estimators.saltelli_design(3, 4096, seed=3)
    assert points.shape == (4096 * 5, 3)
    r = estimators.sobol_indices(ishigami(points), 3, bootstrap=300, seed=1)
    np.testing.assert_allclose(r["S1"], s1, atol=0.02)
    np.testing.assert_allclose(r["ST"], st, atol=0.02)
    for key, truth in (("S1", s1), ("ST", st)):
        assert (r[f"{key}_low"] <= r[key]).all() and (r[key] <= r[f"{key}_high"]).all()
        assert (r[f"{key}_low"] - 0.01 <= truth).all() and (truth <= r[f"{key}_high"] + 0.01).all()
    # A run that failed takes its row out of the estimate, not the estimate with it.
    y = ishigami(points)
    y[[5, 4096 + 7, 2 * 4096 + 9]] = np.nan
    r2 = estimators.sobol_indices(y, 3, bootstrap=50)
    assert r2["used"] == 4096 - 3
    np.testing.assert_allclose(r2["ST"], st, atol=0.02)


def test_morris_screening_finds_the_inactive_inputs_and_the_linear_effects():
    # x2 and x4 do not enter; x0 is linear (its effect over the range is 3
    # everywhere); x1 and x3 interact.
    def f(u):
        return 3 * u[:, 0] + 2 * u[:, 1] * u[:, 3] + np.sin(3 * u[:, 1])

    points = estimators.morris_design(5, 30, levels=4, seed=7)
    assert points.shape == (30 * 6, 5)
    assert ((points >= 0) & (points <= 1)).all()
    steps = np.abs(np.diff(points.reshape(30, 6, 5), axis=1))
    assert ((steps > 1e-12).sum(axis=2) == 1).all()   # one factor moves at a time
    np.testing.assert_allclose(steps.max(axis=2), 2 / 3)
    r = estimators.morris_indices(points, f(points), bootstrap=200)
    np.testing.assert_allclose(r["mu_star"][[2, 4]], 0.0, atol=1e-12)
    np.testing.assert_allclose(r["sigma"][[2, 4]], 0.0, atol=1e-12)
    assert r["mu_star"][0] == pytest.approx(3.0) and r["sigma"][0] == pytest.approx(0.0, abs=1e-12)
    assert r["mu_star"][1] > 0.3 and r["mu_star"][3] > 0.3 and r["sigma"][3] > 0.1
    assert (r["mu_star_low"] <= r["mu_star"] + 1e-12).all()
    assert (r["mu_star"] <= r["mu_star_high"] + 1e-12).all()


# ----------------------------------------------------------------- the tools on a real case

def tools(*args, cwd=None, timeout=300):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    return subprocess.run([sys.executable, "-m", "talvern_tools", *map(str, args)],
                          cwd=cwd or ROOT / "python", capture_output=True, text=True, env=env,
                          timeout=timeout)


def write_daily_obs(run_nc, dest):
    """Daily means of a run's SWE and depth in the layout of the shipped observations."""
    run = read_run(run_nc)
    days = run.times.astype("datetime64[D]")
    lines = []
    for d in np.unique(days):
        sel = days == d
        date = d.astype(object)
        lines.append(f"{date.year} {date.month:3d} {date.day:3d}  -99.00  -99.00 "
                     f"{run.series['snd'][sel].mean():8.4f} {run.series['snw'][sel].mean():8.3f}"
                     f"  -99.00  -99.00")
    dest.write_text("\n".join(lines) + "\n")
    return dest


@pytest.fixture(scope="module")
def twin(tmp_path_factory, talvern_exe):
    """Three weeks of the station winter and 'observations' of the same case with 15 % more
    precipitation and a stiffer snow (Eta0 1e6): the answer a calibration must find."""
    from talvern_tools.casefiles.case import write_member
    top = tmp_path_factory.mktemp("twin")
    case = short_case(top / "case")
    truth = write_member(case, {"parameters": {"Eta0": 1.0e6}, "forcing": {"precip_factor": 1.15}},
                         top / "truth")
    r = subprocess.run([str(talvern_exe), "-q", "--netcdf", "run.nc", str(truth)], cwd=truth,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout
    write_daily_obs(truth / "run.nc", top / "obs.txt")
    return top


CALIBRATION = """
[calibration]
base = "case"
obs = "obs.txt"
method = "{method}"
generations = {generations}
population = 6
sigma = 0.3
seed = 4
objective = {{snw_rmse = 1.0, snd_rmse = 1.0}}
[parameters]
Eta0 = {{low = 1e5, high = 1e7, scale = "log"}}
[forcing]
precip_factor = {{low = 0.8, high = 1.4}}
"""


def test_calibration_finds_the_twins_values_and_goes_on_where_it_stopped(twin, talvern_exe):
    plan = twin / "cal.toml"
    plan.write_text(CALIBRATION.format(method="cmaes", generations=4))
    r = tools("calibrate", plan, "-j", "4", "--exe", talvern_exe, "-o", twin / "cal")
    assert r.returncode == 0, r.stdout + r.stderr
    out = twin / "cal"
    rows = list(csv.DictReader(open(out / "evaluations.csv")))
    assert len(rows) == 1 + 4 * 6 and rows[0]["Eta0"] == ""   # the uncalibrated run first
    r = tools("calibrate", plan, "-j", "4", "--exe", talvern_exe, "-o", out, "--generations", "12",
              "--validate", twin / "case", "--validate-obs", twin / "obs.txt")
    assert r.returncode == 0, r.stdout + r.stderr
    assert "(73 runs; 48 run now)" in r.stdout
    rows = list(csv.DictReader(open(out / "evaluations.csv")))
    assert len(rows) == 1 + 12 * 6 and len(list(out.glob("mb*"))) == 73
    best = tomllib.loads((out / "best.toml").read_text())
    assert best["forcing"]["precip_factor"] == pytest.approx(1.15, abs=0.02)
    assert math.log10(best["parameters"]["Eta0"]) == pytest.approx(6.0, abs=0.3)
    objective = [float(x["objective"]) for x in rows]
    assert min(objective) < 0.1 * objective[0]
    # The best set as a case folder: the base case's files with the new values, comments kept.
    base = (twin / "case" / "column.in").read_text().splitlines()
    mine = (out / "best" / "case" / "column.in").read_text().splitlines()
    assert mine[1:] == base[1:]
    assert mine[0].split("/")[1] == base[0].split("/")[1]
    assert float(mine[0].split()[19]) == best["parameters"]["Eta0"]
    # Validation on the same case: its uncalibrated scores are those of evaluation 0.
    res = {(x["role"], x["set"]): x for x in csv.DictReader(open(out / "results.csv"))}
    assert list(res) == [("calibration", "uncalibrated"), ("calibration", "calibrated"),
                         ("validation", "uncalibrated"), ("validation", "calibrated"),
                         ("validation", "calib. params")]
    for k in ("snw_rmse", "snd_rmse"):
        for role in ("calibration", "validation"):
            assert float(res[role, "uncalibrated"][k]) == pytest.approx(float(rows[0][f"case:{k}"]))
            assert float(res[role, "calibrated"][k]) < 0.2 * float(res[role, "uncalibrated"][k])
        # Without the precipitation factor the twin's extra snow is missing again.
        assert float(res["validation", "calib. params"]["snw_rmse"]) > \
            2 * float(res["validation", "calibrated"]["snw_rmse"])
    assert (out / "convergence.png").stat().st_size > 10000


def test_latin_hypercube_baseline_and_a_failing_member_that_the_search_survives(
        twin, talvern_exe, tmp_path):
    # A model that stops whenever the viscosity is above 3e6: those members fail.
    exe = tmp_path / "picky-talvern"
    exe.write_text(f"""#!/bin/bash
eta=$(awk 'NR==1 {{print $20}}' "${{@: -1}}/column.in")
if awk -v e="$eta" 'BEGIN {{exit !(e > 3e6)}}'; then echo "viscosity refused"; exit 1; fi
exec {talvern_exe} "$@"
""")
    exe.chmod(0o755)
    plan = twin / "lhs.toml"
    plan.write_text(CALIBRATION.format(method="lhs", generations=2))
    r = tools("calibrate", plan, "-j", "4", "--exe", exe, "-o", tmp_path / "lhs")
    assert r.returncode == 0, r.stdout + r.stderr
    rows = list(csv.DictReader(open(tmp_path / "lhs" / "evaluations.csv")))
    assert len(rows) == 13
    failed = [x for x in rows[1:] if float(x["Eta0"]) > 3e6]
    assert failed and all(x["status"] == "failed" and x["objective"] == "" for x in failed)
    for x in failed:
        assert f"{x['members']}: failed: viscosity refused" in r.stdout
    # A Latin hypercube: one point in every sixth of each range, per batch of six.
    u = np.array([[math.log(float(x["Eta0"]) / 1e5) / math.log(100),
                   (float(x["precip_factor"]) - 0.8) / 0.6] for x in rows[1:]])
    assert sorted(np.floor(u[:, 1] * 12).astype(int)) == list(range(12))
    assert tomllib.loads((tmp_path / "lhs" / "best.toml").read_text())["parameters"]["Eta0"] <= 3e6


SENSITIVITY = """
[sensitivity]
base = "case"
obs = "obs.txt"
method = "{method}"
trajectories = 3
samples = 4
bootstrap = 100
seed = 2
outputs = ["peak_swe", "snw_rmse", "snd_rmse", "tsns:mean"]
[parameters]
Eta0 = {{low = 1e5, high = 1e7, scale = "log"}}
rhonew = 120.0
[forcing]
precip_factor = {{low = 0.9, high = 1.2}}
wind_factor = {{low = 0.8, high = 1.2}}
"""


@pytest.mark.parametrize("method, runs, engine", [("morris", 3 * 4, "parallel"),
                                                 ("sobol", 4 * 5, "local")])
def test_sensitivity_study_runs_through_the_engines_and_takes_up_where_it_stopped(
        twin, talvern_exe, tmp_path, method, runs, engine):
    plan = twin / f"{method}.toml"
    plan.write_text(SENSITIVITY.format(method=method))
    out = tmp_path / "s"
    r = tools("sensitivity", plan, "-j", "4", "--exe", talvern_exe, "-o", out,
              "--engine", engine)
    assert r.returncode == 0, r.stdout + r.stderr
    members = sorted(out.glob("mb*"))
    assert len(members) == runs
    table = list(csv.DictReader(open(out / "sensitivity.csv")))
    assert len(table) == 4 * 3 and {x["factor"] for x in table} == {"Eta0", "precip_factor",
                                                                   "wind_factor"}
    peak = {x["factor"]: x for x in table if x["output"] == "peak_swe"}
    if method == "morris":
        # More precipitation, more snow: the factor drives the peak.
        assert float(peak["precip_factor"]["mu"]) > 0
        assert float(peak["precip_factor"]["mu_star"]) > float(peak["Eta0"]["mu_star"])
    else:
        assert float(peak["precip_factor"]["ST"]) > 0.5
    # A scored member keeps its inputs, not its outputs.
    assert not any((m / "member.nc").exists() or (m / "report.out").exists() for m in members)
    # The constant reaches every member, the factors their own values.
    assert all(" 120." in (m / "column.in").read_text().splitlines()[0] for m in members)
    # Taken up: a member that lost its outcome runs again, alone.
    (members[3] / "status.json").unlink()
    before = {m.name: (m / "figures.json").stat().st_mtime_ns for m in members}
    r = tools("sensitivity", plan, "-j", "4", "--exe", talvern_exe, "-o", out)
    assert r.returncode == 0, r.stdout + r.stderr
    after = {m.name: (m / "figures.json").stat().st_mtime_ns for m in members}
    assert [n for n in before if before[n] != after[n]] == [members[3].name]
    assert (out / "sensitivity.png").stat().st_size > 10000


@pytest.mark.parametrize("edit, message", [
    (("Eta0 = {low", "Etta = {low"), "'Etta' is not a parameter a member may change"),
    (("precip_factor = {low", "snow_factor = {low"), "'snow_factor' is not one of"),
    (("low = 1e5, high = 1e7", "low = 1e-3, high = 1e7"), "Eta0: the range 0.001 to 1e+07 leaves"),
    (("low = 0.8, high = 1.4", "low = -0.5, high = 1.4"), "precip_factor: the range -0.5 to 1.4"),
    (("low = 1e5, high = 1e7, scale = \"log\"", "low = 0, high = 1e7, scale = \"log\""),
     "a log scale needs a low bound above 0"),
    (("low = 0.8, high = 1.4", "low = 1.4, high = 0.8"), "low (1.4) must be below high (0.8)"),
    (("obs = \"obs.txt\"", "obs = \"old.txt\""), "do not overlap the run"),
    (("snw_rmse = 1.0", "swe_error = 1.0"), "'swe_error' is not one of"),
    (("method = \"cmaes\"", "method = \"annealing\""), "method must be one of cmaes, lhs"),
])
def test_unusable_plans_are_one_clear_line_and_run_nothing(twin, talvern_exe, tmp_path, edit,
                                                           message):
    # Observations of another winter: no day in common with the run.
    (twin / "old.txt").write_text("1990   1   1  -99 -99  0.5 120.0 -99 -99\n")
    plan = tmp_path / "bad.toml"
    text = CALIBRATION.format(method="cmaes", generations=1).replace(
        '"case"', f'"{twin / "case"}"').replace('"obs.txt"', f'"{twin / "obs.txt"}"')
    old, new = edit
    new = new.replace('"old.txt"', f'"{twin / "old.txt"}"')
    old = old.replace('"obs.txt"', f'"{twin / "obs.txt"}"')
    assert old in text
    plan.write_text(text.replace(old, new))
    r = tools("calibrate", plan, "--exe", talvern_exe, "-o", tmp_path / "out")
    assert r.returncode == 2
    assert message in r.stderr and len(r.stderr.strip().splitlines()) == 1, r.stderr
    assert not (tmp_path / "out").exists()

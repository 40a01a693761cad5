"""The assimilation command on a short piece of the station winter: failed
members, far observations, the filter without resampling against the
smoother, reproducibility, and the continuation of resampled members."""

import datetime
import stat

import numpy as np
import pytest
import xarray as xr

from talvern_tools.assim import case as ac
from talvern_tools.assim import prior as ap
from talvern_tools.assim import command as assimilate

END = datetime.datetime(2005, 12, 10, 12)
MEMBERS = 8

ENSEMBLE = """[ensemble]
base = "{base}"
design = "random"
members = {members}
seed = {seed}

[forcing]
precip_factor = {{dist = "lognormal", median = 1.0, sigma = 0.3}}
tair_offset = {{dist = "normal", mean = 0.0, sd = 1.0, time_scale_hours = 120}}

[parameters]
rhocmax = {{dist = "uniform", low = 120.0, high = 250.0}}
"""

# Depths of late November and early December; the 5 m at the last time lies
# far from every member; the last one comes after the end of the runs.
OBS = """time,snd (m),snd_sd (m)
2005-11-28T12:00,0.20,0.04
2005-12-01T12:00,0.33,0.04
2005-12-05,0.28,0.04
2005-12-10T12:00,5.0,0.01
2005-12-20T12:00,0.31,0.04
"""


@pytest.fixture(scope="module")
def case(tmp_path_factory, examples_dir, talvern_exe):
    tmp = tmp_path_factory.mktemp("driver")
    for seed in (5, 6):
        (tmp / f"ens{seed}.toml").write_text(
            ENSEMBLE.format(base=examples_dir / "col-de-porte-2005", members=MEMBERS, seed=seed))
    (tmp / "obs.csv").write_text(OBS)
    # A model that stops the first time it runs in a folder named mb0003.
    flaky = tmp / "flaky.sh"
    flaky.write_text(f"""#!/bin/sh
if [ "$(basename "$PWD")" = mb0003 ] && [ ! -e failed_once ]; then
  touch failed_once; echo " A stop for the test"; exit 1
fi
exec "{talvern_exe}" "$@"
""")
    flaky.chmod(flaky.stat().st_mode | stat.S_IXUSR)
    return tmp


def run(case, name, *extra, seed=5, exe=None):
    nc = case / f"{name}.nc"
    args = [str(case / f"ens{seed}.toml"), str(case / "obs.csv"), "--out", str(nc),
            "--end", END.isoformat(), "--workdir", str(case / name)] + list(extra)
    if exe:
        args += ["--exe", str(exe)]
    assert assimilate.main(args) == 0
    return xr.open_dataset(nc)


@pytest.fixture(scope="module")
def results(case, talvern_exe):
    return {
        "pbs": run(case, "pbs", "--method", "pbs", exe=talvern_exe),
        "pf0": run(case, "pf0", "--method", "pf", "--threshold", "0", "--no-open-loop", exe=talvern_exe),
        "pf": run(case, "pf", "--method", "pf", "--threshold", "1", exe=talvern_exe),
        "pf_again": run(case, "pf_again", "--method", "pf", "--threshold", "1", exe=talvern_exe),
        "pf_seed6": run(case, "pf_seed6", "--method", "pf", "--threshold", "1", seed=6, exe=talvern_exe),
        "pf_replay": run(case, "pf_replay", "--method", "pf", "--threshold", "1", "--jitter", "0",
                         "--states", "replay", exe=talvern_exe),
        "pf_restart": run(case, "pf_restart", "--method", "pf", "--threshold", "1", "--jitter", "0",
                          "--states", "restart", exe=talvern_exe),
        "pf_parallel": run(case, "pf_parallel", "--method", "pf", "--threshold", "1", "--jitter", "0",
                           "--engine", "parallel", "--jobs", "4", exe=talvern_exe),
        "pbs_flaky": run(case, "pbs_flaky", "--method", "pbs", exe=case / "flaky.sh"),
        "pf_flaky": run(case, "pf_flaky", "--method", "pf", "--threshold", "1", exe=case / "flaky.sh"),
    }


def test_filter_without_resampling_ends_with_the_smoother_weights(results):
    pbs, pf0 = results["pbs"], results["pf0"]
    assert pf0.attrs["resampling_events"] == 0
    np.testing.assert_allclose(pf0["weight"].values[-1], pbs["final_weight"].values, rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(pf0["weight"].values, pbs["weight"].values, rtol=1e-12, atol=1e-15)
    np.testing.assert_array_equal(pf0["member_snd"].values, pbs["member_snd"].values)


def filter_mean(ds, var, weights):
    """Weighted mean of the member series per period, worked out here: before
    the first observation equal weights, from an observation time on the
    weights it gave (`weights`, one row per observation time, rows of 1/N
    after a resampling), up to the next observation time."""
    t, ot = ds["time"].values, ds["obs_time"].values
    x = ds[f"member_{var}"].values
    n = x.shape[0]
    out = np.empty(t.size)
    for i in range(t.size):
        k = np.searchsorted(ot, t[i], side="right") - 1   # last observation at or before t
        w = np.full(n, 1.0 / n) if k < 0 else weights[k]
        out[i] = np.sum(w * np.where(w > 0, x[:, i], 0.0))
    return out


@pytest.mark.parametrize("key, reference", [
    ("pf0", "pbs"),   # no resampling: the smoother's weights up to each time, on the same members
    ("pf", None),     # resampled at every time: equal weights after each observation
])
def test_the_filter_estimate_weighs_each_period_by_the_observations_up_to_it(results, key, reference):
    ds = results[key]
    if reference is None:
        n = ds.sizes["member"]
        assert ds.attrs["resampling_events"] == ds.sizes["obs_time"]
        weights = np.full((ds.sizes["obs_time"], n), 1.0 / n)
        at_obs = ds["weight"].values   # the update itself shows at the observation's own period
    else:
        weights = results[reference]["weight"].values
        at_obs = weights
    t, ot = ds["time"].values, ds["obs_time"].values
    for var in ("snw", "snd"):
        want = filter_mean(ds, var, weights)
        x = ds[f"member_{var}"].values
        for k, when in enumerate(ot):
            i = int(np.flatnonzero(t == when)[0])
            want[i] = np.sum(at_obs[k] * x[:, i])
        np.testing.assert_allclose(ds[f"posterior_{var}_mean"].values, want, rtol=1e-9, atol=1e-12)


def test_an_observation_far_from_every_member_gives_finite_weights_and_is_reported(results):
    for key in ("pbs", "pf"):
        ds = results[key]
        w = ds["weight"].values
        assert np.all(np.isfinite(w)) and np.allclose(w.sum(axis=1), 1.0)
        assert "snd at 2005-12-10T12:00:00" in ds.attrs["far_observations"]
        assert "2005-12-01" not in ds.attrs["far_observations"]
    # Date-only observation times are noon of that day.
    times = results["pbs"]["obs_time"].values.astype("datetime64[s]").astype(datetime.datetime)
    assert times[2] == datetime.datetime(2005, 12, 5, 12)


def test_a_failed_member_weighs_nothing_and_the_others_go_on(case, results):
    pbs = results["pbs_flaky"]
    assert "mb0003: exit status 1: A stop for the test" in pbs.attrs["failed_members"]
    assert pbs["member_ok"].values.tolist() == [1, 1, 0] + [1] * (MEMBERS - 3)
    assert np.all(pbs["weight"].values[:, 2] == 0.0)
    # The other members' weights are those of the run without a failure,
    # renormalised without it (at the second time, before the far observation).
    w = results["pbs"]["weight"].values[1].copy()
    w[2] = 0.0
    np.testing.assert_allclose(pbs["weight"].values[1], w / w.sum(), rtol=1e-10)
    pf = results["pf_flaky"]
    assert "mb0003: exit status 1: A stop for the test (interval 2005-10-01T00 to 2005-11-28T12)" \
        in pf.attrs["failed_members"]
    kept = case / "pf_flaky" / "failed" / "mb0003_i000"  # the failed piece, to run again by hand
    assert (kept / "FILENAME").is_file() and (kept / "failed_once").is_file()
    assert pf["weight"].values[0, 2] == 0.0
    # Resampled at every time (threshold 1): the failed slot took a copy that ran on.
    assert pf.attrs["resampling_events"] == 4
    assert pf["parent"].values[0, 2] != 3
    assert np.isfinite(pf["member_snd"].values[2, -1])


def test_members_carried_on_by_saved_states_equal_members_replayed_from_the_start(results):
    """Replayed here, replayed through GNU parallel (every interval run again, none
    skipped as done), and carried on by states: the same members."""
    a = results["pf_restart"]
    assert a.attrs["state_mode"] == "restart" and a.attrs["resampling_events"] == 4
    for b in (results["pf_replay"], results["pf_parallel"]):
        assert b.attrs["state_mode"] == "replay" and b.attrs["failed_members"] == "none"
        for v in ("weight", "parent", "member_snw", "member_snd", "posterior_snw_mean",
                  "final_precip_factor"):
            np.testing.assert_array_equal(a[v].values, b[v].values)


def test_relative_out_and_workdir_run_and_leave_only_the_result(case, results, talvern_exe, monkeypatch, capsys):
    """Names relative to the working folder (the model runs in each member's folder);
    the member folders and states are removed at the end unless kept."""
    monkeypatch.chdir(case)
    base = ["ens5.toml", "obs.csv", "--end", END.isoformat(), "--method", "pf", "--threshold", "1",
            "--exe", str(talvern_exe)]
    assert assimilate.main(base + ["--out", "rel.nc"]) == 0
    printed = capsys.readouterr().out
    with xr.open_dataset(case / "rel.nc") as ds:
        assert ds.attrs["failed_members"] == "none" and ds.attrs["state_mode"] == "restart"
        for v in ("weight", "parent", "member_snw"):
            np.testing.assert_array_equal(ds[v].values, results["pf"][v].values)
        # the summary names, at each resampling, the members copied and those dropped
        times = ds["obs_time"].values.astype("datetime64[s]").astype(datetime.datetime)
        events = [ln.strip() for ln in printed.splitlines() if ln.strip().startswith("resampled at")]
        assert len(events) == 4 and ds.attrs["resampling"] == "; ".join(events)
        for k, line in enumerate(events):
            counts = np.bincount(ds["parent"].values[k] - 1, minlength=MEMBERS)
            assert line.startswith(f"resampled at {times[k].isoformat()}")
            copied = ", ".join(f"mb{m + 1:04d} x{c}" for m, c in enumerate(counts) if c > 1) or "none"
            dropped = ", ".join(f"mb{m + 1:04d}" for m, c in enumerate(counts) if c == 0) or "none"
            assert line.endswith(f"copied {copied}; dropped {dropped}")
        # and the spread of every perturbation, prior and posterior
        for q in ("precip_factor", "tair_offset", "rhocmax"):
            line = next(ln for ln in printed.splitlines() if ln.strip().startswith(f"{q}: prior"))
            prior_part, post_part = line.split("posterior")
            for part, values in ((prior_part, ds[f"prior_{q}"].values), (post_part, ds[f"final_{q}"].values)):
                q05, q50, q95 = (float(x) for x in part.split("[")[1].split("]")[0].split(", "))
                tol = 1e-3 * np.abs(values).max()     # printed to four digits
                assert values.min() - tol <= q05 <= q50 <= q95 <= values.max() + tol
    assert not (case / "rel_members").exists()
    assert assimilate.main(base + ["--out", "sub/rel2.nc"]) == 2        # before any run
    assert "cannot write sub/rel2.nc: no folder sub" in capsys.readouterr().err
    (case / "sub").mkdir()
    assert assimilate.main(base + ["--out", "sub/rel2.nc", "--workdir", "work", "--keep-members"]) == 0
    assert (case / "sub" / "rel2.nc").is_file() and (case / "work" / "filter" / "mb0001" / "report.out").is_file()


def test_the_same_seed_gives_the_same_result_and_another_seed_another(results):
    a, b, c = results["pf"], results["pf_again"], results["pf_seed6"]
    for v in ("weight", "ess", "parent", "member_snw", "posterior_snd_mean", "final_rhocmax"):
        np.testing.assert_array_equal(a[v].values, b[v].values)
    assert not np.array_equal(a["weight"].values, c["weight"].values)
    assert a.attrs["seed"] == 5 and c.attrs["seed"] == 6


def test_resampled_members_continue_from_their_parent(examples_dir, tmp_path):
    (tmp_path / "e.toml").write_text(ENSEMBLE.format(base=examples_dir / "col-de-porte-2005",
                                                     members=4, seed=3))
    prior = ap.read_prior(tmp_path / "e.toml")
    base = ac.read_base(prior.base, end=END)
    m = assimilate.Members(prior, base)
    before = {k: v.copy() for k, v in m.latent.items()}
    t = 500
    parent = np.array([0, 0, 2, 2])  # slots 1 and 3 copy members 0 and 2
    m.resample(parent, t, event=0, jitter=0.1, jitter_parameters=True)
    for j, p in enumerate(parent):
        for name in ("precip_factor", "tair_offset", "rhocmax"):
            lat, old = m.latent[name], before[name]
            if p == j:
                np.testing.assert_array_equal(lat[j], old[j])  # survivors are untouched
                continue
            if name == "rhocmax":   # a parameter: the parent's value, jittered, all season
                assert np.all(lat[j] == lat[j, 0]) and lat[j, 0] != old[p, 0]
                assert abs(lat[j, 0] - old[p, 0]) < 1.0
                continue
            np.testing.assert_array_equal(lat[j, :t + 1], old[p, :t + 1])  # the parent's history
            if name == "precip_factor":  # constant: the parent's value, jittered, from t on
                assert np.all(lat[j, t + 1:] == lat[j, t + 1]) and lat[j, t + 1] != old[p, t]
                assert abs(lat[j, t + 1] - old[p, t]) < 0.5 * 0.3
            else:  # a series: continued from the parent's value by the slot's own draws
                eps = ap.innovations(prior.seed, j, "tair_offset", len(base.times))
                phi = np.exp(-1.0 / 120.0)
                x = phi * old[p, t] + np.sqrt(1 - phi * phi) * 1.0 * eps[t + 1]
                assert lat[j, t + 1] == pytest.approx(x, rel=1e-12)


def test_daily_check_and_figure(case, results):
    """Daily observations made from the posterior mean's own daily means plus
    1 kg/m2 and 0.01 m: the check gives RMSE 1 and 0.01, biases -1 and -0.01."""
    ds = results["pbs"]
    days = ds["time"].values.astype("datetime64[D]")
    lines = []
    for day in np.unique(days)[::3]:
        d = day.astype(datetime.date)
        swe = np.mean(ds["posterior_snw_mean"].values[days == day]) + 1.0
        depth = np.mean(ds["posterior_snd_mean"].values[days == day]) + 0.01
        lines.append(f"{d.year} {d.month} {d.day} -99 -99 {depth!r} {swe!r} -99 -99\n")
    (case / "daily.txt").write_text("".join(lines))
    check = assimilate.check_daily(case / "pbs.nc", case / "daily.txt")
    assert check[("posterior", "snw")] == pytest.approx((1.0, -1.0, len(lines)), rel=1e-9)
    assert check[("posterior", "snd")] == pytest.approx((0.01, -0.01, len(lines)), rel=1e-6)
    assert check[("prior", "snw")][0] > 1.0
    fig = case / "fig.png"
    assert assimilate.main(["plot", str(case / "pbs.nc"), str(fig), "--check", str(case / "daily.txt")]) == 0
    assert fig.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def _gid(fig, gid):
    return [a for ax in fig.axes for a in ax.get_children() if a.get_gid() == gid]


def test_figures_mark_resamplings_ess_dropped_observations_the_end_and_scores(results):
    import matplotlib.dates as mdates
    pf, pbs = results["pf"], results["pbs"]
    num = lambda values: mdates.date2num(values.astype("datetime64[s]").astype(datetime.datetime))  # noqa: E731
    f = assimilate.figure(pf)
    title = f.axes[0].get_title()
    assert title.startswith("particle filter: 8 members, seed 5, 4 resamplings")
    # a resampling at every observation time, on each of the three panels
    marks = sorted({float(line.get_xdata(orig=False)[0]) for line in _gid(f, "resampling")})
    np.testing.assert_allclose(marks, num(pf["obs_time"].values[pf["resampled"].values == 1]))
    assert len(_gid(f, "resampling")) == 3 * 4
    np.testing.assert_allclose(_gid(f, "ess")[0].get_ydata(), pf["ess"].values)
    # the observation after the end of the runs drawn and flagged, the end marked
    dropped = _gid(f, "dropped_snd")[0]
    assert dropped.get_xdata(orig=False)[0] == pytest.approx(num(np.array(["2005-12-20T12:00"], "datetime64[s]"))[0])
    assert dropped.get_ydata()[0] == 0.31 and "not assimilated" in dropped.get_label()
    assert float(_gid(f, "end_of_run")[0].get_xdata(orig=False)[0]) == pytest.approx(num(pf["time"].values[-1:])[0])
    # the scores: RMSE of the posterior and prior means at the assimilated depths
    rows = [int(np.flatnonzero(pf["time"].values == t)[0]) for t in pf["obs_time"].values]
    post = np.sqrt(np.mean((pf["posterior_snd_mean"].values[rows] - pf["obs_snd"].values) ** 2))
    prior = np.sqrt(np.mean((pf["prior_snd_mean"].values[rows] - pf["obs_snd"].values) ** 2))
    assert f"depth RMSE at the observations: posterior {post:.3g}, prior {prior:.3g} m" in title
    # the smoother resamples nothing and says nothing of it
    g = assimilate.figure(pbs)
    assert "resampl" not in g.axes[0].get_title() and not _gid(g, "resampling") and not _gid(g, "threshold")
    assert g.axes[0].get_title().startswith("particle batch smoother: 8 members, seed 5")


@pytest.mark.parametrize("body, message", [
    ('[ensemble]\nbase = "B"\nmembers = 4\nseed = 1\n', "no perturbation given"),
    ('[ensemble]\nbase = "B"\nmembers = 4\n[forcing]\nprecip_factor = 1.1\n', "seed must be a whole number"),
    ('[ensemble]\nbase = "B"\nmembers = 4\nseed = 1\ndesign = "grid"\n[forcing]\nprecip_factor = [1.1]\n',
     "a random design"),
    ('[ensemble]\nbase = "B"\nmembers = 4\nseed = 1\n[forcing]\nwind = {dist = "normal", sd = 1}\n',
     "forcing 'wind' is not one of precip_factor, tair_offset"),
    ('[ensemble]\nbase = "B"\nmembers = 4\nseed = 1\n[forcing]\n'
     'tair_offset = {dist = "normal", mean = 0, sd = 1, time_scale_hours = 24, correlation = 0.9}\n',
     "not both"),
    ('[ensemble]\nbase = "B"\nmembers = 4\nseed = 1\n[parameters]\n'
     'albedo = {dist = "uniform", low = 0.7, high = 0.9, time_scale_hours = 24}\n', "unknown key"),
    ('[ensemble]\nbase = "B"\nmembers = 4\nseed = 1\n[forcing]\n'
     'precip_factor = {dist = "lognormal", median = 1, sigma = 0.3, correlation = 1.5}\n',
     "the correlation must lie in"),
])
def test_a_bad_ensemble_file_is_one_line_and_status_2(tmp_path, capsys, body, message):
    (tmp_path / "e.toml").write_text(body.replace('"B"', '"."'))
    (tmp_path / "o.csv").write_text("time,snd\n2005-12-01,0.3\n")
    rc = assimilate.main([str(tmp_path / "e.toml"), str(tmp_path / "o.csv"), "--method", "pbs",
                          "--out", str(tmp_path / "r.nc"), "--obs-sd", "snd=0.05"])
    err = capsys.readouterr().err
    assert rc == 2 and message in err and str(tmp_path / "e.toml") in err
    assert len(err.strip().splitlines()) == 1 and not (tmp_path / "r.nc").exists()


@pytest.mark.parametrize("entry, words", [
    ('"z0(snow)" = {dist = "uniform", low = 0.001, high = 10.0}', ["z0(snow)", "reaches 10"]),
    ('"z0(snow)" = {dist = "normal", mean = 0.5, sd = 0.2, min = 0.001}', ["z0(snow)", "reaches 1.7", "bound it with min or max"]),
])
def test_a_prior_beyond_the_models_ranges_is_refused_before_any_run(tmp_path, capsys, examples_dir, talvern_exe,
                                                                    entry, words):
    (tmp_path / "e.toml").write_text(ENSEMBLE.format(base=examples_dir / "col-de-porte-2005", members=4, seed=1)
                                     + entry + "\n")
    (tmp_path / "o.csv").write_text(OBS)
    rc = assimilate.main([str(tmp_path / "e.toml"), str(tmp_path / "o.csv"), "--method", "pbs", "--end",
                          END.isoformat(), "--out", str(tmp_path / "r.nc"), "--exe", str(talvern_exe)])
    err = capsys.readouterr().err
    assert rc == 2 and len(err.strip().splitlines()) == 1, err
    assert all(w in err for w in words), err
    assert not (tmp_path / "r.nc").exists() and not (tmp_path / "r_members").exists()

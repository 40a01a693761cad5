"""Twin experiment on the shipped station winter: a member with a known
precipitation factor and air-temperature offset is the truth, its depth on
the first day of each month plus noise the observations."""

import datetime

import numpy as np
import pytest
import xarray as xr

from talvern_tools.assim import case as ac
from talvern_tools.assim import command as assimilate

END = datetime.datetime(2006, 2, 1, 12)
OBS_DAYS = [datetime.datetime(2005, 12, 1, 12), datetime.datetime(2006, 1, 1, 12), END]
TRUE_FACTOR, TRUE_OFFSET = 1.3, -0.6
DEPTH_SD = 0.03  # m, both the noise added and the error assumed
MEMBERS = 16

ENSEMBLE = """[ensemble]
base = "{base}"
design = "random"
members = {members}
seed = 2024

[forcing]
precip_factor = {{dist = "lognormal", median = 1.0, sigma = 0.25}}
tair_offset = {{dist = "normal", mean = 0.0, sd = 1.0}}
"""


@pytest.fixture(scope="module")
def twin(tmp_path_factory, examples_dir, talvern_exe):
    tmp = tmp_path_factory.mktemp("twin")
    base = ac.read_base(examples_dir / "col-de-porte-2005", end=END)
    n = len(base.times)
    ac.write_member(base, tmp / "truth", 0, n - 1, np.full(n, TRUE_OFFSET), np.full(n, TRUE_FACTOR), {})
    truth = ac.run_member(talvern_exe, tmp / "truth", n)
    assert truth.ok, truth.message
    rng = np.random.default_rng(99)
    idx = [base.times.index(t) for t in OBS_DAYS]
    depth = truth.depth[idx] + rng.normal(0.0, DEPTH_SD, len(idx))
    obs = tmp / "obs.csv"
    obs.write_text("time,snd (m)\n" + "".join(f"{t.isoformat()},{d:.4f}\n" for t, d in zip(OBS_DAYS, depth)))
    ens = tmp / "ens.toml"
    ens.write_text(ENSEMBLE.format(base=examples_dir / "col-de-porte-2005", members=MEMBERS))
    out = {}
    for method in ("pbs", "pf"):
        nc = tmp / f"{method}.nc"
        rc = assimilate.main([str(ens), str(obs), "--method", method, "--out", str(nc),
                              "--obs-sd", f"snd={DEPTH_SD}", "--end", END.isoformat(),
                              "--exe", str(talvern_exe)])
        assert rc == 0
        out[method] = xr.open_dataset(nc)
    return truth, out


@pytest.mark.parametrize("method", ["pbs", "pf"])
def test_posterior_swe_is_at_least_twice_as_close_to_the_truth_as_the_prior(twin, method):
    truth, out = twin
    ds = out[method]
    prior = np.sqrt(np.mean((ds["prior_snw_mean"].values - truth.swe) ** 2))
    post = np.sqrt(np.mean((ds["posterior_snw_mean"].values - truth.swe) ** 2))
    assert post <= 0.5 * prior, (method, prior, post)


@pytest.mark.parametrize("method", ["pbs", "pf"])
def test_posterior_weight_lies_on_members_near_the_true_perturbation(twin, method):
    _, out = twin
    ds = out[method]
    w = ds["final_weight"].values
    # The filter's members have been resampled: their values at the end are
    # those that carried the weight; the smoother's are the prior's own.
    which = "final" if method == "pf" else "prior"
    for name, true in (("precip_factor", TRUE_FACTOR),):
        vals = ds[f"{which}_{name}"].values
        prior_err = abs(np.mean(ds[f"prior_{name}"].values) - true)
        post_err = abs(np.sum(w * vals) - true)
        assert post_err < 0.5 * prior_err, (method, name, prior_err, post_err)
    assert ds.attrs["seed"] == 2024 and ds.attrs["members"] == MEMBERS
    assert ds["ess"].sizes["obs_time"] == len(OBS_DAYS)

"""`ensemble assimilate`: snow observations assimilated into an ensemble.

    python3 -m talvern_tools ensemble assimilate ENSEMBLE.toml OBS --method pbs|pf --out RESULT.nc
    python3 -m talvern_tools ensemble assimilate plot RESULT.nc FIGURE.png

The ensemble file's perturbations are the prior (see assim/prior.py). The
particle batch smoother (pbs) runs every member once over the season and
weights each by all the observations at once. The particle filter (pf) runs
the members from one observation time to the next, weights them there and,
when the effective sample size falls below the threshold, resamples them
systematically: a copy continues from the state of the member it copies,
with its perturbation series continued by its own draws and its constant
perturbations jittered.

With a model that saves and restarts states, each interval of the filter is
one run from the saved states. Without, a member replays its whole history
(the forcing it and its ancestors received) from the start of the season:
the same result for the forcing, at a higher cost, and the parameters of a
copy stay those of the member it copies.
"""

import argparse
import concurrent.futures
import dataclasses
import datetime
import math
import os
import pathlib
import shutil
import sys
import time

import numpy as np

from . import case as ac
from . import numerics as an
from . import obs as ao
from . import prior as ap
from ..casefiles import case as ec
from ..ensemble import engines as eng
from ..errors import AssimError

QUANTILES = (0.05, 0.5, 0.95)
# A member run that has not ended after this long counts as failed: a model
# that crawls must not hold the whole ensemble.
DEFAULT_TIMEOUT_S = 600.0


@dataclasses.dataclass
class Settings:
    method: str = "pbs"
    threshold: float = 0.5        # resample when ESS < threshold * members
    jitter: float = 0.1           # of each quantity's latent standard deviation
    jobs: int = 1
    engine: str = "local"         # local, parallel or slurm
    timeout: float = None
    state_mode: str = "auto"      # auto, restart or replay
    open_loop: bool = True        # pf: also run the prior without assimilation
    keep_members: bool = False    # keep the member folders and states after the run


@dataclasses.dataclass
class ObsTable:
    """Observations at model periods: one row per observation time."""
    period: np.ndarray     # (K,) period index
    times: list            # (K,) datetimes
    variables: list        # V names ("snd", "snw")
    values: np.ndarray     # (K, V) NaN missing
    sd: np.ndarray         # (K, V)
    dropped: list          # (time, {variable: value}) of the rows not on a met period of the season


def match_observations(obs, times):
    """The observations at the met periods of the season; rows at other
    times are dropped and listed."""
    where = {t: i for i, t in enumerate(times)}
    variables = obs.variables()
    if not variables:
        raise AssimError(f"{obs.source}: no snow depth or SWE value to assimilate")
    rows, dropped = [], []
    for r, t in enumerate(obs.times):
        vals = [obs.values[v][r] for v in variables]
        if not any(math.isfinite(x) for x in vals):
            continue
        if t in where:
            rows.append(r)
        else:
            dropped.append((t, {v: obs.values[v][r] for v in variables}))
    if not rows:
        raise AssimError(f"{obs.source}: no observation falls on a met period of the season "
                         f"({times[0].isoformat()} to {times[-1].isoformat()})")
    return ObsTable(np.array([where[obs.times[r]] for r in rows]), [obs.times[r] for r in rows],
                    variables,
                    np.array([[obs.values[v][r] for v in variables] for r in rows]),
                    np.array([[obs.sd[v][r] for v in variables] for r in rows]),
                    dropped)


def member_name(m):
    return f"mb{m + 1:04d}"


def run_batch(exe, tasks, settings, prepare=None, expected=None, seconds=None):
    """Run member folders at once; tasks: (folder, periods, restart, save_state).

    local: a pool of `jobs` model processes here; parallel and slurm: the
    ensemble's engines (GNU parallel, a Slurm job array), one list per call.
    prepare: per task a callable that writes its folder, called just before
    its run so that writing overlaps the other members' runs; expected: per
    task its expected run time, the longest started first so that the batch
    does not wait for a long member started last; seconds: a list that gets
    each task's run time.
    """
    if prepare is not None and settings.engine != "local":
        for f in prepare:
            f()
    if settings.engine == "local":
        times = [0.0] * len(tasks)

        def one(i):
            t0 = time.monotonic()
            if prepare is not None:
                prepare[i]()
            folder, periods, restart, save = tasks[i]
            r = ac.run_member(exe, folder, periods, restart, save, settings.timeout)
            times[i] = time.monotonic() - t0
            return r
        order = list(range(len(tasks)))
        if expected is not None:
            order.sort(key=lambda i: -expected[i])
        out = [None] * len(tasks)
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, settings.jobs)) as pool:
            for i, r in zip(order, pool.map(one, order)):
                out[i] = r
        if seconds is not None:
            seconds[:] = times
        return out
    if any(t[2] is not None or t[3] is not None for t in tasks):
        raise AssimError(f"the {settings.engine} engine does not pass saved states to the model; "
                         f"use --engine local or --states replay")
    folders = [t[0] for t in tasks]
    try:
        if settings.engine == "parallel":
            # each batch runs its folders anew: the job log of the last batch, over the
            # same folders, would have GNU parallel skip them as done
            (pathlib.Path(folders[0]).parent / eng.JOBLOG).unlink(missing_ok=True)
            eng.run_members(folders, "parallel", settings.jobs, str(exe), settings.timeout, netcdf=False)
        else:
            _run_slurm(folders, exe, settings)
    except eng.EngineError as e:
        raise AssimError(str(e))
    out = []
    for (folder, periods, _, _), st in zip(tasks, (eng.read_status(f) for f in folders)):
        if st["status"] != "ok":
            out.append(ac.RunResult(False, f"{pathlib.Path(folder).name}: {st['status']}: {st.get('message', '')}"))
        else:
            out.append(ac.report_result(folder, periods))
    return out


SLURM_POLL_S = 2.0


def _run_slurm(folders, exe, settings):
    """One job array of the folders; waits until every member has its status."""
    for f in folders:
        (pathlib.Path(f) / eng.STATUS).unlink(missing_ok=True)
    ens_dir = pathlib.Path(folders[0]).parent
    eng.submit_slurm(folders, ens_dir, str(exe), max_running=settings.jobs, gather=False, netcdf=False)
    deadline = None if settings.timeout is None else time.monotonic() + 10 * settings.timeout + 600
    while not all((pathlib.Path(f) / eng.STATUS).is_file() for f in folders):
        if deadline is not None and time.monotonic() > deadline:
            raise AssimError(f"the Slurm job array of {ens_dir} did not end in time")
        time.sleep(SLURM_POLL_S)


class Members:
    """The members' perturbations: latent series of every quantity."""

    def __init__(self, prior, base):
        self.prior = prior
        self.base = base
        self.periods = len(base.times)
        self.latent = ap.latent_prior(prior, self.periods, base.dtmet)

    def forcing(self, m, first, last):
        n = last - first + 1
        out = {"tair_offset": np.zeros(n), "precip_factor": np.ones(n)}
        for q in self.prior.quantities:
            if q.kind == "forcing":
                out[q.name] = q.value(self.latent[q.name][m, first:last + 1])
        return out

    def parameters(self, m):
        return {q.name: float(q.value(self.latent[q.name][m, 0]))
                for q in self.prior.quantities if q.kind == "parameter"}

    def values_at(self, t):
        """{name: (members,) value at period t}."""
        return {q.name: q.value(self.latent[q.name][:, t]) for q in self.prior.quantities}

    def write(self, m, folder, first, last):
        f = self.forcing(m, first, last)
        return ac.write_member(self.base, folder, first, last, f["tair_offset"], f["precip_factor"],
                               self.parameters(m))

    def resample(self, parent, t, event, jitter, jitter_parameters):
        """Copies take the latent history of their parent up to period t and
        continue after it: series with their own draws, constants jittered."""
        seed = self.prior.seed
        for q in self.prior.quantities:
            key = ap.stream_key(q.name)
            lat = self.latent[q.name]
            old = lat.copy()
            phi = q.phi(self.base.dtmet)
            for j, p in enumerate(parent):
                if p == j:
                    continue
                lat[j, :t + 1] = old[p, :t + 1]
                x = old[p, t]
                constant = phi == 1.0
                if constant and (q.kind == "forcing" or jitter_parameters):
                    x = float(an.jitter(x, jitter * q.latent_sd, an.rng_for(seed, ap.STREAM_JITTER, event, j, key)))
                if q.kind == "parameter":
                    lat[j, :] = x if jitter_parameters else old[p, 0]
                elif constant:
                    lat[j, t + 1:] = x
                else:
                    eps = ap.innovations(seed, j, q.name, self.periods)
                    lat[j, t + 1:] = an.ar1_continue(x, eps[t + 1:], phi, q.latent_sd)


def _stats(swe, depth, weights_by_period):
    """Weighted mean and quantiles per period; weights_by_period: list of
    (first, last, weights) segments covering the season."""
    t = swe.shape[1]
    out = {k: np.full(t, np.nan) for k in
           ("snw_mean", "snw_q05", "snw_median", "snw_q95", "snd_mean", "snd_q05", "snd_median", "snd_q95")}
    for first, last, w in weights_by_period:
        seg = slice(first, last + 1)
        for name, arr in (("snw", swe), ("snd", depth)):
            v = arr[:, seg]
            use = w > 0
            vv = np.where(use[:, None], v, 0.0)
            out[f"{name}_mean"][seg] = np.sum(w[:, None] * vv, axis=0)
            q = an.weighted_quantiles(vv, w, QUANTILES)
            out[f"{name}_q05"][seg], out[f"{name}_median"][seg], out[f"{name}_q95"][seg] = q
    return out


def _uniform(ok):
    ok = np.asarray(ok, dtype=bool)
    if not ok.any():
        raise AssimError("every member failed")
    return ok / ok.sum()


def _pred(swe, depth, table, rows=None):
    """(members, K*V) member values at the observation rows."""
    rows = range(len(table.period)) if rows is None else rows
    cols = []
    for k in rows:
        p = table.period[k]
        for v in table.variables:
            cols.append((swe if v == "snw" else depth)[:, p])
    return np.array(cols).T


def _flat(table, rows=None):
    rows = range(len(table.period)) if rows is None else rows
    return (np.concatenate([table.values[k] for k in rows]),
            np.concatenate([table.sd[k] for k in rows]))


def run_season(members, exe, workdir, settings, tag):
    """Every member over the whole season: swe, depth (members, periods), ok, messages."""
    tasks = []
    for m in range(members.prior.members):
        folder = members.write(m, workdir / tag / member_name(m), 0, members.periods - 1)
        tasks.append((folder, members.periods, None, None))
    results = [ac.nan_result(r, members.periods) for r in run_batch(exe, tasks, settings)]
    return (np.array([r.swe for r in results]), np.array([r.depth for r in results]),
            np.array([r.ok for r in results]), [r.message for r in results])


def _far(pred, obs, sd, ok, table, rows):
    far, nearest = an.far_observations(pred, obs, sd, ok)
    labels = [(table.times[k], v) for k in rows for v in table.variables]
    return [f"{labels[i][1]} at {labels[i][0].isoformat()} ({nearest[i]:.1f} sd from the nearest member)"
            for i in far]


def batch_smoother(table, swe, depth, ok):
    """Weights per observation time (all observations up to it) and the final ones."""
    m = swe.shape[0]
    logw = np.zeros(m)
    wk, ess = [], []
    for k in range(len(table.period)):
        pred = _pred(swe, depth, table, [k])
        o, s = _flat(table, [k])
        logw, w = an.filter_update(logw, pred, o, s, ok)
        wk.append(w)
        ess.append(an.effective_sample_size(w))
    pred = _pred(swe, depth, table)
    o, s = _flat(table)
    final = an.batch_smoother(pred, o, s, ok)
    far = _far(pred, o, s, ok, table, range(len(table.period)))
    return np.array(wk), np.array(ess), final, far


# A prior without bounds is checked out to this many standard deviations of its
# latent draw (a chance of about 1e-9 of a draw beyond).
SUPPORT_SD = 6.0


def _support(q):
    """The lowest and highest value a parameter's prior gives in practice (its bounds
    applied): a uniform's ends, a normal or log-normal out to SUPPORT_SD."""
    if q.distribution == "uniform":
        lo, hi = q.a, q.b
    else:
        lo, hi = float(q.value(-SUPPORT_SD * q.b)), float(q.value(SUPPORT_SD * q.b))
    if q.low is not None:
        lo = max(lo, q.low)
    if q.high is not None:
        hi = min(hi, q.high)
    return lo, hi


def check_prior_ranges(prior, base, exe):
    """Refuse, before anything runs, a parameter prior that reaches values the model
    does not accept (its own ranges, `talvern --print-ranges`): a member would stop, or
    a copy's jitter would carry it there later."""
    par = base.folder / base.names[0]
    layout = ec.parameter_layout("\n".join(base.par_lines), str(par))
    for q in prior.quantities:
        if q.kind != "parameter":
            continue
        for end in _support(q):
            try:
                ec.check_value(q.name, end, layout, str(exe))
            except ec.CaseError as e:
                how = "" if q.distribution == "uniform" or end in (q.low, q.high) else \
                    f" ({SUPPORT_SD:g} standard deviations out; bound it with min or max)"
                raise AssimError(f"{prior.path}: parameter {q.name}: its prior reaches {end:g}{how}, and {e}")


def assimilate(prior, obs, exe, workdir, settings, start=None, end=None, log=print):
    """Run an assimilation; a dict of everything the output file holds."""
    t0 = time.monotonic()
    base = ac.read_base(prior.base, start, end)
    check_prior_ranges(prior, base, exe)
    table = match_observations(obs, base.times)
    members = Members(prior, base)
    nm, periods = prior.members, members.periods
    # absolute: the model runs in each member's folder and takes relative names there
    workdir = pathlib.Path(workdir).resolve()
    fresh = not workdir.exists()
    workdir.mkdir(parents=True, exist_ok=True)
    res = {"base": base, "table": table, "prior": prior, "settings": settings,
           "values0": members.values_at(0), "messages": []}
    cost = {}

    if settings.method == "pbs" or settings.open_loop:
        t1 = time.monotonic()
        swe0, depth0, ok0, msg0 = run_season(members, exe, workdir, settings, "season")
        cost["open_loop_s"] = time.monotonic() - t1
        res["messages"] += [m for m in msg0 if m]
        res["prior_stats"] = _stats(swe0, depth0, [(0, periods - 1, _uniform(ok0))])
    else:
        res["prior_stats"] = None

    if settings.method == "pbs":
        wk, ess, final, far = batch_smoother(table, swe0, depth0, ok0)
        res.update(weights=wk, ess=ess, final_weights=final, far=far, resampled=np.zeros(len(wk), bool),
                   parents=np.tile(np.arange(nm), (len(wk), 1)), swe=swe0, depth=depth0, ok=ok0,
                   post_stats=_stats(swe0, depth0, [(0, periods - 1, final)]),
                   values_end=members.values_at(periods - 1), state_mode="none")
    else:
        t1 = time.monotonic()
        res.update(particle_filter(members, table, exe, workdir, settings, log))
        cost["filter_s"] = time.monotonic() - t1
    cost["total_s"] = time.monotonic() - t0
    res["cost"] = cost
    if not settings.keep_members:
        clean_workdir(workdir, fresh)
    return res


# What a run leaves in its working folder: the member folders and saved states
# (the results are in the output file); failed pieces are kept to be run again.
WORK_PARTS = ("season", "filter", "states")


def clean_workdir(workdir, fresh):
    """Remove the member folders and states of a finished run, and the working
    folder itself when the run made it and nothing else is left in it."""
    for part in WORK_PARTS:
        shutil.rmtree(workdir / part, ignore_errors=True)
    if fresh and not any(workdir.iterdir()):
        workdir.rmdir()


def _keep_failed(workdir, interval, m, task):
    """A copy of a failed piece, with the state it started from, to run again by hand."""
    folder, _, restart, _ = task
    dest = workdir / "failed" / f"{member_name(m)}_i{interval:03d}"
    shutil.rmtree(dest, ignore_errors=True)
    shutil.copytree(folder, dest)
    if restart is not None and pathlib.Path(restart).is_file():
        shutil.copyfile(restart, dest / "restart.state")


def particle_filter(members, table, exe, workdir, settings, log):
    prior = members.prior
    nm, periods = prior.members, members.periods
    mode = settings.state_mode
    if mode == "auto":
        # the ensemble's engines run a member folder as it is, without states
        mode = "restart" if settings.engine == "local" and ac.supports_states(exe) else "replay"
    if mode == "restart" and not ac.supports_states(exe):
        raise AssimError(f"{exe} does not take --save-state and --restart")
    swe = np.full((nm, periods), np.nan)
    depth = np.full((nm, periods), np.nan)
    ok = np.ones(nm, bool)
    logw = np.zeros(nm)
    state = [None] * nm
    segments, wk, ess, resampled, parents, far, messages = [], [], [], [], [], [], []
    ends = [int(p) for p in table.period]
    if ends[-1] < periods - 1:
        ends.append(periods - 1)
    first = 0
    states_dir = workdir / "states"
    states_dir.mkdir(parents=True, exist_ok=True)
    # run time of each member in its last interval per period of it: the
    # members expected to take longest start first
    pace = np.zeros(nm)
    for j, last in enumerate(ends):
        tasks, who, prepare = [], [], []
        for m in range(nm):
            if not ok[m]:
                continue
            folder = workdir / "filter" / member_name(m)
            if mode == "restart":
                prepare.append(lambda m=m, folder=folder, first=first, last=last:
                               members.write(m, folder, first, last))
                save = states_dir / f"i{j:03d}_{member_name(m)}.state"
                tasks.append((folder, last - first + 1, state[m], save))
            else:
                prepare.append(lambda m=m, folder=folder, last=last: members.write(m, folder, 0, last))
                tasks.append((folder, last - first + 1, None, None))
            who.append(m)
        previous = {st for st in state if st is not None}
        seconds = []
        batch = run_batch(exe, tasks, settings, prepare, [pace[m] for m in who], seconds)
        for m, s in zip(who, seconds):
            pace[m] = s / (last - first + 1)
        for m, r in zip(who, batch):
            if r.ok:
                swe[m, first:last + 1], depth[m, first:last + 1] = r.swe, r.depth
                if mode == "restart":
                    state[m] = tasks[who.index(m)][3]
            else:
                ok[m] = False
                logw[m] = -np.inf
                when = f"{members.base.times[first]:%Y-%m-%dT%H} to {members.base.times[last]:%Y-%m-%dT%H}"
                messages.append(f"{r.message} (interval {when})")
                log(f"member {member_name(m)} failed from {when}: {r.message}")
                _keep_failed(workdir, j, m, tasks[who.index(m)])
        for st in previous:   # every member has moved on from these
            pathlib.Path(st).unlink(missing_ok=True)
        w_before = an.normalise(logw)
        k = j
        if k < len(table.period):
            pred = _pred(swe, depth, table, [k])
            o, s = _flat(table, [k])
            logw, w = an.filter_update(logw, pred, o, s, ok)
            far += _far(pred, o, s, ok, table, [k])
            if last > first:
                segments.append((first, last - 1, w_before))
            segments.append((last, last, w))
            wk.append(w)
            e = an.effective_sample_size(w)
            ess.append(e)
            parent = np.arange(nm)
            if e < settings.threshold * nm:
                u = an.rng_for(prior.seed, ap.STREAM_RESAMPLE, k).random()
                parent = an.parents_of(an.systematic_copies(w, u))
                members.resample(parent, last, k, settings.jitter, jitter_parameters=(mode == "restart"))
                state = [state[p] for p in parent]
                pace = pace[parent]
                ok = ok[parent]
                logw = np.zeros(nm)
                resampled.append(True)
            else:
                resampled.append(False)
            parents.append(parent)
        else:
            segments.append((first, last, w_before))
        first = last + 1
    final = an.normalise(logw)
    return dict(weights=np.array(wk), ess=np.array(ess), final_weights=final, far=far,
                resampled=np.array(resampled), parents=np.array(parents), swe=swe, depth=depth, ok=ok,
                post_stats=_stats(swe, depth, segments), values_end=members.values_at(periods - 1),
                state_mode=mode, filter_messages=messages)


# ----------------------------------------------------------------- output

def _rmse(a, b):
    d = np.asarray(a, float) - np.asarray(b, float)
    d = d[np.isfinite(d)]
    return float(np.sqrt(np.mean(d * d))) if d.size else math.nan


def write_netcdf(path, res, obs_path=""):
    import xarray as xr
    base, table, prior, st = res["base"], res["table"], res["prior"], res["settings"]
    t0 = base.times[0]
    units = f"seconds since {t0:%Y-%m-%d %H:%M:%S}"
    secs = np.array([(t - t0).total_seconds() for t in base.times])
    osecs = np.array([(t - t0).total_seconds() for t in table.times])
    ds = xr.Dataset()
    ds["time"] = ("time", secs, {"standard_name": "time", "units": units, "calendar": "standard", "axis": "T"})
    ds["obs_time"] = ("obs_time", osecs, {"long_name": "observation time", "units": units,
                                          "calendar": "standard"})
    ds["member"] = ("member", np.arange(1, prior.members + 1, dtype=np.int32), {"long_name": "member number"})
    meaning = {"snw": ("surface_snow_amount", "kg m-2"), "snd": ("surface_snow_thickness", "m")}
    for which, stats in (("prior", res["prior_stats"]), ("posterior", res["post_stats"])):
        if stats is None:
            continue
        for key, arr in stats.items():
            var, stat = key.split("_", 1)
            std, unit = meaning[var]
            label = {"mean": "mean", "median": "median", "q05": "5 % quantile", "q95": "95 % quantile"}[stat]
            ds[f"{which}_{key}"] = ("time", arr, {
                "long_name": f"{which} ensemble {label} of the {'snow water equivalent' if var == 'snw' else 'snow depth'}",
                "standard_name": std, "units": unit,
                "cell_methods": f"realization: {'mean' if stat == 'mean' else 'point'}"})
    if table.dropped:
        ds["dropped_time"] = ("dropped_time", np.array([(t - t0).total_seconds() for t, _ in table.dropped]),
                              {"long_name": "time of an observation not assimilated (not a met period of "
                                            "the season)", "units": units, "calendar": "standard"})
        for v in table.variables:
            std, unit = meaning[v]
            ds[f"dropped_{v}"] = ("dropped_time", np.array([vals[v] for _, vals in table.dropped], float),
                                  {"long_name": f"observed {v}, not assimilated", "standard_name": std,
                                   "units": unit})
    for i, v in enumerate(table.variables):
        std, unit = meaning[v]
        ds[f"obs_{v}"] = ("obs_time", table.values[:, i], {"long_name": f"observed {v}", "standard_name": std,
                                                          "units": unit})
        ds[f"obs_{v}_sd"] = ("obs_time", table.sd[:, i], {"long_name": f"error standard deviation of obs_{v}",
                                                         "units": unit})
    ds["weight"] = (("obs_time", "member"), res["weights"], {
        "long_name": "member weight after the observations up to this time" if st.method == "pbs"
        else "member weight after the update at this time, before any resampling", "units": "1"})
    ds["ess"] = ("obs_time", res["ess"], {"long_name": "effective sample size of the weights", "units": "1"})
    ds["resampled"] = ("obs_time", res["resampled"].astype(np.int8), {"long_name": "1 where the members were resampled", "units": "1"})
    ds["parent"] = (("obs_time", "member"), res["parents"].astype(np.int32) + 1, {
        "long_name": "member whose state this member continued from after this time", "units": "1"})
    ds["final_weight"] = ("member", res["final_weights"], {"long_name": "member weight at the end of the season", "units": "1"})
    ds["member_ok"] = ("member", res["ok"].astype(np.int8), {"long_name": "1 for a member that ran to its end", "units": "1"})
    ds["member_snw"] = (("member", "time"), res["swe"], {"long_name": "snow water equivalent of the member", "units": "kg m-2"})
    ds["member_snd"] = (("member", "time"), res["depth"], {"long_name": "snow depth of the member", "units": "m"})
    for q in prior.quantities:
        unit = {"precip_factor": "1", "tair_offset": "K"}.get(q.name, "")
        ds[f"prior_{q.name}"] = ("member", res["values0"][q.name], {"long_name": f"{q.name} of the member in the first period", "units": unit})
        ds[f"final_{q.name}"] = ("member", res["values_end"][q.name], {"long_name": f"{q.name} of the member in the last period", "units": unit})
    ds.attrs.update({
        "Conventions": "CF-1.8", "title": "snow observations assimilated into an ensemble",
        "method": st.method, "members": prior.members, "seed": prior.seed,
        "seed_streams": "prior draws (seed, 0, member, crc32 of the quantity's name); "
                        "jitter (seed, 1, obs time, member, crc32 of the name); resampling offset (seed, 2, obs time)",
        "ensemble_file": str(prior.path), "observations": str(obs_path), "base_case": str(base.folder),
        "prior": "; ".join(q.describe() for q in prior.quantities),
        "resampling_threshold": st.threshold, "jitter": st.jitter,
        "resampling_events": int(np.sum(res["resampled"])), "state_mode": res["state_mode"],
        "failed_members": "; ".join(res["messages"] + res.get("filter_messages", [])) or "none",
        "far_observations": "; ".join(res["far"]) or "none",
        "resampling": "; ".join(line.strip() for line in resampling_lines(res)) or "none",
        "history": f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%dT%H:%M:%SZ} talvern_tools ensemble assimilate",
    })
    for k, v in res["cost"].items():
        ds.attrs[f"cost_{k}"] = round(float(v), 3)
    enc = {v: {"zlib": True, "complevel": 2} for v in ds.data_vars}
    ds.to_netcdf(path, encoding=enc)


def summary(res):
    table, prior, st = res["table"], res["prior"], res["settings"]
    lines = [f"method {st.method}, {prior.members} members, seed {prior.seed}, "
             f"{len(table.period)} observation times ({', '.join(table.variables)})"]
    failed = res["messages"] + res.get("filter_messages", [])
    lines.append(f"failed members: {len(failed)}" + "".join(f"\n  {m}" for m in failed))
    for f in res["far"]:
        lines.append(f"observation far from every member: {f}")
    for t, _ in table.dropped:
        lines.append(f"observation at {t.isoformat()} is not a met period of the season; not used")
    ess = " ".join(f"{e:.1f}" for e in res["ess"])
    lines.append(f"effective sample size at the observation times: {ess}")
    lines.append(f"final effective sample size: {an.effective_sample_size(res['final_weights']):.1f}")
    if st.method == "pf":
        lines.append(f"resampling events: {int(np.sum(res['resampled']))} (threshold {st.threshold:g} x members, "
                     f"states by {res['state_mode']})")
        lines += resampling_lines(res)
    for i, v in enumerate(table.variables):
        o = table.values[:, i]
        post = res["post_stats"][f"{v}_mean"][table.period]
        txt = f"{v} RMSE at the observations: posterior mean {_rmse(post, o):.3f}"
        if res["prior_stats"] is not None:
            txt += f", prior mean {_rmse(res['prior_stats'][f'{v}_mean'][table.period], o):.3f}"
        lines.append(txt)
    w = res["final_weights"]
    nm = len(w)
    lines.append("perturbations, prior and posterior (weighted): mean [5 %, 50 %, 95 % quantiles]"
                 + (" in the last period" if st.method == "pf" else ""))
    for q in prior.quantities:
        vals = np.asarray(res["values_end"][q.name] if st.method == "pf" else res["values0"][q.name], float)
        v0 = np.asarray(res["values0"][q.name], float)
        pq = an.weighted_quantiles(v0[:, None], np.full(nm, 1.0 / nm), QUANTILES)
        wq = an.weighted_quantiles(vals[:, None], w, QUANTILES)
        lines.append(f"  {q.name}: prior {np.mean(v0):.4g} [{', '.join(f'{x[0]:.4g}' for x in pq)}], "
                     f"posterior {np.sum(w * vals):.4g} [{', '.join(f'{x[0]:.4g}' for x in wq)}]")
    lines.append("cost: " + ", ".join(f"{k[:-2].replace('_', ' ')} {v:.1f} s" for k, v in res["cost"].items()))
    return "\n".join(lines)


def resampling_events(res):
    """(time, ess, {member: copies} of the members copied, [members dropped]) of each
    resampling of the filter; members numbered from 0."""
    table = res["table"]
    out = []
    for k, done in enumerate(res["resampled"]):
        if not done:
            continue
        counts = np.bincount(res["parents"][k], minlength=len(res["parents"][k]))
        out.append((table.times[k], float(res["ess"][k]),
                    {int(m): int(c) for m, c in enumerate(counts) if c > 1},
                    [int(m) for m, c in enumerate(counts) if c == 0]))
    return out


def resampling_lines(res):
    lines = []
    for t, ess, copied, dropped in resampling_events(res):
        lines.append(f"  resampled at {t.isoformat()} (ESS {ess:.1f}): copied "
                     + (", ".join(f"{member_name(m)} x{c}" for m, c in copied.items()) or "none")
                     + "; dropped " + (", ".join(member_name(m) for m in dropped) or "none"))
    return lines


def observation_scores(ds):
    """{(which, var): RMSE} of the prior and posterior means at the assimilated observations."""
    where = {t: i for i, t in enumerate(ds["time"].values)}
    rows = [where[t] for t in ds["obs_time"].values]
    out = {}
    for which in ("prior", "posterior"):
        for v in ("snw", "snd"):
            if f"obs_{v}" in ds and f"{which}_{v}_mean" in ds:
                out[(which, v)] = _rmse(ds[f"{which}_{v}_mean"].values[rows], ds[f"obs_{v}"].values)
    return out


def figure(ds, check=None, check_scores=None):
    """Prior and posterior spread of SWE and depth, the assimilated observations, the
    ones not assimilated flagged, daily observations as a check, the effective sample
    size at each observation time and, for the filter, its resamplings."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    method = ds.attrs["method"]
    fig, axes = plt.subplots(3, 1, figsize=(9, 8), sharex=True, gridspec_kw={"height_ratios": [3, 3, 1.4]})
    t = ds["time"].values
    resampled = ds["obs_time"].values[ds["resampled"].values == 1] if method == "pf" else []
    late = [] if check is None else [d for d in check[0] if np.datetime64(d) > t[-1]]
    units = {"snw": "kg m-2", "snd": "m"}
    for ax, v, label in ((axes[0], "snw", "SWE (kg m$^{-2}$)"), (axes[1], "snd", "snow depth (m)")):
        if "prior_snw_mean" in ds:
            ax.fill_between(t, ds[f"prior_{v}_q05"], ds[f"prior_{v}_q95"], color="0.8", label="prior 5-95 %")
            ax.plot(t, ds[f"prior_{v}_mean"], color="0.4", lw=1, label="prior mean", gid=f"prior_{v}")
        ax.fill_between(t, ds[f"posterior_{v}_q05"], ds[f"posterior_{v}_q95"], color="tab:blue", alpha=0.35,
                        label="posterior 5-95 %")
        ax.plot(t, ds[f"posterior_{v}_mean"], color="tab:blue", lw=1.2, label="posterior mean", gid=f"posterior_{v}")
        if f"obs_{v}" in ds:
            bars = ax.errorbar(ds["obs_time"].values, ds[f"obs_{v}"], yerr=ds[f"obs_{v}_sd"], fmt="o", color="k",
                               ms=4, capsize=2, label="assimilated observations")
            bars[0].set_gid(f"obs_{v}")
        if f"dropped_{v}" in ds:
            ax.plot(ds["dropped_time"].values, ds[f"dropped_{v}"].values, "x", color="tab:orange", ms=7, mew=2,
                    label="observation not assimilated (no met period of the run)", gid=f"dropped_{v}")
        if check is not None:
            days = np.array([np.datetime64(d) + np.timedelta64(12, "h") for d in check[0]])
            ax.plot(days, check[1] if v == "snd" else check[2], color="tab:red", lw=0.8,
                    label="daily observations (check)", gid=f"check_{v}")
        ax.set_ylabel(label)
        ax.grid(alpha=0.3)
    ax = axes[2]
    ess = ds["ess"].values
    ax.plot(ds["obs_time"].values, ess, "o-", color="tab:green", ms=4, lw=1, label="effective sample size",
            gid="ess")
    if method == "pf":
        ax.axhline(ds.attrs["resampling_threshold"] * ds.attrs["members"], color="tab:green", ls=":", lw=1,
                   label="resampling threshold", gid="threshold")
    ax.set_ylim(0, ds.attrs["members"] * 1.05)
    ax.set_ylabel("effective\nsample size")
    ax.grid(alpha=0.3)
    for a in axes:
        for k, when in enumerate(resampled):
            a.axvline(when, color="tab:purple", lw=0.8, ls="--", gid="resampling",
                      label="resampling" if k == 0 and a is axes[2] else None)
        if late or ("dropped_time" in ds and (ds["dropped_time"].values > ds["time"].values[-1]).any()):
            a.axvline(t[-1], color="k", lw=1.2, gid="end_of_run", label="end of the run" if a is axes[0] else None)
    axes[0].legend(fontsize=7, loc="upper left")
    # the observations of the depth panel (the variable usually assimilated), named there
    handles, labels = axes[1].get_legend_handles_labels()
    keep = [(h, lab) for h, lab in zip(handles, labels) if "observation" in lab and "daily" not in lab]
    if keep:
        axes[1].legend(*zip(*keep), fontsize=7, loc="upper left")
    axes[2].legend(fontsize=7, loc="lower left")
    if method == "pf":
        n = int(ds.attrs["resampling_events"])
        head = (f"particle filter: {ds.attrs['members']} members, seed {ds.attrs['seed']}, "
                f"{n} resampling{'s' if n != 1 else ''}")
    else:
        head = f"particle batch smoother: {ds.attrs['members']} members, seed {ds.attrs['seed']}"
    scores = observation_scores(ds)
    parts = []
    for v in ("snw", "snd"):
        if ("posterior", v) in scores:
            name = "SWE" if v == "snw" else "depth"
            txt = f"{name} RMSE at the observations: posterior {scores[('posterior', v)]:.3g}"
            if ("prior", v) in scores:
                txt += f", prior {scores[('prior', v)]:.3g}"
            parts.append(txt + f" {units[v]}")
    lines = [head, "; ".join(parts)]
    if check_scores:
        cs = [f"{'SWE' if v == 'snw' else 'depth'} " + ", ".join(
            f"{w} {check_scores[(w, v)][0]:.3g}" for w in ("prior", "posterior") if (w, v) in check_scores)
            + f" {units[v]}" for v in ("snw", "snd") if any((w, v) in check_scores for w in ("prior", "posterior"))]
        lines.append(f"daily check RMSE: {'; '.join(cs)} ({max(c[2] for c in check_scores.values())} days)")
    axes[0].set_title("\n".join(lines), fontsize=9)
    fig.autofmt_xdate()
    fig.tight_layout()
    return fig


def plot(nc_path, fig_path, daily=None):
    """The figure of a result file (see figure)."""
    import matplotlib.pyplot as plt
    import xarray as xr
    check = ao.read_daily(daily) if daily else None
    scores = check_daily(nc_path, daily) if daily else None
    with xr.open_dataset(nc_path) as ds:
        fig = figure(ds.load(), check, scores)
    fig.savefig(fig_path, dpi=110)
    plt.close(fig)


def check_daily(nc_path, daily_path):
    """RMSE and bias of the prior and posterior means' daily means against
    daily observations: {(which, var): (rmse, bias, days)}."""
    import xarray as xr
    dates, depth, swe = ao.read_daily(daily_path)
    observed = {"snd": dict(zip(dates, depth)), "snw": dict(zip(dates, swe))}
    out = {}
    with xr.open_dataset(nc_path) as ds:
        days = ds["time"].values.astype("datetime64[D]")
        for which in ("prior", "posterior"):
            for var in ("snw", "snd"):
                name = f"{which}_{var}_mean"
                if name not in ds:
                    continue
                v = ds[name].values
                sim, obs = [], []
                for day in np.unique(days):
                    o = observed[var].get(day.astype(datetime.date), math.nan)
                    if math.isfinite(o):
                        sim.append(np.mean(v[days == day]))
                        obs.append(o)
                d = np.array(sim) - np.array(obs)
                out[(which, var)] = (float(np.sqrt(np.mean(d * d))), float(np.mean(d)), len(d))
    return out


def format_check(check):
    lines = ["daily check           RMSE      bias   days"]
    for (which, var), (rmse, bias, n) in check.items():
        unit = "kg/m2" if var == "snw" else "m"
        lines.append(f"{which:9s} {'SWE' if var == 'snw' else 'depth':5s} {rmse:9.3f} {bias:+9.3f} {n:6d}  ({unit})")
    return "\n".join(lines)


# ----------------------------------------------------------------- command line

def _date(text):
    t = ao.parse_time(text)
    if t is None:
        raise argparse.ArgumentTypeError(f"expected an ISO date or date and time, found '{text}'")
    return t if len(text.strip()) > 10 else t.replace(hour=0)


def _exe(given):
    exe = given or os.environ.get("TALVERN_EXE") or shutil.which("talvern")
    if not exe or not pathlib.Path(exe).exists():
        raise AssimError("the talvern executable is not found: give --exe or set TALVERN_EXE")
    return pathlib.Path(exe).resolve()


def main(argv=None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] == "plot":
        pp = argparse.ArgumentParser(prog="talvern_tools ensemble assimilate plot",
                                     description="Prior and posterior spread of an assimilation, observations marked.")
        pp.add_argument("result", help="NetCDF file written by ensemble assimilate")
        pp.add_argument("figure", help="figure to write (PNG, PDF, SVG)")
        pp.add_argument("--check", metavar="DAILY_OBS", help="daily observations drawn as a check")
        a = pp.parse_args(argv[1:])
        try:
            plot(a.result, a.figure, a.check)
        except (OSError, ValueError, KeyError, ao.ObsError) as e:
            print(f"assimilate plot: cannot plot {a.result}: {e}", file=sys.stderr)
            return 1
        return 0
    p = argparse.ArgumentParser(prog="talvern_tools ensemble assimilate",
                                description="Assimilate snow observations into an ensemble: particle batch "
                                            "smoother (pbs) or particle filter (pf). "
                                            "'ensemble assimilate plot RESULT.nc FIG' draws a result.")
    p.add_argument("ensemble", help="ensemble file (TOML) whose perturbations are the prior")
    p.add_argument("observations", help="observation file: SMET or CSV with a header")
    p.add_argument("--method", choices=("pbs", "pf"), required=True)
    p.add_argument("--out", required=True, help="NetCDF file of the result")
    p.add_argument("--obs-sd", action="append", metavar="VAR=SD",
                   help="error standard deviation of a variable where the file gives none per row "
                        "(snd in m, snw in kg/m2); repeatable")
    p.add_argument("--threshold", type=float, default=0.5,
                   help="pf: resample when the effective sample size is below this fraction of the members "
                        "(default 0.5; 0 never resamples)")
    p.add_argument("--jitter", type=float, default=0.1,
                   help="pf: jitter of a copy's constant perturbations, as a fraction of their prior spread")
    p.add_argument("--members", type=int, help="number of members instead of the file's")
    p.add_argument("--seed", type=int, help="seed instead of the file's")
    p.add_argument("--start", type=_date, help="first met period used (default the met file's first)")
    p.add_argument("--end", type=_date, help="last met period used")
    p.add_argument("--workdir", help="folder of the member cases (default: next to --out)")
    p.add_argument("--engine", choices=("local", "parallel", "slurm"), default="local",
                   help="how the members run: processes here, GNU parallel, a Slurm job array")
    p.add_argument("--jobs", type=int, default=ac.default_jobs(), help="model runs at once")
    p.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT_S,
                   help=f"seconds after which a member run counts as failed (default {DEFAULT_TIMEOUT_S:g})")
    p.add_argument("--states", choices=("auto", "restart", "replay"), default="auto",
                   help="pf: carry members on by saved states, or replay their history (default auto)")
    p.add_argument("--no-open-loop", action="store_true", help="pf: do not run the prior ensemble")
    p.add_argument("--keep-members", action="store_true",
                   help="keep the member folders and saved states in the working folder (default: removed "
                        "at the end; copies of failed pieces are always kept in WORKDIR/failed)")
    p.add_argument("--exe", help="talvern executable (default $TALVERN_EXE, else talvern on the PATH)")
    p.add_argument("--plot", metavar="FIGURE", help="also draw the result")
    p.add_argument("--check", metavar="DAILY_OBS",
                   help="daily observations (station layout: year month day albedo runoff depth SWE ...) "
                        "to score the prior and posterior means against")
    p.add_argument("--version", action="version", version="talvern_tools ensemble assimilate")
    a = p.parse_args(argv)
    try:
        prior = ap.read_prior(a.ensemble)
        if a.members is not None:
            if a.members < 2:
                p.error("--members must be at least 2")
            prior.members = a.members
        if a.seed is not None:
            prior.seed = a.seed
        obs = ao.read_observations(a.observations).with_default_sd(ao.parse_sd_options(a.obs_sd))
        exe = _exe(a.exe)
        out = pathlib.Path(a.out)
        for f in (out, a.plot and pathlib.Path(a.plot)):
            if f and not f.resolve().parent.is_dir():
                raise AssimError(f"cannot write {f}: no folder {f.parent}")
        workdir = pathlib.Path(a.workdir) if a.workdir else out.with_name(out.stem + "_members")
        st = Settings(a.method, a.threshold, a.jitter, a.jobs, a.engine, a.timeout, a.states, not a.no_open_loop,
                      a.keep_members)
        try:
            res = assimilate(prior, obs, exe, workdir, st, a.start, a.end)
        except ValueError as e:   # no usable member or observation left
            raise AssimError(str(e))
        write_netcdf(out, res, a.observations)
        print(summary(res))
        print(f"written: {out}")
        if a.check:
            print(format_check(check_daily(out, a.check)))
        if a.plot:
            plot(out, a.plot, a.check)
            print(f"written: {a.plot}")
    except (ap.PriorError, ao.ObsError, ac.CaseError, AssimError) as e:
        print(f"assimilate: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

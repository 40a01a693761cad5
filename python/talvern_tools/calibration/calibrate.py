"""``calibrate``: the parameter set that fits a site's observations, and its check on other winters.

    python3 -m talvern_tools calibrate PLAN.toml [-o DIR] [--engine local|parallel|slurm]
            [-j N] [--exe TALVERN] [--timeout S] [--generations N] [--force]
            [--validate CASE ... [--validate-obs OBS ...]]

The plan is an ensemble file with a ``[calibration]`` head table (see
factors.py for the factors with their bounds)::

    [calibration]
    base = "../examples/col-de-porte-2005"     # or [[site]] entries with weight
    obs = "../examples/col-de-porte-2005/obs_daily.txt"
    method = "cmaes"        # or "lhs", a Latin-hypercube search
    generations = 30        # cmaes: generations; lhs: evaluations = generations x population
    population = 12         # candidates run at once (default 4 + 3 ln k)
    sigma = 0.3             # cmaes: first step, as a fraction of every range
    seed = 1
    objective = {snw_rmse = 1.0, snd_rmse = 1.0}

The objective of a site is the weighted mean of its terms, each without
units: an RMSE or the size of a bias divided by the mean observed value of
the days compared, 1 - KGE for a KGE; the sites' objectives are averaged with
their weights. CMA-ES (python3-cmaes) searches the unit cube of the ranges (a
log range in its logarithm), starting from the base case's own values.

Every evaluation is a member folder per site and a line of
``evaluations.csv``; a member that fails gets the worst objective seen, is
reported by name and the search goes on. Running the command again takes up
the search where it stopped, and with ``--generations N`` goes on to N. The
best set is written as case folders ``best/SITE`` (the parameter file with the
new values, its comments kept) and as ``best.toml``; ``convergence.png``
shows the search. ``--validate`` runs the base cases given, as they are and
with the best set, and scores both in one table with the calibration sites.
"""

from __future__ import annotations

import argparse
import csv
import json
import math
import pathlib
import pickle
import shutil
import sys
import time
import tomllib

import numpy as np

from .. import __version__
from ..casefiles.case import resolve_name, write_member
from ..ensemble.engines import EngineError, read_status
from ..ensemble.plan import Member, PlanError, case_layout
from .factors import Site, check_overlap, read_plan
from .outputs import SCORES, check_objective, load_obs, objective
from .runs import add_run_options, figures, report_failed, run, study_folder

METHODS = ("cmaes", "lhs")
HEAD_KEYS = {"base", "obs", "output", "method", "generations", "population", "sigma", "seed",
             "objective"}
STATE = "state.pkl"
EVALS = "evaluations.json"
OBS_NAMES = ("obs_daily.txt", "obs.smet", "obs.txt")


def _int(head, key, default, low=1):
    v = head.get(key, default)
    if isinstance(v, bool) or not isinstance(v, int) or v < low:
        raise PlanError(f"[calibration] {key} must be an integer of {low} or more")
    return v


def settings(plan, generations=None) -> dict:
    head = plan.head
    extra = set(head) - HEAD_KEYS
    if extra:
        raise PlanError(f"[calibration]: unknown key(s) {', '.join(sorted(extra))}")
    method = head.get("method", "cmaes")
    if method not in METHODS:
        raise PlanError(f"[calibration] method must be one of {', '.join(METHODS)}")
    k = len(plan.factors)
    s = {"method": method, "seed": _int(head, "seed", 1, 0),
         "generations": generations or _int(head, "generations", 30),
         "population": _int(head, "population", 4 + int(3 * math.log(k)), 2),
         "sigma": float(head.get("sigma", 0.3)),
         "objective": check_objective(head.get("objective", {"snw_rmse": 1.0}),
                                      all(site.obs for site in plan.sites))}
    if not 0 < s["sigma"] <= 1:
        raise PlanError("[calibration] sigma must lie above 0 and at most 1 (a fraction of "
                        "every range)")
    return s


def _stamp(plan) -> dict:
    """What fixes the search: the plan without the number of generations."""
    cfg = tomllib.loads(plan.path.read_text(encoding="utf-8"))
    cfg.get("calibration", {}).pop("generations", None)
    return {"kind": "calibration", "plan": json.loads(json.dumps(cfg, default=str))}


def start_point(plan) -> np.ndarray:
    """The base case's own values (of its first site) in the unit cube of the ranges."""
    layout = case_layout(plan.sites[0].name, plan.sites[0].case)
    u = []
    for f in plan.factors:
        if f.table == "forcing":
            v = {"precip_factor": 1.0, "wind_factor": 1.0}.get(f.name, 0.0)
        else:
            item = layout.items[resolve_name(f.name, layout)[0]]
            try:
                v = float(item.text.replace("d", "e").replace("D", "e"))
            except (AttributeError, ValueError):
                v = f.low
        u.append(f.unit(v) if not (f.log and v <= 0) else 0.0)
    return np.clip(np.array(u), 1e-3, 1 - 1e-3)


class Search:
    """The optimiser's state between generations; pickled so a search can go on."""

    def __init__(self, plan, s):
        k = len(plan.factors)
        self.method = s["method"]
        self.generation = 0
        self.pending = None
        if self.method == "cmaes":
            from cmaes import CMA
            self.opt = CMA(mean=start_point(plan), sigma=s["sigma"],
                           bounds=np.array([[0.0, 1.0]] * k), seed=s["seed"],
                           population_size=s["population"])
        else:
            from scipy.stats import qmc
            self.opt = None
            self.lhs = qmc.LatinHypercube(d=k, seed=s["seed"]).random(
                s["population"] * s["generations"])
        self.population = s["population"]

    def ask(self) -> list:
        if self.pending is None:
            if self.method == "cmaes":
                self.pending = [self.opt.ask() for _ in range(self.population)]
            else:
                g = self.generation
                self.pending = list(self.lhs[g * self.population:(g + 1) * self.population])
        return self.pending

    def tell(self, xs, values):
        if self.method == "cmaes":
            self.opt.tell(list(zip(xs, values)))
        self.pending = None
        self.generation += 1

    def stop(self, target) -> bool:
        if self.generation >= target:
            return True
        if self.method == "lhs":
            return self.generation * self.population >= len(self.lhs)
        return self.opt.should_stop()


def _parser():
    ap = argparse.ArgumentParser(prog="talvern_tools calibrate",
                                 description="Calibrate parameters and forcing factors against "
                                             "observations (CMA-ES or a Latin hypercube), and "
                                             "validate the best set on other cases.")
    ap.add_argument("plan", type=pathlib.Path, metavar="PLAN.toml")
    ap.add_argument("-o", "--output", type=pathlib.Path,
                    help="study folder (default: [calibration] output, else beside the plan)")
    add_run_options(ap)
    ap.add_argument("--generations", type=int, help="go on to this many generations "
                    "(default: the plan's)")
    ap.add_argument("--validate", nargs="+", type=pathlib.Path, metavar="CASE", default=[],
                    help="case folders not used in the calibration: scored as they are and "
                         "with the best set")
    ap.add_argument("--validate-obs", nargs="+", type=pathlib.Path, metavar="OBS", default=[],
                    help="their observations, in the same order (default: the case folder's "
                         + " or ".join(OBS_NAMES) + ")")
    ap.add_argument("-V", "--version", action="version", version=f"talvern_tools {__version__}")
    return ap


def main(argv=None) -> int:
    args = _parser().parse_args(argv)
    try:
        return _main(args)
    except (PlanError, EngineError) as e:
        print(f"calibrate: {e}", file=sys.stderr)
        return 2


def _validation_sites(args) -> list[Site]:
    if args.validate_obs and len(args.validate_obs) != len(args.validate):
        raise PlanError(f"--validate-obs: one file per case ({len(args.validate)}), found "
                        f"{len(args.validate_obs)}")
    sites = []
    for i, case in enumerate(args.validate):
        case = case.resolve()
        if args.validate_obs:
            obs = args.validate_obs[i].resolve()
        else:
            obs = next((case / n for n in OBS_NAMES if (case / n).is_file()), None)
            if obs is None:
                raise PlanError(f"--validate {case}: no observations in the folder "
                                f"({', '.join(OBS_NAMES)}); give --validate-obs")
        case_layout(case.name, str(case))
        sites.append(Site(case.name, str(case), str(obs)))
    return sites


def _main(args) -> int:
    t0 = time.monotonic()
    plan = read_plan(args.plan, "calibration", args.exe)
    s = settings(plan, args.generations)
    vsites = _validation_sites(args)
    obs = {}
    for site in plan.sites + vsites:
        obs[site.case] = load_obs(site.obs)
        check_overlap(site, obs[site.case])
    out = args.output or (plan.path.parent / plan.head["output"] if plan.head.get("output")
                          else plan.path.parent / plan.path.stem)
    out = study_folder(pathlib.Path(out), _stamp(plan), args.force)
    header = {"ensemble_file": str(plan.path), "design": s["method"], "seed": s["seed"],
              "output": str(out)}
    state_path, evals_path = out / STATE, out / EVALS
    evals = json.loads(evals_path.read_text()) if evals_path.is_file() else []
    if state_path.is_file():
        with open(state_path, "rb") as f:
            search = pickle.load(f)
    else:
        search = Search(plan, s)
    members = [Member(**m) for e in evals for m in e["members"]]
    ran = 0

    def evaluate(xs, generation):
        nonlocal ran
        batch = []
        for x in xs:
            changes = plan.changes(x) if x is not None else {
                "parameters": dict(plan.constants["parameters"]),
                "forcing": dict(plan.constants["forcing"])}
            ms = [Member(f"mb{len(members) + len(batch) * len(plan.sites) + j + 1:05d}",
                         site.name, site.case, **changes, obs=site.obs)
                  for j, site in enumerate(plan.sites)]
            batch.append((x, changes, ms))
        new = [m for _, _, ms in batch for m in ms]
        stat = run(out, new, header, args.engine, args.jobs, args.exe, args.timeout,
                   all_members=members + new)
        ran += sum(1 for m in new if stat[m.name].get("seconds") is not None)
        members.extend(new)
        for line in report_failed(stat):
            print(line)
        records = []
        for x, changes, ms in batch:
            rec = {"evaluation": len(evals) + len(records), "generation": generation,
                   "x": None if x is None else [float(v) for v in x],
                   "values": {**changes["parameters"], **changes["forcing"]},
                   "members": [m.__dict__ for m in ms], "sites": {}, "status": "ok",
                   "message": ""}
            total, wsum = 0.0, 0.0
            for m, site in zip(ms, plan.sites):
                figs = figures(out, m, obs[site.case], keep=args.keep_outputs)
                rec["sites"][site.name] = {k: figs.get(k) for k in SCORES + ("status",)}
                if figs["status"] != "ok":
                    rec["status"], rec["message"] = "failed", f"{m.name}: {figs['message']}"
                    continue
                o = objective(s["objective"], {k: (math.nan if v is None else v)
                                               for k, v in figs.items()})
                rec["sites"][site.name]["objective"] = o
                total += site.weight * o
                wsum += site.weight
            obj = total / wsum if rec["status"] == "ok" else math.inf
            if not math.isfinite(obj) and rec["status"] == "ok":
                rec["status"], rec["message"] = "failed", "no score (no days compared)"
            rec["objective"] = obj if math.isfinite(obj) else None
            records.append(rec)
        return records

    if not evals:   # the base cases as they are: the score to beat
        evals.extend(evaluate([None], 0))
        _save(out, search, evals, plan)
        ref = evals[0]
        print(f"uncalibrated: objective {_g(ref['objective'])}"
              + (f" ({ref['message']})" if ref["status"] != "ok" else ""), flush=True)
    if args.timeout is None:
        # A run whose state has broken down can crawl on for hours and hold up its
        # whole generation: a member may take ten times the base case's run.
        took = [read_status(out / m["name"]).get("seconds") for m in evals[0]["members"]]
        if all(took):
            args.timeout = max(10.0, 10 * max(took))
            print(f"members taking more than {args.timeout:.0f} s are stopped (--timeout)")
    while not search.stop(s["generations"]):
        xs = search.ask()
        _save(out, search, evals, plan)
        records = evaluate(xs, search.generation + 1)
        finite = [e["objective"] for e in evals + records if e["objective"] is not None]
        worst = max(finite) if finite else 1.0
        for r in records:   # a failed member takes the worst score seen, and the search goes on
            if r["objective"] is None:
                print(f"evaluation {r['evaluation']} failed ({r['message']}): it takes the "
                      f"worst objective seen, {worst:.4g}")
        search.tell(xs, [r["objective"] if r["objective"] is not None else worst
                         for r in records])
        evals.extend(records)
        _save(out, search, evals, plan)
        best = _best(evals)
        print(f"generation {search.generation}: best of the generation "
              f"{_g(min((r['objective'] for r in records if r['objective'] is not None), default=None))}"
              f", best so far {_g(best['objective'] if best else None)}", flush=True)
    best = _best(evals)
    if best is None:
        raise PlanError("no evaluation completed: see the members' console.out")
    _write_best(out, plan, best, len(evals))
    convergence_figure(out / "convergence.png", plan, evals)
    rows = [_score_row(site, "calibration", label, e["sites"].get(site.name, {}))
            for site in plan.sites for label, e in (("uncalibrated", evals[0]),
                                                    ("calibrated", best))]
    if vsites:
        rows += validate(out, plan, s, vsites, best, obs, args)
    _write_results(out / "results.csv", rows)
    print(format_results(rows, s["objective"]))
    n_runs = sum(len(e["members"]) for e in evals)
    print(f"{len(evals)} evaluations ({n_runs} runs; {ran} run now) in "
          f"{time.monotonic() - t0:.0f} s; best set in {out / 'best.toml'} and {out / 'best'}")
    return 0


def _best(evals):
    ok = [e for e in evals if e["objective"] is not None]
    return min(ok, key=lambda e: e["objective"]) if ok else None


def _g(v):
    return "n/a" if v is None or (isinstance(v, float) and not math.isfinite(v)) else f"{v:.4g}"


def _save(out, search, evals, plan):
    tmp = out / (STATE + ".tmp")
    with open(tmp, "wb") as f:
        pickle.dump(search, f)
    tmp.replace(out / STATE)
    (out / (EVALS + ".tmp")).write_text(json.dumps(evals) + "\n")
    (out / (EVALS + ".tmp")).replace(out / EVALS)
    names = [f.name for f in plan.factors]
    with open(out / "evaluations.csv", "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["evaluation", "generation", "status", "objective"] + names
                   + [f"{site.name}:{k}" for site in plan.sites for k in SCORES]
                   + ["members", "message"])
        for e in evals:
            w.writerow([e["evaluation"], e["generation"], e["status"], _c(e["objective"])]
                       + [_c(e["values"].get(n)) for n in names]
                       + [_c(e["sites"].get(site.name, {}).get(k)) for site in plan.sites
                          for k in SCORES]
                       + [" ".join(m["name"] for m in e["members"]), e["message"]])


def _c(v):
    if v is None:
        return ""
    return f"{v:.6g}" if isinstance(v, float) else v


def _write_best(out, plan, best, n):
    dest = out / "best"
    if dest.exists():
        shutil.rmtree(dest)
    changes = {"parameters": {k: v for k, v in best["values"].items()
                           if k in plan.constants["parameters"]
                           or any(f.name == k and f.table == "parameters" for f in plan.factors)},
            "forcing": {k: v for k, v in best["values"].items()
                        if k in plan.constants["forcing"]
                        or any(f.name == k and f.table == "forcing" for f in plan.factors)}}
    for site in plan.sites:
        write_member(site.case, changes, dest / site.name)
    lines = [f"# The best of {n} evaluations of {plan.path.name} (objective "
             f"{best['objective']:.4g}, evaluation {best['evaluation']})."]
    for table in ("parameters", "forcing"):
        if changes[table]:
            lines.append(f"[{table}]")
            lines += [f"{_toml_key(k)} = {v!r}" for k, v in changes[table].items()]
    (out / "best.toml").write_text("\n".join(lines) + "\n", encoding="utf-8")


def _toml_key(k):
    return k if k.replace("_", "").isalnum() else json.dumps(k)


PARAMS_ONLY = "calib. params"


def validate(out, plan, s, vsites, best, obs, args) -> list:
    """Each validation case as it is, with the best set, and with its parameters alone.

    The forcing factors of the best set correct the calibration site's
    instruments (a gauge's catch, a wind sensor's exposure); another site's
    instruments need not share them, so the best set's parameters are also
    scored with the case's own forcing.
    """
    vdir = out / "validation"
    if vdir.exists():
        shutil.rmtree(vdir)
    forcing_names = {f.name for f in plan.factors if f.table == "forcing"} | set(
        plan.constants["forcing"])
    params = {k: v for k, v in best["values"].items() if k not in forcing_names}
    forcing = {k: v for k, v in best["values"].items() if k in forcing_names}
    sets = [("uncalibrated", {}, {}), ("calibrated", params, forcing)]
    if forcing:
        sets.append((PARAMS_ONLY, params, {}))
    members = []
    for i, site in enumerate(vsites):
        for label, p, f in sets:
            members.append(Member(f"v{i + 1:02d}-{label.replace('. ', '-')}", site.name,
                                  site.case, dict(p), dict(f), site.obs))
    vdir.mkdir(parents=True)
    stat = run(vdir, members, {"ensemble_file": str(plan.path), "design": "validation",
                               "seed": None, "output": str(vdir)},
               args.engine, args.jobs, args.exe, args.timeout)
    for line in report_failed(stat):
        print(line)
    rows = []
    for i, site in enumerate(vsites):
        for (label, _, _), m in zip(sets, members[len(sets) * i:len(sets) * (i + 1)]):
            f = figures(vdir, m, obs[site.case], keep=True)
            sc = {k: f.get(k) for k in SCORES}
            if f["status"] == "ok":
                sc["objective"] = objective(s["objective"], {k: (math.nan if v is None else v)
                                                             for k, v in f.items()})
            rows.append(_score_row(site, "validation", label, sc))
    return rows


def _score_row(site, role, label, scores) -> dict:
    return {"site": site.name, "role": role, "set": label,
            **{k: scores.get(k) for k in RESULT_SCORES}}


RESULT_SCORES = ("objective", "snw_rmse", "snw_bias", "snw_kge", "snd_rmse", "snd_bias",
                 "snd_kge")


def _write_results(path, rows):
    cols = ["site", "role", "set"] + list(RESULT_SCORES)
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(cols)
        for r in rows:
            w.writerow([_c(r.get(c)) for c in cols])


def format_results(rows, weights) -> str:
    stated = " + ".join(f"{w:g} {k}" for k, w in weights.items() if w > 0)
    lines = [f"objective: ({stated}) / {sum(weights.values()):g}, each RMSE or bias over the "
             f"mean observed value, a KGE as 1 - KGE; lower is better. SWE in kg m-2, depth in m"]
    if any(r["set"] == PARAMS_ONLY for r in rows):
        lines.append(f"{PARAMS_ONLY}: the best set's parameters with the case's own forcing "
                     f"(no forcing factor)")
    width = max([len(r["site"]) for r in rows] + [4])
    lines.append(f"{'site':<{width}}  {'role':<11}  {'set':<13}"
                 + "".join(f"  {k:>9}" for k in RESULT_SCORES))
    for r in rows:
        lines.append(f"{r['site']:<{width}}  {r['role']:<11}  {r['set']:<13}" + "".join(
            f"  {_g(r[k]):>9}" for k in RESULT_SCORES))
    return "\n".join(lines)


def convergence_figure(path, plan, evals):
    """The objective of every evaluation with the best so far, and where the best set stands."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, (a1, a2) = plt.subplots(2, 1, figsize=(8, 6.5), sharex=True)
    n = np.array([e["evaluation"] for e in evals])
    obj = np.array([np.nan if e["objective"] is None else e["objective"] for e in evals])
    best = np.fmin.accumulate(np.where(np.isnan(obj), np.inf, obj))
    a1.plot(n, obj, ".", ms=3, color="0.5", label="evaluation")
    a1.plot(n, np.where(np.isinf(best), np.nan, best), color="tab:red", lw=1.5,
            label="best so far")
    if evals and evals[0]["objective"] is not None:
        a1.axhline(evals[0]["objective"], color="k", ls="--", lw=1, label="uncalibrated")
    failed = n[np.isnan(obj)]
    if len(failed):
        a1.plot(failed, np.full(len(failed), np.nanmax(obj) if np.isfinite(obj).any() else 1),
                "x", color="tab:orange", label="failed")
    a1.set_yscale("log")
    a1.set_ylabel("objective")
    a1.legend(fontsize=8)
    a1.grid(alpha=0.3)
    ibest = [int(np.argmin(np.where(np.isnan(obj[:i + 1]), np.inf, obj[:i + 1])))
             for i in range(len(obj))]
    for f in plan.factors:
        u = [f.unit(evals[j]["values"][f.name]) if evals[j]["objective"] is not None
             and f.name in evals[j]["values"] else np.nan for j in ibest]
        a2.plot(n, u, lw=1.3, label=f"{f.name} ({f.low:g} to {f.high:g}"
                + (", log" if f.log else "") + ")")
    a2.set_ylim(-0.02, 1.02)
    a2.set_ylabel("best set, place in range")
    a2.set_xlabel("evaluation")
    a2.legend(fontsize=7, loc="best")
    a2.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
    return pathlib.Path(path)

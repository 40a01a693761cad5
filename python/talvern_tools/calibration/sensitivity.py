"""``sensitivity``: which parameters and forcing factors move the outputs of a season.

    python3 -m talvern_tools sensitivity PLAN.toml [-o DIR] [--engine local|parallel|slurm]
                                         [-j N] [--exe TALVERN] [--timeout S] [--force]

The plan is an ensemble file with a ``[sensitivity]`` head table (see
factors.py for the factors)::

    [sensitivity]
    base = "../examples/col-de-porte-2005"
    obs = "../examples/col-de-porte-2005/obs_daily.txt"
    method = "sobol"        # or "morris"
    samples = 64            # sobol: N, a power of two; N (k + 2) runs
    trajectories = 20       # morris: r; r (k + 1) runs
    levels = 4              # morris: grid levels (even)
    bootstrap = 500         # resamples of the intervals
    confidence = 0.95
    seed = 1
    outputs = ["peak_swe", "meltout", "snw_rmse", "snd_rmse", "snrof:sum"]

Every site gets the same design. The study folder holds the member folders,
``outputs.csv`` (every member's values), ``sensitivity.csv`` (the indices
with their intervals, per site and output) and ``sensitivity.png`` (a bar
chart per output). Running the command again takes up a study that stopped.
"""

from __future__ import annotations

import argparse
import csv
import math
import pathlib
import sys
import time

import numpy as np

from .. import __version__
from ..ensemble.engines import EngineError
from ..ensemble.plan import Member, PlanError
from . import estimators
from .factors import check_overlap, read_plan
from .outputs import UNITS, check_outputs, load_obs
from .runs import add_run_options, figures, report_failed, run, study_folder, value

METHODS = ("morris", "sobol")
HEAD_KEYS = {"base", "obs", "output", "method", "samples", "trajectories", "levels",
             "bootstrap", "confidence", "seed", "outputs"}


def _int(head, key, default, low=1):
    v = head.get(key, default)
    if isinstance(v, bool) or not isinstance(v, int) or v < low:
        raise PlanError(f"[sensitivity] {key} must be an integer of {low} or more")
    return v


def settings(plan) -> dict:
    head = plan.head
    extra = set(head) - HEAD_KEYS
    if extra:
        raise PlanError(f"[sensitivity]: unknown key(s) {', '.join(sorted(extra))}")
    method = head.get("method", "morris")
    if method not in METHODS:
        raise PlanError(f"[sensitivity] method must be one of {', '.join(METHODS)}")
    s = {"method": method, "seed": _int(head, "seed", 1, 0),
         "bootstrap": _int(head, "bootstrap", 500),
         "confidence": float(head.get("confidence", 0.95)),
         "outputs": check_outputs(head.get("outputs", ["peak_swe", "meltout"]))}
    if not 0 < s["confidence"] < 1:
        raise PlanError("[sensitivity] confidence must lie between 0 and 1")
    if method == "sobol":
        s["samples"] = _int(head, "samples", 64, 2)
        if s["samples"] & (s["samples"] - 1):
            raise PlanError("[sensitivity] samples must be a power of two (the Sobol' "
                            "sequence keeps its balance there)")
    else:
        s["trajectories"] = _int(head, "trajectories", 10, 2)
        s["levels"] = _int(head, "levels", 4, 2)
        if s["levels"] % 2:
            raise PlanError("[sensitivity] levels must be even")
    needs_obs = [o for o in s["outputs"] if o.startswith(("snw_", "snd_"))]
    for site in plan.sites:
        if needs_obs and not site.obs:
            raise PlanError(f"site '{site.name}': outputs {', '.join(needs_obs)} need "
                            f"observations (obs = \"file\")")
    return s


def design(s: dict, k: int) -> np.ndarray:
    if s["method"] == "sobol":
        return estimators.saltelli_design(k, s["samples"], s["seed"])
    return estimators.morris_design(k, s["trajectories"], s["levels"], s["seed"])


def indices(s: dict, points, y) -> dict:
    k = points.shape[1]
    if s["method"] == "sobol":
        return estimators.sobol_indices(y, k, s["bootstrap"], s["confidence"], s["seed"])
    return estimators.morris_indices(points, y, s["bootstrap"], s["confidence"], s["seed"])


def _parser():
    ap = argparse.ArgumentParser(prog="talvern_tools sensitivity",
                                 description="Morris screening or Sobol' indices of a season's "
                                             "outputs over parameter and forcing ranges.")
    ap.add_argument("plan", type=pathlib.Path, metavar="PLAN.toml")
    ap.add_argument("-o", "--output", type=pathlib.Path,
                    help="study folder (default: [sensitivity] output, else beside the plan)")
    add_run_options(ap)
    ap.add_argument("-V", "--version", action="version", version=f"talvern_tools {__version__}")
    return ap


def main(argv=None) -> int:
    args = _parser().parse_args(argv)
    try:
        return _main(args)
    except (PlanError, EngineError) as e:
        print(f"sensitivity: {e}", file=sys.stderr)
        return 2


def _main(args) -> int:
    t0 = time.monotonic()
    plan = read_plan(args.plan, "sensitivity", args.exe)
    s = settings(plan)
    obs = {}
    for site in plan.sites:
        if site.obs:
            obs[site.name] = load_obs(site.obs)
            check_overlap(site, obs[site.name])
    k = len(plan.factors)
    points = design(s, k)
    members = []
    for site in plan.sites:
        for u in points:
            members.append(Member(f"mb{len(members) + 1:04d}", site.name, site.case,
                                  **plan.changes(u), obs=site.obs))
    out = args.output or (plan.path.parent / plan.head["output"] if plan.head.get("output")
                          else plan.path.parent / plan.path.stem)
    stamp = {"plan": plan.path.read_text(encoding="utf-8"), "kind": "sensitivity"}
    out = study_folder(pathlib.Path(out), stamp, args.force)
    header = {"ensemble_file": str(plan.path), "design": s["method"], "seed": s["seed"],
              "output": str(out)}
    print(f"{s['method']}: {k} factors, {len(points)} runs per site, {len(members)} in all, "
          f"in {out}", flush=True)
    stat = run(out, members, header, args.engine, args.jobs, args.exe, args.timeout)
    failed = report_failed(stat)
    for line in failed:
        print(line)
    rows = [figures(out, m, obs.get(m.site), s["outputs"], args.keep_outputs) for m in members]
    for m, f in zip(members, rows):
        if f["status"] != "ok" and stat[m.name]["status"] == "ok":
            print(f"{m.name}: {f['status']}: {f['message']}")
    _write_outputs(out / "outputs.csv", plan, members, rows, s["outputs"])
    table = []
    n = len(points)
    for i, site in enumerate(plan.sites):
        for o in s["outputs"]:
            y = np.array([value(r, o) for r in rows[i * n:(i + 1) * n]])
            res = indices(s, points, y)
            table.append((site.name, o, res))
    _write_table(out / "sensitivity.csv", s, plan, table)
    print(format_table(s, plan, table))
    fig = plot(out / "sensitivity.png", s, plan, table)
    print(f"{len(members) - len(failed)} of {len(members)} members completed in "
          f"{time.monotonic() - t0:.0f} s; wrote {out / 'sensitivity.csv'} and {fig}")
    return 1 if failed else 0


def _write_outputs(path, plan, members, rows, outputs):
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["member", "site", "status"] + [x.name for x in plan.factors] + list(outputs))
        for m, r in zip(members, rows):
            vals = {**m.parameters, **m.forcing}
            w.writerow([m.name, m.site, r["status"]] + [repr(vals[x.name]) for x in plan.factors]
                       + [_g(value(r, o)) for o in outputs])


def _g(v):
    return "" if v is None or (isinstance(v, float) and math.isnan(v)) else f"{v:.6g}"


def _columns(s):
    if s["method"] == "sobol":
        return ["S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high"]
    return ["mu_star", "mu_star_low", "mu_star_high", "mu", "sigma"]


def _write_table(path, s, plan, table):
    cols = _columns(s)
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["site", "output", "unit", "factor"] + cols + ["runs_used"])
        for site, o, res in table:
            for j, fac in enumerate(plan.factors):
                w.writerow([site, o, _unit(o, s), fac.name] + [_g(float(res[c][j])) for c in cols]
                           + [res["used"]])


def _unit(o, s):
    if s["method"] == "sobol":
        return "1"
    return UNITS.get(o, "output unit")


def format_table(s, plan, table) -> str:
    lines = []
    width = max(len(f.name) for f in plan.factors)
    for site, o, res in table:
        if s["method"] == "sobol":
            lines.append(f"{site}: {o}  (first-order S1 and total ST, {s['confidence']:.0%} "
                         f"interval; {res['used']} rows)")
            for j, f in enumerate(plan.factors):
                lines.append(f"  {f.name:<{width}}  S1 {_g(res['S1'][j]):>8} "
                             f"[{_g(res['S1_low'][j])}, {_g(res['S1_high'][j])}]   "
                             f"ST {_g(res['ST'][j]):>8} "
                             f"[{_g(res['ST_low'][j])}, {_g(res['ST_high'][j])}]")
        else:
            lines.append(f"{site}: {o}  (Morris mu* and sigma in {_unit(o, s)} over the whole "
                         f"range, {s['confidence']:.0%} interval of mu*; {res['used']} "
                         f"trajectories)")
            for j, f in enumerate(plan.factors):
                lines.append(f"  {f.name:<{width}}  mu* {_g(res['mu_star'][j]):>9} "
                             f"[{_g(res['mu_star_low'][j])}, {_g(res['mu_star_high'][j])}]   "
                             f"sigma {_g(res['sigma'][j]):>9}")
    return "\n".join(lines)


def plot(path, s, plan, table):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    n = len(table)
    ncol = min(n, 3)
    nrow = math.ceil(n / ncol)
    fig, axes = plt.subplots(nrow, ncol, figsize=(4.2 * ncol, 3.2 * nrow), squeeze=False)
    names = [f.name for f in plan.factors]
    x = np.arange(len(names))
    for ax, (site, o, res) in zip(axes.flat, table):
        if s["method"] == "sobol":
            pairs = (("S1", "first order", -0.2), ("ST", "total", 0.2))
        else:
            pairs = (("mu_star", "mu*", -0.2), ("sigma", "sigma", 0.2))
        for key, label, dx in pairs:
            v = np.asarray(res[key], float)
            err = None
            if f"{key}_low" in res:
                lo, hi = np.asarray(res[f"{key}_low"]), np.asarray(res[f"{key}_high"])
                err = np.vstack([np.clip(v - lo, 0, None), np.clip(hi - v, 0, None)])
            ax.bar(x + dx, np.nan_to_num(v), 0.4, yerr=None if err is None else np.nan_to_num(err),
                   capsize=2, label=label)
        ax.set_xticks(x, names, rotation=40, ha="right", fontsize=8)
        ax.set_title(f"{site}: {o}", fontsize=9)
        ax.set_ylabel("index" if s["method"] == "sobol" else _unit(o, s), fontsize=8)
        ax.grid(axis="y", alpha=0.3)
    for ax in list(axes.flat)[n:]:
        ax.axis("off")
    axes.flat[0].legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
    return pathlib.Path(path)

#!/usr/bin/python3
"""The station winter's assimilation study: its observed depth on the first
day of each month (7 values, error 0.05 m) assimilated into 100 members by
the batch smoother and by the particle filter, the daily observations as the
check. Prints the README's table, the monthly biases and the filter's and
the smoother's perturbations, and draws the figure.

    /usr/bin/python3 tools/assimilation_study.py [--members 100] [--jobs N]
        [--exe build/talvern] [--workdir /tmp/assim-study] [--figure docs/figures/assimilation.png]

The plain ensemble is the open loop: every member over the season in one
run, through the same pool of model processes. The filter runs without its
own open loop (--no-open-loop), so its wall time is the filter alone; the
two alternate `--repeat` times and the best of each is reported.
"""

import argparse
import datetime
import os
import pathlib
import resource
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))

from talvern_tools.assim import obs as ao         # noqa: E402
from talvern_tools.assim import prior as ap       # noqa: E402
from talvern_tools.assim import command as A     # noqa: E402

CASE = ROOT / "examples" / "col-de-porte-2005"


def daily_scores(times, series, daily):
    """RMSE and bias of the daily means of a series against daily observations."""
    days = np.array(times, dtype="datetime64[s]").astype("datetime64[D]")
    obs = dict(zip(np.array(daily[0], dtype="datetime64[D]"), daily[1]))
    d = []
    for day in np.unique(days):
        o = obs.get(day, np.nan)
        if np.isfinite(o):
            d.append(np.mean(series[days == day]) - o)
    d = np.array(d)
    return float(np.sqrt(np.mean(d * d))), float(np.mean(d)), len(d)


def monthly_bias(times, series, daily):
    days = np.array(times, dtype="datetime64[s]").astype("datetime64[D]")
    obs = dict(zip(np.array(daily[0], dtype="datetime64[D]"), daily[1]))
    out = {}
    for day in np.unique(days):
        o = obs.get(day, np.nan)
        if np.isfinite(o):
            out.setdefault(str(day)[:7], []).append(np.mean(series[days == day]) - o)
    return {m: float(np.mean(v)) for m, v in out.items()}


def weighted_by_period(x, weights, obs_period):
    """Mean of member series x (members, periods) with, at each period, the
    weights of the last observation at or before it (equal before the first):
    the filter's estimate when `weights` are its weights."""
    n, t = x.shape
    out = np.empty(t)
    xs = np.where(np.isfinite(x), x, 0.0)
    bounds = list(obs_period) + [t]
    out[:bounds[0]] = np.mean(xs[:, :bounds[0]], axis=0)
    for k in range(len(obs_period)):
        seg = slice(bounds[k], bounds[k + 1])
        out[seg] = weights[k] @ xs[:, seg]
    return out


def run(method, prior, obs, exe, workdir, jobs, open_loop):
    """The result and the CPU seconds of the model processes it ran."""
    st = A.Settings(method, jobs=jobs, timeout=20.0, open_loop=open_loop)
    c0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    res = A.assimilate(prior, obs, exe, workdir, st, log=lambda *a: None)
    c1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    return res, (c1.ru_utime + c1.ru_stime) - (c0.ru_utime + c0.ru_stime)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--members", type=int, default=100)
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    p.add_argument("--exe", default=str(ROOT / "build" / "talvern"))
    p.add_argument("--workdir", default="/tmp/assim-study")
    p.add_argument("--repeat", type=int, default=2)
    p.add_argument("--figure", default=str(ROOT / "docs" / "figures" / "assimilation.png"))
    a = p.parse_args(argv)
    exe = pathlib.Path(a.exe).resolve()
    work = pathlib.Path(a.workdir)
    prior = ap.read_prior(CASE / "assimilate.toml")
    prior.members = a.members
    obs = ao.read_observations(CASE / "obs_monthly.csv").with_default_sd({"snd": 0.05})
    dates, depth, swe = ao.read_daily(CASE / "obs_daily.txt")
    check = {"snw": (dates, swe), "snd": (dates, depth)}

    plain_s, filter_s, pbs_s, cpu = [], [], [], {"plain": [], "pf": []}
    pbs = pf = None
    for r in range(a.repeat):
        pbs, c = run("pbs", prior, obs, exe, work / "pbs", a.jobs, True)
        plain_s.append(pbs["cost"]["open_loop_s"])
        pbs_s.append(pbs["cost"]["total_s"])
        cpu["plain"].append(c)
        pf, c = run("pf", prior, obs, exe, work / "pf", a.jobs, False)
        filter_s.append(pf["cost"]["filter_s"])
        cpu["pf"].append(c)
        print(f"run {r + 1}: plain ensemble {plain_s[-1]:.1f} s ({cpu['plain'][-1]:.0f} s of model CPU), "
              f"filter {filter_s[-1]:.1f} s ({cpu['pf'][-1]:.0f} s), load average {os.getloadavg()[0]:.1f}",
              flush=True)
    pbs_nc, pf_nc = work / "pbs.nc", work / "pf.nc"
    A.write_netcdf(pbs_nc, pbs, CASE / "obs_monthly.csv")
    A.write_netcdf(pf_nc, pf, CASE / "obs_monthly.csv")
    times = pbs["base"].times
    table = pbs["table"]
    est = {"open loop": pbs["prior_stats"], "pbs": pbs["post_stats"], "pf": pf["post_stats"]}
    # The filter's estimate from the smoother's weights up to each time (the
    # filter without resampling) and the one-lag smoother of the filter (the
    # weights of each interval's closing observation over it).
    lag = {v: weighted_by_period(pf[{"snw": "swe", "snd": "depth"}[v]],
                                 np.vstack([pf["weights"][1:], pf["weights"][-1:]]), table.period)
           for v in ("snw", "snd")}
    nores = {v: weighted_by_period(pbs[{"snw": "swe", "snd": "depth"}[v]], pbs["weights"], table.period)
             for v in ("snw", "snd")}
    scores = {k: {v: daily_scores(times, s[f"{v}_mean"], check[v]) for v in ("snw", "snd")}
              for k, s in est.items()}
    ol = scores["open loop"]["snw"][0], scores["open loop"]["snd"][0]

    def pct(x, ref):
        return f"{x:.3g} ({100 * (x / ref - 1):+.0f} %)"

    # Best of the repeats: other work on the machine only ever adds time.
    plain, filt, pbs_total = min(plain_s), min(filter_s), min(pbs_s)
    cpu_plain, cpu_pf = min(cpu["plain"]), min(cpu["pf"])
    n = scores["open loop"]["snw"][2]
    print(f"\n| daily check, {n} days | open loop (prior mean) | pbs posterior mean | pf posterior mean |")
    print("|---|---|---|---|")
    print(f"| SWE RMSE (kg/m2) | {ol[0]:.1f} | {pct(scores['pbs']['snw'][0], ol[0])} | "
          f"{pct(scores['pf']['snw'][0], ol[0])} |")
    print(f"| SWE bias (kg/m2) | {scores['open loop']['snw'][1]:+.1f} | {scores['pbs']['snw'][1]:+.1f} | "
          f"{scores['pf']['snw'][1]:+.1f} |")
    print(f"| depth RMSE (m) | {ol[1]:.3f} | {pct(scores['pbs']['snd'][0], ol[1])} | "
          f"{pct(scores['pf']['snd'][0], ol[1])} |")
    print(f"| depth bias (m) | {scores['open loop']['snd'][1]:+.3f} | {scores['pbs']['snd'][1]:+.3f} | "
          f"{scores['pf']['snd'][1]:+.3f} |")
    print(f"| effective sample size at the {len(table.period)} times | {a.members} | "
          f"{', '.join(f'{e:.3g}' for e in pbs['ess'])} | {', '.join(f'{e:.3g}' for e in pf['ess'])} "
          f"({int(np.sum(pf['resampled']))} resamplings) |")
    print(f"| wall time (s), best of {a.repeat}, {a.jobs} runs at once | {plain:.1f} (the plain ensemble) | "
          f"{pbs_total:.1f} ({100 * (pbs_total / plain - 1):+.0f} %) | {filt:.1f} ({100 * (filt / plain - 1):+.0f} %), "
          f"the filter alone |")
    print(f"| model CPU (s), best of {a.repeat} | {cpu_plain:.0f} | {cpu_plain:.0f} (the same runs) | "
          f"{cpu_pf:.0f} ({100 * (cpu_pf / cpu_plain - 1):+.0f} %) |")
    failed = len(pbs["messages"]), len(pf["messages"]) + len(pf.get("filter_messages", []))
    print(f"| failed member runs | {failed[0]} | {failed[0]} | {failed[1]} |")

    print("\nother estimates from the same members (daily check, SWE RMSE / bias kg/m2, depth RMSE m):")
    for name, s in (("filter without resampling (the smoother's weights up to each time)", nores),
                    ("the filter's members, each interval weighted by its closing observation", lag)):
        e, d = daily_scores(times, s["snw"], check["snw"]), daily_scores(times, s["snd"], check["snd"])
        print(f"  {name}: {e[0]:.1f} / {e[1]:+.1f}, {d[0]:.3f}")

    print("\nmonthly mean bias of the daily means, SWE (kg/m2) | depth (m):")
    mb = {k: (monthly_bias(times, s["snw_mean"], check["snw"]), monthly_bias(times, s["snd_mean"], check["snd"]))
          for k, s in est.items()}
    print("  month     " + "".join(f"{k:>10s}" for k in est) + "  |" + "".join(f"{k:>10s}" for k in est))
    for m in mb["open loop"][0]:
        print(f"  {m}  " + "".join(f"{mb[k][0][m]:+10.1f}" for k in est) + "  |"
              + "".join(f"{mb[k][1][m]:+10.3f}" for k in est))

    print("\nweighted mean perturbations: the filter's distribution after each observation "
          "(the smoother's weights up to that time) and the smoother's over the season:")
    vals = pbs["values0"]
    names = [q.name for q in prior.quantities]
    print("  " + f"{'':22s}" + "".join(f"{q:>15s}" for q in names))
    print("  " + f"{'prior':22s}" + "".join(f"{np.mean(vals[q]):15.4g}" for q in names))
    for k, t in enumerate(table.times):
        w = pbs["weights"][k]
        print("  " + f"{'after ' + t.strftime('%Y-%m-%d'):22s}" + "".join(f"{np.sum(w * vals[q]):15.4g}" for q in names))
    w = pbs["final_weights"]
    print("  " + f"{'smoother (season)':22s}" + "".join(f"{np.sum(w * vals[q]):15.4g}" for q in names))

    if a.figure:
        figure(a.figure, times, est, pbs, pf, table, check)
        print(f"\nwritten: {a.figure}")
    return 0


def figure(path, times, est, pbs, pf, table, check):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    t = np.array(times, dtype="datetime64[s]")
    fig, axes = plt.subplots(2, 2, figsize=(13, 6.5), sharex=True, sharey="row")
    days = np.array([np.datetime64(d) + np.timedelta64(12, "h") for d in check["snw"][0]])
    for col, (name, res) in enumerate((("pbs", pbs), ("pf", pf))):
        for row, (v, label) in enumerate((("snw", "SWE (kg m$^{-2}$)"), ("snd", "snow depth (m)"))):
            ax = axes[row, col]
            pr, po = est["open loop"], res["post_stats"]
            ax.fill_between(t, pr[f"{v}_q05"], pr[f"{v}_q95"], color="0.8", label="prior 5-95 %")
            ax.plot(t, pr[f"{v}_mean"], color="0.4", lw=1, label="prior mean")
            ax.fill_between(t, po[f"{v}_q05"], po[f"{v}_q95"], color="tab:blue", alpha=0.35,
                            label="posterior 5-95 %")
            ax.plot(t, po[f"{v}_mean"], color="tab:blue", lw=1.2, label="posterior mean")
            ax.plot(days, check[v][1], color="tab:red", lw=0.8, label="daily observations (check)")
            if v in table.variables:
                i = table.variables.index(v)
                ax.errorbar(np.array(table.times, dtype="datetime64[s]"), table.values[:, i], yerr=table.sd[:, i],
                            fmt="o", color="k", ms=4, capsize=2, label="assimilated observations")
            ax.grid(alpha=0.3)
            if col == 0:
                ax.set_ylabel(label)
        # the effective sample size at each observation time, and the filter's resamplings
        for k, tk in enumerate(np.array(table.times, dtype="datetime64[s]")):
            axes[1, col].annotate(f"{res['ess'][k]:.0f}", (tk, 0.97), xycoords=("data", "axes fraction"),
                                  ha="center", va="top", fontsize=7, color="tab:green")
            if name == "pf" and res["resampled"][k]:
                for row in (0, 1):
                    axes[row, col].axvline(tk, color="tab:purple", ls="--", lw=0.8,
                                           label="resampling" if row == 0 else None)
        axes[1, col].text(0.01, 0.97, "ESS", transform=axes[1, col].transAxes, ha="left", va="top", fontsize=7,
                          color="tab:green")
        n = int(np.sum(res["resampled"]))
        sw = daily_scores(times, res["post_stats"]["snw_mean"], check["snw"])
        hs = daily_scores(times, res["post_stats"]["snd_mean"], check["snd"])
        sw0 = daily_scores(times, est["open loop"]["snw_mean"], check["snw"])
        hs0 = daily_scores(times, est["open loop"]["snd_mean"], check["snd"])
        head = ("particle batch smoother" if name == "pbs" else
                f"particle filter, {n} resampling{'s' if n != 1 else ''}")
        axes[0, col].set_title(f"{head}: {res['prior'].members} members\n"
                               f"daily check RMSE: SWE {sw[0]:.1f} kg m-2 (open loop {sw0[0]:.1f}), "
                               f"depth {hs[0]:.3f} m ({hs0[0]:.3f})", fontsize=10)
    axes[0, 0].legend(fontsize=8, loc="upper left")
    axes[0, 1].legend(handles=[h for h in axes[0, 1].get_lines() if h.get_label() == "resampling"][:1],
                      fontsize=8, loc="upper left")
    fig.autofmt_xdate()
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


if __name__ == "__main__":
    sys.exit(main())

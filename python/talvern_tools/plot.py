"""``plot``: figures of a finished run from its NetCDF output.

    python3 -m talvern_tools plot season  RUN.nc [--obs OBS] [-o season.png]
    python3 -m talvern_tools plot profile RUN.nc [-o profile.png]
    python3 -m talvern_tools plot budget  RUN.nc [-o budget.png]

PNG by default; PDF when the output name ends in .pdf or with --format pdf.
"""

import argparse
import datetime
import io
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from . import __version__, score  # noqa: E402
from .colour_limits import STATEMENT, robust_limits  # noqa: E402
from .errors import InputError  # noqa: E402
from .ncrun import read_run  # noqa: E402

T0 = 273.15  # K at 0 degC

# Profile panels: variable gid, title, unit, colour map.
PROFILE_PANELS = (("temperature", "temperature", "°C", "viridis"),
                  ("density", "bulk density", "kg m-3", "cividis"),
                  ("liquid", "liquid water content", "% by volume", "Blues"),
                  ("grain", "grain diameter", "mm", "magma_r"))

# Budget terms as energy into the surface (W m-2): name, sign, label.
BUDGET_TERMS = (("rss", 1, "net solar"), ("rls", 1, "net longwave"), ("hfss", -1, "sensible heat"),
                ("hfls", -1, "latent heat"), ("hfprc", 1, "heat of precipitation"),
                ("hfgrnd", 1, "heat from the ground into the snow"))


def _dates(times):
    """Matplotlib date numbers of datetime64 times."""
    return mdates.date2num(np.asarray(times, dtype="datetime64[s]").astype(object))


def _day_axis(ax):
    loc = mdates.AutoDateLocator()
    ax.xaxis.set_major_locator(loc)
    ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(loc))


def daily(times, values):
    """Daily means of a series: (day numbers at noon, means)."""
    days = np.asarray(times, dtype="datetime64[s]").astype("datetime64[D]")
    uniq, inv = np.unique(days, return_inverse=True)
    sums = np.bincount(inv, weights=values)
    counts = np.bincount(inv)
    noon = uniq.astype("datetime64[s]") + np.timedelta64(12, "h")
    return _dates(noon), sums / counts


def _noon(date):
    return mdates.date2num(datetime.datetime(date.year, date.month, date.day, 12))


def _title(run, title, default):
    if title:
        return title
    case = run.attrs.get("case")
    return f"{default}, case {case}" if case else default


def season_figure(run, obs=None, title=None):
    """SWE, depth and temperatures of the season; observations and scores when given."""
    t = _dates(run.times)
    s = run.series
    daily_sim = score.daily_means([(d, float(w), float(h)) for d, w, h in
                                   zip(run.times.astype("datetime64[D]").astype(object), s["snw"], s["snd"])])
    result = score.analyse(daily_sim, obs or {})
    fig, axes = plt.subplots(3, 1, sharex=True, figsize=(10, 8.5),
                             gridspec_kw={"height_ratios": [3, 3, 2]})
    for ax, key, var, idx, name, unit in ((axes[0], "swe", "snw", 0, "snow water equivalent", "kg m-2"),
                                          (axes[1], "depth", "snd", 1, "snow depth", "m")):
        r = result[key]
        ax.plot(t, s[var], color="C0", lw=1.2, label="simulated", gid=f"sim_{var}")
        if r["peak_sim"] is not None:
            # the peak of the daily means, the one that score reports
            value, day = r["peak_sim"]
            ax.plot([_noon(day)], [value], "v", color="C0", ms=8, gid=f"peak_{var}",
                    label=f"simulated peak {value:.3g} {unit} (daily mean)")
        if r["melt_sim"] is not None:
            ax.axvline(_noon(r["melt_sim"]), color="C0", ls="--", lw=1, gid=f"melt_sim_{var}",
                       label=f"simulated melt-out {r['melt_sim'].isoformat()}")
        if obs:
            dates = sorted(d for d, v in obs.items() if v[idx] is not None)
            if dates:
                ax.plot([_noon(d) for d in dates], [obs[d][idx] for d in dates], ".", color="k", ms=3,
                        label="observed (daily)", gid=f"obs_{var}")
                if r["peak_obs"] is not None:
                    ax.plot([_noon(r["peak_obs"][1])], [r["peak_obs"][0]], "v", color="k", ms=8,
                            label=f"observed peak {r['peak_obs'][0]:.3g} {unit}", gid=f"peak_obs_{var}")
                if r["melt_obs"] is not None:
                    ax.axvline(_noon(r["melt_obs"]), color="k", ls="--", lw=1,
                               label=f"observed melt-out {r['melt_obs'].isoformat()}")
        ax.set_ylabel(f"{name} ({unit})")
        ax.set_ylim(bottom=0)
        ax.grid(alpha=0.3)
        ax.legend(loc="upper left", fontsize=8)
    ax = axes[2]
    ax.plot(t, s["tas"] - T0, color="C3", lw=0.6, alpha=0.8, label="air", gid="tas")
    ax.plot(t, s["tsns"] - T0, color="C2", lw=0.8, label="surface", gid="tsns")
    ax.axhline(0, color="grey", lw=0.5)
    ax.set_ylabel("temperature (°C)")
    ax.grid(alpha=0.3)
    ax.legend(loc="upper left", fontsize=8)
    _day_axis(ax)
    title = _title(run, title, "Season")
    if obs:
        sw, hs = result["swe"], result["depth"]
        parts = []
        if sw["rmse"] is not None:
            parts.append(f"SWE RMSE {sw['rmse']:.1f} kg m-2, bias {sw['bias']:+.1f} kg m-2")
        if hs["rmse"] is not None:
            parts.append(f"depth RMSE {hs['rmse']:.3f} m, bias {hs['bias']:+.3f} m")
        if parts:
            title += "\n" + "; ".join(parts) + f" ({max(sw['n'], hs['n'])} days)"
    fig.suptitle(title)
    fig.tight_layout()
    return fig


def profile_mesh(run, values):
    """Corner coordinates (X, Y) and cell values C of a time-height mesh of the snow nodes.

    Each period is a column of cells spanning its own time (end of the previous
    period to its end) and its own node boundaries, so that the picture follows the
    nodes as they move, merge and split. Between two periods lies a column of cells
    of zero width, masked; soil nodes and the fill above the top node are masked.
    """
    t = _dates(run.times)
    dt = t[1] - t[0] if len(t) > 1 else 1.0 / 24.0
    left = np.concatenate([[t[0] - dt], t[:-1]])
    zb, zt = run.profile["z_bot"], run.profile["z_top"]
    nt, nn = zb.shape
    top = np.nanmax(zt, axis=1)
    bounds = np.empty((nt, nn + 1))
    bounds[:, :nn] = zb
    bounds[:, nn] = zt[:, -1]
    bounds = np.where(np.isnan(bounds), top[:, None], bounds)
    X = np.empty((nn + 1, 2 * nt))
    X[:, 0::2] = left
    X[:, 1::2] = t
    Y = np.repeat(bounds.T, 2, axis=1)
    show = (run.profile["is_snow"] == 1) & ~np.isnan(values)
    C = np.ma.masked_all((nn, 2 * nt - 1))
    C[:, 0::2] = np.ma.masked_where(~show.T, values.T)
    return X, Y, C


def profile_values(run):
    """The four pictured fields (time, node) in the units of the figure."""
    p = run.profile
    with np.errstate(invalid="ignore", divide="ignore"):
        liquid = p["liq_mass"] / (1000.0 * p["dz"]) * 100.0
    return {"temperature": p["t_node"] - T0, "density": p["rho_node"], "liquid": liquid,
            "grain": p["grain_d"] * 1000.0}


def profile_figure(run, title=None):
    """Time-height pictures of the snow's temperature, density, liquid water and grains."""
    vals = profile_values(run)
    t = _dates(run.times)
    fig, axes = plt.subplots(4, 1, sharex=True, figsize=(10, 11))
    hmax = max(float(np.nanmax(run.series["snd"])), 0.05) * 1.08
    for ax, (gid, name, unit, cmap) in zip(axes, PROFILE_PANELS):
        X, Y, C = profile_mesh(run, vals[gid])
        lo, hi = robust_limits(vals[gid], run.profile["dz"], run.profile["is_snow"], run.times)
        mesh = ax.pcolormesh(X, Y, C, cmap=cmap, shading="flat", rasterized=True, vmin=lo, vmax=hi)
        mesh.set_gid(gid)
        fig.colorbar(mesh, ax=ax, label=f"{name} ({unit})", pad=0.01, extend="both")
        # the depth at the end of a period holds over the period, as the cells do
        ax.plot(t, run.series["snd"], color="k", lw=0.8, drawstyle="steps-pre", label="snow surface",
                gid="surface")
        ax.set_ylim(0, hmax)
        ax.set_ylabel("height (m)")
        ax.set_title(f"{name}; colours {STATEMENT.format(lo=lo, hi=hi, unit=unit)}", fontsize=10, loc="left")
    axes[0].legend(loc="upper right", fontsize=8)
    _day_axis(axes[-1])
    fig.suptitle(_title(run, title, "Inside the snow cover"))
    fig.tight_layout()
    return fig


def budget_figure(run, title=None):
    """Daily means of the surface energy-budget terms, as energy into the surface."""
    fig, ax = plt.subplots(figsize=(10, 5))
    for var, sign, label in BUDGET_TERMS:
        if var not in run.series:
            continue
        d, m = daily(run.times, sign * run.series[var])
        ax.plot(d, m, lw=1, label=label, gid=var)
    ax.axhline(0, color="grey", lw=0.5)
    ax.set_ylabel("energy into the surface (W m-2), daily mean")
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8, ncol=3)
    _day_axis(ax)
    ax.set_title(_title(run, title, "Surface energy budget"))
    fig.tight_layout()
    return fig


def save(fig, path, fmt=None, dpi=100, palette=False):
    """Write the figure; ``palette`` stores a PNG with 256 colours, a file a few times smaller."""
    fmt = fmt or ("pdf" if str(path).lower().endswith(".pdf") else "png")
    if fmt == "png" and palette:
        from PIL import Image
        buf = io.BytesIO()
        fig.savefig(buf, format="png", dpi=dpi)
        img = Image.open(buf).convert("RGB")
        img.quantize(colors=256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE).save(
            path, format="png", optimize=True)
    else:
        fig.savefig(path, format=fmt, dpi=dpi)
    plt.close(fig)
    return path


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(prog="talvern_tools plot",
                                 description="Figures of a finished run from its NetCDF output: PNG, or PDF "
                                             "when the name ends in .pdf or with --format pdf.")
    ap.add_argument("figure", choices=("season", "profile", "budget"))
    ap.add_argument("run", help="the run's NetCDF output (talvern --netcdf FILE)")
    ap.add_argument("--obs", help="observations for the season figure (daily file or SMET with HS, SWE)")
    ap.add_argument("-o", "--output", help="figure file (default FIGURE.png)")
    ap.add_argument("--format", choices=("png", "pdf"), help="file format (default from the name, else png)")
    ap.add_argument("--title", help="title of the figure (default: the figure's name and the run's case)")
    ap.add_argument("--dpi", type=float, default=100, help="resolution of a PNG (dots per inch, default 100)")
    ap.add_argument("--palette", action="store_true", help="store a PNG with a 256-colour palette (smaller)")
    ap.add_argument("-V", "--version", action="version", version=f"talvern_tools {__version__}")
    args = ap.parse_args(argv)
    out = args.output or f"{args.figure}.{args.format or 'png'}"
    folder = os.path.dirname(os.path.abspath(out))
    if not os.path.isdir(folder):
        print(f"plot: cannot write {out}: no folder {os.path.dirname(out) or folder}", file=sys.stderr)
        return 2
    try:
        run = read_run(args.run)
        if args.figure == "season":
            fig = season_figure(run, score.read_obs(args.obs) if args.obs else None, args.title)
        elif args.figure == "profile":
            if "z_bot" not in run.profile:
                raise InputError(args.run, None, "z_bot", "no profile in the run's output")
            fig = profile_figure(run, args.title)
        else:
            fig = budget_figure(run, args.title)
    except InputError as e:
        print(f"plot: {e}", file=sys.stderr)
        return 2
    try:
        save(fig, out, args.format, args.dpi, args.palette)
    except OSError as e:
        print(f"plot: cannot write {out}: {e.strerror or e}", file=sys.stderr)
        return 2
    print(f"plot: wrote {out}")
    return 0

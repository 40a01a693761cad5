#!/usr/bin/python3
"""The figure of an ensemble of sites prepared from a grid.

    tools/grid_sites.py ENSEMBLE_DIR -o FIGURE.png

Reads the gathered ``ensemble.nc`` and ``members.csv`` of the ensemble folder and
each member's case metadata (``site.toml``: the point's altitude and the grid's
elevation there), and draws the snow water equivalent of every site through the
season, coloured by altitude, and each site's peak against its altitude.
"""

import argparse
import csv
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("ensemble", help="ensemble folder, gathered")
    ap.add_argument("-o", "--output", required=True, help="figure to write (.png)")
    a = ap.parse_args(argv)

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    import xarray as xr

    from talvern_tools.casefiles import sitemeta

    ens = pathlib.Path(a.ensemble)
    with open(ens / "members.csv", newline="", encoding="utf-8") as f:
        cases = {row["member"]: row["case"] for row in csv.DictReader(f)}
    with xr.open_dataset(ens / "ensemble.nc") as ds:
        ds = ds.load()
    ok = [str(m) for m, s in zip(ds["member"].values, ds["status"].values) if str(s) == "ok"]
    if not ok:
        sys.exit("grid_sites: no member completed")
    meta = {m: sitemeta.read_site(cases[m]) for m in ok}
    alt = np.array([meta[m]["altitude"] for m in ok])
    norm = matplotlib.colors.Normalize(alt.min(), alt.max())
    cmap = plt.get_cmap("viridis")
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(12, 4.5), gridspec_kw={"width_ratios": [2, 1]})
    daily = ds["snw"].sel(member=ok).resample(time="1D").mean()
    peaks = daily.max("time").values
    for k, m in enumerate(ok):
        ax1.plot(daily["time"].values, daily.sel(member=m).values, color=cmap(norm(alt[k])), lw=1.0)
    ax1.set_ylabel("snow water equivalent (kg m-2, daily mean)")
    ax1.set_title(f"{len(ok)} sites from the grid")
    ax1.grid(alpha=0.3)
    fig.colorbar(matplotlib.cm.ScalarMappable(norm=norm, cmap=cmap), ax=ax1, label="altitude (m)")
    zg = np.array([meta[m].get("grid_altitude", np.nan) for m in ok])
    ax2.scatter(alt, peaks, c=alt, cmap=cmap, norm=norm, s=25, zorder=3)
    for k in range(len(ok)):
        ax2.plot([zg[k], alt[k]], [peaks[k], peaks[k]], color="0.6", lw=0.8, zorder=2)
    ax2.set_xlabel("altitude (m); grey: from the grid's elevation")
    ax2.set_ylabel("peak SWE (kg m-2)")
    ax2.set_title("peak against altitude")
    ax2.grid(alpha=0.3)
    fig.autofmt_xdate()
    fig.tight_layout()
    fig.savefig(a.output, dpi=110)
    print(f"wrote {a.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

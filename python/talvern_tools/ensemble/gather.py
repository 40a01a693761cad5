"""Gathering members' outputs: one NetCDF file along a member dimension, a summary table,
and the figure of the ensemble's spread.

A member's series come from its NetCDF output (member.nc: snw, snd, ... on
time); a member run by a model without NetCDF output is read from its compact
report instead. Peak, melt-out and scores use daily means, as observations
are daily: melt-out is the first day after the peak whose mean snow water
equivalent is below 1 kg m-2.
"""

from __future__ import annotations

import csv
import datetime
import math
import pathlib
import re

import numpy as np
import pandas as pd

from ..casefiles import report
from ..casefiles.case import ALIASES, read_filelist
from ..casefiles.daily import read_daily
from .engines import NETCDF, read_status
from .plan import Member
from ..errors import GatherError, InputError

SERIES = ("snw", "snd", "tsns", "tas", "snrof")
MELT_SWE = 1.0      # kg m-2: a daily mean below this counts as melted out
UNITS = {"snw": "kg m-2", "snd": "m", "tsns": "K", "tas": "K", "snrof": "kg m-2"}
LONG = {"snw": "snow water equivalent", "snd": "snow depth", "tsns": "surface temperature",
        "tas": "air temperature", "snrof": "water that left the base of the snow in the period"}


def century(yy: int) -> int:
    return 2000 + yy if yy < 70 else 1900 + yy


def read_compact_report(path) -> pd.DataFrame:
    """SWE and depth of every period line of a compact report, indexed by time."""
    times, snw, snd = [], [], []
    for _, left, right in report.period_lines(path):
        values = report.swe_depth(right)
        yy, jday, hh, mm = report.date_fields(left)
        if None in (yy, jday, hh, mm) or values is None:
            continue
        a, b = values
        times.append(datetime.datetime(century(yy), 1, 1)
                     + datetime.timedelta(days=jday - 1, hours=hh, minutes=mm))
        snw.append(a)
        snd.append(b)
    if not times:
        raise GatherError(f"{path}: no compact period lines (print option 2x or 3x)")
    return pd.DataFrame({"snw": snw, "snd": snd}, index=pd.DatetimeIndex(times, name="time"))


def read_member_series(folder) -> pd.DataFrame:
    """A member's series on time: from member.nc, else from its compact report."""
    folder = pathlib.Path(folder)
    nc = folder / NETCDF
    if nc.is_file():
        import xarray as xr
        with xr.open_dataset(nc) as ds:
            cols = {v: ds[v].values.astype(float) for v in SERIES if v in ds}
            return pd.DataFrame(cols, index=pd.DatetimeIndex(ds["time"].values, name="time"))
    path = folder / read_filelist(folder)[3].strip()
    return read_compact_report(path)


def read_obs(path) -> pd.DataFrame:
    """Daily observations of depth (snd) and SWE (snw) by date, NaN missing."""
    try:
        dates, depth, swe = read_daily(path)
    except InputError as e:
        raise GatherError(str(e)) from e
    return pd.DataFrame({"snd": depth, "snw": swe}, index=pd.DatetimeIndex(dates, name="date"), dtype=float)


def daily(series: pd.DataFrame) -> pd.DataFrame:
    return series.groupby(series.index.normalize()).mean()


def season_figures(series: pd.DataFrame, obs: pd.DataFrame | None) -> dict:
    """Peak SWE and its date, melt-out date, and scores against daily observations."""
    d = daily(series)
    out = {}
    swe = d["snw"]
    if swe.notna().any():
        ipk = swe.idxmax()
        out["peak_swe"] = float(swe[ipk])
        out["peak_swe_date"] = ipk.date().isoformat()
        after = swe[swe.index > ipk]
        melt = after[after < MELT_SWE]
        out["meltout_date"] = melt.index[0].date().isoformat() if (
            len(melt) and out["peak_swe"] >= MELT_SWE) else ""
    if obs is not None:
        for v in ("snw", "snd"):
            pair = pd.concat([d[v], obs[v]], axis=1, keys=["sim", "obs"], join="inner").dropna()
            diff = pair["sim"] - pair["obs"]
            out[f"{v}_n"] = len(pair)
            out[f"{v}_rmse"] = float(np.sqrt((diff ** 2).mean())) if len(pair) else math.nan
            out[f"{v}_bias"] = float(diff.mean()) if len(pair) else math.nan
    return out


def var_name(name: str) -> str:
    """A NetCDF variable name of a perturbation name: z0(snow) -> z0_snow."""
    return re.sub(r"[^A-Za-z0-9_]", "_", name).strip("_")


PERT_UNITS = {"albedo": "1", "rhonew": "kg m-3", "rhocmax": "kg m-3", "Eta0": "kg s m-2",
              "bext": "m-1", "ssrsnow": "1", "bp": "hPa", "z0": "m", "to": "K", "hgt": "m",
              "precip_factor": "1", "tair_offset": "K", "longwave_offset": "W m-2",
              "wind_factor": "1", "quartz": "1", "cdce": "1", "cdch": "1", "vfac": "1",
              "fvis": "1", "alb": "1", "em": "1", "plast": "1", "rhosol": "kg m-3",
              "rhodry": "kg m-3", "cpsol": "J kg-1 K-1", "kdry": "W m-1 K-1"}

SUMMARY_COLS = [("peak_swe", "kg m-2"), ("peak_swe_date", "ISO 8601"), ("meltout_date", "ISO 8601"),
                ("snw_rmse", "kg m-2"), ("snw_bias", "kg m-2"), ("snw_n", "days"),
                ("snd_rmse", "m"), ("snd_bias", "m"), ("snd_n", "days")]


def gather(ens_dir, members: list[Member], header: dict, obs=None, nc_out=None, csv_out=None):
    """Write the ensemble NetCDF and the summary CSV; return their paths and the statuses."""
    import xarray as xr
    ens_dir = pathlib.Path(ens_dir)
    nc_out = pathlib.Path(nc_out or ens_dir / "ensemble.nc")
    csv_out = pathlib.Path(csv_out or ens_dir / "summary.csv")
    series, stat = {}, {}
    for m in members:
        st = read_status(ens_dir / m.name)
        stat[m.name] = st
        if st["status"] == "ok":
            try:
                series[m.name] = read_member_series(ens_dir / m.name)
            except (OSError, GatherError) as e:
                stat[m.name] = {"status": "failed", "message": f"unreadable output: {e}"}
    if not series:
        raise GatherError(f"{ens_dir}: no member has run to completion")
    times = sorted(set().union(*(s.index for s in series.values())))
    index = pd.DatetimeIndex(times, name="time")
    names = [m.name for m in members]
    data = {}
    variables = [v for v in SERIES if any(v in s for s in series.values())]
    for v in variables:
        arr = np.full((len(members), len(index)), np.nan)
        for i, m in enumerate(members):
            if m.name in series and v in series[m.name]:
                arr[i] = series[m.name][v].reindex(index).values
        data[v] = (("member", "time"), arr, {"units": UNITS[v], "long_name": LONG[v]})
    data["site"] = (("member",), np.array([m.site for m in members], dtype=object),
                    {"long_name": "site (case) of the member"})
    data["status"] = (("member",), np.array([stat[n]["status"] for n in names], dtype=object),
                      {"long_name": "outcome of the member's run"})
    pert = []
    for m in members:
        for k in list(m.parameters) + list(m.forcing):
            if k not in pert:
                pert.append(k)
    for k in pert:
        vals = [({**m.parameters, **m.forcing}).get(k, np.nan) for m in members]
        attrs = {"long_name": f"perturbed value of {k}", "perturbation": k}
        base = re.match(r"[A-Za-z0-9_]+", ALIASES.get(k, k)).group(0)
        if base in PERT_UNITS:
            attrs["units"] = PERT_UNITS[base]
        data[var_name(k)] = (("member",), np.array(vals, dtype=float), attrs)
    t0 = index[0]
    seconds = ((index - t0) / pd.Timedelta(seconds=1)).values.astype(float)
    ds = xr.Dataset(data, coords={
        "member": ("member", np.array(names, dtype=object),
                   {"cf_role": "timeseries_id", "long_name": "member folder"}),
        "time": ("time", seconds, {"standard_name": "time", "axis": "T", "calendar": "standard",
                                   "units": f"seconds since {t0.strftime('%Y-%m-%d %H:%M:%S')}"})})
    ds.attrs.update(Conventions="CF-1.8", featureType="timeSeries",
                    title="talvern ensemble", source="talvern_tools ensemble gather",
                    ensemble_file=header.get("ensemble_file", ""), design=header.get("design", ""))
    if header.get("seed") is not None:
        ds.attrs["seed"] = int(header["seed"])
    enc = {v: {"zlib": True, "complevel": 2} for v in variables}
    enc["time"] = {"_FillValue": None}
    ds.to_netcdf(nc_out, encoding=enc)
    obs_cache = {}
    with open(csv_out, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["member", "site", "status", "message"] + pert
                   + [f"{c} ({u})" for c, u in SUMMARY_COLS])
        for m in members:
            vals = {**m.parameters, **m.forcing}
            row = [m.name, m.site, stat[m.name]["status"], stat[m.name].get("message", "")]
            row += [vals.get(k, "") for k in pert]
            figs = {}
            if m.name in series:
                path = obs or m.obs
                if path and path not in obs_cache:
                    obs_cache[path] = read_obs(path)
                figs = season_figures(series[m.name], obs_cache.get(path) if path else None)
            row += [_fmt(figs.get(c, "")) for c, _ in SUMMARY_COLS]
            w.writerow(row)
    return nc_out, csv_out, stat


def _fmt(v):
    if isinstance(v, float):
        return "" if math.isnan(v) else f"{v:.4g}"
    return v


def plot(nc_path, out_png, obs=None, title=None):
    """The spread of SWE and depth (median, quartiles, extremes) against the observations."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import xarray as xr
    with xr.open_dataset(nc_path) as ds:
        ds = ds.load()
    sites = list(dict.fromkeys(str(s) for s in ds["site"].values))
    fig, axes = plt.subplots(len(sites), 2, figsize=(11, 3.6 * len(sites)), squeeze=False,
                             sharex="row")
    ob = read_obs(obs) if obs else None
    for r, site in enumerate(sites):
        sel = ds.isel(member=[i for i, s in enumerate(ds["site"].values) if str(s) == site])
        ok = sel.isel(member=[i for i, s in enumerate(sel["status"].values) if str(s) == "ok"])
        for c, (v, label) in enumerate((("snw", "snow water equivalent (kg m-2)"),
                                        ("snd", "snow depth (m)"))):
            ax = axes[r][c]
            a = ok[v].values
            t = ok["time"].values
            if a.size:
                q = np.nanpercentile(a, [0, 25, 50, 75, 100], axis=0)
                ax.fill_between(t, q[0], q[4], color="tab:blue", alpha=0.15, lw=0,
                                label="extremes")
                ax.fill_between(t, q[1], q[3], color="tab:blue", alpha=0.35, lw=0,
                                label="quartiles")
                ax.plot(t, q[2], color="tab:blue", lw=1.2, label="median")
            if ob is not None and v in ob:
                o = ob[v].dropna()
                ax.plot(o.index + pd.Timedelta(hours=12), o.values, "k.", ms=3,
                        label="observed (daily)")
            ax.set_ylabel(label)
            ax.set_title(f"{site}: {len(ok.member)} members" if c == 0 else "")
            ax.grid(alpha=0.3)
            if r == 0 and c == 0:
                ax.legend(loc="upper left", fontsize=8)
    if title:
        fig.suptitle(title)
    fig.autofmt_xdate()
    fig.tight_layout()
    fig.savefig(out_png, dpi=110)
    plt.close(fig)
    return pathlib.Path(out_png)

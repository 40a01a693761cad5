"""What a page shows, read from a run's NetCDF output, a gathered ensemble or
an assimilation result, as one document of metadata and packed arrays.

Every number keeps the units of its file; each array is rounded to a step
stated beside it (the page's table of steps), far below what a figure shows.
Times are seconds since 1970-01-01 of the file's own clock.
"""

import datetime
import os
import pathlib
import warnings

import numpy as np

from .. import __version__, score
from ..colour_limits import PERCENTILES, robust_limits
from ..errors import InputError
from .pack import Packer

# Series of a run: name -> (label, rounding step in the file's units).
RUN_SERIES = {
    "snw": ("snow water equivalent", 0.001), "snd": ("snow depth", 1e-5),
    "tsns": ("surface temperature", 0.001), "tsg": ("temperature at the snow/ground interface", 0.001),
    "tas": ("air temperature", 0.001), "snrof": ("outflow at the base of the snow", 1e-5),
    "snowcc": ("cold content of the snow", 1.0), "nnode": ("nodes in the column", 1),
    "rss": ("net solar", 0.001), "rls": ("net longwave", 0.001), "hfss": ("sensible heat, upward", 0.001),
    "hfls": ("latent heat, upward", 0.001), "hfprc": ("heat of precipitation", 0.001),
    "hfgrnd": ("heat from the snow into the ground", 0.001)}

# Profile fields: key -> (label, unit, step, colour map, drawn in the soil).
PROFILE_FIELDS = {
    "temperature": ("temperature", "°C", 0.001, "viridis", True),
    "density": ("bulk density", "kg m-3", 0.01, "cividis", False),
    "liquid": ("liquid water content", "% by volume", 0.001, "Blues", True),
    "grain": ("grain diameter", "mm", 1e-4, "magma_r", False)}
HEIGHT_STEP = 1e-5          # m: node boundaries to a hundredth of a millimetre
SOIL_SHOWN = 0.3            # m: the soil nodes whose top lies less deep than this are drawn
# Node-periods of the profile at most: a long or finely stepped run is drawn at
# a coarser step (every period of the kept step still on its own boundaries).
CELL_BUDGET = 600_000
PROFILE_STEPS_H = (1, 2, 3, 6, 12, 24)
T0 = 273.15

# Energy into the surface (W m-2): name, sign, label; the daily means of plot budget.
ENERGY_TERMS = (("rss", 1, "net solar"), ("rls", 1, "net longwave"), ("hfss", -1, "sensible heat"),
                ("hfls", -1, "latent heat"), ("hfprc", 1, "heat of precipitation"),
                ("hfgrnd", 1, "heat from the ground into the snow"))


def epoch_seconds(times):
    return np.asarray(times, dtype="datetime64[s]").astype(np.int64)


def _text(v):
    if isinstance(v, bytes):
        return v.decode("utf-8", "replace")
    if isinstance(v, np.ndarray):
        return " ".join(str(x) for x in v.tolist())
    if isinstance(v, (np.floating, np.integer)):
        return str(v.item())
    return str(v)


def read_obs(path):
    """Daily observations at noon: (seconds, swe, depth), NaN where missing."""
    obs = score.read_obs(path)
    days = sorted(obs)
    t = np.array([(datetime.datetime(d.year, d.month, d.day, 12) - datetime.datetime(1970, 1, 1))
                  .total_seconds() for d in days], dtype=np.int64)
    swe = np.array([np.nan if obs[d][0] is None else obs[d][0] for d in days], dtype=float)
    depth = np.array([np.nan if obs[d][1] is None else obs[d][1] for d in days], dtype=float)
    return t, swe, depth


def _pack_obs(pk, doc, obs, prefix="obs"):
    if obs is None:
        return
    t, swe, depth = obs
    pk.series(f"{prefix}.time", t, 1)
    pk.series(f"{prefix}.snw", swe, 0.001)
    pk.series(f"{prefix}.snd", depth, 1e-5)
    doc[prefix] = {"days": int(len(t))}


# ------------------------------------------------------------------ one run

def kept_periods(times, cells):
    """Indices of the periods the profile keeps: the last period of every
    window of the coarsest step needed to stay within the cell budget (at
    least hourly), and that step in hours (0: every period)."""
    secs = epoch_seconds(times)
    if len(secs) > 1 and np.min(np.diff(secs)) >= 3600 and cells.sum() <= CELL_BUDGET:
        return np.arange(len(secs)), 0
    for hours in PROFILE_STEPS_H:
        window = secs // (3600 * hours)
        last = np.flatnonzero(np.r_[window[1:] != window[:-1], True])
        if cells[last].sum() <= CELL_BUDGET or hours == PROFILE_STEPS_H[-1]:
            return last, hours
    raise AssertionError("unreachable")


def profile_values(p):
    """The pictured fields (time, node) in the page's units."""
    with np.errstate(invalid="ignore", divide="ignore"):
        liquid = p["liq_mass"] / (1000.0 * p["dz"]) * 100.0
    return {"temperature": p["t_node"] - T0, "density": p["rho_node"], "liquid": liquid,
            "grain": p["grain_d"] * 1000.0}


def pack_profile(pk, run, times):
    """The profile of the kept periods: per period its shown nodes from the
    lowest shown soil node up, their boundaries and fields."""
    p = run.profile
    zb, zt, snow = p["z_bot"], p["z_top"], p["is_snow"]
    present = np.isfinite(zb) & np.isfinite(zt)
    shown = present & ((snow == 1) | (zt > -SOIL_SHOWN - 1e-9))
    counts = shown.sum(axis=1)
    keep, step_h = kept_periods(times, counts)
    vals = profile_values(p)
    rows, nmax = len(keep), int(counts[keep].max()) if len(keep) else 0
    nodes = np.zeros(rows, dtype=np.int64)
    soil = np.zeros(rows, dtype=np.int64)
    bounds = np.zeros((rows, nmax + 1))
    fields = {k: np.zeros((rows, max(nmax, 1))) for k in PROFILE_FIELDS}
    for r, k in enumerate(keep):
        idx = np.flatnonzero(shown[k])        # the shown nodes are contiguous: the soil's top and the snow
        n = len(idx)
        nodes[r] = n
        soil[r] = int(np.sum(snow[k, idx] == 0))
        if n:
            bounds[r, :n] = zb[k, idx]
            bounds[r, n] = zt[k, idx[-1]]
        for key in PROFILE_FIELDS:
            fields[key][r, :n] = vals[key][k, idx]
    pk.series("profile.time", epoch_seconds(times)[keep], 1)
    pk.plain("profile.nodes", nodes)
    pk.plain("profile.soil", soil)
    pk.ragged("profile.bounds", bounds, nodes + (nodes > 0), HEIGHT_STEP, counts_name="profile.nbounds")
    pk.plain("profile.nbounds", nodes + (nodes > 0))
    limits = {}
    for key, (label, unit, step, cmap, in_soil) in PROFILE_FIELDS.items():
        pk.ragged(f"profile.{key}", np.nan_to_num(fields[key], nan=0.0), nodes, step,
                  counts_name="profile.nodes")
        lo, hi = robust_limits(vals[key], p["dz"], snow, times)
        limits[key] = {"label": label, "unit": unit, "step": step, "cmap": cmap, "soil": in_soil,
                       "lo": lo, "hi": hi}
    return {"periods": int(rows), "of_periods": int(len(times)), "step_hours": step_h,
            "cells": int(nodes.sum()), "soil_shown_m": SOIL_SHOWN, "fields": limits,
            "percentiles": list(PERCENTILES)}


# The column's energy budget of every period (J m-2, summed over the period),
# when the file has it: the change of heat content and the terms it is the sum
# of; the terms after the first five are the model's own bookings, hidden at
# first on the page.
COLUMN_TERMS = {"eb_dh": "change of heat content", "eb_surface": "surface exchange",
                "eb_prcp": "precipitation", "eb_base": "water leaving the base", "eb_bottom": "bottom node",
                "eb_linear": "linearised surface flux", "eb_snowliq": "new snow's liquid water",
                "eb_vapice": "vapour from ice", "eb_thin": "thin top node", "eb_dropped": "last snow node dropped",
                "eb_merged": "merging and splitting", "eb_unconverged": "unconverged steps",
                "eb_residual": "residual"}


def daily_budgets(times, series, column=None):
    """Daily means of the energy into the surface, daily sums of the column's
    energy budget, and the day's water of the snow: change of SWE since the
    end of the day before, outflow at the base and their sum, the water the
    snow gained at its surface."""
    days = np.asarray(times, dtype="datetime64[s]").astype("datetime64[D]")
    uniq, inv = np.unique(days, return_inverse=True)
    counts = np.bincount(inv)
    out = {"time": epoch_seconds(uniq.astype("datetime64[s]") + np.timedelta64(12, "h"))}
    for var, sign, _ in ENERGY_TERMS:
        if var in series:
            out[f"energy.{var}"] = np.bincount(inv, weights=sign * series[var]) / counts
    for var, values in (column or {}).items():
        out[f"column.{var}"] = np.bincount(inv, weights=np.nan_to_num(values))
    if "snw" in series:
        last = np.flatnonzero(np.r_[inv[1:] != inv[:-1], True])
        end = series["snw"][last]
        change = np.r_[np.nan, np.diff(end)]
        out["water.dsnw"] = change
        if "snrof" in series:
            outflow = np.bincount(inv, weights=series["snrof"])
            out["water.snrof"] = outflow
            out["water.gain"] = change + outflow
    return out


def run_status(path, attrs):
    """The run's outcome as far as the files tell it."""
    st = pathlib.Path(path).with_name("status.json")
    if st.is_file():
        import json
        try:
            doc = json.loads(st.read_text())
            msg = doc.get("message", "")
            return f"{doc.get('status', '?')}{': ' + msg if msg else ''} (status.json beside the file)"
        except (OSError, ValueError):
            pass
    for key in ("run_status", "status"):
        if key in attrs:
            return _text(attrs[key])
    return "not recorded in the file"


def clock_of(units):
    """'UTC' when the time units tie the clock to UTC (an offset or Z after the
    reference time: the times read are then UTC), else the met file's clock."""
    import re
    return "UTC" if re.search(r"\d\d:\d\d(:\d\d(\.\d*)?)?\s*(Z|UTC|[+-]\d\d(:?\d\d)?)\s*$", units) else "met clock"


def case_metadata(path):
    """The site metadata and the options of the case folder the file lies in
    (a folder with a FILENAME), as name -> text; empty for a file elsewhere."""
    from ..casefiles import case as casefile, sitemeta
    from ..export.profiles import find_case
    folder = find_case(path)
    if folder is None:
        return {}
    out = {"case folder": str(folder)}
    try:
        for key, value in sitemeta.read_site(folder).items():
            out[f"site: {key}"] = _text(value)
    except InputError as e:
        out["site.toml"] = f"unreadable: {e}"
    try:
        param = folder / casefile.read_filelist(folder)[0].strip()
        layout = casefile.parameter_layout(param.read_text(errors="replace"), str(param))
        out["options"] = " ".join(f"{k}={v:g}" for k, v in layout.values.items())
    except (OSError, IndexError, casefile.CaseError) as e:
        out["options"] = f"not read: {e}"
    return out


def run_document(path, obs_path=None):
    """The document and packed arrays of one run."""
    from ..ncrun import read_run
    run = read_run(path)
    import netCDF4
    times = run.times
    pk = Packer()
    secs = epoch_seconds(times)
    pk.series("run.time", secs, 1)
    series = {}
    for name, (label, step) in RUN_SERIES.items():
        if name in run.series:
            pk.series(f"run.{name}", run.series[name], step)
            series[name] = label
    meta = {k: _text(v) for k, v in run.attrs.items()}
    site = {}
    with netCDF4.Dataset(path) as ds:
        units = {n: getattr(ds.variables[n], "units", "") for n in series}
        clock = clock_of(getattr(ds.variables["time"], "units", ""))
        column = {}
        for n in COLUMN_TERMS:
            v = ds.variables.get(n)
            if v is not None and v.dimensions == ("time",):
                column[n] = np.ma.filled(np.ma.asarray(v[:]).astype(float), np.nan)
        for n in ("lat", "lon"):
            if n in ds.variables and ds.variables[n].ndim == 0:
                v = ds.variables[n][...]
                if not np.ma.is_masked(v):
                    site[n] = float(v)
        if "station" in ds.variables:
            site["station"] = netCDF4.chartostring(ds.variables["station"][:]).tolist()
            site["station"] = _text(site["station"]).strip()
    doc = {"path": os.path.basename(str(path)), "series": series, "units": units, "attrs": meta,
           "site": site, "periods": int(len(secs)), "status": run_status(path, run.attrs),
           "first": str(times[0]) if len(times) else "", "last": str(times[-1]) if len(times) else "",
           "steps": {n: RUN_SERIES[n][1] for n in series}, "case": case_metadata(path), "clock": clock}
    if len(secs) > 1:
        doc["period_s"] = int(np.median(np.diff(secs)))
    if "z_bot" in run.profile and len(times):
        doc["profile"] = pack_profile(pk, run, times)
    budgets = daily_budgets(times, run.series, column)
    pk.series("run.daily.time", budgets.pop("time"), 1)
    doc["daily"] = {}
    for k, v in budgets.items():
        # the column's sums in J m-2 to 1 J m-2; the rest to 0.001 of their units
        pk.series(f"run.daily.{k}", v, 1.0 if k.startswith("column.") else 0.001)
        doc["daily"][k] = (COLUMN_TERMS[k[7:]] if k.startswith("column.") else
                           next((lab for var, _, lab in ENERGY_TERMS if f"energy.{var}" == k), k))
    if obs_path:
        _pack_obs(pk, doc, read_obs(obs_path))
    return doc, pk


# ------------------------------------------------------------------ ensembles

ENSEMBLE_SERIES = {"snw": 0.001, "snd": 1e-5, "tsns": 0.001, "tas": 0.001, "snrof": 1e-5}


def ensemble_document(nc_path, obs_path=None, source=None):
    """The spread by site and every member's series of a gathered ensemble."""
    import xarray as xr
    import pandas as pd
    from ..ensemble.gather import season_figures
    with xr.open_dataset(nc_path) as ds:
        ds = ds.load()
    if "member" not in ds.dims or "snw" not in ds:
        raise InputError(nc_path, None, None, "not a gathered ensemble (no snw on member, time)")
    pk = Packer()
    secs = epoch_seconds(ds["time"].values)
    pk.series("ens.time", secs, 1)
    names = [str(m) for m in ds["member"].values]
    sites = [str(s) for s in ds["site"].values] if "site" in ds else ["" for _ in names]
    status = [str(s) for s in ds["status"].values] if "status" in ds else ["ok" for _ in names]
    variables = [v for v in ENSEMBLE_SERIES if v in ds and ds[v].dims == ("member", "time")]
    for i, name in enumerate(names):
        for v in variables:
            pk.series(f"ens.m{i}.{v}", ds[v].values[i], ENSEMBLE_SERIES[v])
    skip = {"site", "status"}
    perturbed = [v for v in ds.data_vars if ds[v].dims == ("member",) and v not in skip
                 and np.issubdtype(ds[v].dtype, np.number)]
    obs = read_obs(obs_path) if obs_path else None
    table = None
    if obs is not None:      # daily values by day, as the gather's scores take them
        days = pd.DatetimeIndex(obs[0].astype("datetime64[s]")).normalize()
        table = pd.DataFrame({"snw": obs[1], "snd": obs[2]}, index=days)
    members = []
    for i, name in enumerate(names):
        row = {"name": name, "site": sites[i], "status": status[i],
               "values": {v: (None if not np.isfinite(x) else float(x))
                          for v in perturbed for x in [float(ds[v].values[i])]}}
        if status[i] == "ok":
            frame = pd.DataFrame({v: ds[v].values[i] for v in ("snw", "snd") if v in ds},
                                 index=pd.DatetimeIndex(ds["time"].values))
            figs = season_figures(frame.dropna(), table)
            row["figures"] = {k: (v if not isinstance(v, float) or np.isfinite(v) else None)
                              for k, v in figs.items()}
        members.append(row)
    spread = {}
    for s, site in enumerate(dict.fromkeys(sites)):
        ok = [i for i, (st, si) in enumerate(zip(status, sites)) if st == "ok" and si == site]
        spread[site] = {"members": len(ok), "key": f"s{s}"}
        for v in ("snw", "snd"):
            if v not in variables or not ok:
                continue
            with warnings.catch_warnings():     # a time no member reaches is NaN, said or not
                warnings.simplefilter("ignore", RuntimeWarning)
                q = np.nanpercentile(ds[v].values[ok], [0, 25, 50, 75, 100], axis=0)
            for name, row in zip(("min", "q25", "median", "q75", "max"), q):
                pk.series(f"ens.s{s}.{v}.{name}", row, ENSEMBLE_SERIES[v])
    units = {v: str(ds[v].attrs.get("units", "")) for v in variables}
    doc = {"path": os.path.basename(str(source or nc_path)), "members": members, "variables": variables,
           "units": units, "perturbed": {v: str(ds[v].attrs.get("units", "")) for v in perturbed},
           "sites": spread, "attrs": {k: _text(v) for k, v in ds.attrs.items()},
           "steps": {v: ENSEMBLE_SERIES[v] for v in variables},
           "clock": clock_of(str(ds["time"].encoding.get("units", "")))}
    return doc, pk, obs


def ensemble_from_folder(folder, obs_path=None):
    """A planned and run ensemble folder: its ensemble.nc, gathered first into
    a temporary file when the folder has none."""
    import tempfile
    from ..ensemble.gather import GatherError, gather
    from ..ensemble.plan import PlanError, read_plan
    folder = pathlib.Path(folder)
    try:
        header, members = read_plan(folder)
    except PlanError as e:
        raise InputError(folder, None, None, str(e))
    obs = obs_path or next((m.obs for m in members if m.obs), None)
    nc = folder / "ensemble.nc"
    if nc.is_file():
        return ensemble_document(nc, obs, source=folder) + (members,)
    with tempfile.TemporaryDirectory() as tmp:
        try:
            gather(folder, members, header, obs, nc_out=pathlib.Path(tmp) / "ensemble.nc",
                   csv_out=pathlib.Path(tmp) / "summary.csv")
        except GatherError as e:
            raise InputError(folder, None, None, str(e))
        return ensemble_document(pathlib.Path(tmp) / "ensemble.nc", obs, source=folder) + (members,)


# ------------------------------------------------------------------ assimilation

def assimilation_document(nc_path, obs_path=None):
    """Prior and posterior bands, the assimilated observations and the
    effective sample size of an assimilation result."""
    import xarray as xr
    with xr.open_dataset(nc_path) as ds:
        ds = ds.load()
    pk = Packer()
    pk.series("assim.time", epoch_seconds(ds["time"].values), 1)
    steps = {"snw": 0.001, "snd": 1e-5}
    bands = {}
    for which in ("prior", "posterior"):
        for v in ("snw", "snd"):
            names = [f"{which}_{v}_{s}" for s in ("q05", "median", "mean", "q95")]
            if all(n in ds for n in names):
                for n in names:
                    pk.series(f"assim.{n}", ds[n].values, steps[v])
                bands.setdefault(which, []).append(v)
    obs_vars = []
    if "obs_time" in ds.dims or "obs_time" in ds:
        pk.series("assim.obs_time", epoch_seconds(ds["obs_time"].values), 1)
        for v in ("snw", "snd"):
            if f"obs_{v}" in ds:
                pk.series(f"assim.obs_{v}", ds[f"obs_{v}"].values, steps[v])
                sd = ds[f"obs_{v}_sd"].values if f"obs_{v}_sd" in ds else np.full(ds.sizes["obs_time"], np.nan)
                pk.series(f"assim.obs_{v}_sd", sd, steps[v])
                obs_vars.append(v)
        if "ess" in ds:
            pk.series("assim.ess", ds["ess"].values, 0.001)
        if "resampled" in ds:
            pk.plain("assim.resampled", ds["resampled"].values.astype(np.int64))
    doc = {"path": os.path.basename(str(nc_path)), "bands": bands, "obs_vars": obs_vars,
           "attrs": {k: _text(v) for k, v in ds.attrs.items()},
           "members": int(ds.sizes.get("member", 0)), "steps": steps,
           "clock": clock_of(str(ds["time"].encoding.get("units", "")))}
    if obs_path:
        _pack_obs(pk, doc, read_obs(obs_path), prefix="check")
    return doc, pk


def kind_of(path):
    """'run', 'ensemble', 'assimilation' or 'folder' for a view's input."""
    p = pathlib.Path(path)
    if p.is_dir():
        return "folder"
    import netCDF4
    try:
        with netCDF4.Dataset(p) as ds:
            names = set(ds.variables)
            dims = set(ds.dimensions)
    except OSError as e:
        raise InputError(path, None, None, f"cannot read as NetCDF: {e}")
    if "posterior_snw_mean" in names or "posterior_snd_mean" in names:
        return "assimilation"
    if "member" in dims and "snw" in names:
        return "ensemble"
    return "run"


TOOL = f"talvern_tools {__version__}"

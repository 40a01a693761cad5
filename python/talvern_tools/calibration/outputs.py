"""The figures of one member's run: the outputs of interest and the scores of an objective.

Outputs (names of a plan's ``outputs`` list):
- ``peak_swe`` (kg m-2) and ``meltout`` (days after the first day of the run;
  a cover that outlasts the run counts as melting out the day after it), from
  daily means as the ensemble's summary has them;
- ``snw_rmse``, ``snd_rmse``, ``snw_bias``, ``snd_bias``, ``snw_kge``,
  ``snd_kge`` against the site's daily observations;
- ``VAR:STAT``, any series of the run's NetCDF output on time summarised over
  the season: STAT one of mean, min, max, sum (``snrof:sum`` the water that
  left the snow, ``tsns:mean`` the mean surface temperature).
"""

from __future__ import annotations

import math
import pathlib

import numpy as np
import pandas as pd

from ..ensemble.engines import NETCDF
from ..ensemble.gather import daily, read_member_series, season_figures
from ..ensemble.plan import PlanError
from ..errors import BrokenRun, InputError
from ..score import kge
from ..score import read_obs as read_obs_dict

SCORES = ("snw_rmse", "snd_rmse", "snw_bias", "snd_bias", "snw_kge", "snd_kge")
PLAIN = ("peak_swe", "meltout") + SCORES
STATS = ("mean", "min", "max", "sum")
UNITS = {"peak_swe": "kg m-2", "meltout": "days", "snw_rmse": "kg m-2", "snd_rmse": "m",
         "snw_bias": "kg m-2", "snd_bias": "m", "snw_kge": "1", "snd_kge": "1"}


def check_outputs(names) -> list[str]:
    names = list(names)
    for n in names:
        if n in PLAIN:
            continue
        var, _, stat = n.partition(":")
        if not var or stat not in STATS:
            raise PlanError(f"output '{n}': one of {', '.join(PLAIN)}, or VAR:STAT with STAT "
                            f"one of {', '.join(STATS)} (e.g. snrof:sum)")
    if not names:
        raise PlanError("outputs: name at least one output")
    return names


def load_obs(path) -> pd.DataFrame:
    """Daily observed SWE (snw, kg m-2) and depth (snd, m): the daily file or a SMET file."""
    try:
        d = read_obs_dict(path)
    except InputError as e:
        raise PlanError(str(e))
    days = sorted(d)
    df = pd.DataFrame({"snw": [d[k][0] for k in days], "snd": [d[k][1] for k in days]},
                      index=pd.DatetimeIndex(days), dtype=float)
    return df


def _series(folder: pathlib.Path, extra) -> pd.DataFrame:
    nc = folder / NETCDF
    if not extra or not nc.is_file():
        return read_member_series(folder)
    from ..ncrun import read_run
    import netCDF4
    run = read_run(nc)
    cols = {k: v for k, v in run.series.items()}
    with netCDF4.Dataset(nc) as ds:
        for var in extra:
            if var in cols:
                continue
            if var not in ds.variables or ds.variables[var].dimensions != ("time",):
                raise PlanError(f"output '{var}': the run's NetCDF output has no series "
                                f"{var} on time")
            cols[var] = np.ma.filled(np.ma.asarray(ds.variables[var][:]).astype(float), np.nan)
    return pd.DataFrame(cols, index=pd.DatetimeIndex(run.times, name="time"))


def member_figures(folder, obs: pd.DataFrame | None, outputs=()) -> dict:
    """Every plain output and each VAR:STAT of `outputs` for one completed member."""
    folder = pathlib.Path(folder)
    extra = sorted({n.partition(":")[0] for n in outputs if ":" in n})
    s = _series(folder, extra)
    for v in ("snw", "snd", "tsns"):
        bad = ~np.isfinite(s[v].values) if v in s else np.zeros(0, bool)
        if bad.any():   # a run whose state broke down: its numbers mean nothing
            raise BrokenRun(f"{v} is not a number from {s.index[bad.argmax()]} on")
    figs = season_figures(s, obs)
    out = {"peak_swe": figs.get("peak_swe", math.nan)}
    first = s.index[0].normalize()
    melt = figs.get("meltout_date", "")
    if melt:
        out["meltout"] = float((pd.Timestamp(melt) - first).days)
    elif out["peak_swe"] >= 1.0:
        out["meltout"] = float((s.index[-1].normalize() - first).days + 1)
    else:
        out["meltout"] = math.nan
    if obs is not None:
        d = daily(s)
        for v in ("snw", "snd"):
            pair = pd.concat([d[v], obs[v]], axis=1, keys=["sim", "obs"],
                             join="inner").dropna()
            out[f"{v}_n"] = len(pair)
            out[f"{v}_rmse"] = figs.get(f"{v}_rmse", math.nan)
            out[f"{v}_bias"] = figs.get(f"{v}_bias", math.nan)
            out[f"{v}_kge"] = kge(pair["sim"].values, pair["obs"].values)
            out[f"{v}_obs_mean"] = float(pair["obs"].mean()) if len(pair) else math.nan
    for n in outputs:
        if ":" in n:
            var, _, stat = n.partition(":")
            out[n] = float(getattr(s[var], stat)())
    return out


# ----------------------------------------------------------------- objective

def check_objective(weights: dict, have_obs: bool) -> dict:
    if not isinstance(weights, dict) or not weights:
        raise PlanError("objective: a table of scores and their weights, e.g. "
                        "{snw_rmse = 1.0, snd_rmse = 1.0}")
    for k, w in weights.items():
        if k not in SCORES:
            raise PlanError(f"objective: '{k}' is not one of {', '.join(SCORES)}")
        if isinstance(w, bool) or not isinstance(w, (int, float)) or w < 0:
            raise PlanError(f"objective: the weight of {k} must be a number of 0 or more")
    if not sum(weights.values()) > 0:
        raise PlanError("objective: at least one weight above 0")
    if not have_obs:
        raise PlanError("objective: every site needs observations (obs = \"file\")")
    return {k: float(w) for k, w in weights.items()}


def term(name: str, figs: dict) -> float:
    """One score as a term of the objective, 0 at a perfect fit and without units.

    RMSE and the size of the bias are divided by the mean observed value of the
    days compared; a KGE enters as 1 - KGE.
    """
    v = name[:3]
    if name.endswith("_kge"):
        return 1.0 - figs[name]
    scale = figs.get(f"{v}_obs_mean", math.nan)
    value = abs(figs[name])
    return value / scale if scale > 0 else value


def objective(weights: dict, figs: dict) -> float:
    total = sum(weights.values())
    val = sum(w * term(k, figs) for k, w in weights.items() if w > 0) / total
    return val if math.isfinite(val) else math.inf

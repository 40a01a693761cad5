"""The factors of a sensitivity or calibration plan, their ranges, and the checks of a plan.

A plan is an ensemble file whose head table is ``[sensitivity]`` or
``[calibration]`` in place of ``[ensemble]``: the same base case or
``[[site]]`` entries (with ``obs`` and, for a calibration, ``weight``), and
the same ``[parameters]`` and ``[forcing]`` tables, where a factor is a range
instead of a distribution::

    Eta0 = {dist = "uniform", low = 1e5, high = 1e7, scale = "log"}
    precip_factor = {low = 0.8, high = 1.3}
    rhonew = 120.0        # a number: every run, not a factor

With ``scale = "log"`` the factor is uniform in its logarithm (a parameter
that spans decades). Bounds are checked against the values the model accepts
(``talvern --print-ranges``).
"""

from __future__ import annotations

import dataclasses
import datetime
import math
import pathlib

import numpy as np

from ..casefiles.case import FORCING, CaseError, check_value, met_fields, read_filelist, \
    read_met, resolve_name
from ..ensemble.plan import PlanError, case_layout, load_toml, plan_sites
from ..casefiles.metfile import century

# Forcing factors: the values a perturbation keeps its meaning within.
FORCING_RANGES = {"precip_factor": (0.0, 10.0), "wind_factor": (0.0, 10.0),
                  "tair_offset": (-20.0, 20.0), "longwave_offset": (-200.0, 200.0)}


@dataclasses.dataclass
class Factor:
    name: str
    table: str        # "parameters" or "forcing"
    low: float
    high: float
    log: bool = False

    def value(self, u):
        """The factor's value at u in [0, 1] of its range."""
        u = np.asarray(u, float)
        if self.log:
            v = np.exp(math.log(self.low) + u * (math.log(self.high) - math.log(self.low)))
        else:
            v = self.low + u * (self.high - self.low)
        # Six significant digits: the member's files then hold exactly the value used.
        return np.vectorize(lambda x: float(f"{x:.6g}"))(v) if v.ndim else float(f"{float(v):.6g}")

    def unit(self, v) -> float:
        """Where the value v stands in the range, 0 to 1 (clipped)."""
        if self.log:
            u = (math.log(v) - math.log(self.low)) / (math.log(self.high) - math.log(self.low))
        else:
            u = (v - self.low) / (self.high - self.low)
        return min(max(u, 0.0), 1.0)


@dataclasses.dataclass
class Site:
    name: str
    case: str
    obs: str | None
    weight: float = 1.0


@dataclasses.dataclass
class Plan:
    path: pathlib.Path
    head: dict            # the [sensitivity] or [calibration] table
    factors: list
    constants: dict       # {"parameters": {...}, "forcing": {...}}: every run
    sites: list

    def changes(self, u) -> dict:
        """The values a member changes at one point u of the unit cube."""
        changes = {"parameters": dict(self.constants["parameters"]),
                   "forcing": dict(self.constants["forcing"])}
        for f, x in zip(self.factors, u):
            changes[f.table][f.name] = f.value(x)
        return changes


def _factor(table: str, name: str, entry: dict) -> Factor:
    extra = set(entry) - {"dist", "low", "high", "scale"}
    if entry.get("dist", "uniform") != "uniform" or extra or "low" not in entry \
            or "high" not in entry:
        raise PlanError(f"{name}: a factor is a range {{low = ..., high = ...}} "
                        f"(optionally dist = \"uniform\", scale = \"log\")")
    scale = entry.get("scale", "linear")
    if scale not in ("linear", "log"):
        raise PlanError(f"{name}: scale must be \"linear\" or \"log\", found '{scale}'")
    try:
        low, high = float(entry["low"]), float(entry["high"])
    except (TypeError, ValueError):
        raise PlanError(f"{name}: low and high must be numbers")
    if not (math.isfinite(low) and math.isfinite(high) and low < high):
        raise PlanError(f"{name}: low ({low:g}) must be below high ({high:g})")
    if scale == "log" and low <= 0:
        raise PlanError(f"{name}: a log scale needs a low bound above 0, found {low:g}")
    return Factor(name, table, low, high, scale == "log")


def _check_bounds(f: Factor, layouts, exe=None):
    """The factor's whole range must be values the model accepts at every site."""
    if f.table == "forcing":
        lo, hi = FORCING_RANGES[f.name]
        if f.low < lo or f.high > hi:
            raise PlanError(f"{f.name}: the range {f.low:g} to {f.high:g} leaves the accepted "
                            f"{lo:g} to {hi:g}")
        return
    for layout in layouts:
        for v in (f.low, f.high):
            try:
                check_value(f.name, v, layout, exe)
            except CaseError as e:
                raise PlanError(f"{f.name}: the range {f.low:g} to {f.high:g} leaves the values "
                                f"the model accepts ({e})")


def read_plan(path, head_table: str, exe=None) -> Plan:
    path = pathlib.Path(path).resolve()
    cfg = load_toml(path, "plan")
    unknown = set(cfg) - {head_table, "parameters", "forcing", "site"}
    if unknown:
        raise PlanError(f"plan {path}: unknown table(s) {', '.join(sorted(unknown))} "
                        f"(a {head_table} plan has [{head_table}], [parameters], [forcing], "
                        f"[[site]])")
    factors, constants = [], {"parameters": {}, "forcing": {}}
    for table in ("parameters", "forcing"):
        for name, entry in cfg.get(table, {}).items():
            if table == "forcing" and name not in FORCING:
                raise PlanError(f"forcing: '{name}' is not one of {', '.join(FORCING)}")
            if isinstance(entry, dict):
                factors.append(_factor(table, name, entry))
            elif isinstance(entry, (int, float)) and not isinstance(entry, bool):
                constants[table][name] = float(entry)
            else:
                raise PlanError(f"{name}: a factor is a range {{low, high}} or a number, "
                                f"found {entry!r}")
    if not factors:
        raise PlanError(f"plan {path}: no factor with a range in [parameters] or [forcing]")
    sites = []
    entries = cfg.get("site", [])
    for i, (name, case, obs) in enumerate(plan_sites(cfg, path.parent, head_table)):
        w = entries[i].get("weight", 1.0) if entries else 1.0
        if isinstance(w, bool) or not isinstance(w, (int, float)) or not w > 0:
            raise PlanError(f"site '{name}': weight must be a number above 0")
        sites.append(Site(name, case, obs, float(w)))
    if len({s.name for s in sites}) < len(sites):
        raise PlanError("two sites share a name: give each [[site]] its own name")
    layouts = []
    for s in sites:
        layout = case_layout(s.name, s.case)
        layouts.append(layout)
        for table in ("parameters",):
            for name in [f.name for f in factors if f.table == table] + list(constants[table]):
                try:
                    resolve_name(name, layout)
                except CaseError as e:
                    raise PlanError(f"site '{s.name}': {e}")
        for name, v in constants["parameters"].items():
            try:
                check_value(name, v, layout, exe)
            except CaseError as e:
                raise PlanError(str(e))
    for f in factors:
        _check_bounds(f, layouts, exe)
    return Plan(path, cfg.get(head_table, {}), factors, constants, sites)


# ----------------------------------------------------------------- observations

def met_period(case) -> tuple[datetime.date, datetime.date]:
    """First and last day of a case's met records."""
    case = pathlib.Path(case)
    names = read_filelist(case)
    layout = case_layout(case.name, str(case))
    if int(layout.values["imetcalc"] or 0) == 1:
        raise PlanError(f"{case}: the case computes its met values; no period to compare with")
    text = (case / names[1].strip()).read_text(encoding="utf-8", errors="replace")
    met = read_met(text, met_fields(layout.values), str(case / names[1].strip()))
    if not met.records:
        raise PlanError(f"{case}: the met file holds no records")

    def day(i):
        t = met.texts(i)
        return datetime.date(century(int(float(t[0]))), 1, 1) + datetime.timedelta(
            days=int(float(t[1])) - 1)

    return day(0), day(len(met.records) - 1)


def check_overlap(site: Site, obs) -> None:
    """Observations must share days with the site's run, or no score can be formed."""
    first, last = met_period(site.case)
    days = obs.dropna(how="all").index
    if not len(days) or days[-1].date() < first or days[0].date() > last:
        span = f"{days[0].date()} to {days[-1].date()}" if len(days) else "no values"
        raise PlanError(f"site '{site.name}': the observations {site.obs} ({span}) do not "
                        f"overlap the run ({first} to {last})")

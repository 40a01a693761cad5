"""The prior of an assimilation: the random perturbations of an ensemble file.

The ensemble file is that of `ensemble plan` with a random design; a forcing
perturbation may in addition vary in time::

    [ensemble]
    base = "../examples/col-de-porte-2005"   # relative to this file
    design = "random"
    members = 32
    seed = 20051001

    [forcing]
    precip_factor = {dist = "lognormal", median = 1.0, sigma = 0.3, time_scale_hours = 240}
    tair_offset = {dist = "normal", mean = 0.0, sd = 1.0}    # constant over the season

    [parameters]
    rhocmax = {dist = "uniform", low = 120.0, high = 250.0}
    albedo = 0.8                                              # a number: every member

A forcing series is first-order autoregressive with `time_scale_hours` or
`correlation` (per met period); with neither it keeps one value all season.
`ensemble plan` draws the members of a random design with the same reader
and the same draws (quantity, member_values), so that an assimilation's open
loop is the plain ensemble of the same file and seed.
Parameters are constant. Every quantity is driven by a standard-normal
latent value x (of standard deviation `sd` or `sigma`, 1 for a uniform draw)
turned into the member's value: mean + x (normal), median exp(x)
(log-normal), low + (high - low) Phi(x) (uniform); `min` and `max` clip the
value. A jitter moves x, so a jittered value keeps its distribution's bounds.
"""

import dataclasses
import math
import pathlib
import zlib

import numpy as np

from . import numerics as an
from ..ensemble import plan as ensemble_plan
from ..errors import PriorError

# Forcing perturbations an assimilation's member carries (a plain ensemble also
# takes the others of casefiles.case.FORCING).
FORCING = ("precip_factor", "tair_offset")


@dataclasses.dataclass
class Quantity:
    name: str
    kind: str            # "forcing" or "parameter"
    distribution: str    # "normal", "lognormal" or "uniform"
    a: float             # mean, median or low
    b: float             # sd, sigma or high
    time_scale_hours: float = None
    correlation: float = None
    low: float = None    # value clipped to [low, high] where given
    high: float = None

    @property
    def latent_sd(self):
        return 1.0 if self.distribution == "uniform" else self.b

    @property
    def constant(self):
        """One value all season (a parameter, or a forcing without a time scale)."""
        return self.kind == "parameter" or (self.time_scale_hours is None and self.correlation in (None, 1.0))

    def value(self, x):
        x = np.asarray(x, dtype=float)
        if self.distribution == "normal":
            v = self.a + x
        elif self.distribution == "lognormal":
            v = self.a * an.scalar_exp(x)
        else:
            v = self.a + (self.b - self.a) * 0.5 * (1.0 + np.vectorize(math.erf)(x / math.sqrt(2.0)))
        if self.low is not None or self.high is not None:
            v = np.clip(v, self.low, self.high)
        if self.constant:
            # six significant digits: a member's files then hold exactly its value
            v = np.vectorize(lambda y: float(f"{y:.6g}"), otypes=[float])(v) if v.ndim else float(f"{float(v):.6g}")
        return v

    def phi(self, dt):
        if self.kind == "parameter":
            return 1.0
        ts = None if self.time_scale_hours is None else self.time_scale_hours * 3600.0
        return an.ar1_coefficient(dt, ts, self.correlation)

    def describe(self):
        d = self.distribution
        form = {"normal": f"normal(mean {self.a:g}, sd {self.b:g})",
                "lognormal": f"log-normal(median {self.a:g}, sigma {self.b:g})",
                "uniform": f"uniform({self.a:g}, {self.b:g})"}[d]
        if self.kind == "forcing":
            if self.time_scale_hours is not None:
                form += f", AR(1) time scale {self.time_scale_hours:g} h"
            elif self.correlation is not None:
                form += f", AR(1) correlation {self.correlation:g} per period"
            else:
                form += ", constant over the season"
        return f"{self.name}: {form}"


@dataclasses.dataclass
class Prior:
    path: pathlib.Path
    base: pathlib.Path
    members: int
    seed: int
    quantities: list


def _number(table, key, where, default=None):
    v = table.get(key, default)
    if v is None:
        raise PriorError(f"{where}: '{key}' is missing")
    if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
        raise PriorError(f"{where}: '{key}' must be a number, found {v!r}")
    return float(v)


_KEYS = {"normal": ("mean", "sd"), "lognormal": ("median", "sigma"), "uniform": ("low", "high")}


def quantity(name, kind, entry, where):
    """A perturbation of an ensemble file: a number (every member) or a distribution."""
    return _quantity(name, kind, entry, where)


def _quantity(name, kind, entry, where):
    if isinstance(entry, (int, float)) and not isinstance(entry, bool):
        return Quantity(name, kind, "normal", float(entry), 0.0)
    if not isinstance(entry, dict):
        raise PriorError(f"{where}: expected a number or a distribution {{dist = ...}}, found {entry!r}")
    d = entry.get("dist")
    if d not in _KEYS:
        raise PriorError(f"{where}: dist must be one of {', '.join(_KEYS)}")
    allowed = set(_KEYS[d]) | {"dist", "min", "max"}
    if kind == "forcing":
        allowed |= {"time_scale_hours", "correlation"}
    extra = set(entry) - allowed
    if extra:
        raise PriorError(f"{where}: unknown key(s) {', '.join(sorted(extra))} "
                         f"(a {d} {kind} takes {', '.join(sorted(allowed - {'dist'}))})")
    a, b = (_number(entry, k, where) for k in _KEYS[d])
    if d == "lognormal" and not a > 0:
        raise PriorError(f"{where}: the median of a log-normal must be above 0")
    if d == "uniform" and not b > a:
        raise PriorError(f"{where}: 'high' must be above 'low'")
    if d != "uniform" and b < 0:
        raise PriorError(f"{where}: the spread must not be negative")
    ts = entry.get("time_scale_hours")
    corr = entry.get("correlation")
    if ts is not None and corr is not None:
        raise PriorError(f"{where}: give time_scale_hours or correlation, not both")
    q = Quantity(name, kind, d, a, b,
                 None if ts is None else _number(entry, "time_scale_hours", where),
                 None if corr is None else _number(entry, "correlation", where),
                 _number(entry, "min", where) if "min" in entry else None,
                 _number(entry, "max", where) if "max" in entry else None)
    try:
        q.phi(3600.0)
    except ValueError as e:
        raise PriorError(f"{where}: {e}")
    return q


def read_prior(path):
    path = pathlib.Path(path)
    try:
        doc = ensemble_plan.load_ensemble(path)
    except ensemble_plan.PlanError as e:
        raise PriorError(str(e))
    ens = doc.get("ensemble", {})
    if "site" in doc:
        raise PriorError(f"{path}: an assimilation runs one site; [[site]] entries are not taken")
    if not isinstance(ens.get("base"), str):
        raise PriorError(f"{path}: [ensemble] needs base = \"case folder\"")
    if ens.get("design", "random") != "random":
        raise PriorError(f"{path}: the prior of an assimilation is a random design "
                         f"(design = \"random\"), found '{ens.get('design')}'")
    base = (path.parent / ens["base"]).resolve()
    members = ens.get("members")
    if not isinstance(members, int) or isinstance(members, bool) or members < 2:
        raise PriorError(f"{path}: [ensemble] members must be a whole number of at least 2")
    seed = ens.get("seed")
    if not isinstance(seed, int) or isinstance(seed, bool) or seed < 0:
        raise PriorError(f"{path}: [ensemble] seed must be a whole number of 0 or more (it is recorded)")
    qs = []
    for name, entry in doc.get("forcing", {}).items():
        if name not in FORCING:
            raise PriorError(f"{path}: forcing '{name}' is not one of {', '.join(FORCING)}, "
                             f"the forcing an assimilation perturbs")
        qs.append(_quantity(name, "forcing", entry, f"{path}: forcing {name}"))
    for name, entry in doc.get("parameters", {}).items():
        qs.append(_quantity(name, "parameter", entry, f"{path}: parameter {name}"))
    if not qs:
        raise PriorError(f"{path}: no perturbation given ([forcing] or [parameters])")
    return Prior(path, base, members, seed, qs)


# Streams of random draws under the run's seed.
STREAM_PRIOR, STREAM_JITTER, STREAM_RESAMPLE = 0, 1, 2


def stream_key(name):
    """The stream of a quantity: by its name, so that adding a perturbation to a
    file leaves the draws of the others as they were."""
    return zlib.crc32(name.encode("utf-8"))


def innovations(seed, member, name, periods):
    """The standard-normal draws that drive one member's quantity all season."""
    return an.rng_for(seed, STREAM_PRIOR, member, stream_key(name)).standard_normal(periods)


def latent_series(quantities, members, seed, periods, dt):
    """{name: (members, periods) latent series} of the prior ensemble."""
    out = {}
    for q in quantities:
        phi = q.phi(dt)
        rows = [an.ar1_series(innovations(seed, m, q.name, periods), phi, q.latent_sd)
                for m in range(members)]
        out[q.name] = np.array(rows)
    return out


def latent_prior(prior, periods, dt):
    """{name: (members, periods) latent series} of the prior ensemble."""
    return latent_series(prior.quantities, prior.members, prior.seed, periods, dt)


def member_values(quantities, members, seed, periods, dt):
    """{name: per member its value (a constant) or its series over the periods (float
    array)}: the draws of `ensemble plan` and of an assimilation's prior."""
    latent = latent_series(quantities, members, seed, periods if any(not q.constant for q in quantities) else 1,
                           dt)
    out = {}
    for q in quantities:
        x = latent[q.name]
        out[q.name] = [float(q.value(x[m, 0])) for m in range(members)] if q.constant else \
            [q.value(x[m]) for m in range(members)]
    return out

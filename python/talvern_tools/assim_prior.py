"""The prior of an assimilation: the perturbations of an ensemble file.

    base = "../examples/col-de-porte-2005"   # relative to this file
    members = 32
    seed = 20051001

    [forcing.precip_factor]        # multiplies the precipitation
    distribution = "lognormal"
    median = 1.0
    sigma = 0.3                    # of the logarithm
    time_scale_hours = 240         # or: correlation = 0.996 (per met period);
                                   # neither: one value for the whole season
    [forcing.tair_offset]          # added to the air temperature (K)
    distribution = "normal"
    mean = 0.0
    sd = 1.0

    [parameters.rhocmax]           # any run option a member may change
    distribution = "uniform"
    low = 120.0
    high = 250.0

Every quantity is a standard-normal-driven latent value x (of standard
deviation `sd` or `sigma`, 1 for a uniform draw) turned into the member's
value: mean + x (normal), median exp(x) (log-normal), low + (high - low)
Phi(x) (uniform). Forcing series are first-order autoregressive in x;
parameters are constant. A jitter moves x, so a jittered value keeps its
distribution's bounds.
"""

import dataclasses
import math
import pathlib
import tomllib

import numpy as np

from . import assim_numerics as an
from .assim_case import PARAMETERS

FORCING = ("precip_factor", "tair_offset")


class PriorError(Exception):
    """An ensemble file that cannot be used; the message is one line."""


@dataclasses.dataclass
class Quantity:
    name: str
    kind: str            # "forcing" or "parameter"
    distribution: str    # "normal", "lognormal" or "uniform"
    a: float             # mean, median or low
    b: float             # sd, sigma or high
    time_scale_hours: float = None
    correlation: float = None

    @property
    def latent_sd(self):
        return 1.0 if self.distribution == "uniform" else self.b

    def value(self, x):
        x = np.asarray(x, dtype=float)
        if self.distribution == "normal":
            return self.a + x
        if self.distribution == "lognormal":
            return self.a * np.exp(x)
        phi = 0.5 * (1.0 + np.vectorize(math.erf)(x / math.sqrt(2.0)))
        return self.a + (self.b - self.a) * phi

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


def _quantity(name, kind, table, where):
    if not isinstance(table, dict):
        raise PriorError(f"{where}: expected a table with a distribution")
    d = table.get("distribution", "normal")
    if d == "normal":
        a, b = _number(table, "mean", where, 0.0), _number(table, "sd", where)
    elif d == "lognormal":
        a, b = _number(table, "median", where, 1.0), _number(table, "sigma", where)
        if not a > 0:
            raise PriorError(f"{where}: the median of a log-normal must be above 0")
    elif d == "uniform":
        a, b = _number(table, "low", where), _number(table, "high", where)
        if not b > a:
            raise PriorError(f"{where}: 'high' must be above 'low'")
    else:
        raise PriorError(f"{where}: distribution '{d}' is not normal, lognormal or uniform")
    if d != "uniform" and not b >= 0:
        raise PriorError(f"{where}: the spread must not be negative")
    ts = table.get("time_scale_hours")
    corr = table.get("correlation")
    if kind == "parameter" and (ts is not None or corr is not None):
        raise PriorError(f"{where}: a parameter is constant over the season; no time scale")
    if ts is not None and corr is not None:
        raise PriorError(f"{where}: give time_scale_hours or correlation, not both")
    q = Quantity(name, kind, d, a, b,
                 None if ts is None else _number(table, "time_scale_hours", where),
                 None if corr is None else _number(table, "correlation", where))
    try:
        q.phi(3600.0)
    except ValueError as e:
        raise PriorError(f"{where}: {e}")
    return q


def read_prior(path):
    path = pathlib.Path(path)
    try:
        with open(path, "rb") as f:
            doc = tomllib.load(f)
    except OSError as e:
        raise PriorError(f"cannot read ensemble file {path}: {e.strerror}")
    except tomllib.TOMLDecodeError as e:
        raise PriorError(f"ensemble file {path}: {e}")
    if "base" not in doc or not isinstance(doc["base"], str):
        raise PriorError(f"{path}: 'base' (the base case folder) is missing")
    base = (path.parent / doc["base"]).resolve()
    members = doc.get("members")
    if not isinstance(members, int) or isinstance(members, bool) or members < 2:
        raise PriorError(f"{path}: 'members' must be a whole number of at least 2")
    seed = doc.get("seed")
    if not isinstance(seed, int) or isinstance(seed, bool) or seed < 0:
        raise PriorError(f"{path}: 'seed' must be a whole number of 0 or more (it is recorded)")
    qs = []
    for name, table in doc.get("forcing", {}).items():
        if name not in FORCING:
            raise PriorError(f"{path}: [forcing.{name}]: not a forcing perturbation "
                             f"(one of {', '.join(FORCING)})")
        qs.append(_quantity(name, "forcing", table, f"{path}: [forcing.{name}]"))
    for name, table in doc.get("parameters", {}).items():
        if name not in PARAMETERS:
            raise PriorError(f"{path}: [parameters.{name}]: not a parameter a member may change "
                             f"(one of {', '.join(PARAMETERS)})")
        qs.append(_quantity(name, "parameter", table, f"{path}: [parameters.{name}]"))
    if not qs:
        raise PriorError(f"{path}: no perturbation given ([forcing.*] or [parameters.*])")
    return Prior(path, base, members, seed, qs)


# Streams of random draws under the run's seed.
STREAM_PRIOR, STREAM_JITTER, STREAM_RESAMPLE = 0, 1, 2


def innovations(seed, member, q_index, periods):
    """The standard-normal draws that drive one member's quantity all season."""
    return an.rng_for(seed, STREAM_PRIOR, member, q_index).standard_normal(periods)


def latent_prior(prior, periods, dt):
    """{name: (members, periods) latent series} of the prior ensemble."""
    out = {}
    for qi, q in enumerate(prior.quantities):
        phi = q.phi(dt)
        rows = [an.ar1_series(innovations(prior.seed, m, qi, periods), phi, q.latent_sd)
                for m in range(prior.members)]
        out[q.name] = np.array(rows)
    return out

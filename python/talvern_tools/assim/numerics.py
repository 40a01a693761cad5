"""Numerics of the particle methods: weights, effective sample size,
systematic resampling, the batch smoother and the filter's update step, and
the random perturbation series of the prior.

Arrays in, arrays out; every random draw comes from a generator built from a
seed that the caller passes (and records).
"""

import math

import numpy as np

# An observation whose nearest member lies further than this many error
# standard deviations away is reported as far from the ensemble.
FAR_SIGMAS = 5.0


def log_likelihoods(pred, obs, sigma, ok=None):
    """Gaussian log-likelihood of each member, constants dropped.

    pred: (members, nobs) member values at the observation times;
    obs, sigma: (nobs,) observed values and their error standard deviations;
    ok: (members,) False for a member that failed.
    A missing observation (NaN) adds nothing; a member that failed, or whose
    value at a used observation is not finite, gets -inf.
    """
    pred = np.atleast_2d(np.asarray(pred, dtype=float))
    obs = np.asarray(obs, dtype=float).reshape(-1)
    sigma = np.broadcast_to(np.asarray(sigma, dtype=float), obs.shape)
    if pred.shape[1] != obs.size:
        raise ValueError(f"{pred.shape[1]} member values per member for {obs.size} observations")
    used = np.isfinite(obs)
    if np.any(~(sigma[used] > 0)):
        raise ValueError("observation error standard deviations must be above 0")
    z = (pred[:, used] - obs[used]) / sigma[used]
    ll = -0.5 * np.sum(z * z, axis=1)
    ll[~np.all(np.isfinite(z), axis=1)] = -np.inf
    if ok is not None:
        ll[~np.asarray(ok, dtype=bool)] = -np.inf
    return ll


def scalar_exp(x):
    """exp of every element by the C library's scalar routine.

    numpy's vectorised exp may round the last bit differently for elements
    that fall in its scalar tail, which depends on the array's length and
    alignment in memory; the members' weights must not change with that.
    """
    x = np.asarray(x, dtype=float)
    return np.array([math.exp(v) for v in x.ravel()], dtype=float).reshape(x.shape)


def normalise(logw):
    """Weights summing to 1 from log-weights, the largest subtracted first.

    Subtracting the largest keeps the best member's term at exp(0) = 1, so the
    sum cannot underflow to zero however far the observations lie.
    Raises ValueError when no member has a finite log-weight.
    """
    logw = np.asarray(logw, dtype=float)
    finite = np.isfinite(logw)
    if not np.any(finite):
        raise ValueError("no member has a usable weight (every member failed)")
    w = np.zeros_like(logw)
    w[finite] = scalar_exp(logw[finite] - np.max(logw[finite]))
    return w / math.fsum(w)


def far_observations(pred, obs, sigma, ok=None, limit=FAR_SIGMAS):
    """Indices of observations further than `limit` standard deviations from
    every usable member, and each observation's nearest distance in sigmas."""
    pred = np.atleast_2d(np.asarray(pred, dtype=float))
    obs = np.asarray(obs, dtype=float).reshape(-1)
    sigma = np.broadcast_to(np.asarray(sigma, dtype=float), obs.shape)
    rows = pred if ok is None else pred[np.asarray(ok, dtype=bool)]
    with np.errstate(invalid="ignore"):
        z = np.abs(rows - obs) / sigma
    z = np.where(np.isfinite(z), z, np.inf)
    nearest = np.min(z, axis=0) if rows.shape[0] else np.full(obs.shape, np.inf)
    nearest = np.where(np.isfinite(obs), nearest, np.nan)
    return np.flatnonzero(nearest > limit), nearest


def effective_sample_size(w):
    """1 / sum(w^2) of normalised weights: N for equal weights, 1 for one member."""
    w = np.asarray(w, dtype=float)
    return float(1.0 / math.fsum(w * w))


def systematic_copies(w, u):
    """Copy counts of systematic resampling.

    N pointers (u + i) / N, i = 0..N-1, with one offset u in [0, 1), fall into
    the bins of the cumulative weights; a member is copied as many times as
    pointers land in its bin.
    """
    w = np.asarray(w, dtype=float)
    n = w.size
    if not 0.0 <= u < 1.0:
        raise ValueError("the resampling offset must lie in [0, 1)")
    edges = np.cumsum(w)
    edges[-1] = 1.0  # rounding must not leave the last pointer outside
    pointers = (u + np.arange(n)) / n
    parent = np.searchsorted(edges, pointers, side="right")
    return np.bincount(parent, minlength=n)


def parents_of(copies):
    """Parent of each member slot from copy counts.

    A member that survives keeps its own slot; the extra copies of a member
    fill the slots of members that were dropped, in order.
    """
    copies = np.asarray(copies, dtype=int)
    n = copies.size
    parent = np.full(n, -1)
    keep = copies > 0
    parent[keep] = np.flatnonzero(keep)
    extra = np.repeat(np.arange(n), np.maximum(copies - 1, 0))
    free = np.flatnonzero(~keep)
    parent[free] = extra
    return parent


def batch_smoother(pred, obs, sigma, ok=None):
    """Weights of the particle batch smoother: every observation of the
    season at once, equal prior weights, no resampling."""
    return normalise(log_likelihoods(pred, obs, sigma, ok))


def filter_update(logw_prev, pred_k, obs_k, sigma_k, ok=None):
    """One observation time of the particle filter.

    logw_prev: (members,) log-weights carried from the last update (0 after a
    resampling); pred_k: (members, nobs_k) member values at this time.
    Returns the new log-weights (largest 0) and the normalised weights.
    """
    logw = np.asarray(logw_prev, dtype=float) + log_likelihoods(pred_k, obs_k, sigma_k, ok)
    w = normalise(logw)
    with np.errstate(divide="ignore"):
        return np.log(w), w


def ar1_coefficient(dt, time_scale=None, correlation=None):
    """Period-to-period correlation of a first-order autoregressive series:
    exp(-dt / time_scale), or the stated correlation itself; 1 (a constant
    over the season) when neither is given."""
    if time_scale is not None and correlation is not None:
        raise ValueError("give a time scale or a correlation, not both")
    if correlation is not None:
        if not 0.0 <= correlation <= 1.0:
            raise ValueError("the correlation must lie in [0, 1]")
        return float(correlation)
    if time_scale is None:
        return 1.0
    if not time_scale > 0:
        raise ValueError("the time scale must be above 0")
    return float(np.exp(-dt / time_scale))


def ar1_continue(x0, eps, phi, sd):
    """x_t = phi x_{t-1} + sqrt(1 - phi^2) sd eps_t for t = 1..len(eps), from x0.

    The innovation scale keeps the stationary standard deviation at sd, so a
    series stays in its prior spread however long it runs.
    """
    eps = np.asarray(eps, dtype=float)
    x = np.empty(eps.size)
    s = np.sqrt(max(0.0, 1.0 - phi * phi)) * sd
    prev = float(x0)
    for t in range(eps.size):
        prev = phi * prev + s * eps[t]
        x[t] = prev
    return x


def ar1_series(eps, phi, sd):
    """A stationary series of len(eps) periods: x_0 = sd eps_0, then AR(1)."""
    eps = np.asarray(eps, dtype=float)
    if eps.size == 0:
        return eps.copy()
    x0 = sd * eps[0]
    return np.concatenate(([x0], ar1_continue(x0, eps[1:], phi, sd)))


def rng_for(seed, *stream):
    """A generator for one named stream of draws (member, quantity, event)
    from the run's seed: the same seed and stream give the same draws."""
    return np.random.default_rng([int(seed), *[int(s) for s in stream]])


def jitter(values, scale, rng, low=None, high=None):
    """Values moved by independent normal draws of standard deviation
    `scale` (per value or one for all), kept inside [low, high]."""
    values = np.asarray(values, dtype=float)
    out = values + rng.standard_normal(values.shape) * np.asarray(scale, dtype=float)
    if low is not None or high is not None:
        out = np.clip(out, low, high)
    return out


def weighted_quantiles(values, w, qs):
    """Quantiles of the weighted members at every period.

    values: (members, periods); w: (members,) normalised weights.
    The weighted empirical distribution is interpolated between the members'
    mid-points of cumulative weight (with equal weights this is the usual
    median of the members).
    """
    values = np.asarray(values, dtype=float)
    w = np.asarray(w, dtype=float)
    use = w > 0
    v = values[use]
    ww = w[use] / np.sum(w[use])
    order = np.argsort(v, axis=0, kind="stable")
    vs = np.take_along_axis(v, order, axis=0)
    ws = ww[order]
    cum = np.cumsum(ws, axis=0) - 0.5 * ws
    out = np.empty((len(qs), values.shape[1]))
    for j in range(values.shape[1]):
        out[:, j] = np.interp(qs, cum[:, j], vs[:, j])
    return out

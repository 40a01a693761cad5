"""Global sensitivity estimators on the unit cube: Morris screening and Sobol' indices.

Both work on a model f evaluated at points of [0, 1]^k (the factors scaled to
their ranges elsewhere), so the indices here know nothing of the model.

Morris: r trajectories on a grid of p levels; each moves one factor at a time
by delta = p / (2 (p - 1)), so a trajectory of k + 1 points gives one
elementary effect per factor, EE_i = (f(x + delta e_i) - f(x)) / delta, the
change of the output over the whole range of the factor. mu* is the mean of
|EE_i| (the influence), sigma their standard deviation (interactions and
non-linearity).

Sobol': Saltelli's sampling (matrices A and B of N points each from one
scrambled Sobol' sequence of dimension 2k, and AB_i, A with its column i taken
from B), N (k + 2) runs; the first-order index by Saltelli's estimator of 2010
and the total index by Jansen's, with V the variance of A and B together:
    S_i  = mean(f(B) (f(AB_i) - f(A))) / V
    ST_i = mean((f(A) - f(AB_i))^2) / 2 / V
Both give exactly 0 for a factor that does not enter (f(AB_i) = f(A)).
Jansen's form of the first-order index, V - mean((f(B) - f(AB_i))^2) / 2,
differs from 0 there by the sampling error of V, too much at the N a model
study affords. Intervals by bootstrap over the N rows.
"""

from __future__ import annotations

import numpy as np


# ----------------------------------------------------------------- Morris

def morris_design(k: int, trajectories: int, levels: int = 4, seed: int = 0) -> np.ndarray:
    """Points of r trajectories, shape (r (k + 1), k); trajectory t is rows t(k+1) .. t(k+1)+k.

    Each trajectory starts at a random grid point and moves each factor once,
    in a random order, up by delta where that stays in the cube, else down.
    """
    if levels < 2 or levels % 2:
        raise ValueError("Morris levels must be an even number of 2 or more")
    rng = np.random.default_rng(seed)
    delta = levels / (2.0 * (levels - 1))
    grid = np.arange(levels) / (levels - 1)
    out = np.empty((trajectories * (k + 1), k))
    for t in range(trajectories):
        x = rng.choice(grid, size=k)
        rows = [x.copy()]
        for i in rng.permutation(k):
            x[i] = x[i] + delta if x[i] + delta <= 1.0 + 1e-12 else x[i] - delta
            rows.append(x.copy())
        out[t * (k + 1):(t + 1) * (k + 1)] = rows
    return np.clip(out, 0.0, 1.0)


def elementary_effects(points: np.ndarray, y: np.ndarray) -> np.ndarray:
    """EE of every trajectory and factor, shape (r, k); NaN where a run has no value."""
    n, k = points.shape
    r = n // (k + 1)
    ee = np.full((r, k), np.nan)
    for t in range(r):
        p = points[t * (k + 1):(t + 1) * (k + 1)]
        f = y[t * (k + 1):(t + 1) * (k + 1)]
        for j in range(k):
            step = p[j + 1] - p[j]
            i = int(np.argmax(np.abs(step)))
            ee[t, i] = (f[j + 1] - f[j]) / step[i]
    return ee


def morris_indices(points, y, bootstrap: int = 500, confidence: float = 0.95,
                   seed: int = 0) -> dict:
    """mu*, mu, sigma per factor and a bootstrap interval of mu* over the trajectories.

    Trajectories with a missing run are left out; "used" counts those kept.
    """
    ee = elementary_effects(np.asarray(points, float), np.asarray(y, float))
    ee = ee[~np.isnan(ee).any(axis=1)]
    r, k = ee.shape
    nan = np.full(k, np.nan)
    if r == 0:
        return {"mu_star": nan, "mu": nan, "sigma": nan, "mu_star_low": nan,
                "mu_star_high": nan, "used": 0}
    mu_star = np.abs(ee).mean(axis=0)
    sigma = ee.std(axis=0, ddof=1) if r > 1 else nan
    rng = np.random.default_rng(seed)
    idx = rng.integers(0, r, size=(bootstrap, r))
    boot = np.abs(ee)[idx].mean(axis=1)
    a = (1.0 - confidence) / 2.0
    return {"mu_star": mu_star, "mu": ee.mean(axis=0), "sigma": sigma,
            "mu_star_low": np.quantile(boot, a, axis=0),
            "mu_star_high": np.quantile(boot, 1.0 - a, axis=0), "used": r}


# ----------------------------------------------------------------- Sobol'

def saltelli_design(k: int, n: int, seed: int = 0) -> np.ndarray:
    """Points of A, B and AB_1 .. AB_k, stacked, shape (n (k + 2), k).

    n should be a power of two, the size at which a Sobol' sequence keeps its
    balance.
    """
    from scipy.stats import qmc
    base = qmc.Sobol(d=2 * k, scramble=True, seed=seed).random(n)
    a, b = base[:, :k], base[:, k:]
    blocks = [a, b]
    for i in range(k):
        ab = a.copy()
        ab[:, i] = b[:, i]
        blocks.append(ab)
    return np.vstack(blocks)


def _estimate(fa, fb, fab):
    # Centred on the mean of A and B: the estimates are the same in expectation
    # and far less noisy when the output is far from 0.
    c = np.mean(np.concatenate([fa, fb]))
    fa, fb, fab = fa - c, fb - c, fab - c
    v = np.var(np.concatenate([fa, fb]), ddof=1)
    if not v > 0:
        return np.full(fab.shape[1], np.nan), np.full(fab.shape[1], np.nan)
    s1 = np.mean(fb[:, None] * (fab - fa[:, None]), axis=0) / v
    st = 0.5 * np.mean((fa[:, None] - fab) ** 2, axis=0) / v
    return s1, st


def sobol_indices(y, k: int, bootstrap: int = 500, confidence: float = 0.95,
                  seed: int = 0) -> dict:
    """First-order and total indices with bootstrap intervals from Saltelli-ordered runs.

    Rows (one point of A with its B and AB_i) with a missing run are left out.
    """
    y = np.asarray(y, float)
    n = len(y) // (k + 2)
    fa, fb = y[:n], y[n:2 * n]
    fab = y[2 * n:].reshape(k, n).T
    keep = ~(np.isnan(fa) | np.isnan(fb) | np.isnan(fab).any(axis=1))
    fa, fb, fab = fa[keep], fb[keep], fab[keep]
    m = len(fa)
    nan = np.full(k, np.nan)
    if m < 2:
        return {"S1": nan, "ST": nan, "S1_low": nan, "S1_high": nan, "ST_low": nan,
                "ST_high": nan, "used": m}
    s1, st = _estimate(fa, fb, fab)
    rng = np.random.default_rng(seed)
    b1 = np.empty((bootstrap, k))
    bt = np.empty((bootstrap, k))
    for j in range(bootstrap):
        idx = rng.integers(0, m, size=m)
        b1[j], bt[j] = _estimate(fa[idx], fb[idx], fab[idx])
    a = (1.0 - confidence) / 2.0
    return {"S1": s1, "ST": st,
            "S1_low": np.nanquantile(b1, a, axis=0), "S1_high": np.nanquantile(b1, 1 - a, axis=0),
            "ST_low": np.nanquantile(bt, a, axis=0), "ST_high": np.nanquantile(bt, 1 - a, axis=0),
            "used": m}

"""Colour limits of a time-height picture that stay readable when one node is extreme.

The limits are weighted percentiles of the snow nodes' values, each node
weighted by its area in the picture (thickness times the duration of its
period): a thin dense basal node or a few hours of a soaked surface node then
take a sliver of the scale, not all of it. Values beyond the limits are drawn
in the end colours, and the figures say so.
"""

import numpy as np

PERCENTILES = (2.0, 98.0)
STATEMENT = "{lo:.4g} to {hi:.4g} {unit}: 2-98 % of the snow's area, beyond them the end colours"


def weighted_percentiles(values, weights, percentiles=PERCENTILES):
    """Percentiles (0-100) of the finite values with positive weight: the
    smallest value whose cumulative weight reaches each fraction."""
    v = np.asarray(values, dtype=float).ravel()
    w = np.broadcast_to(np.asarray(weights, dtype=float), np.shape(values)).ravel()
    keep = np.isfinite(v) & np.isfinite(w) & (w > 0)
    v, w = v[keep], w[keep]
    if v.size == 0:
        return None
    order = np.argsort(v, kind="stable")
    v, cw = v[order], np.cumsum(w[order])
    total = cw[-1]
    return [float(v[min(np.searchsorted(cw, p / 100.0 * total, side="left"), v.size - 1)])
            for p in percentiles]


def period_durations(times):
    """Seconds of each period, the first one as long as the second."""
    t = np.asarray(times, dtype="datetime64[s]").astype(np.int64).astype(float)
    if t.size < 2:
        return np.ones(t.size)
    d = np.diff(t)
    return np.concatenate([[d[0]], d])


def robust_limits(values, dz, is_snow, times):
    """(low, high) colour limits of a (time, node) field over the snow nodes;
    a flat field gets a small span around its value, no snow gives (0, 1)."""
    weights = np.where(np.asarray(is_snow) == 1, np.nan_to_num(dz, nan=0.0), 0.0)
    weights = weights * period_durations(times)[:, None]
    lim = weighted_percentiles(values, weights)
    if lim is None:
        return 0.0, 1.0
    lo, hi = lim
    if hi <= lo:
        pad = max(abs(lo) * 0.01, 1e-6)
        lo, hi = lo - pad, hi + pad
    return lo, hi

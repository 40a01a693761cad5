"""Weights, resampling and perturbation series of the particle methods."""

import numpy as np
import pytest

from talvern_tools.assim import numerics as an


def test_hand_worked_weights_of_three_members_and_two_observations():
    """Observations 1.0 (sigma 0.5) and 2.0 (sigma 1.0).

    member  values      z          log-likelihood  exp
    1       1.0, 2.0    0, 0       0               1
    2       1.5, 2.0    1, 0       -0.5            0.606531
    3       1.0, 4.0    0, 2       -2              0.135335
    sum of exp = 1.741866, weights 0.574097, 0.348207, 0.077696;
    effective sample size 1 / (0.329587 + 0.121248 + 0.006037) = 2.1888.
    """
    pred = [[1.0, 2.0], [1.5, 2.0], [1.0, 4.0]]
    w = an.batch_smoother(pred, [1.0, 2.0], [0.5, 1.0])
    np.testing.assert_allclose(w, [0.574097, 0.348207, 0.077696], atol=1e-6)
    assert an.effective_sample_size(w) == pytest.approx(2.1888, abs=1e-4)


def test_missing_observations_and_failed_members():
    """A NaN observation adds nothing (so the weights are those of the first
    observation alone: exp(0), exp(-0.5), exp(0)); a failed member, or one
    without a value, weighs 0 and the others share the weight."""
    pred = np.array([[1.0, 2.0], [1.5, 2.0], [1.0, 4.0]])
    w = an.batch_smoother(pred, [1.0, np.nan], [0.5, 1.0])
    e = np.array([1.0, np.exp(-0.5), 1.0])
    np.testing.assert_allclose(w, e / e.sum())
    w = an.batch_smoother(pred, [1.0, 2.0], [0.5, 1.0], ok=[True, False, True])
    np.testing.assert_allclose(w, [1 / (1 + np.exp(-2)), 0.0, np.exp(-2) / (1 + np.exp(-2))])
    pred[0, 1] = np.nan
    w = an.batch_smoother(pred, [1.0, 2.0], [0.5, 1.0])
    assert w[0] == 0.0 and w.sum() == pytest.approx(1.0)
    with pytest.raises(ValueError, match="every member failed"):
        an.batch_smoother(pred, [1.0, 2.0], [0.5, 1.0], ok=[False, False, False])


def test_an_observation_far_from_every_member_gives_finite_weights_and_is_reported():
    # 1000 sigmas away: exp(-5e5) underflows unless the largest is subtracted.
    pred = np.array([[0.30], [0.35], [0.40]])
    w = an.batch_smoother(pred, [1000.0 * 0.05 + 0.40], [0.05])
    assert np.all(np.isfinite(w)) and w.sum() == pytest.approx(1.0)
    assert w[2] == pytest.approx(1.0)  # the nearest member takes the weight
    far, nearest = an.far_observations(pred, [50.4, 0.33], [0.05, 0.05])
    assert list(far) == [0]
    np.testing.assert_allclose(nearest, [1000.0, 0.4])


@pytest.mark.parametrize("w, u, copies", [
    ([0.1, 0.2, 0.3, 0.4], 0.5, [0, 1, 1, 2]),     # pointers .125 .375 .625 .875
    ([0.1, 0.2, 0.3, 0.4], 0.05, [1, 1, 1, 1]),    # pointers .0125 .2625 .5125 .7625
    ([0.25, 0.25, 0.25, 0.25], 0.0, [1, 1, 1, 1]),  # pointers on the bin edges
    ([0.0, 1.0, 0.0], 0.7, [0, 3, 0]),
    ([0.5, 0.0, 0.5, 0.0], 0.3, [2, 0, 2, 0]),     # pointers .075 .325 .575 .825
])
def test_systematic_resampling_copy_counts(w, u, copies):
    got = an.systematic_copies(w, u)
    assert list(got) == copies
    parent = an.parents_of(got)
    assert list(np.bincount(parent, minlength=len(w))) == copies
    kept = np.flatnonzero(got)
    assert list(parent[kept]) == list(kept)  # survivors keep their slots


def test_filter_without_resampling_ends_with_the_smoother_weights():
    rng = np.random.default_rng(3)
    pred = rng.normal(size=(20, 6))
    obs = rng.normal(size=6)
    obs[2] = np.nan
    sigma = np.full(6, 0.7)
    logw = np.zeros(20)
    for k in range(6):
        logw, w = an.filter_update(logw, pred[:, k:k + 1], obs[k:k + 1], sigma[k:k + 1])
    np.testing.assert_allclose(w, an.batch_smoother(pred, obs, sigma), rtol=1e-12)


def test_ar1_series_reproducible_with_the_stated_correlation_and_spread():
    phi = an.ar1_coefficient(3600.0, time_scale=48 * 3600.0)
    assert phi == pytest.approx(np.exp(-1 / 48))
    assert an.ar1_coefficient(3600.0) == 1.0
    assert an.ar1_coefficient(3600.0, correlation=0.9) == 0.9
    a = an.ar1_series(an.rng_for(7, 1, 0).standard_normal(200000), phi, 2.0)
    b = an.ar1_series(an.rng_for(7, 1, 0).standard_normal(200000), phi, 2.0)
    c = an.ar1_series(an.rng_for(7, 2, 0).standard_normal(200000), phi, 2.0)
    np.testing.assert_array_equal(a, b)
    assert not np.array_equal(a, c)
    assert np.std(a) == pytest.approx(2.0, rel=0.05)
    assert np.corrcoef(a[:-1], a[1:])[0, 1] == pytest.approx(phi, abs=0.005)
    # A constant series stays at its first draw; a continued one starts from x0.
    const = an.ar1_series([0.3, -1.0, 2.0], 1.0, 2.0)
    np.testing.assert_array_equal(const, [0.6, 0.6, 0.6])
    cont = an.ar1_continue(1.5, [0.0, 0.0], 0.5, 1.0)
    np.testing.assert_allclose(cont, [0.75, 0.375])


def test_jitter_is_seeded_and_bounded():
    a = an.jitter([1.0, 2.0], 0.1, an.rng_for(5, 9))
    b = an.jitter([1.0, 2.0], 0.1, an.rng_for(5, 9))
    np.testing.assert_array_equal(a, b)
    assert not np.array_equal(a, [1.0, 2.0])
    c = an.jitter([0.0, 0.0], 10.0, an.rng_for(5, 9), low=-0.5, high=0.5)
    assert np.all(np.abs(c) <= 0.5)


def test_weighted_quantiles():
    values = np.array([[1.0, 10.0], [2.0, 30.0], [3.0, 20.0]])
    q = an.weighted_quantiles(values, np.full(3, 1 / 3), [0.5])
    np.testing.assert_allclose(q[0], [2.0, 20.0])
    q = an.weighted_quantiles(values, np.array([0.0, 0.0, 1.0]), [0.05, 0.5, 0.95])
    np.testing.assert_allclose(q[:, 0], [3.0, 3.0, 3.0])

"""Humidity from the grid's fields, and the forcing moved from the grid's elevation
to the point's altitude.

With z0 the grid's elevation, z the point's, dz = z - z0 and the lapse rate
gamma (K m-1, -0.0065 by default, the standard atmosphere's):

    T    = T0 + gamma dz
    p    = p0 (T / T0) ** (-g / (Rd gamma))          (p0 exp(-g dz / (Rd T0)) when gamma = 0)
    es(T) = 611.2 exp(17.62 (T - 273.15) / (T - 30.03))   Pa, over water (Magnus)
    RH   = RH0                                        (humidity "rh", the default)
    RH   = e0 / es(T)                                 ("dewpoint": the vapour pressure kept)
    RH   = q p / (0.622 + 0.378 q) / es(T)            ("specific": the specific humidity kept)
    L    = L0 (eps(T, e) T**4) / (eps(T0, e0) T0**4), eps(T, e) = 1.24 (e / T) ** (1/7), e in hPa

The longwave keeps the ratio of the grid's sky radiation to its clear-sky value
(Brutsaert's emissivity), so the clouds' share is carried over to the point.
Where keeping the vapour pressure or the specific humidity would take the
cooled air past saturation, RH is held at saturation (or at the grid's value
when that is above it). Wind, shortwave and precipitation are taken as they are.
"""

import numpy as np

G0 = 9.80665        # m s-2
RD = 287.05         # J kg-1 K-1, gas constant of dry air
LAPSE = -0.0065     # K m-1, the standard atmosphere's lapse rate


def saturation(t):
    """Saturation vapour pressure over water (Pa) at a temperature (K), Magnus's form."""
    return 611.2 * np.exp(17.62 * (t - 273.15) / (t - 30.03))


def vapour_from_dewpoint(td):
    return saturation(td)


def vapour_from_specific(q, p):
    return q * p / (0.622 + 0.378 * q)


def standard_pressure(z):
    """Pressure (Pa) of the standard atmosphere at an altitude (m)."""
    return 101325.0 * (1.0 - 2.25577e-5 * z) ** 5.25588


def pressure(p0, t0, dz, gamma):
    """Barometric pressure dz metres above (below when negative) a level at p0, t0,
    the temperature changing by gamma K m-1 on the way."""
    if gamma == 0.0:
        return p0 * np.exp(-G0 * dz / (RD * t0))
    return p0 * ((t0 + gamma * dz) / t0) ** (-G0 / (RD * gamma))


def emissivity(t, e):
    """Clear-sky emissivity of Brutsaert, e in Pa."""
    return 1.24 * (e / 100.0 / t) ** (1.0 / 7.0)


def correct(t0, rh0, e0, p0, l0, dz, gamma, humidity):
    """Temperature (K), relative humidity (fraction), pressure (Pa) and longwave (W m-2,
    or None) at a point dz metres above the grid, from the grid's values there."""
    if dz == 0.0:
        return t0, rh0, p0, l0
    t = t0 + gamma * dz
    p = pressure(p0, t0, dz, gamma)
    if humidity == "rh":
        rh = rh0
    else:
        e = e0 if humidity == "dewpoint" else vapour_from_specific(e0 * 0.622 / (p0 - 0.378 * e0), p)
        rh = np.minimum(e / saturation(t), np.maximum(1.0, rh0))
    lw = None
    if l0 is not None:
        e = rh * saturation(t)
        lw = l0 * (emissivity(t, e) * t ** 4) / (emissivity(t0, e0) * t0 ** 4)
    return t, rh, p, lw

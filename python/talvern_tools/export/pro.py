"""The profile time series as a .pro text file.

Layout: ``[STATION_PARAMETERS]`` (StationName, Latitude, Longitude, Altitude,
SlopeAngle, SlopeAzi), ``[HEADER]`` naming the codes written, then
``[DATA]``: per output time a line ``0500,DD.MM.YYYY HH:MM:SS`` and a line
``code,nElems,v1,...,vn`` for each code, elements bottom up.

The heights (0501) follow the format's own rule: a positive value is the
element's top above the ground, a negative one the bottom of a soil element,
so the soil's elements are given by their bottoms and the ground surface (0)
closes the top soil element. Grain type (0513) is not a quantity of this
model and is not written. Missing values are -999.
"""

import numpy as np

from .. import __version__

NODATA = -999.0

# code: (header text, decimals)
CODES = {
    "0501": ("nElems,height [> 0: top, < 0: bottom of elem.] (cm)", 3),
    "0502": ("nElems,element density (kg m-3)", 2),
    "0503": ("nElems,element temperature (degC)", 3),
    "0506": ("nElems,liquid water content by volume (%)", 3),
    "0512": ("nElems,grain size (mm)", 4),
    "0515": ("nElems,ice volume fraction (%)", 3),
    "0516": ("nElems,air volume fraction (%)", 3),
}


def _number(value, decimals):
    if value is None or not np.isfinite(value):
        return f"{NODATA:.{decimals}f}"
    text = f"{value:.{decimals}f}"
    return "0." + "0" * decimals if float(text) == 0.0 else text


def element_values(profile) -> dict:
    """code -> values of the elements of one profile, bottom up."""
    heights = np.where(profile.is_snow | (profile.z_top > 0), profile.z_top, profile.z_bot) * 100.0
    air = np.where(profile.is_snow, 100.0 - profile.ice - profile.lwc, np.nan)
    return {"0501": heights, "0502": profile.density, "0503": profile.temperature,
            "0506": profile.lwc, "0512": profile.grain, "0515": profile.ice, "0516": air}


def write_pro(path, runp, indices, soil=False) -> int:
    """Write the profiles of the periods ``indices``; returns how many."""
    site = runp.site
    lines = ["[STATION_PARAMETERS]",
             f"StationName      = {site.name}",
             f"Latitude         = {_number(site.latitude, 6)}",
             f"Longitude        = {_number(site.longitude, 6)}",
             f"Altitude         = {_number(site.altitude, 1)}",
             f"SlopeAngle       = {_number(site.slope, 2)}",
             f"SlopeAzi         = {_number(site.aspect, 2)}",
             "",
             "[HEADER]",
             f"#talvern-tools {__version__}, from {runp.path}; times are the ends of the model's "
             f"periods on its met clock" + (f" (UTC{site.tz:+g})" if site.tz is not None else ""),
             "0500,Date"]
    lines += [f"{code},{text}" for code, (text, _) in CODES.items()]
    lines += ["", "[DATA]"]
    for k in indices:
        prof = runp.profile(int(k))
        if not soil:
            prof = prof.snow()
        lines.append("0500," + prof.time.strftime("%d.%m.%Y %H:%M:%S"))
        for code, values in element_values(prof).items():
            decimals = CODES[code][1]
            cells = [code, str(len(values))] + [_number(v, decimals) for v in values]
            lines.append(",".join(cells))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return len(indices)

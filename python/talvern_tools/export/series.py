"""The run's series as a SMET 1.1 station file.

Fields by their standard SMET names where the field has one: HS (snow
depth, m), SWE (kg m-2), TSS (snow surface temperature, K), TSG (temperature
at the ground surface, K), TA (air temperature, K). The model's own terms
have no standard name and are named plainly, as the header's comment says:
SW_NET and LW_NET (net radiation, W m-2, downward positive), QS and QL
(sensible and latent heat, W m-2, upward positive), RUNOFF (the outflow at
the base of the snow over the period, kg m-2).
"""

import numpy as np

from ..casefiles import smet

# SMET field: (NetCDF series, decimals)
FIELDS = {
    "HS": ("snd", ".4f"),
    "SWE": ("snw", ".3f"),
    "TSS": ("tsns", ".3f"),
    "TSG": ("tsg", ".3f"),
    "TA": ("tas", ".3f"),
    "SW_NET": ("rss", ".3f"),
    "LW_NET": ("rls", ".3f"),
    "QS": ("hfss", ".3f"),
    "QL": ("hfls", ".3f"),
    "RUNOFF": ("snrof", ".4f"),
}


def write_series_smet(path, runp):
    series = runp.run.series
    values = {f: np.asarray(series[v], float) for f, (v, _) in FIELDS.items() if v in series}
    site = runp.site
    header = {"station_id": site.station_id.replace(" ", "_") or "station",
              "station_name": site.name}
    for key, value in (("latitude", site.latitude), ("longitude", site.longitude),
                       ("altitude", site.altitude)):
        if value is not None:
            header[key] = f"{value:g}"
    # Without the case's metadata the clock's zone is unknown: no tz key then.
    header["tz"] = f"{site.tz:g}" if site.tz is not None else None
    header["source"] = f"talvern run {runp.path}"
    header["comment"] = ("SW_NET, LW_NET net radiation downward positive; QS, QL turbulent heat "
                         "upward positive (W m-2); RUNOFF outflow at the base of the snow over the "
                         "period (kg m-2); times are the ends of the periods")
    times = runp.times.astype("datetime64[s]").astype(object)
    return smet.write_smet(path, times, values, header=header, formats={f: d for f, (_, d) in FIELDS.items()})

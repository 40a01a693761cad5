"""What a gridded variable is, and its units.

A variable is recognised by its CF ``standard_name`` first, then by its name
among the usual short names (the hourly single-level reanalysis names
``t2m``, ``d2m``, ``u10``, ``v10``, ``ssrd``, ``strd``, ``tp``, ``sp``, ``z``,
and the climate-model names ``tas``, ``huss``, ``rsds``, ``pr``, ...).

Units are read from the ``units`` attribute in the usual spellings (``m s-1``,
``m s**-1``, ``m/s``) and turned into SI. For radiation and precipitation
the units also say the nature of the value: a rate (W m-2, kg m-2 s-1), a
mean over the step ending at the time, or an amount (J m-2, m, kg m-2),
accumulated over a period (see ``source.accumulation``).
"""

import re

G0 = 9.80665   # m s-2, standard gravity: geopotential to height

# quantity -> (standard names, short names, unit kind); the first match wins.
QUANTITIES = {
    "TA": (("air_temperature",), ("t2m", "2t", "tas", "t2", "TA"), "temperature"),
    "RH": (("relative_humidity",), ("hurs", "r2", "rh2m", "RH"), "fraction"),
    "TD": (("dew_point_temperature",), ("d2m", "2d", "tdps", "td2m"), "temperature"),
    "QS": (("specific_humidity",), ("huss", "q2m", "q2", "sh2m"), "specific"),
    "VW": (("wind_speed",), ("si10", "ws10", "sfcWind", "wind_speed", "VW"), "speed"),
    "U": (("eastward_wind",), ("u10", "uas", "10u"), "speed"),
    "V": (("northward_wind",), ("v10", "vas", "10v"), "speed"),
    "ISWR": (("surface_downwelling_shortwave_flux_in_air",
              "integral_wrt_time_of_surface_downwelling_shortwave_flux_in_air"),
             ("ssrd", "rsds", "ISWR"), "radiation"),
    "ILWR": (("surface_downwelling_longwave_flux_in_air",
              "integral_wrt_time_of_surface_downwelling_longwave_flux_in_air"),
             ("strd", "rlds", "ILWR"), "radiation"),
    "PSUM": (("precipitation_flux", "precipitation_amount", "lwe_thickness_of_precipitation_amount",
              "lwe_precipitation_rate"), ("tp", "pr", "prcp", "PSUM"), "precipitation"),
    "P": (("surface_air_pressure",), ("sp", "ps", "psurf"), "pressure"),
    "ZS": (("surface_geopotential", "surface_altitude"), ("z", "orog", "zs", "hgt"), "elevation"),
}

DESCRIPTION = {"TA": "air temperature", "RH": "relative humidity", "TD": "dew point temperature",
               "QS": "specific humidity", "VW": "wind speed", "U": "eastward wind", "V": "northward wind",
               "ISWR": "downwelling shortwave radiation", "ILWR": "downwelling longwave radiation",
               "PSUM": "precipitation", "P": "surface pressure", "ZS": "surface geopotential or altitude"}

# unit kind -> {canonical unit: (multiplier, offset, nature)} to SI; nature "rate"
# or "amount" for the fields that may be accumulated, else None.
_CELSIUS = (1.0, 273.15, None)
UNITS = {
    "temperature": {"K": (1.0, 0.0, None), "degC": _CELSIUS, "deg_C": _CELSIUS, "C": _CELSIUS,
                    "degree_Celsius": _CELSIUS, "celsius": _CELSIUS, "°C": _CELSIUS},
    "fraction": {"1": (1.0, 0.0, None), "fraction": (1.0, 0.0, None), "%": (0.01, 0.0, None),
                 "percent": (0.01, 0.0, None)},
    "specific": {"kg kg-1": (1.0, 0.0, None), "1": (1.0, 0.0, None), "g kg-1": (0.001, 0.0, None)},
    "speed": {"m s-1": (1.0, 0.0, None), "km h-1": (1 / 3.6, 0.0, None)},
    # W m-2 as is; J m-2 stays an energy until the accumulation period is known
    "radiation": {"W m-2": (1.0, 0.0, "rate"), "J m-2": (1.0, 0.0, "amount"),
                  "kJ m-2": (1e3, 0.0, "amount"), "MJ m-2": (1e6, 0.0, "amount")},
    # rates to mm s-1 (= kg m-2 s-1), amounts to mm (= kg m-2)
    "precipitation": {"kg m-2 s-1": (1.0, 0.0, "rate"), "mm s-1": (1.0, 0.0, "rate"),
                      "m s-1": (1000.0, 0.0, "rate"), "mm h-1": (1 / 3600, 0.0, "rate"),
                      "mm d-1": (1 / 86400, 0.0, "rate"), "mm day-1": (1 / 86400, 0.0, "rate"),
                      "m": (1000.0, 0.0, "amount"), "mm": (1.0, 0.0, "amount"),
                      "kg m-2": (1.0, 0.0, "amount")},
    "pressure": {"Pa": (1.0, 0.0, None), "hPa": (100.0, 0.0, None), "mbar": (100.0, 0.0, None),
                 "mb": (100.0, 0.0, None), "kPa": (1000.0, 0.0, None)},
    # to metres above sea level: a geopotential over standard gravity
    "elevation": {"m2 s-2": (1.0 / G0, 0.0, None), "m": (1.0, 0.0, None)},
}

_TOKEN = re.compile(r"^([A-Za-z_%°]+)(-?\d+)?$")


def canonical(units):
    """``units`` in one spelling: factors separated by blanks, negative exponents
    written after the name (``W/m2``, ``W m**-2`` and ``W m^-2`` are all ``W m-2``).
    None when the text is not a product of powers of unit names."""
    text = units.strip().replace("**", "").replace("^", "")
    if not text:
        return None
    parts = text.split("/")
    out = []
    for k, part in enumerate(parts):
        tokens = part.replace("*", " ").replace("·", " ").split()
        if not tokens:
            return None
        for tok in tokens:
            if tok == "1" and len(tokens) == 1 and len(parts) == 1:
                return "1"
            m = _TOKEN.match(tok)
            if not m:
                return None
            exp = int(m.group(2)) if m.group(2) else 1
            if k > 0:
                exp = -exp
            out.append(m.group(1) + ("" if exp == 1 else str(exp)))
    return " ".join(out)


def conversion(kind, units):
    """(multiplier, offset, nature) of units of a kind, or None when they do not parse."""
    c = canonical(units) if isinstance(units, str) else None
    return UNITS[kind].get(c) if c is not None else None


def identify(variables):
    """{quantity: name} of the variables found; ``variables`` maps a name to its attributes."""
    found = {}
    for q, (standard, short, _) in QUANTITIES.items():
        for name, attrs in variables.items():
            if attrs.get("standard_name") in standard:
                found[q] = name
                break
        else:
            for s in short:
                if s in variables:
                    found[q] = s
                    break
    return found


def expected_names(q):
    standard, short, _ = QUANTITIES[q]
    return f"standard_name {' or '.join(standard)}, or a variable named {', '.join(short)}"

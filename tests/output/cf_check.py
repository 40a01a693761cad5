"""A CF check of our own, for the conventions the model's NetCDF files use.

No CF checker is packaged in Debian; this one reads every variable's
attributes against the CF-1.8 rules that concern such a file: units that
udunits2 parses (and that are convertible to a standard name's canonical
units), standard names that exist, cell methods naming a dimension of the
variable with a known method, coordinates and bounds that exist and share
the variable's dimensions, and fill values of the variable's own type that
every filled cell holds exactly.

STANDARD_NAMES holds the names the model's files use with their canonical
units, as the CF Standard Name Table (cfconventions.org) gives them.
"""

import re
import subprocess

import numpy as np

STANDARD_NAMES = {
    "time": "s",
    "latitude": "degrees_north",
    "longitude": "degrees_east",
    "surface_altitude": "m",
    "height": "m",
    "surface_snow_amount": "kg m-2",
    "surface_snow_thickness": "m",
    "surface_temperature": "K",
    "air_temperature": "K",
    "surface_net_downward_shortwave_flux": "W m-2",
    "surface_net_downward_longwave_flux": "W m-2",
    "surface_upward_sensible_heat_flux": "W m-2",
    "surface_upward_latent_heat_flux": "W m-2",
    "downward_heat_flux_at_ground_level_in_snow": "W m-2",
}

CELL_METHODS = {"point", "sum", "mean", "maximum", "minimum", "mid_range", "standard_deviation",
                "variance", "median", "mode"}

DEFAULT_FILL = {"f4": np.float32(9.9692099683868690e36), "f8": 9.9692099683868690e36,
                "i4": -2147483647, "i1": -127, "i2": -32767}

_unit_cache = {}


def udunits(have, want=""):
    """True when udunits2 parses `have` (and converts it to `want`, if given)."""
    key = (have, want)
    if key not in _unit_cache:
        r = subprocess.run(["udunits2", "-H", have, "-W", want], capture_output=True, text=True,
                           timeout=30)
        out = r.stderr + r.stdout
        _unit_cache[key] = r.returncode == 0 and "Don't recognize" not in out \
            and "not convertible" not in out
    return _unit_cache[key]


def check(nc):
    """The problems of an open netCDF4.Dataset, one line each; empty when it complies."""
    problems = []
    if nc.getncattr("Conventions") != "CF-1.8":
        problems.append("global: Conventions is not CF-1.8")
    for name, var in nc.variables.items():
        attrs = {a: var.getncattr(a) for a in var.ncattrs()}
        where = f"{name}:"
        is_text = var.dtype.kind == "S" or var.dtype == str
        # Units.
        units = attrs.get("units")
        if units is None and not is_text and not _is_bounds(nc, name):
            problems.append(f"{where} no units")
        if units is not None:
            if " since " in units:
                if not udunits(units, "seconds since 1970-01-01 00:00:00"):
                    problems.append(f"{where} time units '{units}' do not parse")
            elif not udunits(units):
                problems.append(f"{where} units '{units}' do not parse")
        # Standard name and its canonical units.
        std = attrs.get("standard_name")
        if std is not None:
            if std not in STANDARD_NAMES:
                problems.append(f"{where} unknown standard_name '{std}'")
            elif units is not None and " since " not in units and not udunits(units, STANDARD_NAMES[std]):
                problems.append(f"{where} units '{units}' not those of {std}")
        # Cell methods: "dim: method" pairs over the variable's dimensions.
        cm = attrs.get("cell_methods")
        if cm is not None:
            pairs = re.findall(r"(\w+):\s*(\w+)", cm)
            if not pairs or re.sub(r"(\w+):\s*(\w+)", "", cm).strip():
                problems.append(f"{where} cell_methods '{cm}' is not 'name: method ...'")
            for dim, method in pairs:
                if dim not in var.dimensions:
                    problems.append(f"{where} cell_methods names '{dim}', not a dimension")
                if method not in CELL_METHODS:
                    problems.append(f"{where} cell_methods method '{method}' unknown")
                if dim == "time" and method != "point" and "time" in nc.variables \
                        and "bounds" not in nc.variables["time"].ncattrs():
                    problems.append(f"{where} time: {method} without bounds of time")
        # Coordinates: existing variables whose dimensions are the variable's.
        for c in attrs.get("coordinates", "").split():
            if c not in nc.variables:
                problems.append(f"{where} coordinate '{c}' does not exist")
            elif not set(nc.variables[c].dimensions) <= set(var.dimensions) | {"name_strlen"}:
                problems.append(f"{where} coordinate '{c}' has dimensions beyond the variable's")
        # Bounds: the variable's dimensions and one more of two vertices.
        b = attrs.get("bounds")
        if b is not None:
            if b not in nc.variables:
                problems.append(f"{where} bounds '{b}' does not exist")
            else:
                bv = nc.variables[b]
                if bv.dimensions[:-1] != var.dimensions or bv.shape[-1] != 2:
                    problems.append(f"{where} bounds '{b}' is not ({', '.join(var.dimensions)}, 2)")
                else:
                    lo, hi = _raw(bv)[..., 0], _raw(bv)[..., 1]
                    v = _raw(var)
                    ok = _present(var, v)
                    if ok.any() and not ((lo[ok] <= v[ok]) & (v[ok] <= hi[ok])).all():
                        problems.append(f"{where} values outside their bounds '{b}'")
        # Fill values: of the variable's type, and what the unwritten cells hold.
        if not is_text:
            kind = var.dtype.str[1:]
            if "_FillValue" in attrs:
                fill = np.asarray(attrs["_FillValue"])
                if fill.dtype != var.dtype:
                    problems.append(f"{where} _FillValue of type {fill.dtype}, variable {var.dtype}")
            fill = attrs.get("_FillValue", DEFAULT_FILL.get(kind))
            if fill is not None and var.size:
                v = _raw(var)
                near = np.isclose(v.astype(float), float(fill), rtol=1e-6, atol=0) & (v != fill)
                if kind.startswith("i"):
                    near = (v < 0) & (np.abs(v.astype(np.int64)) >= 2 ** (8 * var.dtype.itemsize - 1) - 1) \
                        & (v != fill)
                if near.any():
                    problems.append(f"{where} {int(near.sum())} cells hold {v[near].flat[0]!r}, "
                                    f"not the fill value {fill!r}")
    return problems


def _raw(var):
    var.set_auto_maskandscale(False)
    return np.asarray(var[...])


def _present(var, v):
    fill = var.getncattr("_FillValue") if "_FillValue" in var.ncattrs() else None
    return np.ones(v.shape, bool) if fill is None else v != fill


def _is_bounds(nc, name):
    return any(v.getncattr("bounds") == name for v in nc.variables.values() if "bounds" in v.ncattrs())

"""Reading the model's NetCDF output (``talvern --netcdf FILE``).

Series on ``time`` (the state at the end of each met period) and the profile
on ``(time, node)``, node 1 the bottom of the column, filled above the top node.
"""

import dataclasses

from .errors import InputError

SERIES = ("snw", "snd", "tsns", "tsg", "tas", "nnode", "snrof", "snowcc",
          "rss", "rls", "hfss", "hfls", "hfprc", "hfgrnd")
PROFILE = ("z_bot", "z_top", "dz", "t_node", "rho_node", "ice_mass", "liq_mass", "grain_d", "is_snow")


@dataclasses.dataclass
class Run:
    path: str
    times: object            # datetime64[s] at the end of each period
    series: dict             # name -> float array (time)
    profile: dict            # name -> float array (time, node), NaN above the top node
    attrs: dict = dataclasses.field(default_factory=dict)   # global attributes


def is_netcdf(path):
    """True for a netCDF-4 (HDF5) or classic netCDF file, from its first bytes."""
    try:
        with open(path, "rb") as f:
            head = f.read(8)
    except OSError:
        return False
    return head.startswith(b"\x89HDF") or head.startswith(b"CDF")


def read_run(path):
    """The series and profile of a run's NetCDF output."""
    import netCDF4
    import numpy as np
    try:
        ds = netCDF4.Dataset(path)
    except OSError as e:
        raise InputError(path, None, None, f"cannot read as NetCDF: {e}")
    with ds:
        missing = [n for n in ("time",) + SERIES[:5] if n not in ds.variables]
        if missing:
            raise InputError(path, None, missing[0], "variable missing from the run's NetCDF output")
        tv = ds.variables["time"]
        dates = netCDF4.num2date(tv[:], tv.units, getattr(tv, "calendar", "standard"),
                                 only_use_cftime_datetimes=False, only_use_python_datetimes=True)
        times = np.array([np.datetime64(d.replace(tzinfo=None), "s") for d in np.atleast_1d(dates)])

        def arr(name):
            v = ds.variables[name][:]
            return np.ma.filled(np.ma.asarray(v).astype(float), np.nan)

        series = {n: arr(n) for n in SERIES if n in ds.variables}
        profile = {n: arr(n) for n in PROFILE if n in ds.variables}
        attrs = {k: ds.getncattr(k) for k in ds.ncattrs()}
    return Run(str(path), times, series, profile, attrs)

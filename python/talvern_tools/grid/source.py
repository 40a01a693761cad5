"""Gridded forcing files: opening them lazily, their axes and times, and point series.

Every file is opened with xarray on dask arrays (nothing is read but the
coordinates); the files of the time-varying fields are combined by their
coordinates (a month a file, or a variable a file, or both), a file holding
only the grid's elevation (the surface geopotential of an invariant file) is
kept apart. The grid is regular in latitude and longitude (one-dimensional
axes, either direction, longitudes 0 to 360 or -180 to 180, a global grid
wrapping round). Times are read as UTC.

Point series are read from the smallest block of rows and columns that holds
every point's cells, a few time steps at a time, so that neither a year of a
continental grid nor many points at once load the grid into memory; points
spread far apart are read one point's cells at a time.
"""

import dataclasses
import datetime
import os

import numpy as np

from ..errors import InputError
from . import fields

LAT_NAMES = ("latitude", "lat", "nav_lat", "y")
LON_NAMES = ("longitude", "lon", "nav_lon", "x")
TIME_NAMES = ("time", "valid_time", "t")
BLOCK_BYTES = 64 * 2 ** 20    # bytes of one variable read at once
# The block round all the points is read when it holds at most BLOCK_RATIO times the
# cells needed (or BLOCK_CELLS cells); else each point's cells are read on their own.
BLOCK_RATIO = 64
BLOCK_CELLS = 4096


def describe(paths):
    """The files named in a message: the first, and how many more."""
    paths = [str(p) for p in paths]
    return paths[0] if len(paths) == 1 else f"{paths[0]} (and {len(paths) - 1} more files)"


def _axis_name(ds, path, names, std, units):
    for name in ds.coords if hasattr(ds, "coords") else ():
        a = ds[name].attrs
        if a.get("standard_name") == std or a.get("units") in units:
            if ds[name].ndim == 1:
                return name
    for name in names:
        if name in ds.variables:
            return name
    return None


@dataclasses.dataclass
class Grid:
    """The combined lazy dataset, its axes (degrees) and times (UTC), and the variables found."""
    paths: list
    where: str                  # the files as named in messages
    data: object                # xarray Dataset of the time-varying fields, dims (time, lat, lon)
    static: object              # xarray Dataset of the elevation when kept apart, or None
    lat: np.ndarray
    lon: np.ndarray
    times: list                 # datetimes (naive, UTC)
    time_files: list            # the file of each time (for messages)
    names: dict                 # quantity -> variable name
    opened: list = dataclasses.field(default_factory=list)   # the datasets of the files, to close

    def close(self):
        for ds in self.opened:
            ds.close()
        self.opened = []


def _open_one(path):
    import xarray as xr
    if not os.path.isfile(path):
        raise InputError(path, None, None, "no such file")
    try:
        ds = xr.open_dataset(path, chunks={}, decode_times=True, mask_and_scale=True)
    except ValueError as e:
        if "time" in str(e).lower() or "calendar" in str(e).lower():
            raise InputError(path, None, "time", f"time units do not parse as a date ({e})") from None
        raise InputError(path, None, None, f"not a readable NetCDF file ({e})") from None
    except OSError as e:
        raise InputError(path, None, None, f"not a readable NetCDF file ({e})") from None
    try:
        return _axes(ds, path)
    except BaseException:
        ds.close()
        raise


def _axes(ds, path):
    """The file's dataset as opened, and as seen here: its axes named lat, lon and time."""
    lat = _axis_name(ds, path, LAT_NAMES, "latitude", ("degrees_north", "degree_north", "degrees_N"))
    lon = _axis_name(ds, path, LON_NAMES, "longitude", ("degrees_east", "degree_east", "degrees_E"))
    if lat is None or lon is None:
        raise InputError(path, None, None, "no latitude and longitude axes (a regular latitude-longitude "
                                           "grid is needed)")
    if ds[lat].ndim != 1 or ds[lon].ndim != 1:
        raise InputError(path, None, lat, "latitude and longitude must be one-dimensional axes "
                                          "(a regular latitude-longitude grid)")
    tname = next((n for n in TIME_NAMES if n in ds.dims), None)
    if tname is None:
        tname = next((n for n in ds.dims if np.issubdtype(ds[n].dtype, np.datetime64)), None) \
            if all(n in ds.variables for n in ds.dims) else None
    ren = {lat: "lat", lon: "lon"}
    if tname is not None:
        if not np.issubdtype(ds[tname].dtype, np.datetime64):
            units = ds[tname].attrs.get("units", ds[tname].encoding.get("units", ""))
            cal = ds[tname].encoding.get("calendar", ds[tname].attrs.get("calendar", "standard"))
            raise InputError(path, None, tname, f"times do not parse as dates of the standard calendar "
                                                f"(units '{units}', calendar '{cal}')")
        ren[tname] = "time"
    return ds, ds.rename({k: v for k, v in ren.items() if k != v})


def _check_bounds(ds, path):
    """Means and amounts are taken over the step ending at their time (the reanalysis'
    convention); time bounds that say otherwise are refused rather than shifted."""
    bname = ds["time"].attrs.get("bounds") or ds["time"].encoding.get("bounds")
    if not bname or bname not in ds.variables:
        return
    b = ds[bname].values
    if b.ndim == 2 and b.shape[1] == 2 and np.issubdtype(b.dtype, np.datetime64) and \
            not np.array_equal(b[:, 1], ds["time"].values):
        raise InputError(path, None, "time", f"the time bounds ({bname}) do not end at the times: each mean or "
                                             f"accumulated value must be over the step ending at its time")


def open_grid(paths):
    """Open the files lazily and combine them; checks the axes and the times."""
    paths = [str(p) for p in paths]
    where = describe(paths)
    forcing, static = [], []
    file_times = []
    opened = []
    try:
        return _combine(paths, where, forcing, static, file_times, opened)
    except BaseException:
        for ds in opened:
            ds.close()
        raise


def _combine(paths, where, forcing, static, file_times, opened):
    import xarray as xr
    for p in paths:
        orig, ds = _open_one(p)
        opened.append(orig)
        found = fields.identify({n: ds[n].attrs for n in ds.data_vars})
        if set(found) <= {"ZS"} and found:
            static.append(ds)
            continue
        if not found:
            raise InputError(p, None, None, "holds none of the forcing variables")
        if "time" not in ds.dims:
            raise InputError(p, None, "time", "no time axis")
        _check_bounds(ds, p)
        keep = [n for q, n in found.items()]
        ds = ds[keep]
        forcing.append(ds)
        file_times.append((p, ds["time"].values))
    if not forcing:
        raise InputError(where, None, None, "none of the files holds time-varying forcing")
    try:
        data = xr.combine_by_coords(forcing, data_vars="minimal", coords="minimal", compat="override",
                                    join="exact", combine_attrs="drop_conflicts")
    except ValueError as e:
        raise InputError(where, None, None, f"the files do not form one grid and one time axis ({e})") from None
    lat = np.asarray(data["lat"].values, dtype=float)
    lon = np.asarray(data["lon"].values, dtype=float)
    for name, ax in (("latitude", lat), ("longitude", lon)):
        d = np.diff(ax)
        if ax.size < 2 or not (np.all(d > 0) or np.all(d < 0)):
            raise InputError(where, None, name, "the axis must hold two or more values in order")
    st = None
    if static:
        st = xr.merge(static, compat="override", join="override") if len(static) > 1 else static[0]
        if st.sizes.get("lat") != lat.size or st.sizes.get("lon") != lon.size or \
                not np.allclose(st["lat"].values, lat) or not np.allclose(st["lon"].values, lon):
            raise InputError(str(static[0].encoding.get("source", where)), None, None,
                             "the elevation's grid is not the forcing's grid")
    epoch = datetime.datetime(1970, 1, 1)
    times = [epoch + datetime.timedelta(microseconds=int(t) // 1000)
             for t in data["time"].values.astype("datetime64[ns]").astype(np.int64)]
    owner = {}
    for p, tv in file_times:
        for t in tv.astype("datetime64[s]").astype(np.int64):
            owner.setdefault(int(t), p)
    time_files = [owner.get(int((t - epoch).total_seconds()), where) for t in times]
    names = fields.identify({n: data[n].attrs for n in data.data_vars})
    if st is not None and "ZS" not in names:
        zs = fields.identify({n: st[n].attrs for n in st.data_vars})
        if "ZS" in zs:
            names["ZS"] = zs["ZS"]
    return Grid(paths, where, data, st, lat, lon, times, time_files, names, opened)


def check_times(g):
    """The regular step of the times (s), as the station preparation asks of its records:
    whole steps missing are a gap (its records come back missing, for the gap policy),
    any other spacing is refused."""
    t = g.times
    if len(t) < 2:
        raise InputError(g.where, None, "time", "fewer than two times")
    diffs = [(b - a).total_seconds() for a, b in zip(t, t[1:])]
    vals, counts = np.unique(diffs, return_counts=True)
    dt = float(vals[counts == counts.max()].min())
    if not 600.0 <= dt <= 10800.0:
        raise InputError(g.where, None, "time", f"step of {dt / 60:g} min: the step must be from 10 minutes "
                                                f"to 3 hours")
    for i, d in enumerate(diffs, 1):
        if d < dt or d % dt != 0:
            raise InputError(g.time_files[i], None, "time",
                             f"an irregular step: {t[i]:%Y-%m-%dT%H:%M} is {d / 60:g} min after the previous "
                             f"time, the step is {dt / 60:g} min")
    return dt


def regular(times, dt):
    """The regular axis from the first time to the last, and where each time sits on it."""
    n = int(round((times[-1] - times[0]).total_seconds() / dt)) + 1
    full = [times[0] + datetime.timedelta(seconds=k * dt) for k in range(n)]
    index = np.array([int(round((t - times[0]).total_seconds() / dt)) for t in times])
    return full, index


# --- positions -----------------------------------------------------------------

def _fractional(axis, x):
    """Fractional index of x on a monotonic axis (either direction), or None outside it."""
    if axis[0] > axis[-1]:
        f = _fractional(axis[::-1], x)
        return None if f is None else axis.size - 1 - f
    if x < axis[0] or x > axis[-1]:
        return None
    i = int(np.clip(np.searchsorted(axis, x, side="right") - 1, 0, axis.size - 2))
    return i + (x - axis[i]) / (axis[i + 1] - axis[i])


def east(lon):
    """A longitude in -180 to 180 (as given when it is already)."""
    lon = float(lon)
    return lon if -180.0 <= lon < 180.0 else float((lon + 180.0) % 360.0 - 180.0)


@dataclasses.dataclass
class Position:
    """The cells of a point on the grid and their weights."""
    cells: list          # [(row, column, weight)]
    grid_lat: float      # the grid point used (nearest) or the point itself (bilinear)
    grid_lon: float


def position(g, lat, lon, method):
    """Where a point falls on the grid; InputError when it lies outside it.

    Bilinear interpolation needs the four grid points round the point; the
    nearest grid point may lie up to half a spacing beyond the point."""
    la, lo = g.lat, g.lon
    step = float(np.abs(np.diff(lo)).mean())
    wraps = abs(lo.size * step - 360.0) < 1e-6 * 360.0
    # the point's longitude in the grid's own convention, from its smallest longitude on
    lmin = float(lo.min())
    x = lmin + (lon - lmin) % 360.0
    ext, cols = lo, np.arange(lo.size)
    if wraps:   # a global grid: the column after the last is the first one again
        if lo[0] < lo[-1]:
            ext, cols = np.append(lo, lo[0] + 360.0), np.append(cols, 0)
        else:
            ext, cols = np.append(lo[0] + 360.0, lo), np.append(0, cols)
    fi, fj = _fractional(la, lat), _fractional(ext, x)
    if method == "nearest":
        half_lat = 0.5 * abs(la[1] - la[0])
        if fi is None and la.min() - half_lat <= lat <= la.max() + half_lat:
            fi = _fractional(la, float(np.clip(lat, la.min(), la.max())))
        if fj is None and not wraps:
            if x - ext.max() <= 0.5 * step:
                fj = _fractional(ext, float(ext.max()))
            elif ext.min() - (x - 360.0) <= 0.5 * step:
                fj = _fractional(ext, float(ext.min()))
    if fi is None or fj is None:
        need = "within half a spacing of a grid point" if method == "nearest" else \
            "between four grid points for bilinear interpolation"
        raise InputError(g.where, None, None,
                         f"the point {lat:g} N, {lon:g} E lies outside the grid (latitude {la.min():g} to "
                         f"{la.max():g}, longitude {lo.min():g} to {lo.max():g}; it must lie {need})")
    if method == "nearest":
        i, j = int(round(fi)), int(round(fj))
        return Position([(i, int(cols[j]), 1.0)], float(la[i]), east(ext[j]))
    i0 = min(int(np.floor(fi)), la.size - 2)
    j0 = min(int(np.floor(fj)), ext.size - 2)
    wi, wj = fi - i0, fj - j0
    cells = []
    for di, a in ((0, 1.0 - wi), (1, wi)):
        for dj, b in ((0, 1.0 - wj), (1, wj)):
            if a * b > 0.0:
                cells.append((i0 + di, int(cols[j0 + dj]), a * b))
    return Position(cells, float(lat), east(lon))


# --- reading -------------------------------------------------------------------

def _as_tll(da, name, where):
    """A variable as (time, lat, lon), size-one extra dimensions dropped."""
    extra = [d for d in da.dims if d not in ("time", "lat", "lon")]
    for d in extra:
        if da.sizes[d] != 1:
            raise InputError(where, None, name, f"has an extra dimension '{d}' of size {da.sizes[d]}")
    da = da.isel({d: 0 for d in extra})
    if "time" not in da.dims:
        da = da.expand_dims("time")
    return da.transpose("time", "lat", "lon")


def read_points(g, name, positions, static=False):
    """Weighted series (time, points) of a variable at the points' cells, in the file's units;
    ``static``: of its first time only (the elevation, in its own file or among the forcing)."""
    src = g.static if static and g.static is not None and name in g.static else g.data
    da = _as_tll(src[name], name, g.where)
    if static:
        da = da.isel(time=[0])
    cells = sorted({(r, c) for p in positions for r, c, _ in p.cells})
    rows = sorted({r for r, _ in cells})
    cols = sorted({c for _, c in cells})
    nt = da.sizes["time"]
    box = (rows[-1] - rows[0] + 1) * (cols[-1] - cols[0] + 1)
    values = {}
    if box <= max(BLOCK_RATIO * len(cells), BLOCK_CELLS):
        # one block of rows and columns round all the points
        r0, c0 = rows[0], cols[0]
        sub = da.isel(lat=slice(r0, rows[-1] + 1), lon=slice(c0, cols[-1] + 1))
        tstep = max(1, int(BLOCK_BYTES // (8 * box)))
        rr = np.array([r - r0 for r, _ in cells])
        cc = np.array([c - c0 for _, c in cells])
        parts = []
        for a in range(0, nt, tstep):
            block = np.asarray(sub.isel(time=slice(a, a + tstep)).values, dtype=float)
            parts.append(block[:, rr, cc])
        allv = np.concatenate(parts, axis=0)
        values = {cell: allv[:, k] for k, cell in enumerate(cells)}
    else:
        # far apart: each point's own two-by-two block
        import dask
        lazy = []
        keys = []
        for p in positions:
            pr = sorted({r for r, _, _ in p.cells})
            pc = sorted({c for _, c, _ in p.cells})
            for r in pr:
                for c in pc:
                    if (r, c) not in values and (r, c) not in keys:
                        keys.append((r, c))
                        lazy.append(da.isel(lat=r, lon=c).data)
        got = dask.compute(*lazy)
        values = {k: np.asarray(v, dtype=float) for k, v in zip(keys, got)}
    out = np.empty((nt, len(positions)))
    for k, p in enumerate(positions):
        out[:, k] = sum(w * values[(r, c)] for r, c, w in p.cells)
    return out

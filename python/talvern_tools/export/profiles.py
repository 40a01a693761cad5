"""The profiles and the site of a run, in the units the exchange formats use.

The run's NetCDF output holds the column at the end of every period (node 1
at the bottom, heights above the ground surface, negative in the soil); the
case folder, when it is known, adds the site's metadata (``site.toml``) and
the slope of the parameter file.
"""

import dataclasses
import datetime
import pathlib

import numpy as np

from ..casefiles import case as casefile, sitemeta
from ..errors import InputError
from ..ncrun import read_run

RHOW = 1000.0   # density of water (kg m-3)
RHOI = 917.0    # density of ice (kg m-3)
T0 = 273.15     # K at 0 degC


@dataclasses.dataclass
class Site:
    name: str
    station_id: str
    latitude: float | None = None     # degrees north
    longitude: float | None = None    # degrees east
    altitude: float | None = None     # m
    slope: float = 0.0                # slope angle (degrees)
    aspect: float = 0.0               # slope azimuth, degrees clockwise from north
    tz: float | None = None           # hours: the run's clock is UTC + tz


@dataclasses.dataclass
class Profile:
    """One period's column, bottom up, with the volume fractions formed."""
    time: datetime.datetime
    z_bot: np.ndarray      # m above the ground surface
    z_top: np.ndarray      # m
    is_snow: np.ndarray    # bool
    density: np.ndarray    # bulk density (kg m-3)
    temperature: np.ndarray  # degC
    lwc: np.ndarray        # liquid water by volume (%)
    ice: np.ndarray        # ice by volume (%)
    grain: np.ndarray      # grain diameter (mm)
    swe: float             # kg m-2
    depth: float           # m

    def snow(self) -> "Profile":
        keep = self.is_snow
        return dataclasses.replace(self, **{f: getattr(self, f)[keep] for f in
                                            ("z_bot", "z_top", "is_snow", "density", "temperature",
                                             "lwc", "ice", "grain")})


@dataclasses.dataclass
class RunProfiles:
    path: str
    site: Site
    times: np.ndarray        # datetime64[s] of every period's end
    run: object              # the ncrun.Run

    def profile(self, k: int) -> Profile:
        p = self.run.profile
        n = p["z_top"][k]
        valid = ~np.isnan(n)
        get = {name: p[name][k][valid] for name in p}
        dz = get["z_top"] - get["z_bot"]
        with np.errstate(invalid="ignore", divide="ignore"):
            lwc = np.where(dz > 0, get["liq_mass"] / (RHOW * dz) * 100.0, 0.0)
            ice = np.where(dz > 0, get["ice_mass"] / (RHOI * dz) * 100.0, 0.0)
        time = self.times[k].astype("datetime64[s]").astype(datetime.datetime)
        return Profile(time=time, z_bot=get["z_bot"], z_top=get["z_top"],
                       is_snow=get["is_snow"] > 0.5, density=get["rho_node"],
                       temperature=get["t_node"] - T0, lwc=lwc, ice=ice,
                       grain=get["grain_d"] * 1000.0,
                       swe=float(self.run.series["snw"][k]), depth=float(self.run.series["snd"][k]))


def _scalar(ds, name):
    if name not in ds.variables:
        return None
    v = np.ma.filled(np.ma.asarray(ds.variables[name][:]).astype(float), np.nan)
    v = float(np.ravel(v)[0]) if np.size(v) else float("nan")
    return None if np.isnan(v) else v


def _station_text(ds):
    if "station" not in ds.variables:
        return None
    v = ds.variables["station"][:]
    try:
        return b"".join(np.ma.filled(v, b"").tolist()).decode("utf-8").strip() or None
    except (TypeError, AttributeError):
        return str(v).strip() or None


def find_case(nc_path, case=None):
    """The case folder of a run: the one given, else the NetCDF file's folder
    when it holds a FILENAME."""
    if case is not None:
        case = pathlib.Path(case)
        if not (case / "FILENAME").is_file():
            raise InputError(case, None, None, "not a case folder: it has no FILENAME")
        return case
    folder = pathlib.Path(nc_path).resolve().parent
    return folder if (folder / "FILENAME").is_file() else None


def _slope(case):
    """Slope angle and aspect (clockwise from north) of the case's parameter
    file; the model counts the slope azimuth counterclockwise from north."""
    names = casefile.read_filelist(case)
    param = case / names[0]
    try:
        layout = casefile.parameter_layout(param.read_text(errors="replace"), str(param))
    except (OSError, casefile.CaseError):
        return 0.0, 0.0
    items = layout.items
    islope = layout.values.get("islope") or 0
    if islope <= 0 or "slope" not in items or items["slope"] is None:
        return 0.0, 0.0
    slope = casefile._number(items["slope"], "slope", str(param))
    azim = casefile._number(items["azim"], "azim", str(param)) if items.get("azim") else 0.0
    return slope, (360.0 - azim) % 360.0


def read_profiles(nc_path, case=None) -> RunProfiles:
    """The run's profiles and its site, from the NetCDF output and the case folder."""
    import netCDF4
    run = read_run(nc_path)
    with netCDF4.Dataset(nc_path) as ds:
        lat, lon = _scalar(ds, "lat"), _scalar(ds, "lon")
        alt = _scalar(ds, "alt") if "alt" in ds.variables else _scalar(ds, "altitude")
        station = _station_text(ds)
    name = station or str(run.attrs.get("case", pathlib.Path(nc_path).stem))
    site = Site(name=name, station_id=station or name, latitude=lat, longitude=lon, altitude=alt)
    folder = find_case(nc_path, case)
    if folder is not None:
        meta = sitemeta.read_site(folder)
        site.station_id = str(meta.get("station_id", site.station_id))
        site.name = str(meta.get("station_name", meta.get("station_id", site.name)))
        site.latitude = meta.get("latitude", site.latitude)
        site.longitude = meta.get("longitude", site.longitude)
        site.altitude = meta.get("altitude", site.altitude)
        site.tz = meta.get("tz")
        site.slope, site.aspect = _slope(folder)
    return RunProfiles(path=str(nc_path), site=site, times=run.times, run=run)


def parse_when(text, what):
    """An ISO 8601 date or date and time of the run's clock."""
    try:
        return np.datetime64(datetime.datetime.fromisoformat(text.strip()), "s")
    except ValueError:
        raise InputError(what, None, None, f"'{text}' is not an ISO 8601 date (2006-02-01 or 2006-02-01T12:00)") from None


def parse_interval(text) -> np.timedelta64:
    """A profile interval: hours as a number, or with a unit (30min, 3h, 1d)."""
    t = text.strip().lower()
    units = {"min": 60, "h": 3600, "d": 86400}
    for unit, seconds in units.items():
        if t.endswith(unit) and t[:-len(unit)].replace(".", "", 1).isdigit():
            value = float(t[:-len(unit)]) * seconds
            break
    else:
        if not t.replace(".", "", 1).isdigit():
            raise InputError("--interval", None, None, f"'{text}' is not an interval (3h, 30min, 1d or hours)")
        value = float(t) * 3600
    if value <= 0:
        raise InputError("--interval", None, None, f"'{text}': the interval must be positive")
    return np.timedelta64(int(round(value)), "s")


def select_times(times, start=None, end=None, interval=None):
    """Indices of the periods from start to end (inclusive), every interval
    counted from the first one selected."""
    t = np.asarray(times, dtype="datetime64[s]")
    keep = np.ones(t.size, bool)
    if start is not None:
        keep &= t >= start
    if end is not None:
        keep &= t <= end
    idx = np.flatnonzero(keep)
    if interval is None or idx.size == 0:
        return idx
    chosen, next_time = [], t[idx[0]]
    for i in idx:
        if t[i] >= next_time:
            chosen.append(i)
            next_time = t[i] + interval
    return np.array(chosen, dtype=int)

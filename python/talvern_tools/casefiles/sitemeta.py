"""The case metadata file `site.toml`: where the station is and where its forcing came from.

A flat subset of TOML (one ``key = value`` a line, strings in double quotes,
numbers, booleans, ``#`` comments), so that the model's own small reader can
read it too. Unknown keys are kept on reading and ignored by the tools that
do not know them.
"""

import math
import pathlib
import tomllib

from ..errors import InputError

SITE_FILE = "site.toml"

# The keys every tool knows, in the order they are written, with their meaning.
KEYS = {
    "station_id": "short id of the station",
    "station_name": "name of the station",
    "latitude": "degrees north",
    "longitude": "degrees east",
    "altitude": "m above sea level",
    "tz": "hours: the met file's clock is UTC + tz",
    "source": "where the forcing came from",
    "filled_values": "forcing values filled by the gap policy",
    "fill_log": "log of every filled value, in the case folder",
    "grid_method": "nearest or bilinear",
    "grid_latitude": "degrees north of the grid point used",
    "grid_longitude": "degrees east of the grid point used",
    "grid_altitude": "m: the grid's elevation at the point",
    "lapse_rate": "K m-1 of the elevation correction",
}


def read_site(case_dir) -> dict:
    """The metadata of a case folder; an empty dict when it has none."""
    path = pathlib.Path(case_dir) / SITE_FILE
    if not path.exists():
        return {}
    try:
        data = tomllib.loads(path.read_text(encoding="utf-8-sig"))
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as exc:
        line = getattr(exc, "lineno", None)
        raise InputError(path, line, None, f"not a metadata file of key = value lines ({exc})") from None
    for key, value in data.items():
        if isinstance(value, (dict, list)):
            raise InputError(path, None, key, "tables and arrays are not part of the metadata file")
    return data


def _value(key, value) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if not math.isfinite(value):
            raise ValueError(f"metadata {key} = {value} is not finite")
        return repr(value)
    text = str(value).replace("\\", "\\\\").replace('"', '\\"')
    if "\n" in text or "\r" in text:
        raise ValueError(f"metadata {key} holds a line break")
    return f'"{text}"'


def write_site(case_dir, mapping: dict) -> pathlib.Path:
    """Write `site.toml` in a case folder: the known keys first, commented, then any others."""
    path = pathlib.Path(case_dir) / SITE_FILE
    lines = ["# Case metadata: the station and the forcing of this case."]
    order = [k for k in KEYS if k in mapping] + sorted(k for k in mapping if k not in KEYS)
    for key in order:
        value = mapping[key]
        if value is None:
            continue
        comment = KEYS.get(key)
        line = f"{key} = {_value(key, value)}"
        lines.append(f"{line:<39} # {comment}" if comment else line)
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path

"""``view``: one self-contained HTML page to explore a run, an ensemble or an
assimilation result in a browser, offline.

    python3 -m talvern_tools view RUN.nc [--obs OBS] [-o page.html]
    python3 -m talvern_tools view ENSEMBLE_DIR|ensemble.nc [--obs OBS] [--member NAME]
    python3 -m talvern_tools view RESULT.nc [--obs DAILY_OBS]

The page carries its data, its script and the charting library (uPlot,
vendored with its licence), and loads nothing from anywhere.
"""

import argparse
import json
import pathlib
import sys

from .. import __version__
from ..errors import InputError
from ..ensemble.gather import GatherError
from . import data

HERE = pathlib.Path(__file__).resolve().parent
COLOUR_MAPS = ("viridis", "cividis", "Blues", "magma_r")


def colour_tables():
    """256 colours of each map as one hex string, so the page draws the static figures' colours."""
    import matplotlib
    out = {}
    for name in COLOUR_MAPS:
        cmap = matplotlib.colormaps[name]
        rgb = (cmap([i / 255.0 for i in range(256)])[:, :3] * 255.0).round().astype(int)
        out[name] = "".join(f"{r:02x}{g:02x}{b:02x}" for r, g, b in rgb)
    return out


def _script_text(text):
    """Text safe inside a <script> element."""
    return text.replace("</", "<\\/").replace("<!--", "<\\!--")


def build(doc, packer, title):
    """The page's HTML text."""
    blob, raw = packer.blob()
    doc = dict(doc, arrays=packer.index, colours=colour_tables(), tool=data.TOOL, raw_bytes=raw,
               packed_bytes=len(blob))
    vendor = HERE / "vendor"
    assets = HERE / "assets"
    licence = (vendor / "LICENSE.uPlot").read_text(encoding="utf-8").strip()
    parts = {
        "TITLE": _html(title),
        "UPLOT_CSS": (vendor / "uPlot.min.css").read_text(encoding="utf-8"),
        "VIEW_CSS": (assets / "view.css").read_text(encoding="utf-8"),
        "UPLOT_LICENCE": licence.replace("*/", "* /"),
        "UPLOT_JS": _script_text((vendor / "uPlot.iife.min.js").read_text(encoding="utf-8")),
        "DOC": _script_text(json.dumps(doc, separators=(",", ":"), allow_nan=False)),
        "BLOB": blob,
        "VIEW_JS": _script_text((assets / "view.js").read_text(encoding="utf-8")),
    }
    page = (assets / "page.html").read_text(encoding="utf-8")
    for key, value in parts.items():
        page = page.replace("{{" + key + "}}", value)
    return page


def _html(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def _clean(obj):
    """JSON of the document: NaN and infinities become null."""
    import math
    if isinstance(obj, float):
        return obj if math.isfinite(obj) else None
    if isinstance(obj, dict):
        return {k: _clean(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [_clean(v) for v in obj]
    return obj


def document(source, obs=None, member=None):
    """(document, packer, default title) of a view's input."""
    kind = data.kind_of(source)
    if kind == "run":
        if member:
            raise InputError(source, None, None, "--member is for an ensemble folder")
        doc, pk = data.run_document(source, obs)
        case = doc["attrs"].get("case")
        return {"kind": "run", "run": doc, "clock": doc["clock"]}, pk, f"Season of {case}" if case else "Season"
    if kind == "assimilation":
        doc, pk = data.assimilation_document(source, obs)
        return {"kind": "assimilation", "assim": doc, "clock": doc["clock"]}, pk, "Assimilation: " + doc["attrs"].get("method", "")
    if kind == "ensemble":
        ens, pk, ob = data.ensemble_document(source, obs)
        folder_members = None
        if member:
            raise InputError(source, None, None, "--member needs the ensemble folder, not its gathered file")
    else:
        ens, pk, ob, folder_members = data.ensemble_from_folder(source, obs)
    out = {"kind": "ensemble", "ensemble": ens, "clock": ens["clock"]}
    if ob is not None:
        data._pack_obs(pk, ens, ob)
    if member:
        names = [m.name for m in folder_members]
        if member not in names:
            raise InputError(source, None, None, f"no member {member} (members: {', '.join(names[:5])}...)")
        nc = pathlib.Path(source) / member / "member.nc"
        if not nc.is_file():
            raise InputError(nc, None, None, "the member has no NetCDF output")
        run, rpk = data.run_document(nc)
        pk.extend(rpk)
        run["member"] = member
        out["run"] = run
        out["clock"] = run["clock"]
    return out, pk, f"Ensemble {ens['path']}"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(
        prog="talvern_tools view",
        description="Write one self-contained HTML page (no server, nothing loaded from the network) "
                    "to explore a run's NetCDF output, an ensemble folder or its ensemble.nc, or an "
                    "assimilation result.")
    ap.add_argument("source", help="run NetCDF (talvern --netcdf FILE), ensemble folder, ensemble.nc, "
                                   "or the NetCDF of ensemble assimilate")
    ap.add_argument("--obs", help="daily observations (the daily file or SMET with HS, SWE)")
    ap.add_argument("--member", help="ensemble folder: also show this member's whole run (profile, budgets)")
    ap.add_argument("-o", "--output", help="page to write (default view.html)")
    ap.add_argument("--title", help="title of the page")
    ap.add_argument("-V", "--version", action="version", version=f"talvern_tools {__version__}")
    args = ap.parse_args(argv)
    out = pathlib.Path(args.output or "view.html")
    try:
        doc, pk, title = document(args.source, args.obs, args.member)
        title = args.title or title
        doc["title"] = title
        page = build(_clean(doc), pk, title)
    except (InputError, GatherError, ValueError) as e:
        print(f"view: {e}", file=sys.stderr)
        return 2
    out.write_text(page, encoding="utf-8")
    print(f"view: wrote {out} ({out.stat().st_size / 1e6:.2f} MB)")
    return 0

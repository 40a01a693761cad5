"""One snow profile of a run as a CAAML v6.0.3 (IACS) XML document.

The layers are the snow nodes, top down as the format counts them: depth of
the layer top below the snow surface and thickness (cm), grain size (mm),
density (kg m-3), liquid water content (% by volume); the temperature
profile gives each node's temperature at the depth of its middle. Fields the
model has no value for (grain form, hardness, stability tests) are left out.
"""

import xml.etree.ElementTree as ET

import numpy as np

from .. import __version__

NS = "http://caaml.org/Schemas/SnowProfileIACS/v6.0.3"
GML = "http://www.opengis.net/gml"
ET.register_namespace("caaml", NS)
ET.register_namespace("gml", GML)


def _e(parent, tag, text=None, ns=NS, **attrs):
    el = ET.SubElement(parent, f"{{{ns}}}{tag}", {k.replace("__", ":"): v for k, v in attrs.items()})
    if text is not None:
        el.text = text
    return el


def _gid(el, value):
    el.set(f"{{{GML}}}id", value)


def _fmt(value, decimals):
    text = f"{value:.{decimals}f}"
    return "0." + "0" * decimals if float(text) == 0.0 else text


def _time(profile, tz):
    t = profile.time.strftime("%Y-%m-%dT%H:%M:%S")
    if tz is None:
        return t
    minutes = int(round(tz * 60))
    sign = "+" if minutes >= 0 else "-"
    return f"{t}{sign}{abs(minutes) // 60:02d}:{abs(minutes) % 60:02d}"


def caaml_tree(runp, k) -> ET.ElementTree:
    """The CAAML document of period ``k`` of a run."""
    site = runp.site
    prof = runp.profile(int(k)).snow()
    hs = prof.depth * 100.0                       # snow depth (cm)
    root = ET.Element(f"{{{NS}}}SnowProfile")
    _gid(root, "profile1")
    meta = _e(root, "metaData")
    _e(meta, "comment", f"simulated by talvern, exported by talvern-tools {__version__} from "
                        f"{runp.path}; the state at the end of the period")
    rec = _e(_e(root, "timeRef"), "recordTime")
    _e(_e(rec, "TimeInstant"), "timePosition", _time(prof, site.tz))
    op = _e(_e(root, "srcRef"), "Operation")
    _gid(op, "talvern")
    _e(op, "name", "talvern snow model")

    loc = _e(root, "locRef")
    _gid(loc, "site")
    _e(loc, "name", site.name)
    _e(loc, "obsPointSubType", "simulated point")
    if site.altitude is not None and -500 <= site.altitude <= 9000:
        _e(_e(_e(loc, "validElevation"), "ElevationPosition", uom="m"), "position",
           str(int(round(site.altitude))))
    if site.slope > 0:
        _e(_e(_e(loc, "validAspect"), "AspectPosition"), "position", str(int(round(site.aspect)) % 360))
    _e(_e(_e(loc, "validSlopeAngle"), "SlopeAnglePosition", uom="deg"), "position",
       str(min(90, max(0, int(round(site.slope))))))
    if site.latitude is not None and site.longitude is not None:
        point = _e(_e(loc, "pointLocation"), "Point", ns=GML, srsName="urn:ogc:def:crs:OGC:1.3:CRS84",
                   srsDimension="2")
        _gid(point, "sitePoint")
        _e(point, "pos", f"{site.longitude:.6f} {site.latitude:.6f}", ns=GML)

    results = _e(root, "snowProfileResultsOf")
    m = _e(results, "SnowProfileMeasurements", dir="top down")
    _e(m, "profileDepth", _fmt(hs, 2), uom="cm")
    comps = _e(_e(_e(m, "snowPackCond"), "hS"), "Components")
    _e(comps, "height", _fmt(hs, 2), uom="cm")
    _e(comps, "waterEquivalent", _fmt(prof.swe, 2), uom="kgm-2")

    order = np.argsort(-prof.z_top)               # top down
    top = prof.z_top.max() if prof.z_top.size else 0.0
    depth_top = (top - prof.z_top) * 100.0
    thick = (prof.z_top - prof.z_bot) * 100.0
    if order.size:
        strat = _e(m, "stratProfile")
        _e(strat, "stratMetaData")
        for i in order:
            layer = _e(strat, "Layer")
            _e(layer, "depthTop", _fmt(depth_top[i], 2), uom="cm")
            _e(layer, "thickness", _fmt(thick[i], 2), uom="cm")
            _e(_e(_e(layer, "grainSize", uom="mm"), "Components"), "avg", _fmt(prof.grain[i], 3))
        temp = _e(m, "tempProfile")
        _e(temp, "tempMetaData")
        for i in order:
            obs = _e(temp, "Obs")
            _e(obs, "depth", _fmt((top - 0.5 * (prof.z_top[i] + prof.z_bot[i])) * 100.0, 2), uom="cm")
            # Snow is at most at its melting point; the round-off of a melting node stays at 0.
            _e(obs, "snowTemp", _fmt(min(prof.temperature[i], 0.0), 3), uom="degC")
        dens = _e(m, "densityProfile")
        _e(_e(dens, "densityMetaData"), "methodOfMeas", "other")
        for i in order:
            layer = _e(dens, "Layer")
            _e(layer, "depthTop", _fmt(depth_top[i], 2), uom="cm")
            _e(layer, "thickness", _fmt(thick[i], 2), uom="cm")
            _e(layer, "density", _fmt(prof.density[i], 2), uom="kgm-3")
        lwc = _e(m, "lwcProfile")
        _e(_e(lwc, "lwcMetaData"), "methodOfMeas", "other")
        for i in order:
            layer = _e(lwc, "Layer")
            _e(layer, "depthTop", _fmt(depth_top[i], 2), uom="cm")
            _e(layer, "thickness", _fmt(thick[i], 2), uom="cm")
            _e(layer, "lwc", _fmt(min(max(prof.lwc[i], 0.0), 100.0), 3), uom="% by Vol")
    _e(root, "application", "talvern")
    _e(root, "applicationVersion", str(runp.run.attrs.get("source", "talvern")).replace("talvern ", ""))
    tree = ET.ElementTree(root)
    ET.indent(tree)
    return tree


def write_caaml(path, runp, k):
    caaml_tree(runp, k).write(path, encoding="UTF-8", xml_declaration=True)
    return path

"""The model's case files: the met file, the parameter and initial-profile file,
and FILENAME.

A met record is, in order: two-digit year, day of year, hour, minute, air
temperature (K), relative humidity (%), wind speed (m/s), incoming solar,
reflected solar and incoming longwave radiation (W/m2, 9999. = missing),
precipitation (m of water per hour), precipitation type (0 from the air
temperature, 1 rain, 2 snow), new-snow grain diameter (m, 0 = estimated);
then the new-snow density when the density option asks for it, and the cover
and type of three cloud layers when a radiation option estimates anything.
"""

import datetime

from ..errors import InputError

MISSING = 9999.0          # missing radiation flag of the met file
CASE_FILES = ("column.in", "met.in", "measured.in", "report.out", "budget.out", "outflow.out")

# Met record columns after the four time fields.
MET_COLUMNS = ("tkair", "rh", "wnsp", "qsi", "qsr", "qli", "prcp", "iptype", "dnsnow")


def met_line(t, rec, density, clouds, note=""):
    """One met record: ``t`` its time, ``rec`` a mapping of MET_COLUMNS."""
    jday = t.timetuple().tm_yday
    s = (f"{t.year % 100:2d} {jday:3d} {t.hour:2d} {t.minute:2d} "
         f"{rec['tkair']:8.3f} {rec['rh']:7.3f} {rec['wnsp']:6.2f} "
         f"{rec['qsi']:8.2f} {rec['qsr']:8.2f} {rec['qli']:8.2f} "
         f"{rec['prcp']:.8f} {int(rec['iptype'])} {rec['dnsnow']:g}")
    if density:
        s += " 0."
    if clouds:
        s += " 0. 0 0. 0 0. 0"
    return s + (f"   {note}" if note else "")


def read_met(path, nfields=13):
    """The met records of a file written one record a line: an array (records, nfields).

    Text after the first ``nfields`` values of a line is a comment.
    """
    import numpy as np
    rows = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for num, line in enumerate(f, 1):
                parts = line.replace(",", " ").split()
                if not parts:
                    continue
                if len(parts) < nfields:
                    raise InputError(path, num, None, f"expected {nfields} values, found {len(parts)}")
                try:
                    rows.append([float(p) for p in parts[:nfields]])
                except ValueError:
                    raise InputError(path, num, None, "a value is not a number")
    except OSError as e:
        raise InputError(path, None, None, f"cannot read: {e.strerror}")
    return np.array(rows, dtype=float).reshape(len(rows), nfields)


def century(yy):
    """Four-digit year of a two-digit met year: below 70 is 20yy, else 19yy."""
    return 2000 + yy if yy < 70 else 1900 + yy


def met_times(records):
    """Datetimes of met records (array rows of year, day of year, hour, minute)."""
    out = []
    for yy, jday, hh, mm in records[:, :4].astype(int):
        out.append(datetime.datetime(century(yy), 1, 1) + datetime.timedelta(days=int(jday) - 1, hours=int(hh),
                                                                             minutes=int(mm)))
    return out


def soil_thicknesses(depth, nodes, top=0.015):
    """Node thicknesses from the bottom up: the top node ``top`` metres thick and each
    node below thicker by a constant ratio, summing to ``depth``.

    A thin top node follows the sharp temperature changes at the surface; the ratio
    keeps the column a handful of nodes deep however deep its bottom.
    """
    if nodes < 1:
        raise ValueError("the soil needs at least one node")
    if nodes == 1:
        return [depth]

    def total(r):
        return sum(top * r ** k for k in range(nodes))

    lo, hi = 0.05, 20.0
    if not total(lo) < depth < total(hi):
        raise ValueError(f"{nodes} nodes cannot make {depth} m with a {top} m top node")
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if total(mid) < depth else (lo, mid)
    r = 0.5 * (lo + hi)
    dz = [round(top * r ** k, 4) for k in range(nodes)]   # top down
    dz[-1] = round(depth - sum(dz[:-1]), 4)
    return dz[::-1]


def column_text(p):
    """The parameter and initial-profile file of a one-soil-type case, a comment after
    every group. ``p`` holds the values (see prepare.case_parameters)."""
    g1 = (f"2 24.0 31 {p['bp']:.1f} {p['isolar']} {p['ilwrad']} {p['islope']} 0 400. 0 0 "
          f"{p['dtmet']:.0f}. 0 {p['albedo']:.1f} 0.04 -1. 150. 0 0 3.67e5")
    lines = [
        f"{g1}   / ln pinv iprint bp isolar ilwrad islope ivisfr bext itm ioutfl dtmet imetcalc albedo "
        f"ssrsnow rhonew rhocmax istab ispare Eta0; {p['options_note']}",
        f"{p['heights'][0]:g} {p['heights'][1]:g} {p['heights'][2]:g}   / instrument heights (m): "
        f"air temperature, wind, humidity",
        # the layer types form one group: only its last line may carry a comment
        f"{p['nsoil']} {p['lcode']} {p['quartz']:g} {p['soil_z0']:g} 999. 1.0 1.0 1.0 1.0 1.0",
        f"0 1 0.0 {p['snow_z0']:g} 999. 1.0 1.0 1.0 1.0 1.0   / layer types: {p['soil_name']} soil, then snow "
        f"(empty at the start); nnode lcode quartz z0 Cd cdce cdch cwlat cwsen vfac",
        "3 5. 5. 900. 300. 0.05 0.05   / ngoodmin dtmin dtsmin dtmax dtssmax dssallowed errtallowd",
        f"{p['lat']:.4f} {p['xlongc']:.4f} {p['slope']:g} {p['azimuth']:g} 0   / site: latitude, longitude "
        f"correction (15 x time zone - longitude), slope, slope azimuth, hour shift",
    ]
    for i, (t, dz) in enumerate(zip(p["temps"], p["dz"]), 1):
        note = f"   / node {i}"
        if i == 1:
            note += " (bottom, held at its temperature): T dz bw d"
        elif i == len(p["dz"]):
            note += ", the ground surface"
        lines.append(f"{t:.2f} {dz:.4f} {p['soil_water']:g} 0.{note}")
    return "\n".join(lines) + "\n"


def filename_text():
    return " ".join(f"'{n}'" for n in CASE_FILES) + "\n"

"""`export`: a run's NetCDF output as .pro, CAAML and SMET, each read back by
a reader of the test's own (or validated against the official schema) and
compared with the NetCDF values to the printed precision."""

import pathlib
import shutil
import subprocess
import sys

import netCDF4
import numpy as np
import pytest

from talvern_run import copy_case, run

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCHEMA_DIR = pathlib.Path(__file__).resolve().parent / "data" / "caaml-snowprofile-6.0.3"
GML_URL = "http://caaml.org/Schemas/SnowProfileIACS/v6.0.3/CAAMLv6_SnowProfileIACS_GML.xsd"


def tools(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "talvern_tools", *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=300)


@pytest.fixture(scope="module")
def sloped_run(tmp_path_factory, talvern_exe, examples_dir):
    """The bundled example on a slope of 30 degrees facing 90 degrees
    counterclockwise from north (west), with its site's metadata."""
    case = copy_case(examples_dir / "small", tmp_path_factory.mktemp("export") / "case")
    param = case / "column.in"
    lines = param.read_text().splitlines()
    first = lines[0].split()
    first[6] = "1"                       # islope
    lines[0] = " ".join(first)
    lines[5] = "45.0 0. 30. 90. 0   / xlat xlongc slope azim itzone"
    param.write_text("\n".join(lines) + "\n")
    (case / "site.toml").write_text('station_id = "TST"\nstation_name = "Test Site"\n'
                                    'latitude = 45.0\nlongitude = 6.5\naltitude = 1850.0\ntz = 1.0\n')
    r = run(talvern_exe, "-q", "--netcdf", "run.nc", case)
    assert r.returncode == 0, r.stdout + r.stderr
    nc = case / "run.nc"
    with netCDF4.Dataset(nc) as ds:
        ds.set_auto_mask(False)
        data = {name: np.array(ds.variables[name][:], dtype=float)
                for name in ("z_bot", "z_top", "t_node", "rho_node", "ice_mass", "liq_mass",
                             "grain_d", "is_snow", "snw", "snd")}
        tv = ds.variables["time"]
        times = netCDF4.num2date(tv[:], tv.units, only_use_cftime_datetimes=False)
    data["times"] = [t.replace(tzinfo=None) for t in times]
    return case, nc, data


def read_pro(path):
    """A small .pro reader: the station parameters, the header codes, and the
    profiles as {date text: {code: [values]}}."""
    station, header, profiles, section, current = {}, [], {}, None, None
    for line in path.read_text().splitlines():
        if not line.strip():
            continue
        if line.startswith("["):
            section = line.strip()
            continue
        if section == "[STATION_PARAMETERS]":
            key, value = (s.strip() for s in line.split("=", 1))
            station[key] = value
        elif section == "[HEADER]" and not line.startswith("#"):
            header.append(line.split(",")[0])
        elif section == "[DATA]":
            cells = line.split(",")
            if cells[0] == "0500":
                current = profiles.setdefault(cells[1], {})
            else:
                n = int(cells[1])
                assert len(cells) == n + 2, f"{cells[0]}: nElems {n}, {len(cells) - 2} values"
                current[cells[0]] = [float(c) for c in cells[2:]]
    return station, header, profiles


def _period(data, when):
    return next(k for k, t in enumerate(data["times"]) if t.strftime("%d.%m.%Y %H:%M:%S") == when)


def test_pro_profiles_read_back_as_the_netcdf_holds_them(sloped_run, tmp_path):
    case, nc, data = sloped_run
    out = tmp_path / "run.pro"
    r = tools("export", "pro", nc, "-o", out, "--interval", "6h")
    assert r.returncode == 0, r.stderr
    station, header, profiles = read_pro(out)
    assert station["StationName"] == "Test Site"
    assert float(station["Latitude"]) == 45.0 and float(station["Longitude"]) == 6.5
    assert float(station["Altitude"]) == 1850.0
    assert float(station["SlopeAngle"]) == 30.0
    assert float(station["SlopeAzi"]) == 270.0          # 90 counterclockwise is 270 clockwise
    assert header == ["0500", "0501", "0502", "0503", "0506", "0512", "0515", "0516"]
    assert len(profiles) == len(data["times"][::6])

    snowy = [w for w, p in profiles.items() if p["0501"]]
    assert snowy, "the example has snow for some days"
    for when in snowy:
        k = _period(data, when)
        snow = data["is_snow"][k] == 1
        z_bot, z_top = data["z_bot"][k][snow], data["z_top"][k][snow]
        dz = z_top - z_bot
        p = profiles[when]
        np.testing.assert_allclose(p["0501"], z_top * 100, atol=0.0005 + 1e-9)
        np.testing.assert_allclose(p["0502"], data["rho_node"][k][snow], atol=0.005 + 1e-6)
        np.testing.assert_allclose(p["0503"], data["t_node"][k][snow] - 273.15, atol=0.0005 + 1e-6)
        np.testing.assert_allclose(p["0506"], data["liq_mass"][k][snow] / (1000 * dz) * 100, atol=0.0005 + 1e-6)
        np.testing.assert_allclose(p["0512"], data["grain_d"][k][snow] * 1000, atol=0.00005 + 1e-9)
        np.testing.assert_allclose(p["0515"], data["ice_mass"][k][snow] / (917 * dz) * 100, atol=0.0005 + 1e-6)
        # Ice, water and air fill the snow.
        np.testing.assert_allclose(np.add(p["0515"], p["0506"]) + p["0516"], 100.0, atol=0.002)
        assert p["0501"][-1] == pytest.approx(data["snd"][k] * 100, abs=0.0006)


def test_pro_with_the_soil_gives_bottoms_below_the_ground(sloped_run, tmp_path):
    case, nc, data = sloped_run
    out = tmp_path / "soil.pro"
    r = tools("export", "pro", nc, "-o", out, "--soil", "--start", "2000-01-01", "--end", "2100-01-01",
              "--interval", "1d")
    assert r.returncode == 0, r.stderr
    _, _, profiles = read_pro(out)
    first = profiles[data["times"][0].strftime("%d.%m.%Y %H:%M:%S")]
    soil = data["is_snow"][0] == 0
    np.testing.assert_allclose(first["0501"], data["z_bot"][0][soil] * 100, atol=0.0005 + 1e-9)
    assert all(h < 0 for h in first["0501"]) and first["0501"] == sorted(first["0501"])
    assert all(v == -999.0 for v in first["0516"])      # no air fraction for soil


def test_caaml_profile_validates_and_holds_the_netcdf_values(sloped_run, tmp_path):
    import xml.etree.ElementTree as ET
    case, nc, data = sloped_run
    k = int(np.argmax(data["snd"]))
    when = data["times"][k]
    out = tmp_path / "profile.caaml.xml"
    r = tools("export", "caaml", nc, "--time", when.isoformat(), "-o", out)
    assert r.returncode == 0, r.stderr

    if shutil.which("xmllint") is None:
        pytest.skip("xmllint (libxml2-utils) is not installed")
    gml = (SCHEMA_DIR / "CAAMLv6_SnowProfileIACS_GML.xsd").resolve()
    catalog = tmp_path / "catalog.xml"
    catalog.write_text('<?xml version="1.0"?>\n<catalog xmlns="urn:oasis:names:tc:entity:xmlns:xml:catalog">'
                       f'<system systemId="{GML_URL}" uri="{gml.as_uri()}"/>'
                       f'<uri name="{GML_URL}" uri="{gml.as_uri()}"/></catalog>\n')
    v = subprocess.run(["xmllint", "--nonet", "--noout", "--schema",
                        str(SCHEMA_DIR / "CAAMLv6_SnowProfileIACS.xsd"), str(out)],
                       capture_output=True, text=True, env={"XML_CATALOG_FILES": str(catalog)})
    assert v.returncode == 0, v.stderr

    ns = {"c": "http://caaml.org/Schemas/SnowProfileIACS/v6.0.3", "gml": "http://www.opengis.net/gml"}
    root = ET.parse(out).getroot()
    assert root.find(".//c:timePosition", ns).text == when.isoformat() + "+01:00"
    assert root.find(".//gml:pos", ns).text.split() == ["6.500000", "45.000000"]
    assert root.find(".//c:validAspect//c:position", ns).text == "270"
    assert root.find(".//c:validElevation//c:position", ns).text == "1850"
    snow = data["is_snow"][k] == 1
    top_down = np.argsort(-data["z_top"][k][snow])
    hs = float(root.find(".//c:profileDepth", ns).text)
    assert hs == pytest.approx(data["snd"][k] * 100, abs=0.005 + 1e-9)
    layers = root.findall(".//c:stratProfile/c:Layer", ns)
    assert len(layers) == snow.sum()
    thick = [float(layer.find("c:thickness", ns).text) for layer in layers]
    tops = [float(layer.find("c:depthTop", ns).text) for layer in layers]
    assert sum(thick) == pytest.approx(hs, abs=0.005 * len(thick) + 0.005)
    assert tops[0] == 0.0 and tops == sorted(tops)
    dens = [float(x.text) for x in root.findall(".//c:densityProfile/c:Layer/c:density", ns)]
    np.testing.assert_allclose(dens, data["rho_node"][k][snow][top_down], atol=0.005 + 1e-6)
    temps = [float(x.text) for x in root.findall(".//c:tempProfile/c:Obs/c:snowTemp", ns)]
    np.testing.assert_allclose(temps, np.minimum(data["t_node"][k][snow][top_down] - 273.15, 0), atol=0.0005 + 1e-6)


def test_smet_series_read_back(sloped_run, tmp_path):
    from talvern_tools.casefiles import smet
    case, nc, data = sloped_run
    out = tmp_path / "run.smet"
    r = tools("export", "smet", nc, "-o", out)
    assert r.returncode == 0, r.stderr
    s = smet.read_smet(out)
    assert s.header["station_id"] == "TST" and float(s.header["tz"]) == 1.0
    assert float(s.header["altitude"]) == 1850.0
    assert s.times == data["times"]
    np.testing.assert_allclose(s.values["HS"], data["snd"], atol=0.00005 + 1e-9)
    np.testing.assert_allclose(s.values["SWE"], data["snw"], atol=0.0005 + 1e-9)
    assert {"TSS", "TA", "RUNOFF"} <= set(s.fields)


@pytest.mark.parametrize("args, message", [
    (["pro", "RUN", "-o", "missing-folder/x.pro"], "does not exist"),
    (["caaml", "RUN", "--time", "1990-01-01", "-o", "x.xml"], "begins after"),
    (["pro", "RUN", "-o", "x.pro", "--interval", "soon"], "not an interval"),
    (["pro", "RUN", "-o", "x.pro", "--start", "2100-01-01"], "no period"),
])
def test_bad_requests_give_one_line(sloped_run, tmp_path, args, message):
    case, nc, data = sloped_run
    r = tools("export", *[str(nc) if a == "RUN" else a for a in args], cwd=tmp_path)
    assert r.returncode == 2
    assert message in r.stderr and len(r.stderr.strip().splitlines()) == 1, r.stderr

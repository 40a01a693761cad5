"""The accepted ranges: the table that the program prints is the one its start-up
enforces, and the ensemble tools check their values against it."""

import math
import os
import pathlib
import stat
import subprocess

import pytest

from talvern_tools.casefiles.case import CaseError, check_value, parameter_layout, set_parameters
from talvern_tools.ranges import Range, model_ranges, parse_ranges

ROOT = pathlib.Path(__file__).resolve().parents[2]
SMALL = ROOT / "examples" / "small"

# Where the bundled example's parameter file holds each field: (line, token),
# 0-based. Line 3 is a sand soil type, line 4 the snow type.
PLACES = {
    ("bp", "all"): (0, 3), ("bext", "all"): (0, 8), ("dtmet", "all"): (0, 11),
    ("albedo", "all"): (0, 13), ("ssrsnow", "all"): (0, 14), ("rhocmax", "all"): (0, 16),
    ("Eta0", "all"): (0, 19), ("hgt", "all"): (1, 2),
    ("quartz", "all"): (2, 2), ("Cd", "soil"): (2, 4), ("cdce", "soil"): (2, 5),
    ("cdch", "soil"): (2, 6), ("cwlat", "all"): (2, 7), ("cwsen", "all"): (2, 8),
    ("vfac", "all"): (2, 9), ("z0", "snow"): (3, 3), ("Cd", "snow"): (3, 4),
    ("dtmin", "all"): (4, 1), ("dssallowed", "all"): (4, 5), ("errtallowd", "all"): (4, 6),
    ("xlat", "all"): (5, 0), ("to", "all"): (6, 0), ("dzo", "all"): (6, 1),
    ("bwo", "all"): (6, 2), ("do", "all"): (6, 3),
}


def _start(exe, tmp_path, place, value):
    """Run the example with one field set to `value`; the console text."""
    case = tmp_path / "case"
    if not case.exists():
        case.mkdir()
        for f in SMALL.iterdir():
            if f.is_file():
                (case / f.name).write_bytes(f.read_bytes())
    lines = (SMALL / "column.in").read_text().splitlines(True)
    line, tok = place
    parts = lines[line].rstrip("\n").split(" ")
    words = [i for i, p in enumerate(parts) if p]
    parts[words[tok]] = repr(float(value))
    lines[line] = " ".join(parts) + "\n"
    (case / "column.in").write_text("".join(lines))
    p = subprocess.run([str(exe), "--no-progress", "-q", str(case)], capture_output=True,
                       text=True, timeout=60)
    return p.returncode, p.stdout + p.stderr


def _outside(b, below):
    step = max(abs(b) * 1e-6, 1e-9)
    return b - step if below else b + step


def test_the_start_up_refuses_exactly_what_lies_outside_the_printed_table(talvern_exe, tmp_path):
    ranges = model_ranges(talvern_exe)
    rows = {(r.name, r.applies): r for r in ranges.values()}
    assert set(PLACES) <= set(rows), set(PLACES) - set(rows)
    for key, place in PLACES.items():
        r = rows[key]
        # The snow type's drag coefficient keeps its own message, word for word.
        refusal = "Bad input value for Cd" if key == ("Cd", "snow") else r.rule
        probes = []
        for bound, incl, below in ((r.low, r.low_inclusive, True), (r.high, r.high_inclusive, False)):
            if math.isfinite(bound):
                probes += [(bound, incl), (_outside(bound, below), False)]
        if r.code_from is not None:
            probes += [(r.code_from, r.code_inclusive), (_outside(r.code_from, False), True)]
        for value, accepted in probes:
            assert r.contains(value) == accepted, (key, value)
            status, text = _start(talvern_exe, tmp_path, place, value)
            if accepted:
                # Accepted at start-up (a later check, such as the met
                # period against the met file, may still stop the run).
                assert r.rule not in text, (key, value, text[:300])
            else:
                assert status == 1 and refusal in text, (key, value, status, text[:300])


def test_the_table_names_the_fields_as_the_ensemble_file_does(talvern_exe):
    r = model_ranges(talvern_exe)
    eta = r["Eta0"]
    # Wide enough for a log-normal prior around 3.67e5 with sigma 0.7, five sigma out.
    assert eta.contains(3.67e5 * math.exp(-3.5)) and eta.contains(3.67e5 * math.exp(3.5))
    assert not eta.contains(1e-320) and not eta.contains(float("nan"))
    assert r["rhocmax"].contains(100.0) and r["rhocmax"].contains(300.0)
    assert not r["hgt"].contains(400.0)
    # Snow and soil rows where they differ; a soil-only field also by its bare name.
    assert r["z0(snow)"].high == 1.0 and r["z0(snow)"].unit == "m"
    assert r["Cd(soil)"].contains(999.0) and not r["Cd(soil)"].contains(900.0)
    assert r["Cd(snow)"].contains(900.0) and not r["Cd(snow)"].contains(1.5)
    assert r["cdce"] == r["cdce(soil)"]
    for name in ("albedo", "bext", "ssrsnow", "rhonew", "dtmin", "to", "rhosol"):
        assert name in r


def test_the_tools_check_values_against_the_program_they_run(tmp_path, monkeypatch):
    # A program whose table is narrower than the bundled one: the check follows it.
    fake = tmp_path / "talvern"
    fake.write_text("#!/bin/sh\nprintf 'name\\tapplies\\tlow\\thigh\\tlow_inclusive\\t"
                    "high_inclusive\\tunit\\nEta0\\tall\\t1\\t2\\ttrue\\tfalse\\tkg-s/m2\\n'\n")
    fake.chmod(fake.stat().st_mode | stat.S_IEXEC)
    monkeypatch.setenv("TALVERN_EXE", str(fake))
    assert model_ranges()["Eta0"] == Range(1.0, 2.0, True, False, "kg-s/m2", name="Eta0")
    check_value("Eta0", 1.5)
    with pytest.raises(CaseError, match=r"Eta0 = 2.0 is outside \[1, 2\) kg-s/m2"):
        check_value("Eta0", 2.0)


def test_a_member_value_is_checked_for_the_kind_of_its_layer_type(talvern_exe, monkeypatch):
    monkeypatch.setenv("TALVERN_EXE", str(talvern_exe))
    text = (SMALL / "column.in").read_text()
    layout = parameter_layout(text)
    # z0 of the soil type (1) may exceed the snow's bound of 1 m; that of the snow type not.
    check_value("z0(1)", 1.5, layout)
    with pytest.raises(CaseError, match=r"z0\(2\) = 1.5 is outside \(0, 1\) m"):
        set_parameters(text, {"z0(2)": 1.5})
    with pytest.raises(CaseError, match="outside"):
        set_parameters(text, {"Cd(1)": 5.0})
    assert "0.0025" in set_parameters(text, {"z0(snow)": 0.0025})


def test_a_table_that_cannot_be_read_is_one_clear_error():
    from talvern_tools.ranges import RangesError
    with pytest.raises(RangesError, match="no column"):
        parse_ranges("name\tlow\nEta0\t1\n")
    with pytest.raises(RangesError, match="cannot be read"):
        parse_ranges("name\tapplies\tlow\thigh\tlow_inclusive\thigh_inclusive\tunit\n"
                     "Eta0\tall\tone\t2\ttrue\ttrue\tkg\n")

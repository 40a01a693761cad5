"""Member folders: parameter values and met fields rewritten where they stand."""

import shutil
import subprocess

import numpy as np
import pytest

from ensemble_support import WINTER
from talvern_tools.casefiles.case import (CaseError, met_fields, parameter_layout, perturb_met,
                                         read_met, set_parameters, write_member, write_met)

PAR = (WINTER / "column.in").read_text()


def test_parameters_are_rewritten_in_place_and_nothing_else_changes():
    changes = {"albedo": 0.8, "rhonew": 120.0, "Eta0": 5e5, "z0(snow)": 0.002,
               "tbottom": 280.5, "rhocmax": 200.0, "cdch(1)": 1.5}
    new = set_parameters(PAR, changes)
    before, after = parameter_layout(PAR), parameter_layout(new)
    fields = {"albedo": 0.8, "rhonew": 120.0, "Eta0": 5e5, "z0(2)": 0.002, "to(1)": 280.5,
              "rhocmax": 200.0, "cdch(1)": 1.5}
    for name, item in after.items.items():
        value = float(item.text)
        if name in fields:
            assert value == pytest.approx(fields[name], rel=1e-9), name
        else:
            assert item.text == before.items[name].text, name
    # Comments after the values stay, line for line.
    for a, b in zip(PAR.splitlines(), new.splitlines()):
        assert a.partition("/")[2] == b.partition("/")[2]


def test_repeated_value_is_written_out_when_one_copy_changes():
    text = PAR.replace("0 1 0.0 0.001 999. 1.0 1.0 1.0 1.0 1.0", "0 1 0.0 0.001 999. 5*1.0")
    new = set_parameters(text, {"cdch(2)": 2.0})
    row = [ln for ln in new.splitlines() if ln.startswith("0 1 ")][0]
    assert row.split("/")[0].split() == "0 1 0.0 0.001 999. 1.0 2.0 1.0 1.0 1.0".split()


@pytest.mark.parametrize("changes, message", [
    ({"albedo": 1.2}, "outside 0 to 1"),
    ({"ilwrad": 1}, "not a parameter a member may change"),
    ({"z0(7)": 0.01}, "has no field z0(7)"),
    ({"to(3)": 280.0}, "only to(1)"),
    ({"rhonew": 10.0}, "at least 30"),
    ({"Eta0": float("nan")}, "outside"),
])
def test_changes_that_would_change_the_meaning_of_the_file_are_refused(changes, message):
    with pytest.raises(CaseError, match=message.replace("(", r"\(").replace(")", r"\)")):
        set_parameters(PAR, changes)


def test_a_field_left_out_by_a_slash_cannot_be_changed():
    text = PAR.replace("3 5. 5. 900. 300. 0.05 0.05", "3 5. 5. 900. 300. /")
    assert parameter_layout(text).items["dssallowed"] is None
    with pytest.raises(CaseError, match="albedo|not given"):
        set_parameters(text.replace("3600. 0 1.0", "3600. 0 / 1.0"), {"albedo": 0.8})


def _table(text):
    return np.array([[float(v) for v in ln.split()] for ln in text.splitlines() if ln.strip()])


def test_forcing_perturbations_against_the_records_worked_out_column_by_column():
    opts = parameter_layout(PAR).values
    met_text = "".join((WINTER / "met.in").read_text().splitlines(True)[1100:1700])
    met = read_met(met_text, met_fields(opts))
    n = len(met.records)
    series = np.linspace(-2.0, 2.0, n)     # a time-varying air-temperature offset
    out = perturb_met(met, precip_factor=1.3, tair_offset=series, longwave_offset=15.0,
                      wind_factor=0.5, options=opts)
    a, b = _table(met_text), _table(write_met(out))
    assert b.shape == a.shape
    np.testing.assert_allclose(b[:, 4], a[:, 4] + series, atol=0.006)
    np.testing.assert_allclose(b[:, 6], a[:, 6] * 0.5, rtol=1e-6, atol=1e-9)
    np.testing.assert_allclose(b[:, 10], a[:, 10] * 1.3, rtol=1e-6, atol=1e-12)
    assert (a[:, 10] > 0).sum() > 20
    lw = a[:, 9] < 9000
    np.testing.assert_allclose(b[lw, 9], a[lw, 9] + 15.0, atol=1e-9)
    assert (b[~lw, 9] == a[~lw, 9]).all()
    untouched = [i for i in range(a.shape[1]) if i not in (4, 6, 9, 10)]
    assert (b[:, untouched] == a[:, untouched]).all()
    # The total precipitation grows by the factor, not by rounding.
    assert b[:, 10].sum() == pytest.approx(1.3 * a[:, 10].sum(), rel=1e-6)


@pytest.mark.parametrize("kwargs, message", [
    ({"tair_offset": [1.0, 2.0]}, "one value per met period"),
    ({"precip_factor": -1.0}, "must not be negative"),
])
def test_unusable_forcing_perturbations(kwargs, message):
    opts = parameter_layout(PAR).values
    met = read_met("".join((WINTER / "met.in").read_text().splitlines(True)[:10]), met_fields(opts))
    with pytest.raises(CaseError, match=message):
        perturb_met(met, options=opts, **kwargs)


def _precipitation(console):
    line = [ln for ln in console.splitlines() if "Water budget" in ln][0]
    return float(line.split("precipitation")[1].split(",")[0])


def test_member_runs_and_the_model_reads_back_its_values(tmp_path, talvern_exe, examples_dir):
    base = examples_dir / "small"
    dest = write_member(base, {"parameters": {"rhonew": 100.0, "Eta0": 5e5, "albedo": 0.8},
                               "forcing": {"precip_factor": 1.2}}, tmp_path / "mb0001")
    # A fixed density leaves the met records without their density field.
    rec = (dest / "met.in").read_text().splitlines()[0].split()
    assert len(rec) == len((base / "met.in").read_text().splitlines()[0].split()) - 1
    runs = {}
    for name, folder in (("base", shutil.copytree(base, tmp_path / "base")), ("member", dest)):
        r = subprocess.run([str(talvern_exe)], cwd=folder, capture_output=True, text=True,
                           timeout=60)
        assert r.returncode == 0, r.stdout[-400:]
        runs[name] = r.stdout
    report = (dest / "report.out").read_text()
    for echo in ("Surface Albedo=     0.8000", "New Snow Density has a Fixed Value of100.(kg/m3)",
                 "The Viscosity Coefficient Eta0 Is 0.5000E+06"):
        assert echo in report
    # The model's own water budget: the member's precipitation is the base's times 1.2.
    assert _precipitation(runs["member"]) == pytest.approx(1.2 * _precipitation(runs["base"]),
                                                           abs=0.002)




def test_records_over_lines_with_commas_and_comments_are_edited_like_plain_ones():
    opts = parameter_layout(PAR).values
    plain = (WINTER / "met.in").read_text().splitlines()[10:16]
    f = [ln.split() for ln in plain]
    odd = [plain[0],
           ", ".join(f[1]),                                   # commas
           " ".join(f[2][:9]) + "\n  " + " ".join(f[2][9:]),  # over two lines
           plain[3] + "   / comment with a slash, and 'quotes'",
           plain[4], plain[5]]
    fields = met_fields(opts)
    ref = read_met("\n".join(plain) + "\n", fields)
    met = read_met("\n".join(odd) + "\n", fields)
    assert [met.texts(i) for i in range(6)] == [ref.texts(i) for i in range(6)]
    out = perturb_met(met, tair_offset=1.0, precip_factor=2.0, options=opts)
    ref_out = perturb_met(ref, tair_offset=1.0, precip_factor=2.0, options=opts)
    again = read_met(write_met(out), fields)
    for k in range(len(fields)):
        np.testing.assert_array_equal(again.column(k), ref_out.column(k))
    np.testing.assert_allclose(again.column(4), ref.column(4) + 1.0, atol=1e-9)
    assert "/ comment with a slash, and 'quotes'" in write_met(out)
    from talvern_tools.casefiles.case import drop_density_field
    dropped = read_met(write_met(drop_density_field(met)), fields[:13] + fields[14:])
    assert [dropped.texts(i) for i in range(6)] == [ref.texts(i)[:13] + ref.texts(i)[14:]
                                                     for i in range(6)]


def test_filename_is_read_by_every_tool_as_the_model_reads_it(tmp_path, examples_dir, talvern_exe):
    """Names over two lines, with commas, unquoted, and a comment after the slash
    that holds an apostrophe: the model runs the case, and the ensemble's and the
    assimilation's readers take the same six names."""
    from talvern_tools.assim.case import read_base
    from talvern_tools.casefiles.case import read_filelist
    case = tmp_path / "case"
    shutil.copytree(examples_dir / "small", case)
    (case / "FILENAME").write_text("'column.in', 'met.in' measured.in\n"
                                   "'report.out' budget.out,outflow.out / the run's six files\n")
    r = subprocess.run([str(talvern_exe)], cwd=case, capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.rstrip().endswith("** Execution Completed **")
    names = ["column.in", "met.in", "measured.in", "report.out", "budget.out", "outflow.out"]
    assert read_filelist(case) == names
    assert read_base(case).names == names


def test_run_options_are_read_by_the_assimilation_as_the_model_reads_them(tmp_path, examples_dir, talvern_exe):
    """Three run options written as one repeated value r*v: the model runs the case,
    the assimilation reads the same options as from the plain file, and its members'
    print option replaces iprint where it stands."""
    from talvern_tools.assim.case import parameter_text, read_base
    case = tmp_path / "case"
    shutil.copytree(examples_dir / "small", case)
    plain = read_base(case).options
    par = case / "column.in"
    first, rest = par.read_text().split("\n", 1)
    assert first.startswith("2 24.0 01 850. 2 0 0 0 400. ")
    par.write_text(first.replace("2 0 0 0 400.", "2 3*0 400.", 1) + "\n" + rest)
    r = subprocess.run([str(talvern_exe)], cwd=case, capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.rstrip().endswith("** Execution Completed **")
    base = read_base(case)
    assert base.options == plain
    assert parameter_text(base, {}).startswith("2 24.0 30 850. 2 3*0 400. ")

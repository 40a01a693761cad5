"""Plans: members of an ensemble file, reproducible draws, one complete folder per member."""

import csv
import filecmp
import itertools

import pytest

from ensemble_support import cli, short_case
from talvern_tools.casefiles.case import parameter_layout
from talvern_tools.ensemble.plan import plan, plan_members

RANDOM = """
[ensemble]
base = "base"
design = "random"
members = 5
seed = {seed}
[parameters]
albedo = {{dist = "uniform", low = 0.7, high = 0.9}}
Eta0 = {{dist = "lognormal", median = 3.67e5, sigma = 0.3}}
rhocmax = 180.0
[forcing]
tair_offset = {{dist = "normal", mean = 0.0, sd = 1.0, min = -1.5, max = 1.5}}
{extra}
"""


def _write(tmp_path, text, name="e.toml"):
    p = tmp_path / name
    p.write_text(text)
    return p


def _rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def test_same_file_and_seed_give_the_same_members_and_folders(tmp_path):
    short_case(tmp_path / "base")
    f = _write(tmp_path, RANDOM.format(seed=7, extra=""))
    a, members = plan(f, tmp_path / "a")
    b, _ = plan(f, tmp_path / "b")
    assert (a / "members.csv").read_text() == (b / "members.csv").read_text()
    for m in members:
        cmp = filecmp.dircmp(a / m.name, b / m.name)
        assert not cmp.diff_files and not cmp.left_only and not cmp.right_only
    rows = _rows(a / "members.csv")
    assert [r["member"] for r in rows] == ["mb0001", "mb0002", "mb0003", "mb0004", "mb0005"]
    assert {r["seed"] for r in rows} == {"7"}
    assert all(0.7 <= float(r["albedo"]) <= 0.9 and -1.5 <= float(r["tair_offset"]) <= 1.5
               and r["rhocmax"] == "180.0" for r in rows)
    # Each member folder holds the values of its row.
    for r in rows:
        layout = parameter_layout((a / r["member"] / "column.in").read_text())
        assert float(layout.items["albedo"].text) == float(r["albedo"])
        assert float(layout.items["Eta0"].text) == float(r["Eta0"])
    # Another seed draws other values; one more perturbation leaves the others' draws as they were.
    other, _ = plan_members(_write(tmp_path, RANDOM.format(seed=8, extra=""), "o.toml"))
    assert [m.parameters["albedo"] for m in other] != [m.parameters["albedo"] for m in members]
    more, _ = plan_members(_write(tmp_path, RANDOM.format(
        seed=7, extra='wind_factor = {dist = "uniform", low = 0.8, high = 1.2}'), "m.toml"))
    assert [m.parameters for m in more] == [m.parameters for m in members]
    assert [m.forcing["tair_offset"] for m in more] == [m.forcing["tair_offset"] for m in members]


def test_grid_gives_every_combination_and_list_pairs_the_values(tmp_path):
    short_case(tmp_path / "base")
    grid = _write(tmp_path, '[ensemble]\nbase = "base"\ndesign = "grid"\n[parameters]\n'
                  'albedo = [0.7, 0.8]\nrhonew = [80.0, 120.0, 160.0]\n'
                  '[forcing]\nprecip_factor = 1.1\n')
    members, _ = plan_members(grid)
    got = [(m.parameters["albedo"], m.parameters["rhonew"]) for m in members]
    assert got == list(itertools.product([0.7, 0.8], [80.0, 120.0, 160.0]))
    assert all(m.forcing == {"precip_factor": 1.1} for m in members)
    pairs = _write(tmp_path, '[ensemble]\nbase = "base"\n[parameters]\n'
                   'albedo = [0.7, 0.8]\n"z0(snow)" = [0.001, 0.003]\n', "l.toml")
    members, _ = plan_members(pairs)
    assert [m.parameters for m in members] == [{"albedo": 0.7, "z0(snow)": 0.001},
                                               {"albedo": 0.8, "z0(snow)": 0.003}]


def test_sites_each_get_every_perturbation_set(tmp_path):
    short_case(tmp_path / "one")
    short_case(tmp_path / "two; rm -rf x")
    f = _write(tmp_path, '[[site]]\nname = "One"\ncase = "one"\n'
               '[[site]]\ncase = "two; rm -rf x"\n[forcing]\nwind_factor = [0.8, 1.2]\n')
    out, members = plan(f)
    assert out == tmp_path / "e"
    assert [(m.name, m.site, m.forcing["wind_factor"]) for m in members] == [
        ("mb0001", "One", 0.8), ("mb0002", "One", 1.2),
        ("mb0003", "two; rm -rf x", 0.8), ("mb0004", "two; rm -rf x", 1.2)]
    assert [r["site"] for r in _rows(out / "members.csv")] == [m.site for m in members]


@pytest.mark.parametrize("body, message", [
    ('[ensemble]\nbase = "base"\n[parameters]\nalbedo = [0.7, 0.8]\nbext = [1.0]\n',
     "lists of one length"),
    ('[ensemble]\nbase = "base"\ndesign = "random"\nmembers = 3\n[parameters]\n'
     'albedo = {dist = "uniform", low = 0.7, high = 0.9}\n', "needs a seed"),
    ('[ensemble]\nbase = "base"\n[parameters]\nalbedo = {dist = "normal", mean = 0.8, sd = 0.1}\n',
     "needs design"),
    ('[ensemble]\nbase = "base"\n[parameters]\nilwrad = [0, 1]\n', "not a parameter"),
    ('[ensemble]\nbase = "base"\n[parameters]\nalbedo = [0.8, 1.5]\n', "outside 0 to 1"),
    ('[ensemble]\nbase = "base"\n[forcing]\nsnow_factor = [1.0]\n', "not one of"),
    ('[ensemble]\nbase = "nowhere"\n', "not a case folder"),
    ('[ensemble\nbase = 1\n', "e.toml"),
])
def test_unusable_ensemble_files_are_usage_errors_that_write_nothing(tmp_path, body, message):
    short_case(tmp_path / "base")
    f = _write(tmp_path, body)
    r = cli("plan", f)
    assert r.returncode == 2
    assert message in r.stderr and r.stderr.startswith("ensemble: ")
    assert not (tmp_path / "e").exists()


def test_plan_does_not_overwrite_without_force(tmp_path):
    short_case(tmp_path / "base")
    f = _write(tmp_path, '[ensemble]\nbase = "base"\n[parameters]\nalbedo = [0.7, 0.8]\n')
    assert cli("plan", f).returncode == 0
    r = cli("plan", f)
    assert r.returncode == 2 and "--force" in r.stderr
    (tmp_path / "other").mkdir()
    (tmp_path / "other" / "keep.txt").write_text("x")
    r = cli("plan", f, "-o", tmp_path / "other", "--force")
    assert r.returncode == 2 and "not an ensemble folder" in r.stderr
    assert (tmp_path / "other" / "keep.txt").exists()
    assert cli("plan", f, "--force").returncode == 0


def test_plan_and_assimilate_draw_the_same_members_from_the_same_file_and_seed(tmp_path):
    """One reader, one draw: a plan's member folders hold the values of the
    assimilation's open-loop members, series of a time scale included."""
    import numpy as np
    from talvern_tools.assim import case as assim_case, prior as assim_prior, command as assimilate
    from talvern_tools.casefiles.case import met_fields, read_met

    short_case(tmp_path / "base")
    f = _write(tmp_path, '[ensemble]\nbase = "base"\ndesign = "random"\nmembers = 4\nseed = 11\n'
                         '[forcing]\nprecip_factor = {dist = "lognormal", median = 1.0, sigma = 0.3}\n'
                         'tair_offset = {dist = "normal", mean = 0.0, sd = 1.0, time_scale_hours = 48}\n'
                         '[parameters]\nrhocmax = {dist = "uniform", low = 120.0, high = 250.0}\n')
    out, members = plan(f, tmp_path / "plan")
    prior = assim_prior.read_prior(f)
    base = assim_case.read_base(prior.base)
    drawn = assimilate.Members(prior, base)

    def met_values(folder):
        layout = parameter_layout((folder / "column.in").read_text())
        met = read_met((folder / "met.in").read_text(), met_fields(layout.values))
        return layout, np.array([[float(x) for x in met.texts(i)[4:11]] for i in range(len(met.records))])

    for m, member in enumerate(members):
        assert member.parameters["rhocmax"] == drawn.parameters(m)["rhocmax"]
        forcing = drawn.forcing(m, 0, drawn.periods - 1)
        assert member.forcing["precip_factor"] == forcing["precip_factor"][0]
        np.testing.assert_array_equal(member.series["tair_offset"], forcing["tair_offset"])
        assert np.std(forcing["tair_offset"]) > 0.1            # a series, not a constant
        a_layout, a = met_values(drawn.write(m, tmp_path / "assim" / member.name, 0, drawn.periods - 1))
        p_layout, p = met_values(out / member.name)
        assert float(p_layout.items["rhocmax"].text) == float(a_layout.items["rhocmax"].text)
        np.testing.assert_array_equal(p, a)                      # every met value of every record
    rows = _rows(out / "members.csv")
    assert float(rows[0]["tair_offset"]) == pytest.approx(np.mean(members[0].series["tair_offset"]))


@pytest.mark.parametrize("text, words", [
    (None, ["cannot read", "No such file"]),
    ("[ensemble\nmembers = 3\n", [": Expected ']'"]),
])
def test_unreadable_plan_files_are_named_as_each_tool_calls_them(tmp_path, text, words):
    from talvern_tools.calibration.factors import read_plan
    from talvern_tools.ensemble.plan import PlanError, load_ensemble
    p = tmp_path / "plan.toml"
    if text is not None:
        p.write_text(text)
    for read, what in ((load_ensemble, "ensemble file"), (lambda q: read_plan(q, "calibration"), "plan")):
        with pytest.raises(PlanError) as e:
            read(p)
        assert f"{what} {p}" in str(e.value)
        for w in words:
            assert w in str(e.value)

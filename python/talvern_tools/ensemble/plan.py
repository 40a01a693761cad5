"""Ensemble files: the members they describe, and the plan that writes a folder per member.

An ensemble file (TOML) has a table ``[ensemble]`` with the base case and the
design, a table ``[parameters]`` of parameter-file values and a table
``[forcing]`` of met perturbations, and optionally ``[[site]]`` entries, each
a case folder of its own::

    [ensemble]
    base = "../examples/col-de-porte-2005"  # the case every member starts from
    design = "grid"       # "list": i-th value of every list; "grid": every combination;
                          # "random": `members` draws of every distribution
    members = 16          # random design only
    seed = 2005           # random design only; written to members.csv
    obs = "../examples/col-de-porte-2005/obs_daily.txt"   # daily observations (optional)

    [parameters]
    albedo = [0.75, 0.85]              # a list: one value per member or grid step
    rhonew = 100.0                     # a number: every member
    Eta0 = {dist = "lognormal", median = 3.67e5, sigma = 0.3}   # random design

    [forcing]
    precip_factor = [0.9, 1.1]
    tair_offset = {dist = "normal", mean = 0.0, sd = 1.0, min = -3.0, max = 3.0}

Distributions: uniform (low, high), normal (mean, sd), lognormal (median,
sigma of the logarithm); optional min and max bound the values; a forcing
perturbation may vary in time (``time_scale_hours`` or ``correlation``, a
first-order autoregressive series). The draws are those of an assimilation's
prior (assim.prior.member_values): the same file and seed give the same
members in ``plan`` and in ``assimilate``. Each name draws from its own stream
of the seed, so adding a perturbation leaves the draws of the others as they
were. With sites, every site gets every perturbation set. Paths are relative
to the ensemble file.
"""

from __future__ import annotations

import csv
import dataclasses
import itertools
import json
import pathlib
import shutil
import tomllib

import numpy as np

from ..assim import prior as ap
from ..casefiles.case import CaseError, FORCING, check_value, parameter_layout, read_filelist, \
    read_met, met_fields, resolve_name, write_member
from ..errors import PlanError


DESIGNS = ("list", "grid", "random")
DISTS = {"uniform": ("low", "high"), "normal": ("mean", "sd"), "lognormal": ("median", "sigma")}
PLAN_FILE = "plan.json"
MEMBERS_CSV = "members.csv"


@dataclasses.dataclass
class Member:
    name: str                 # folder name, mb0001, ...
    site: str                 # site name (the base case's folder name without sites)
    case: str                 # absolute path of the case the member starts from
    parameters: dict          # parameter name -> value
    forcing: dict             # forcing perturbation -> value (a series: its mean over the season)
    obs: str | None = None    # daily observations of the site
    series: dict | None = None   # forcing perturbation -> value of every met period

    def changes(self) -> dict:
        return {"parameters": dict(self.parameters), "forcing": {**self.forcing, **(self.series or {})}}


def load_toml(path, what) -> dict:
    """The tables of a TOML file; a PlanError naming it as `what` when it cannot be read."""
    try:
        with open(path, "rb") as f:
            return tomllib.load(f)
    except OSError as e:
        raise PlanError(f"cannot read {what} {path}: {e.strerror}")
    except tomllib.TOMLDecodeError as e:
        raise PlanError(f"{what} {path}: {e}")


def load_ensemble(path) -> dict:
    path = pathlib.Path(path)
    cfg = load_toml(path, "ensemble file")
    unknown = set(cfg) - {"ensemble", "parameters", "forcing", "site"}
    if unknown:
        raise PlanError(f"ensemble file {path}: unknown table(s) {', '.join(sorted(unknown))}")
    return cfg


def _sets(cfg: dict) -> tuple[list[dict], int | None, list]:
    """The perturbation sets: [{"parameters": {...}, "forcing": {...}}], the seed used, and
    the drawn quantities of a random design ((table, Quantity); their values are drawn
    per site, whose met file gives the periods of a series)."""
    ens = cfg.get("ensemble", {})
    design = ens.get("design", "list")
    if design not in DESIGNS:
        raise PlanError(f"design must be one of {', '.join(DESIGNS)}, found '{design}'")
    entries = []   # (table, name, value)
    for table in ("parameters", "forcing"):
        for name, value in cfg.get(table, {}).items():
            if table == "forcing" and name not in FORCING:
                raise PlanError(f"forcing: '{name}' is not one of {', '.join(FORCING)}")
            entries.append((table, name, value))
    seed = None
    columns: list[tuple[str, str, list]] = []
    constants = []
    drawn = []
    if design == "random":
        if "seed" not in ens or not isinstance(ens["seed"], int) or ens["seed"] < 0:
            raise PlanError("a random design needs a seed (an integer of 0 or more) in [ensemble]")
        n = ens.get("members")
        if not isinstance(n, int) or n < 1:
            raise PlanError("a random design needs members (a number of 1 or more) in [ensemble]")
        seed = ens["seed"]
        for table, name, value in entries:
            if isinstance(value, dict):
                try:
                    q = ap.quantity(name, "forcing" if table == "forcing" else "parameter", value, name)
                except ap.PriorError as e:
                    raise PlanError(str(e))
                drawn.append((table, q))
            elif isinstance(value, list):
                raise PlanError(f"{name}: a random design takes a distribution or a number, not a list")
            else:
                constants.append((table, name, value))
        rows = [[] for _ in range(n)]
    else:
        for table, name, value in entries:
            if isinstance(value, dict):
                raise PlanError(f"{name}: a distribution needs design = \"random\"")
            if isinstance(value, list):
                if not value:
                    raise PlanError(f"{name}: an empty list")
                columns.append((table, name, value))
            else:
                constants.append((table, name, value))
        lists = [c[2] for c in columns]
        if design == "list":
            lengths = {len(v) for v in lists}
            if len(lengths) > 1:
                raise PlanError("a list design needs lists of one length; "
                                "use design = \"grid\" for every combination")
            rows = [list(r) for r in zip(*lists)] if lists else [[]]
        else:
            rows = [list(r) for r in itertools.product(*lists)]
    sets = []
    for row in rows:
        s = {"parameters": {}, "forcing": {}}
        for table, name, value in constants:
            s[table][name] = value
        for (table, name, _), value in zip(columns, row):
            s[table][name] = value
        for table in s:
            for name, value in s[table].items():
                if isinstance(value, bool) or not isinstance(value, (int, float)):
                    raise PlanError(f"{name}: values must be numbers, found {value!r}")
        sets.append(s)
    return sets, seed, drawn


def _draw_for_site(drawn, n, seed, case, layout):
    """{(table, name): per member its value, or (season mean, series)} for one site."""
    if not drawn:
        return {}
    periods, dt = 1, float(layout.values["dtmet"])
    if any(not q.constant for _, q in drawn):
        opts = layout.values
        if opts["imetcalc"] == 1:
            raise PlanError(f"{case}: a forcing series needs a met file (the case computes its met values)")
        met_path = pathlib.Path(case, read_filelist(pathlib.Path(case))[1].strip())
        try:
            periods = len(read_met(met_path.read_text(encoding="utf-8"), met_fields(opts), str(met_path)).records)
        except OSError as e:
            raise PlanError(f"cannot read {met_path}: {e.strerror}")
    values = ap.member_values([q for _, q in drawn], n, seed, periods, dt)
    return {(table, q.name): values[q.name] for table, q in drawn}


def plan_members(path) -> tuple[list[Member], dict]:
    """The members of an ensemble file, and the plan's header (seed, design, file)."""
    path = pathlib.Path(path).resolve()
    cfg = load_ensemble(path)
    ens = cfg.get("ensemble", {})
    here = path.parent
    sets, seed, drawn = _sets(cfg)
    members = []
    for site, case, obs in plan_sites(cfg, here):
        layout = case_layout(site, case)
        draws = _draw_for_site(drawn, len(sets), seed, case, layout)
        for i, s in enumerate(sets):
            params, forcing, series = dict(s["parameters"]), dict(s["forcing"]), {}
            for (table, name), values in draws.items():
                v = values[i]
                if isinstance(v, float):
                    (params if table == "parameters" else forcing)[name] = v
                else:
                    series[name] = v
                    forcing[name] = float(np.mean(v))
            for name, value in params.items():
                resolve_name(name, layout)
                check_value(name, value, layout)
            members.append(Member(f"mb{len(members) + 1:04d}", site, case, params, forcing, obs, series or None))
    output = ens.get("output")
    header = {"ensemble_file": str(path), "design": ens.get("design", "list"), "seed": seed,
              "output": str((here / output).resolve()) if output else None}
    return members, header


def plan_sites(cfg: dict, here: pathlib.Path, table: str = "ensemble") -> list[tuple]:
    """(name, case, obs) of every site: the [[site]] entries, else the base case of `table`.

    Paths are absolute, taken relative to `here`, the folder of the file.
    """
    def rel(p):
        return str((here / p).resolve()) if p else None

    head = cfg.get(table, {})
    sites = []
    for s in cfg.get("site", []):
        if "case" not in s:
            raise PlanError("every [[site]] needs case = \"folder\"")
        case = rel(s["case"])
        sites.append((s.get("name", pathlib.Path(case).name), case, rel(s.get("obs"))))
    if not sites:
        if "base" not in head:
            raise PlanError(f"[{table}] needs base = \"case folder\" (or [[site]] entries)")
        base = rel(head["base"])
        sites.append((pathlib.Path(base).name, base, rel(head.get("obs"))))
    return sites


def case_layout(site: str, case: str):
    """The named values of a site's parameter file (to check the names a plan changes)."""
    if not pathlib.Path(case, "FILENAME").is_file():
        raise PlanError(f"site '{site}': {case} is not a case folder (no FILENAME)")
    par = pathlib.Path(case, read_filelist(pathlib.Path(case))[0].strip())
    try:
        return parameter_layout(par.read_text(encoding="utf-8"), str(par))
    except OSError as e:
        raise PlanError(f"cannot read {par}: {e.strerror}")


def member_columns(members: list[Member]) -> list[str]:
    names = []
    for m in members:
        for name in list(m.parameters) + list(m.forcing):
            if name not in names:
                names.append(name)
    return names


def write_members_csv(members: list[Member], seed, dest: pathlib.Path):
    cols = member_columns(members)
    with open(dest, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["member", "site", "case"] + cols + (["seed"] if seed is not None else []))
        for m in members:
            vals = {**m.parameters, **m.forcing}
            w.writerow([m.name, m.site, m.case] + [repr(float(vals[c])) if c in vals else ""
                                                  for c in cols]
                       + ([seed] if seed is not None else []))


def plan(path, out_dir=None, force=False) -> tuple[pathlib.Path, list[Member]]:
    """Write one case folder per member, members.csv and plan.json. Nothing is run."""
    members, header = plan_members(path)
    path = pathlib.Path(path).resolve()
    out = pathlib.Path(out_dir) if out_dir else (
        pathlib.Path(header["output"]) if header["output"] else path.parent / path.stem)
    write_plan(out, members, header, path, force)
    return out.resolve(), members


def write_plan(out, members: list[Member], header: dict, source, force=False):
    """Member folders, the source file, members.csv and plan.json in the folder `out`."""
    out = pathlib.Path(out).resolve()
    if out.exists() and any(out.iterdir()):
        if not force:
            raise PlanError(f"{out} exists and is not empty (use --force to replace it)")
        if not (out / PLAN_FILE).is_file():
            raise PlanError(f"{out} is not an ensemble folder; it is left as it is")
        shutil.rmtree(out)
    out.mkdir(parents=True, exist_ok=True)
    try:
        for m in members:
            write_member(m.case, m.changes(), out / m.name)
    except CaseError as e:
        raise PlanError(str(e))
    shutil.copyfile(source, out / "ensemble.toml")
    write_plan_files(out, members, header)


def write_plan_files(out, members: list[Member], header: dict):
    """members.csv and plan.json of the members, which `ensemble status|run|gather` read."""
    out = pathlib.Path(out)
    write_members_csv(members, header.get("seed"), out / MEMBERS_CSV)
    # a series stands in plan.json and members.csv by its mean, in full in the member's met file
    doc = dict(header, members=[{k: v for k, v in dataclasses.asdict(m).items() if k != "series"}
                                for m in members])
    (out / PLAN_FILE).write_text(json.dumps(doc, indent=1) + "\n", encoding="utf-8")


def read_plan(ens_dir) -> tuple[dict, list[Member]]:
    p = pathlib.Path(ens_dir) / PLAN_FILE
    try:
        doc = json.loads(p.read_text(encoding="utf-8"))
    except OSError as e:
        raise PlanError(f"{ens_dir} is not a planned ensemble (cannot read {p}: {e.strerror})")
    except json.JSONDecodeError as e:
        raise PlanError(f"{p}: {e}")
    return doc, [Member(**m) for m in doc["members"]]

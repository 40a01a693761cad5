"""Members of a study: their folders, their runs through an ensemble engine, their figures.

A study folder is an ensemble folder (plan.json, members.csv, one case
folder per member), so ``ensemble status|run|gather`` work on it too. A
member that has completed is never run again: a study that stops is taken up
where it stopped by running its command again.
"""

from __future__ import annotations

import json
import math
import pathlib
import shutil

from ..casefiles.case import CaseError, read_filelist, write_member
from ..ensemble.engines import NETCDF, STATUS, read_status, run_members
from ..ensemble.gather import GatherError
from ..ensemble.plan import PLAN_FILE, Member, PlanError, write_plan_files
from ..errors import InputError
from .outputs import BrokenRun, member_figures

FIGURES = "figures.json"   # a completed member's figures, so a resumed study reads no run twice


def add_run_options(ap):
    """The options of how a study's members run, shared by its commands."""
    ap.add_argument("--engine", choices=("local", "parallel", "slurm"), default="local")
    ap.add_argument("-j", "--jobs", type=int, help="members at once (default: all cores)")
    ap.add_argument("--exe", help="talvern executable (default: $TALVERN_EXE, else on PATH)")
    ap.add_argument("--timeout", type=float, help="seconds a member may run")
    ap.add_argument("--force", action="store_true", help="replace a study folder of another plan")
    ap.add_argument("--keep-outputs", action="store_true", help="keep every member's report, "
                    "tables and NetCDF file (by default they go once the member is scored)")


def study_folder(out: pathlib.Path, stamp: dict, force: bool, resume: bool = True):
    """Create the study folder, or take up the one there when its design is the same.

    `stamp` describes the design (the plan file's text and the options that
    shape the runs); another design in the folder is an error unless `force`.
    """
    out = out.resolve()
    stamp_file = out / "study.json"
    if out.exists() and any(out.iterdir()):
        old = None
        if stamp_file.is_file():
            try:
                old = json.loads(stamp_file.read_text(encoding="utf-8"))
            except json.JSONDecodeError:
                old = None
        if old is None and not (out / PLAN_FILE).is_file():
            raise PlanError(f"{out} exists and is not a study folder; it is left as it is")
        if force:
            shutil.rmtree(out)
        elif old != stamp or not resume:
            raise PlanError(f"{out} holds another study (or another plan); use --force to "
                            f"replace it" + ("" if resume else ", or --continue to go on"))
    out.mkdir(parents=True, exist_ok=True)
    stamp_file.write_text(json.dumps(stamp, indent=1) + "\n", encoding="utf-8")
    return out


def write_members(out: pathlib.Path, members: list[Member]):
    """Write the folder of every member not written yet; a case the changes break is failed."""
    for m in members:
        dest = out / m.name
        if (dest / "FILENAME").is_file():
            continue
        try:
            write_member(m.case, m.changes(), dest)
        except CaseError as e:
            dest.mkdir(parents=True, exist_ok=True)
            (dest / STATUS).write_text(json.dumps({"status": "failed", "message": str(e)}) + "\n")


def run(out: pathlib.Path, members: list[Member], header: dict, engine="local", jobs=None,
        exe=None, timeout=None, all_members=None) -> dict:
    """Write and run the members; {name: status}. plan.json lists `all_members` (or these)."""
    write_members(out, members)
    write_plan_files(out, all_members or members, header)
    folders = [out / m.name for m in members if (out / m.name / "FILENAME").is_file()]
    todo = [f for f in folders if read_status(f)["status"] != "ok"]
    for f in todo:   # a member that runs again is scored again
        (f / FIGURES).unlink(missing_ok=True)
    if todo:
        run_members(folders if engine == "parallel" else todo, engine, jobs, exe, timeout)
    return {m.name: read_status(out / m.name) for m in members}


def figures(out: pathlib.Path, m: Member, obs, outputs=(), keep=False) -> dict:
    """The figures of a member: {} with "status" and "message", and the outputs when it ran.

    Once they are kept in the member's figures.json, the model's outputs go
    (unless `keep`): a year's report, tables and NetCDF file are some 14 MB, a
    study some thousands of members. The inputs stay, so any member can be
    run again.
    """
    folder = out / m.name
    st = read_status(folder)
    if st["status"] != "ok":
        return {"status": st["status"], "message": st.get("message", "")}
    cache = folder / FIGURES
    if cache.is_file():
        try:
            figs = json.loads(cache.read_text(encoding="utf-8"))
            if all(n in figs for n in outputs):
                return figs
        except json.JSONDecodeError:
            pass
    try:
        figs = member_figures(folder, obs, outputs)
    except (OSError, GatherError, InputError, KeyError) as e:
        return {"status": "failed", "message": f"unreadable output: {e}"}
    except BrokenRun as e:
        return {"status": "failed", "message": f"completed, but {e}"}
    figs = {k: (None if isinstance(v, float) and math.isnan(v) else v) for k, v in figs.items()}
    figs.update(status="ok", message="completed")
    cache.write_text(json.dumps(figs) + "\n", encoding="utf-8")
    if not keep:
        for name in read_filelist(folder)[3:6] + [NETCDF]:
            (folder / name.strip()).unlink(missing_ok=True)
    return figs


def value(figs: dict, name: str) -> float:
    v = figs.get(name)
    return math.nan if v is None else float(v)


def report_failed(stat: dict) -> list[str]:
    return [f"{name}: {s['status']}: {s.get('message', '')}" for name, s in stat.items()
            if s["status"] != "ok"]


def case_inputs(folder: pathlib.Path, dest: pathlib.Path):
    """Copy a member's input files (FILENAME, parameters, met, measured) to a case folder."""
    dest.mkdir(parents=True, exist_ok=True)
    names = read_filelist(folder)
    shutil.copyfile(folder / "FILENAME", dest / "FILENAME")
    for n in names[:3]:
        src = folder / n.strip()
        if src.is_file():
            shutil.copyfile(src, dest / n.strip())

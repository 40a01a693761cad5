"""``ensemble``: plan, run, gather and plot ensembles of cases.

    python3 -m talvern_tools ensemble plan ENSEMBLE.toml [-o DIR] [--force]
    python3 -m talvern_tools ensemble run DIR [--engine local|parallel|slurm] [-j N] [--all]
    python3 -m talvern_tools ensemble gather DIR [--obs FILE]
    python3 -m talvern_tools ensemble plot DIR [--obs FILE] [-o FIGURE.png]
    python3 -m talvern_tools ensemble status DIR
    python3 -m talvern_tools ensemble assimilate ENSEMBLE.toml OBS --method pbs|pf --out RESULT.nc

`plan` writes a case folder per member (mb0001, ...) with members.csv; `run`
runs the members that have not completed (all of them with --all) and reports
every failed member by name with its message; `gather` writes ensemble.nc and
summary.csv; `plot` draws the spread of SWE and depth.
"""

from __future__ import annotations

import pathlib
import sys

from .. import __version__
from .engines import EngineError, pending, run_members, run_task, statuses, submit_slurm


def _parser():
    import argparse
    ap = argparse.ArgumentParser(prog="talvern_tools ensemble",
                                 description="Plan, run, gather and plot ensembles of cases.")
    ap.add_argument("-V", "--version", action="version", version=f"talvern_tools {__version__}")
    sub = ap.add_subparsers(dest="cmd", required=True, metavar="SUBCOMMAND")

    p = sub.add_parser("plan", help="write one case folder per member and members.csv")
    p.add_argument("ensemble_file", type=pathlib.Path, metavar="ENSEMBLE.toml")
    p.add_argument("-o", "--output", type=pathlib.Path,
                   help="ensemble folder (default: [ensemble] output, else beside the file, "
                        "named after it)")
    p.add_argument("--force", action="store_true", help="replace an existing ensemble folder")

    p = sub.add_parser("run", help="run the members through an engine")
    p.add_argument("ens_dir", type=pathlib.Path, metavar="DIR")
    p.add_argument("--engine", choices=("local", "parallel", "slurm"), default="local")
    p.add_argument("-j", "--jobs", type=int, help="members at once (default: all cores)")
    p.add_argument("--exe", help="talvern executable (default: $TALVERN_EXE, else on PATH)")
    p.add_argument("--all", action="store_true", help="run every member, not only those "
                   "not yet completed")
    p.add_argument("--timeout", type=float, help="seconds a member may run (local, parallel)")
    p.add_argument("--sshloginfile", type=pathlib.Path, help="parallel: hosts to run on")
    p.add_argument("--max-running", type=int, help="slurm: members running at once (%%M)")
    p.add_argument("--time", type=int, dest="time_minutes",
                   help="slurm: minutes per member (default: from a measured member)")
    p.add_argument("--mem", type=int, dest="mem_mb",
                   help="slurm: MB per member (default: from a measured member)")
    p.add_argument("--partition", help="slurm partition")
    p.add_argument("--no-gather", action="store_true", help="slurm: no gather job")

    p = sub.add_parser("gather", help="ensemble.nc and summary.csv of the members' outputs")
    p.add_argument("ens_dir", type=pathlib.Path, metavar="DIR")
    p.add_argument("--obs", type=pathlib.Path, help="daily observations (default: the "
                   "ensemble file's obs)")
    p.add_argument("--netcdf", type=pathlib.Path, help="output (default DIR/ensemble.nc)")
    p.add_argument("--summary", type=pathlib.Path, help="output (default DIR/summary.csv)")

    p = sub.add_parser("plot", help="figure of the spread of SWE and depth")
    p.add_argument("ens_dir", type=pathlib.Path, metavar="DIR")
    p.add_argument("--obs", type=pathlib.Path)
    p.add_argument("-o", "--output", type=pathlib.Path, help="figure (default DIR/ensemble.png)")
    p.add_argument("--title")

    sub.add_parser("assimilate", add_help=False,
                   help="assimilate snow observations: particle batch smoother or particle filter "
                        "(assimilate --help)")

    p = sub.add_parser("status", help="the outcome of every member")
    p.add_argument("ens_dir", type=pathlib.Path, metavar="DIR")

    p = sub.add_parser("task", help="run one member folder (what the engines call)")
    p.add_argument("folder", type=pathlib.Path, metavar="MEMBER_DIR")
    p.add_argument("--exe", required=True)
    p.add_argument("--timeout", type=float)
    p.add_argument("--skip-done", action="store_true", help="leave a completed member as it is")
    g = p.add_mutually_exclusive_group()
    g.add_argument("--netcdf", dest="netcdf", action="store_true", default=None)
    g.add_argument("--no-netcdf", dest="netcdf", action="store_false")
    return ap


def _task_args(argv: list[str]):
    """The options of `task` in the forms the engines write (--exe EXE,
    --netcdf or --no-netcdf, --skip-done, --timeout SECONDS, -- MEMBER_DIR),
    read without argparse, whose import is a fifth of the start of a
    member's task; None for any other form, which argparse then reads."""
    import types
    args = types.SimpleNamespace(cmd="task", exe=None, timeout=None, skip_done=False,
                                 netcdf=None, folder=None)
    words = iter(argv[1:])
    for word in words:
        if word in ("--exe", "--timeout"):
            value = next(words, None)
            if value is None or value.startswith("-"):
                return None
            if word == "--exe":
                args.exe = value
            else:
                try:
                    args.timeout = float(value)
                except ValueError:
                    return None
        elif word == "--skip-done":
            args.skip_done = True
        elif word in ("--netcdf", "--no-netcdf") and args.netcdf is None:
            args.netcdf = word == "--netcdf"
        elif word == "--":
            rest = list(words)
            if len(rest) != 1:
                return None
            args.folder = pathlib.Path(rest[0])
        else:
            return None
    return args if args.exe is not None and args.folder is not None else None


def _report(stat: dict) -> int:
    failed = {n: s for n, s in stat.items() if s["status"] != "ok"}
    print(f"{len(stat) - len(failed)} of {len(stat)} members completed")
    for name, s in failed.items():
        print(f"{name}: {s['status']}: {s.get('message', '')}")
    return 1 if failed else 0


def main(argv=None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] == "assimilate":   # its own options: see assim/command.py
        from ..assim.command import main as assimilate_main
        return assimilate_main(argv[1:])
    args = (argv[:1] == ["task"] and _task_args(argv)) or _parser().parse_args(argv)
    if args.cmd == "task":   # what every engine runs for every member: nothing more is imported
        try:
            st = run_task(args.folder, args.exe, args.timeout, args.netcdf, args.skip_done)
        except OSError as e:
            print(f"ensemble task: {args.folder}: {e}", file=sys.stderr)
            return 2
        if st["status"] != "ok":
            print(f"{args.folder.name}: {st['status']}: {st['message']}", file=sys.stderr)
        return 0 if st["status"] == "ok" else 1
    from ..casefiles.case import CaseError
    from .gather import GatherError, gather, plot
    from .plan import PlanError, plan, read_plan
    try:
        if args.cmd == "plan":
            out, members = plan(args.ensemble_file, args.output, args.force)
            print(f"{len(members)} members planned in {out}")
            return 0
        header, members = read_plan(args.ens_dir)
        folders = [args.ens_dir.resolve() / m.name for m in members]
        if args.cmd == "status":
            return _report(statuses(folders))
        if args.cmd == "run":
            todo = folders if args.all else pending(folders)
            if args.all:
                for f in folders:
                    (f / "status.json").unlink(missing_ok=True)
                (args.ens_dir / "parallel.joblog").unlink(missing_ok=True)
            if args.engine == "slurm":
                ids = submit_slurm(todo, args.ens_dir, args.exe, args.max_running,
                                   args.time_minutes, args.mem_mb, args.partition,
                                   gather=not args.no_gather)
                if ids["measured"]:
                    kb = ids["measured"].get("maxrss_kb")
                    print(f"measured {todo[0].name}: {ids['measured']['seconds']:.1f} s, "
                          + (f"{kb / 1024:.0f} MB" if kb else "memory not measured"))
                print(f"requests per member: {ids['time_minutes']} min, {ids['mem_mb']} MB")
                if ids["array_job"]:
                    print(f"array job {ids['array_job']} ({ids['members']} members)")
                if ids["gather_job"]:
                    print(f"gather job {ids['gather_job']}")
                return 0
            print(f"running {len(todo)} of {len(folders)} members ({args.engine})", flush=True)
            # GNU parallel gets the whole list, so that its job log resumes it.
            run_members(folders if args.engine == "parallel" else todo, args.engine, args.jobs,
                        args.exe, args.timeout, sshloginfile=args.sshloginfile)
            return _report(statuses(folders))
        if args.cmd == "gather":
            nc, csv, stat = gather(args.ens_dir, members, header, args.obs, args.netcdf,
                                   args.summary)
            print(f"wrote {nc} and {csv}")
            bad = [n for n, s in stat.items() if s["status"] != "ok"]
            if bad:
                print(f"left out (not completed): {', '.join(bad)}")
            return 0
        if args.cmd == "plot":
            nc = args.ens_dir / "ensemble.nc"
            if not nc.is_file():
                gather(args.ens_dir, members, header, args.obs)
            obs = args.obs or next((m.obs for m in members if m.obs), None)
            out = plot(nc, args.output or args.ens_dir / "ensemble.png", obs, args.title)
            print(f"wrote {out}")
            return 0
    except (PlanError, CaseError, EngineError, GatherError) as e:
        print(f"ensemble: {e}", file=sys.stderr)
        return 2
    return 2

"""Entry point: ``python3 -m talvern_tools COMMAND [ARGS]``.

Each command is a module of this package with a ``main(argv) -> int``.
"""

import importlib
import sys

# command name -> (module, one-line summary)
COMMANDS = {
    "prepare": ("prepare", "write a case folder from station forcing (SMET or CSV) or a grid (NetCDF)"),
    "score": ("score", "scores of a run against daily snow observations"),
    "plot": ("plot", "figures of a finished run: season, profile, budget"),
    "ensemble": ("ensemble", "plan, run, gather and plot ensembles of cases"),
    "export": ("export.command", "a run as a .pro profile series, a CAAML profile or a SMET file"),
    "view": ("view", "one offline HTML page to explore a run, an ensemble or an assimilation"),
    "sensitivity": ("calibration.sensitivity", "Morris screening and Sobol' indices of a season"),
    "calibrate": ("calibration.calibrate", "the parameter set that fits observations, validated"),
}

USAGE = "usage: python3 -m talvern_tools COMMAND [ARGS]   (COMMAND --help for its options)"


def _help() -> str:
    lines = [USAGE, "", "commands:"]
    lines += [f"  {name:<12} {summary}" for name, (_, summary) in COMMANDS.items()]
    return "\n".join(lines)


def main(argv=None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    # The task of one ensemble member (what the engines start for every member,
    # with -S) runs the model only: it needs none of the libraries.
    if argv[:2] != ["ensemble", "task"]:
        from .launch import ensure_interpreter
        ensure_interpreter(argv)
    if not argv or argv[0] in ("-h", "--help"):
        print(_help())
        return 0 if argv else 2
    if argv[0] in ("-V", "--version"):
        from . import __version__
        print(f"talvern_tools {__version__}")
        return 0
    name = argv[0]
    if name not in COMMANDS:
        print(f"talvern_tools: unknown command '{name}'", file=sys.stderr)
        print(_help(), file=sys.stderr)
        return 2
    module = importlib.import_module(f"talvern_tools.{COMMANDS[name][0]}")
    return int(module.main(argv[1:]) or 0)


if __name__ == "__main__":
    sys.exit(main())

"""Runs the tools under an interpreter that has their libraries.

The first ``python3`` on a PATH need not see Debian's numpy, pandas, xarray
and netCDF4 (a pyenv or a virtual environment without them). Then the command
is handed once to ``$TALVERN_PYTHON`` or Debian's ``/usr/bin/python3``, with
this package on its path, so that a user never has to know which interpreter
has them.
"""

import importlib.util
import os
import pathlib
import shutil
import sys

LIBRARIES = ("numpy", "pandas", "xarray", "netCDF4")
HANDED_OVER = "TALVERN_TOOLS_HANDED_OVER"


def _has_libraries() -> bool:
    # Found, not imported: importing them takes about half a second, paid by
    # every command, by the task of every ensemble member among them, which
    # needs none of them.
    try:
        return all(importlib.util.find_spec(name) is not None for name in LIBRARIES)
    except (ImportError, ValueError):
        return False


def _other_interpreter():
    own = os.path.realpath(sys.executable)
    for candidate in (os.environ.get("TALVERN_PYTHON"), "/usr/bin/python3"):
        if candidate and os.access(candidate, os.X_OK) and os.path.realpath(candidate) != own:
            return candidate
    return None


def _default_model():
    """In a clone, the model built by the README's commands, unless one is named."""
    if os.environ.get("TALVERN_EXE") or shutil.which("talvern"):
        return
    built = pathlib.Path(__file__).resolve().parents[2] / "build" / "talvern"
    if built.is_file() and os.access(built, os.X_OK):
        os.environ["TALVERN_EXE"] = str(built)


def ensure_interpreter(argv) -> None:
    """Return when this interpreter can run the tools; otherwise hand the
    command over (this call then does not return) or stop with one line."""
    _default_model()
    if _has_libraries():
        return
    other = None if os.environ.get(HANDED_OVER) else _other_interpreter()
    if other is None:
        sys.stderr.write("talvern_tools: this python3 lacks numpy, pandas, xarray or netCDF4; "
                         "run tools/setup.sh, or set TALVERN_PYTHON to an interpreter that has them\n")
        sys.exit(2)
    package_parent = str(pathlib.Path(__file__).resolve().parents[1])
    path = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = package_parent + (os.pathsep + path if path else "")
    os.environ[HANDED_OVER] = "1"
    os.execv(other, [other, "-m", "talvern_tools", *argv])

"""Fixtures of the program's tests written in Python (tests/*/test_*.py, beside
the C++ tests of the same subsystem): the model executable and the shipped
cases."""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests" / "support"))

from talvern_run import examples_dir, talvern_exe  # noqa: E402,F401  (fixtures)

"""Shared fixtures of the tools' tests: the model executable and the shipped cases."""

import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
sys.path.insert(0, str(ROOT / "tests" / "support"))

from talvern_run import examples_dir, talvern_exe  # noqa: E402,F401  (fixtures)

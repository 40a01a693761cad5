"""Shared fixtures of the tools' tests: the model executable and the shipped cases."""

import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))


@pytest.fixture(scope="session")
def talvern_exe() -> pathlib.Path:
    exe = os.environ.get("TALVERN_EXE")
    if not exe:
        exe = str(ROOT / "build" / "talvern")
    path = pathlib.Path(exe)
    if not path.exists():
        pytest.fail(f"talvern executable not found at {path} (set TALVERN_EXE)")
    return path


@pytest.fixture(scope="session")
def examples_dir() -> pathlib.Path:
    return ROOT / "examples"

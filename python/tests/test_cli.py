"""The package's dispatcher."""

import subprocess
import sys

from conftest import ROOT


def run(*args):
    return subprocess.run([sys.executable, "-m", "talvern_tools", *args], cwd=ROOT / "python",
                          capture_output=True, text=True)


def test_help_lists_the_commands():
    r = run("--help")
    assert r.returncode == 0
    for name in ("prepare", "score", "plot", "ensemble"):
        assert name in r.stdout


def test_unknown_command_is_a_usage_error():
    r = run("frobnicate")
    assert r.returncode == 2
    assert "unknown command 'frobnicate'" in r.stderr

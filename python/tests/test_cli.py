"""The package's dispatcher."""

import subprocess
import sys

import pytest

from conftest import ROOT
from talvern_tools import ensemble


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


LIBRARIES = ("numpy", "pandas", "xarray", "netCDF4")


def _dispatch(tmp_path, libraries, *args):
    """Runs the dispatcher with `libraries` as the ones it needs and a stand-in
    for the other interpreter, which only tells what it was handed."""
    other = tmp_path / "other-python"
    other.write_text('#!/bin/sh\necho "handed over: $*"\n')
    other.chmod(0o755)
    code = ("import sys; from talvern_tools import launch, __main__ as m; "
            f"launch.LIBRARIES = {libraries!r}; rc = m.main({list(args)!r}); "
            f"print('imported:', sorted(set(sys.modules) & set({LIBRARIES!r}))); sys.exit(rc)")
    env = {k: v for k, v in __import__("os").environ.items() if k != "TALVERN_TOOLS_HANDED_OVER"}
    env.update(TALVERN_PYTHON=str(other), PYTHONPATH=str(ROOT / "python"))
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)


def test_the_interpreter_is_checked_without_importing_the_libraries(tmp_path):
    # every library there: the command runs here, and a command that needs
    # none of them (what each ensemble member's task is) has imported none
    r = _dispatch(tmp_path, LIBRARIES, "--version")
    assert r.returncode == 0, r.stderr
    assert "talvern_tools" in r.stdout and "imported: []" in r.stdout
    # one of them missing: the command goes, unchanged, to the other interpreter
    missing = LIBRARIES + ("no_such_library_here",)
    r = _dispatch(tmp_path, missing, "ensemble", "status", "x")
    assert r.stdout.strip() == "handed over: -m talvern_tools ensemble status x", r.stdout + r.stderr
    # except a member's task, which needs none of them and runs here
    r = _dispatch(tmp_path, missing, "ensemble", "task", "--exe", "/bin/true", str(tmp_path / "x"))
    assert r.returncode == 1 and "handed over" not in r.stdout, r.stdout
    assert "not a case folder" in r.stderr and "imported: []" in r.stdout



def _same_options(fast, full):
    # str(): a time-out of nan equals itself
    return {k: str(v) for k, v in vars(fast).items()} == {k: str(v) for k, v in vars(full).items()}


@pytest.mark.parametrize("argv", [
    # as the local and GNU parallel engines write it, and as the Slurm script does
    ["task", "--exe", "/opt/t", "--netcdf", "--skip-done", "--", "mb0001"],
    ["task", "--exe", "/opt/t", "--no-netcdf", "--skip-done", "--timeout", "90", "--", "mb0001"],
    ["task", "--exe", "/opt/t", "--netcdf", "--timeout", "1e3", "--", "-odd name"],
    ["task", "--exe", "/opt/t", "--timeout", "nan", "--", "mb0001"],
])
def test_member_task_options_read_without_argparse_as_argparse_reads_them(argv):
    fast = ensemble._task_args(argv)
    assert fast is not None
    assert _same_options(fast, ensemble._parser().parse_args(argv))


@pytest.mark.parametrize("argv", [
    ["task", "--exe", "/opt/t", "mb0001"],
    ["task", "--exe=/opt/t", "--", "mb0001"],
    ["task", "--exe", "/opt/t", "--timeout", "-5", "--", "mb0001"],
])
def test_other_forms_of_the_member_task_are_left_to_argparse(argv):
    assert ensemble._task_args(argv) is None
    assert ensemble._parser().parse_args(argv).folder.name == "mb0001"


@pytest.mark.parametrize("argv", [
    ["task", "--exe", "/opt/t", "--netcdf", "--no-netcdf", "--", "mb0001"],
    ["task", "--exe", "--", "mb0001"],
    ["task", "--exe", "/opt/t", "--timeout", "soon", "--", "mb0001"],
    ["task", "--netcdf", "--", "mb0001"],
])
def test_member_task_options_argparse_refuses_are_left_to_it(argv, capsys):
    assert ensemble._task_args(argv) is None
    with pytest.raises(SystemExit):
        ensemble._parser().parse_args(argv)

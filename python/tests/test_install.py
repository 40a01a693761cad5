"""The installed tree: `cmake --install` into a fresh prefix, then the model,
its manual page and the tools run from there as a user would run them."""

import filecmp
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=300, **kw)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory, talvern_exe):
    build = pathlib.Path(talvern_exe).resolve().parent
    if not (build / "cmake_install.cmake").exists():
        pytest.skip(f"{build} is not a CMake build folder")
    dest = tmp_path_factory.mktemp("prefix")
    r = _run(["cmake", "--install", str(build), "--prefix", str(dest)])
    assert r.returncode == 0, r.stderr
    return dest


def _user_env(**extra):
    """The environment of a user with the tree installed: nothing of the
    repository or the build on any path."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "TALVERN_EXE", "TALVERN_PYTHON")}
    env.update(extra)
    return env


def _long_options(text):
    return set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", text))


def test_installed_programs_run_from_any_folder(prefix, tmp_path):
    env = _user_env(PATH=f"{prefix / 'bin'}{os.pathsep}{os.environ['PATH']}")
    r = _run(["talvern", "--version"], cwd=tmp_path, env=env)
    assert r.returncode == 0 and re.fullmatch(r"talvern \d+\.\d+\.\d+\n", r.stdout), r
    r = _run(["talvern-tools", "--help"], cwd=tmp_path, env=env)
    assert r.returncode == 0, r.stderr
    for command in ("prepare", "score", "plot", "ensemble", "view"):
        assert re.search(rf"^\s+{command}\s", r.stdout, re.M), r.stdout

    # The station winter from the installed examples, then scored by the
    # installed tools, which find the installed model by themselves.
    case = tmp_path / "winter"
    shutil.copytree(prefix / "share" / "talvern" / "examples" / "col-de-porte-2005", case)
    r = _run(["talvern", "-q", "--netcdf", "winter.nc", str(case)], cwd=tmp_path, env=env)
    assert r.returncode == 0 and "** Execution Completed **" in r.stdout, r.stdout + r.stderr
    r = _run(["talvern-tools", "score", str(case / "winter.nc"), str(case / "obs_daily.txt")],
             cwd=tmp_path, env=env)
    assert r.returncode == 0, r.stderr
    assert "RMSE" in r.stdout
    # the installed page writer carries its charting library and the library's licence
    page = tmp_path / "winter.html"
    r = _run(["talvern-tools", "view", str(case / "winter.nc"), "-o", str(page)], cwd=tmp_path, env=env)
    assert r.returncode == 0, r.stderr
    text = page.read_text(encoding="utf-8")
    assert "uPlot 1.6.32" in text and "The MIT License" in text


def test_installed_run_equals_the_build_run(prefix, tmp_path, talvern_exe):
    """The installed model is the built one: the same report, byte for byte."""
    for name, exe in (("built", talvern_exe), ("installed", prefix / "bin" / "talvern")):
        shutil.copytree(ROOT / "examples" / "small", tmp_path / name)
        r = _run([str(exe), "-q", str(tmp_path / name)])
        assert r.returncode == 0, r.stdout
    for out in ("report.out", "budget.out", "outflow.out"):
        assert filecmp.cmp(tmp_path / "built" / out, tmp_path / "installed" / out, shallow=False)


def test_manual_page_renders_and_matches_the_help(prefix, talvern_exe):
    page = prefix / "share" / "man" / "man1" / "talvern.1"
    if shutil.which("man") is None:
        pytest.skip("man is not installed")
    r = _run(["man", "-l", "-P", "cat", str(page)], env=_user_env(MANWIDTH="100"))
    assert r.returncode == 0, r.stderr
    for heading in ("NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
        assert re.search(rf"^{heading}$", r.stdout, re.M), heading
    source = page.read_text().replace("\\-", "-")
    helptext = _run([str(talvern_exe), "--help"]).stdout
    in_help, in_page = _long_options(helptext), _long_options(source)
    assert in_help - in_page == set(), f"options of --help missing from docs/talvern.1: {in_help - in_page}"
    assert in_page - in_help == set(), f"options of docs/talvern.1 that --help lacks: {in_page - in_help}"


def test_pip_installs_the_tools_with_their_command(tmp_path):
    """`pip install --no-deps --no-build-isolation` of the package, in a
    virtual environment that sees Debian's libraries."""
    if subprocess.run([sys.executable, "-c", "import setuptools, pip, venv"]).returncode:
        pytest.skip("this interpreter has no pip/setuptools/venv")
    src = tmp_path / "src"
    shutil.copytree(ROOT / "python", src, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    assert _run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)]).returncode == 0
    r = _run([str(venv / "bin" / "pip"), "install", "-q", "--no-deps", "--no-build-isolation",
              "--no-index", str(src)], env=_user_env())
    assert r.returncode == 0, r.stdout + r.stderr
    r = _run([str(venv / "bin" / "talvern-tools"), "--help"], cwd=tmp_path, env=_user_env())
    assert r.returncode == 0 and "score" in r.stdout, r.stdout + r.stderr


def test_module_runs_from_the_top_of_the_clone_with_any_python3():
    """`python3 -m talvern_tools` from the repository's top folder, with the
    first python3 on the PATH, whether or not it has the libraries."""
    for python in {shutil.which("python3"), sys.executable}:
        r = _run([python, "-m", "talvern_tools", "score", "--help"], cwd=ROOT, env=_user_env())
        assert r.returncode == 0 and "usage" in r.stdout, (python, r.stdout + r.stderr)

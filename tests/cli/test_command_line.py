"""The command line of talvern: usage errors, help and version, quiet runs, the
progress line, a case folder given as argument, and output lost on a full
device."""

import os
import re
import subprocess

import pytest

import talvern_run as tr

USAGE = "Usage: talvern [OPTIONS] [CASE_DIR]"


@pytest.fixture
def small(tmp_path, examples_dir):
    return tr.copy_case(examples_dir / "small", tmp_path / "small")


@pytest.mark.parametrize("args, message", [
    (["--bogus"], "--bogus"),
    (["-x"], "-x"),
    (["{case}", "{case}"], "not expected"),
    (["{case}/nowhere"], 'case folder "{case}/nowhere" not found'),
    (["--netcdf"], "--netcdf"),
    (["--progress", "--no-progress", "{case}"], "excludes"),
    (["--netcdf", "{case}/nowhere/out.nc", "{case}"], 'Cannot create output file "{case}/nowhere/out.nc"'),
    (["--csv", "nowhere/out.csv", "{case}"], 'Cannot create output file "{case}/nowhere/out.csv"'),
    (["--csv", "out", "--netcdf", "out", "{case}"], "need different files"),
    # An output must not overwrite one of the case's own files.
    (["--csv", "met.in", "{case}"], '--csv: "met.in" is one of the case\'s own files'),
    (["--netcdf", "{case}/report.out", "{case}"], "is one of the case's own files"),
    (["--save-state", "./column.in", "{case}"], "is one of the case's own files"),
])
def test_usage_errors(talvern_exe, small, examples_dir, args, message):
    args = [a.format(case=small) for a in args]
    r = tr.run(talvern_exe, *args, cwd=small)
    assert r.returncode == 2
    assert r.stdout == ""
    first, rest = r.stderr.split("\n", 1)
    assert first.startswith("talvern: ")
    assert message.format(case=small).lower() in first.lower()
    assert USAGE in rest
    assert not (small / "report.out").exists(), "a usage error runs nothing"
    assert (small / "met.in").read_bytes() == (examples_dir / "small" / "met.in").read_bytes()


def test_help_and_version(talvern_exe, small):
    for flag in ("-h", "--help"):
        r = tr.run(talvern_exe, flag, cwd=small)
        assert r.returncode == 0 and r.stderr == ""
        assert USAGE in r.stdout
        for option in ("--version", "--quiet", "--progress", "--no-progress", "--netcdf",
                       "--csv"):
            assert option in r.stdout
    for flag in ("-V", "--version"):
        r = tr.run(talvern_exe, flag, cwd=small)
        assert r.returncode == 0 and r.stderr == ""
        assert re.fullmatch(r"talvern \d+\.\d+\.\d+\n", r.stdout)
    assert not (small / "report.out").exists()


def test_case_folder_argument_gives_the_run_inside_it(talvern_exe, small, tmp_path,
                                                      examples_dir):
    inside = tr.run(talvern_exe, cwd=small)
    assert inside.returncode == 0
    other = tr.copy_case(examples_dir / "small", tmp_path / "other case")
    elsewhere = tr.run(talvern_exe, "--csv", "s.csv", "--netcdf", "s.nc", other, cwd=tmp_path)
    assert elsewhere.returncode == 0, elsewhere.stderr
    assert elsewhere.stdout == inside.stdout
    for name in ("report.out", "budget.out", "outflow.out"):
        assert (other / name).read_bytes() == (small / name).read_bytes(), name
        assert not (tmp_path / name).exists()
    # Relative output names are taken in the case folder.
    assert (other / "s.csv").stat().st_size > 0 and (other / "s.nc").stat().st_size > 0


def test_quiet_keeps_only_the_stop_messages(talvern_exe, small):
    r = tr.run(talvern_exe, "-q", cwd=small)
    assert r.returncode == 0
    assert r.stdout == "** Execution Completed ** \n"
    # A fatal condition keeps its message and status, quiet or not; the
    # warning before it is console output that quiet drops.
    (small / "FILENAME").write_text("'column.in' 'met.in' 'met.in' 'r.out' 'b.out' 'o.out'\n")
    loud = tr.run(talvern_exe, cwd=small)
    quiet = tr.run(talvern_exe, "--quiet", cwd=small)
    stop = ("**Error in I/O file names. Execution Terminated **\n"
            "FILENAME names \"met.in\" as file 2 and as file 3; the six files need six names\n")
    assert loud.returncode == quiet.returncode == 1
    assert loud.stdout.endswith(stop) and "File name repeated" in loud.stdout
    assert quiet.stdout == stop
    assert loud.stderr == quiet.stderr == ""


def test_progress_line_only_when_asked_or_on_a_terminal(talvern_exe, small):
    forced = tr.run(talvern_exe, "--progress", cwd=small)
    assert forced.returncode == 0
    assert "% of the met file" in forced.stderr and "passes/s" in forced.stderr
    assert re.search(r"\d{4}-\d\d-\d\d \d\d:\d\d", forced.stderr)
    # Text mode reads each carriage return as a line end: the last line shown
    # is the blank that clears the progress line.
    assert forced.stderr.rstrip("\n").split("\n")[-1].strip() == ""
    assert forced.stdout == tr.run(talvern_exe, cwd=small).stdout
    # Standard error is a pipe here: no line unless forced.
    assert tr.run(talvern_exe, cwd=small).stderr == ""
    assert tr.run(talvern_exe, "--no-progress", cwd=small).stderr == ""


@pytest.mark.parametrize("output, args", [
    ("report.out", []),
    ("budget.out", []),
    ("outflow.out", []),
    ("full.csv", ["--csv", "full.csv"]),
    ("full.nc", ["--netcdf", "full.nc"]),
])
def test_a_full_device_ends_the_run(talvern_exe, small, output, args):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    target = small / output
    if target.exists():
        target.unlink()
    target.symlink_to("/dev/full")
    r = tr.run(talvern_exe, *args, cwd=small)
    assert r.returncode != 0
    assert "Execution Completed" not in r.stdout
    lines = r.stderr.strip().splitlines()
    assert re.search(f'Cannot (write|create) output file "{re.escape(output)}": ', lines[0])


def test_lost_standard_output_is_no_success(talvern_exe, small):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    with open("/dev/full", "w") as full:
        r = subprocess.run([str(talvern_exe)], cwd=small, stdout=full, stderr=subprocess.PIPE,
                           text=True, timeout=120)
    assert r.returncode == 3
    assert "Cannot write standard output" in r.stderr


@pytest.fixture
def small_disk(tmp_path):
    """A 2 MB file system of its own (root only): a disk that fills mid-run."""
    mnt = tmp_path / "disk"
    mnt.mkdir()
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2M", "tmpfs",
                                            str(mnt)], capture_output=True).returncode != 0:
        pytest.skip("cannot mount a small file system here")
    try:
        yield mnt
    finally:
        subprocess.run(["umount", str(mnt)], capture_output=True)


def test_a_disk_that_fills_mid_run_ends_it_with_one_line(talvern_exe, small_disk, examples_dir,
                                                         tmp_path):
    # The winter's NetCDF file (about 7 MB) fills the 2 MB disk after the
    # first blocks, while the file already exists: the writer's own error.
    case = tr.copy_case(examples_dir / "col-de-porte-2005", tmp_path / "winter")
    out = small_disk / "winter.nc"
    r = tr.run(talvern_exe, "-q", "--netcdf", out, case)
    assert r.returncode == 3
    assert "Execution Completed" not in r.stdout
    assert r.stderr == f'Cannot write output file "{out}": NetCDF: HDF error\n'


@pytest.fixture
def one_mb_disk(tmp_path):
    """A 1 MB file system of its own (root only)."""
    mnt = tmp_path / "mb"
    mnt.mkdir()
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs",
                                            str(mnt)], capture_output=True).returncode != 0:
        pytest.skip("cannot mount a small file system here")
    try:
        yield mnt
    finally:
        subprocess.run(["umount", str(mnt)], capture_output=True)


@pytest.mark.parametrize("on_disk", [
    {"case"}, {"csv"}, {"nc"}, {"case", "csv"}, {"case", "nc"}, {"csv", "nc"},
    {"case", "csv", "nc"}], ids=lambda s: "+".join(sorted(s)))
def test_a_full_disk_ends_every_run_with_its_line_and_status_3(talvern_exe, one_mb_disk,
                                                              examples_dir, tmp_path, on_disk):
    # The winter's outputs, each larger than the disk, on it in every
    # combination, both optional outputs always on, the disk all free or
    # nearly full at the start: the library under the NetCDF output must not
    # crash the program at its exit, whichever output fills the disk first
    # and at whatever point of its writing.
    case = tr.copy_case(examples_dir / "col-de-porte-2005", tmp_path / "winter")
    if "case" in on_disk:
        (case / "FILENAME").write_text(
            f"'column.in' 'met.in' 'measured.in' '{one_mb_disk}/report.out' "
            f"'{one_mb_disk}/budget.out' '{one_mb_disk}/outflow.out'\n")
    csv = (one_mb_disk if "csv" in on_disk else tmp_path) / "w.csv"
    nc = (one_mb_disk if "nc" in on_disk else tmp_path) / "w.nc"
    for taken in (0, 800, 950):  # kB
        for f in one_mb_disk.iterdir():
            f.unlink()
        (one_mb_disk / "taken").write_bytes(bytes(taken * 1024))
        r = tr.run(talvern_exe, "-q", "--csv", csv, "--netcdf", nc, case)
        assert r.returncode == 3, r.stderr
        assert "Execution Completed" not in r.stdout
        assert re.fullmatch(r'Cannot write output file "[^"]+": [^\n]+\n', r.stderr), r.stderr

"""The files of a run: an output that is an input or another output under a
second name (a path, a link, a hard link) is a usage error before anything is
opened; an input that is not a regular file is refused at once; two runs that
write the same outputs at the same time are refused, the second one with one
line, while runs that share their inputs are not."""

import os
import signal

import pytest

import talvern_run as tr

USAGE = "Usage: talvern [OPTIONS] [CASE_DIR]"
NAMES = ["column.in", "met.in", "measured.in", "report.out", "budget.out", "outflow.out"]


def write_filelist(case, names):
    (case / "FILENAME").write_text(" ".join(f"'{n}'" for n in names) + "\n")


def set_itm(case, itm):
    lines = (case / "column.in").read_text().splitlines(keepends=True)
    values, rest = lines[0].split("/", 1)
    fields = values.split()
    fields[9] = str(itm)  # the tenth value of the run options
    lines[0] = " ".join(fields) + "   /" + rest
    (case / "column.in").write_text("".join(lines))


def names(**changed):
    roles = ["par", "met", "tm", "report", "budget", "outflow"]
    return [changed.get(r, n) for r, n in zip(roles, NAMES)]


# Each case: how the case is set up, the arguments, and the start of the line.
def hard_link(src, dst):
    return lambda case: os.link(case / src, case / dst)


def sym_link(target, dst):
    return lambda case: (case / dst).symlink_to(target)


def fifo(name):
    def make(case):
        p = case / name
        if p.exists():
            p.unlink()
        os.mkfifo(p)
    return make


def directory(name):
    def make(case):
        (case / name).unlink()
        (case / name).mkdir()
    return make


def itm_on(case):
    set_itm(case, 1)


def touch(name):
    return lambda case: (case / name).write_text("a state\n")


REFUSED = [
    ("report is the met file", names(report="./met.in"), [], [],
     'the report "./met.in" is the same file as the met file "met.in"'),
    ("budget is a hard link of the parameter file", names(budget="b.out"),
     [hard_link("column.in", "b.out")], [],
     'the energy-budget table "b.out" is the same file as the parameter file "column.in"'),
    ("outflow is a link to the met file", names(outflow="o.out"), [sym_link("met.in", "o.out")], [],
     'the outflow table "o.out" is the same file as the met file "met.in"'),
    ("two outputs of the list are one file", names(report="r.out", budget="./r.out"), [], [],
     'the report "r.out" and the energy-budget table "./r.out" are the same file'),
    ("measured temperatures read from the report", names(tm="./report.out"), [itm_on], [],
     'the report "report.out" is the same file as the measured-temperature file "./report.out"'),
    ("--csv a hard link of the met file", NAMES, [hard_link("met.in", "m.csv")], ["--csv", "m.csv"],
     '--csv "m.csv" is the same file as the met file "met.in"'),
    ("the saved state overwrites the restart state", NAMES, [touch("s.state")],
     ["--restart", "s.state", "--save-state", "./s.state"],
     '--save-state "./s.state" is the same file as --restart "s.state"'),
    ("the profile overwrites the NetCDF output", NAMES, [], ["--netcdf", "x", "--save-profile", "./x"],
     '--netcdf "x" and --save-profile "./x" are the same file'),
    ("met file a directory", NAMES, [directory("met.in")], [],
     'Input file "met.in" is a directory, not a regular file'),
    ("met file a fifo", NAMES, [fifo("met.in")], [], 'Input file "met.in" is a fifo'),
    ("parameter file /dev/null", NAMES, [lambda c: (c / "column.in").unlink(),
                                         sym_link("/dev/null", "column.in")], [],
     'Input file "column.in" is a character device'),
    ("file list a fifo", NAMES, [fifo("FILENAME")], [], 'Input file "FILENAME" is a fifo'),
    ("measured temperatures from a fifo", NAMES, [itm_on, fifo("measured.in")], [],
     'Input file "measured.in" is a fifo'),
    ("restart state a fifo", NAMES, [fifo("s.state")], ["--restart", "s.state"],
     'Input file "s.state" is a fifo'),
]


@pytest.mark.parametrize("filelist, setup, args, message", [c[1:] for c in REFUSED],
                         ids=[c[0] for c in REFUSED])
def test_refused_before_anything_opens(talvern_exe, examples_dir, tmp_path, filelist, setup, args,
                                       message):
    case = tr.copy_case(examples_dir / "small", tmp_path / "case")
    if filelist != NAMES:
        write_filelist(case, filelist)
    for step in setup:
        step(case)
    before = {p.name: p.read_bytes() for p in case.iterdir() if p.is_file() and not p.is_symlink()}
    # A fifo that were opened would block the run: the time-out is only a guard.
    r = tr.run(talvern_exe, *args, case, timeout=60)
    assert r.returncode == 2, r.stdout + r.stderr
    assert r.stdout == ""
    first, rest = r.stderr.split("\n", 1)
    assert first.startswith("talvern: " + message), first
    # The usage follows when the command line named the file.
    assert (USAGE in rest) if message.startswith("--") else rest == ""
    after = {p.name: p.read_bytes() for p in case.iterdir() if p.is_file() and not p.is_symlink()}
    assert after == before, "nothing is created or changed"


def test_what_is_not_read_or_is_a_device_is_no_conflict(talvern_exe, examples_dir, tmp_path):
    # Without the measured-temperature option its name is not read.
    case = tr.copy_case(examples_dir / "small", tmp_path / "case")
    write_filelist(case, names(tm="./report.out"))
    r = tr.run(talvern_exe, case)
    assert r.returncode == 0, r.stdout + r.stderr
    # Any number of outputs may go to /dev/null.
    write_filelist(case, names(report="/dev/null", budget="//dev/null", outflow="/dev/./null"))
    r = tr.run(talvern_exe, "--csv", "/dev/null", case)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.endswith("** Execution Completed ** \n")


def test_a_second_run_on_the_same_outputs_is_refused(talvern_exe, examples_dir, tmp_path):
    case = tr.copy_case(examples_dir / "col-de-porte-2005", tmp_path / "winter")
    first = tr.start(talvern_exe, "-q", "--csv", "w.csv", case)
    tr.wait_for_rows(case / "w.csv", first)
    second = tr.run(talvern_exe, "-q", "--csv", "w.csv", case)
    out, _ = first.communicate(timeout=600)
    assert second.returncode == 2
    assert second.stdout == ""
    assert second.stderr == ('talvern: another run is writing "report.out", "budget.out", '
                             '"outflow.out", "w.csv" now; this run is not started\n')
    assert first.returncode == 0 and out.endswith("** Execution Completed ** \n")
    records = len((case / "met.in").read_text().splitlines())
    assert len((case / "w.csv").read_text().splitlines()) == records + 2, "the first run's rows"
    # A run that dies lets its outputs go.
    killed = tr.start(talvern_exe, "-q", "--csv", "w.csv", case)
    tr.wait_for_rows(case / "w.csv", killed)
    killed.send_signal(signal.SIGKILL)
    killed.wait(timeout=60)
    again = tr.run(talvern_exe, "-q", "--csv", "w.csv", case)
    assert again.returncode == 0, again.stderr


def test_runs_sharing_a_case_folder_with_outputs_elsewhere_both_run(talvern_exe, examples_dir,
                                                                    tmp_path):
    case = tr.copy_case(examples_dir / "col-de-porte-2005", tmp_path / "winter")
    write_filelist(case, names(report="/dev/null", budget="//dev/null", outflow="/dev/./null"))
    first = tr.start(talvern_exe, "-q", "--csv", tmp_path / "a.csv", case)
    tr.wait_for_rows(tmp_path / "a.csv", first)
    second = tr.run(talvern_exe, "-q", "--csv", tmp_path / "b.csv", case)
    first.communicate(timeout=600)
    assert second.returncode == 0 and first.returncode == 0, second.stderr
    assert (tmp_path / "a.csv").read_bytes() == (tmp_path / "b.csv").read_bytes()


def test_a_stopped_run_leaves_no_empty_state_and_keeps_its_series(talvern_exe, examples_dir, tmp_path):
    """Instruments buried in the eighth period: the run stops; the state it never
    reached is not left as an empty file, the CSV keeps the periods before."""
    case = tr.copy_case(examples_dir / "small", tmp_path / "case")
    param = case / "column.in"
    lines = param.read_text().splitlines(keepends=True)
    lines[1] = "0.05 0.05 0.05   / instrument heights (m)\n"
    param.write_text("".join(lines))
    r = tr.run(talvern_exe, "-q", "--save-state", "s.state", "--save-profile", "p.in",
               "--csv", "run.csv", case)
    assert r.returncode == 1 and "Error in Layer.in" in r.stdout, r.stdout
    assert not (case / "s.state").exists() and not (case / "p.in").exists()
    rows = [l for l in (case / "run.csv").read_text().splitlines() if not l.startswith("#")]
    assert len(rows) == 1 + 7    # the header and the seven whole periods before the stop

"""Running member folders: one member, or many through an engine (local, GNU parallel, Slurm).

Every engine runs the same task for a member: the model in the member's folder,
its console kept in console.out and console.err, and the outcome written to
status.json ({"status": "ok" | "failed" | "timeout", "message": ...}). The
engines get argument lists only: member folders travel as arguments or as lines
of a list file, never inside a shell line.
"""

from __future__ import annotations

import json
import os
import pathlib
import select
import signal
import subprocess
import sys
import time

from ..errors import EngineError

STATUS = "status.json"
JOBLOG = "parallel.joblog"
NETCDF = "member.nc"
PACKAGE_DIR = str(pathlib.Path(__file__).resolve().parents[2])


def find_exe(exe=None) -> str:
    """The model executable: the given one, $TALVERN_EXE, or talvern on PATH."""
    import shutil
    exe = exe or os.environ.get("TALVERN_EXE") or shutil.which("talvern")
    if not exe or not os.access(exe, os.X_OK):
        raise EngineError(f"talvern executable not found ({exe or 'give --exe or set TALVERN_EXE'})")
    return str(pathlib.Path(exe).resolve())


def model_takes(exe: str, *options: str) -> bool:
    """Whether the model's --help names every one of `options` (False when it cannot be asked)."""
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        try:
            r = subprocess.run([str(exe), "--help"], cwd=tmp, capture_output=True, text=True,
                               timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return False
    text = r.stdout + r.stderr
    return r.returncode == 0 and all(o in text for o in options)


def has_netcdf(exe: str) -> bool:
    """Whether the model takes a case folder and writes NetCDF (`--netcdf FILE`)."""
    return model_takes(exe, "--netcdf")


def model_argv(exe: str, folder: pathlib.Path, netcdf: bool, restart=None, save_state=None) -> list[str]:
    if netcdf:
        return [exe, "-q", "--netcdf", NETCDF, str(folder)]
    argv = [exe]
    if restart is not None:
        argv += ["--restart", str(restart)]
    if save_state is not None:
        argv += ["--save-state", str(save_state)]
    if len(argv) > 1:
        argv.append(".")
    return argv


def _message(stdout: str, rc: int) -> str:
    lines = [ln.strip() for ln in stdout.splitlines() if ln.strip()]
    if rc < 0:
        try:
            sig = signal.Signals(-rc).name
        except ValueError:
            sig = f"signal {-rc}"
        return f"crashed ({sig})" + (f" after: {lines[-1]}" if lines else "")
    return lines[-1] if lines else f"exit status {rc}"


def run_task(folder, exe: str, timeout: float | None = None, netcdf: bool | None = None,
             skip_done: bool = False, restart=None, save_state=None) -> dict:
    """Run the model in one member folder; write and return its status.

    With skip_done a member that has already completed is left as it is;
    restart and save_state (paths from the folder) continue a saved state and
    save the state at the end.
    """
    folder = pathlib.Path(folder).resolve()
    if skip_done and read_status(folder)["status"] == "ok":
        return read_status(folder)
    if not (folder / "FILENAME").is_file():
        return {"status": "failed", "message": f"{folder} is not a case folder (no FILENAME)"}
    if netcdf is None:
        netcdf = has_netcdf(exe)
    status_path = folder / STATUS
    status_path.unlink(missing_ok=True)
    t0 = time.monotonic()
    with open(folder / "console.out", "wb") as out, open(folder / "console.err", "wb") as err:
        try:
            proc = subprocess.Popen(model_argv(exe, folder, netcdf, restart, save_state), cwd=folder, stdout=out,
                                    stderr=err, start_new_session=True)
        except OSError as e:
            st = {"status": "failed", "message": f"cannot start {exe}: {e.strerror}", "rc": None}
            status_path.write_text(json.dumps(st) + "\n")
            return st

        def stop(signum, frame):   # a batch system's time limit: the model goes with us
            os.killpg(proc.pid, signal.SIGKILL)
            raise TimeoutError(f"stopped by signal {signal.Signals(signum).name}")

        old = None
        if hasattr(signal, "SIGTERM") and _main_thread():
            old = signal.signal(signal.SIGTERM, stop)
        timed_out = False
        usage, peak_kb = None, None
        try:
            usage, peak_kb = _wait_usage(proc, timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            timed_out = True
        except TimeoutError as e:
            proc.wait()
            st = {"status": "timeout", "message": str(e), "rc": None}
            status_path.write_text(json.dumps(st) + "\n")
            return st
        finally:
            if old is not None:
                signal.signal(signal.SIGTERM, old)
    seconds = time.monotonic() - t0
    rc = proc.returncode
    stdout = (folder / "console.out").read_text(encoding="utf-8", errors="replace")
    if timed_out:
        st = {"status": "timeout", "message": f"time-out after {timeout:g} s"}
    elif rc == 0:
        st = {"status": "ok", "message": "completed"}
    else:
        st = {"status": "failed", "message": _message(stdout, rc)}
    st.update(rc=rc, seconds=round(seconds, 3), maxrss_kb=peak_kb)
    status_path.write_text(json.dumps(st) + "\n")
    return st


_PYTHON = os.path.realpath(sys.executable)


def _peak_rss_kb(pid: int) -> int | None:
    """The peak resident memory (kB) of the child process once it runs the model
    (or a program that execs it), None before.

    Read from /proc: the rusage of a child counts the memory of the process it
    was forked from (this Python process, numpy and all) until it runs the
    model, so it tells the parent's size, not the model's."""
    try:
        if os.path.realpath(f"/proc/{pid}/exe") == _PYTHON:
            return None
        with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def _wait_usage(proc: subprocess.Popen, timeout: float | None):
    """Wait for the process; its resource usage and the model's peak memory (kB),
    the high-water mark of its resident memory as last seen while it ran (None on a
    system without /proc, or for a run too short to be seen)."""
    end = None if timeout is None else time.monotonic() + timeout
    delay = 0.002
    peak = None
    exited = _exit_waiter(proc.pid)
    try:
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid == proc.pid:
                proc.returncode = os.waitstatus_to_exitcode(status)
                return usage, peak
            seen = _peak_rss_kb(proc.pid)
            if seen is not None:
                peak = max(peak or 0, seen)
            if end is not None and time.monotonic() > end:
                raise subprocess.TimeoutExpired(proc.args, timeout)
            exited(delay)
            delay = min(2 * delay, 0.05)
    finally:
        exited(None)


def _exit_waiter(pid: int):
    """wait(seconds): sleeps that long, or less when the process ends first
    (so that the member's slot is free as soon as the model has ended);
    wait(None) lets go of what it holds. A plain sleep where the system cannot
    tell a process's end (no pidfd)."""
    try:
        fd = os.pidfd_open(pid)
    except (AttributeError, OSError):
        return lambda seconds: seconds is not None and time.sleep(seconds)
    poller = select.poll()
    poller.register(fd, select.POLLIN)

    def wait(seconds):
        if seconds is None:
            os.close(fd)
        else:
            poller.poll(seconds * 1000.0)
    return wait


def _main_thread() -> bool:
    import threading
    return threading.current_thread() is threading.main_thread()


def read_status(folder) -> dict:
    try:
        return json.loads((pathlib.Path(folder) / STATUS).read_text())
    except (OSError, json.JSONDecodeError):
        return {"status": "not run", "message": "not run"}


def statuses(folders) -> dict:
    return {pathlib.Path(f).name: read_status(f) for f in folders}


def pending(folders) -> list[pathlib.Path]:
    """The members that have not run to completion."""
    return [pathlib.Path(f) for f in folders if read_status(f)["status"] != "ok"]


def _task_argv(exe: str, timeout, netcdf: bool) -> list[str]:
    # -S: without the site packages, which the task does not need (the
    # package comes by PYTHONPATH), the interpreter starts in half the time.
    argv = [sys.executable, "-S", "-m", "talvern_tools", "ensemble", "task", "--exe", exe,
            "--netcdf" if netcdf else "--no-netcdf", "--skip-done"]
    if timeout:
        argv += ["--timeout", f"{timeout:g}"]
    return argv


def _env() -> dict:
    env = dict(os.environ)
    env["PYTHONPATH"] = PACKAGE_DIR + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    return env


def _write_list(folders, dest: pathlib.Path):
    for f in folders:
        if "\n" in str(f) or "\r" in str(f):
            raise EngineError(f"a member folder name holds a line break: {str(f)!r}")
    dest.write_text("".join(f"{pathlib.Path(f).resolve()}\n" for f in folders), encoding="utf-8")


def run_members(folders, engine: str = "local", jobs: int | None = None, exe=None,
                timeout: float | None = None, joblog=None, sshloginfile=None,
                netcdf: bool | None = None, wait: float | None = None) -> dict:
    """Run the member folders to the end and return {name: status} of each.

    engine "local": `jobs` processes here; "parallel": GNU parallel with a job
    log (resuming its failed members) and optionally a file of ssh logins;
    "slurm": one job array (`jobs` members at once), waited for (at most
    `wait` seconds). Members that have completed are not run again.
    """
    folders = [pathlib.Path(f).resolve() for f in folders]
    exe = find_exe(exe)
    if netcdf is None:
        netcdf = has_netcdf(exe)
    jobs = jobs or os.cpu_count() or 1
    if engine == "local":
        import concurrent.futures
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(lambda f: run_task(f, exe, timeout, netcdf, skip_done=True), folders))
    elif engine == "parallel":
        run_parallel(folders, exe, jobs, timeout, joblog, sshloginfile, netcdf)
    elif engine == "slurm":
        todo = pending(folders)
        if todo:
            ids = submit_slurm(todo, todo[0].parent, exe, max_running=jobs, gather=False,
                               netcdf=netcdf)
            if ids["array_job"]:
                wait_slurm([ids["array_job"]], timeout=wait)
    else:
        raise EngineError(f"unknown engine '{engine}' (local, parallel or slurm)")
    return statuses(folders)


def run_parallel(folders, exe, jobs, timeout, joblog, sshloginfile, netcdf) -> int:
    import shutil
    parallel = shutil.which("parallel")
    if not parallel:
        raise EngineError("GNU parallel is not installed (Debian package parallel)")
    if not folders:
        return 0
    ens = pathlib.Path(folders[0]).parent
    joblog = pathlib.Path(joblog) if joblog else ens / JOBLOG
    listfile = ens / "parallel.members"
    # The job log numbers the jobs by their line in the list: it resumes only
    # the same list. Members done by another engine are skipped by the task.
    old = listfile.read_text(encoding="utf-8") if listfile.is_file() else None
    _write_list(folders, listfile)
    if old != listfile.read_text(encoding="utf-8"):
        joblog.unlink(missing_ok=True)
    # -q quotes the command's words and the member folder for the shell that
    # parallel starts; the folders come from a file of names, one a line.
    argv = [parallel, "--will-cite", "-q", "--jobs", str(jobs), "--joblog", str(joblog),
            "--resume-failed"]
    if sshloginfile:
        argv += ["--sshloginfile", str(sshloginfile), "--env", "PYTHONPATH"]
    argv += _task_argv(exe, timeout, netcdf) + ["--", "{}", "::::", str(listfile)]
    r = subprocess.run(argv, env=_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode == 255:   # parallel's own error; 1 to 101 count failed members
        raise EngineError(f"GNU parallel failed (status {r.returncode}): {r.stderr.strip()}")
    return r.returncode


# ----------------------------------------------------------------- Slurm

SBATCH_TASK = """#!/bin/bash
# One member of the array: the folder on line SLURM_ARRAY_TASK_ID of the list.
# Arguments: LIST PACKAGE_DIR PYTHON EXE NETCDF_FLAG TIMEOUT
set -u
list=$1; export PYTHONPATH=$2${PYTHONPATH:+:$PYTHONPATH}
folder=$(sed -n "${SLURM_ARRAY_TASK_ID}p" "$list")
if [ -z "$folder" ]; then echo "no member on line $SLURM_ARRAY_TASK_ID of $list" >&2; exit 2; fi
exec "$3" -m talvern_tools ensemble task --exe "$4" "$5" --timeout "$6" -- "$folder"
"""

SBATCH_GATHER = """#!/bin/bash
# Gathers the ensemble once every member of the array has ended.
# Arguments: PACKAGE_DIR PYTHON ENSEMBLE_DIR
set -u
export PYTHONPATH=$1${PYTHONPATH:+:$PYTHONPATH}
exec "$2" -m talvern_tools ensemble gather -- "$3"
"""


def wait_slurm(job_ids, timeout: float | None = None, poll: float = 2.0):
    """Wait until none of the jobs is pending or running (at most `timeout` seconds)."""
    end = None if timeout is None else time.monotonic() + timeout
    ids = ",".join(str(j) for j in job_ids)
    failures = 0
    while True:
        try:
            r = subprocess.run(["squeue", "-h", "-j", ids, "-o", "%i"], capture_output=True,
                               text=True, timeout=60)
            ok = r.returncode == 0
        except (OSError, subprocess.TimeoutExpired):
            ok = False
        if ok and not r.stdout.strip():
            return
        # squeue refuses ids that have left the controller's memory: those are done.
        if not ok:
            failures += 1
            if failures >= 5:
                return
        if end is not None and time.monotonic() > end:
            raise EngineError(f"Slurm jobs {ids} still queued or running after {timeout:g} s")
        time.sleep(poll)


def slurm_requests(measured: dict) -> tuple[int, int]:
    """Time (minutes) and memory (MB) for a member, from one measured member's run."""
    seconds = float(measured.get("seconds") or 60.0)
    rss_mb = float(measured.get("maxrss_kb") or 0) / 1024.0
    minutes = max(2, int(3 * seconds / 60.0 + 1.999))   # three times the measured time
    mem = max(64, int(2 * rss_mb + 32))                  # twice the measured peak memory
    return minutes, mem


def _sbatch(argv: list[str], cwd) -> str:
    try:
        r = subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=60)
    except FileNotFoundError:
        raise EngineError("sbatch is not installed (Debian package slurm-client)")
    except subprocess.TimeoutExpired:
        raise EngineError("sbatch did not answer within 60 s")
    if r.returncode != 0:
        lines = [ln.strip() for ln in (r.stderr or r.stdout).splitlines() if ln.strip()]
        raise EngineError(f"sbatch failed: {'; '.join(lines)}")
    return r.stdout.strip().split(";")[0]


def submit_slurm(folders, ens_dir, exe=None, max_running: int | None = None,
                 time_minutes: int | None = None, mem_mb: int | None = None,
                 partition=None, gather: bool = True, netcdf: bool | None = None,
                 extra=()) -> dict:
    """Submit the members as one job array and a gather job after it; return the job ids.

    Without time and memory given, the first member runs here first and its
    measured time and memory set the array's requests (it is not run again).
    """
    ens_dir = pathlib.Path(ens_dir).resolve()
    folders = [pathlib.Path(f).resolve() for f in folders]
    exe = find_exe(exe)
    if netcdf is None:
        netcdf = has_netcdf(exe)
    measured = None
    if time_minutes is None or mem_mb is None:
        if not folders:
            raise EngineError("nothing to measure: no member to run")
        measured = run_task(folders[0], exe, None, netcdf)
        if measured["status"] != "ok":
            raise EngineError(f"the measured member {folders[0].name} did not complete: "
                              f"{measured['message']}")
        t, m = slurm_requests(measured)
        time_minutes = time_minutes or t
        mem_mb = mem_mb or m
        folders = folders[1:]
    sdir = ens_dir / "slurm"
    sdir.mkdir(exist_ok=True)
    (sdir / "task.sh").write_text(SBATCH_TASK)
    (sdir / "gather.sh").write_text(SBATCH_GATHER)
    stamp = time.strftime("%Y%m%dT%H%M%S")
    out = {"measured": measured, "time_minutes": time_minutes, "mem_mb": mem_mb,
           "array_job": None, "gather_job": None, "members": len(folders)}
    common = ["--chdir", str(ens_dir)] + (["--partition", partition] if partition else []) + list(extra)
    dependency = []
    if folders:
        listfile = sdir / f"members-{stamp}.txt"
        _write_list(folders, listfile)
        n = len(folders)
        array = f"1-{n}" + (f"%{max_running}" if max_running else "")
        task_timeout = max(30, time_minutes * 60 - 30)
        argv = ["sbatch", "--parsable", f"--array={array}", f"--time={time_minutes}",
                f"--mem={mem_mb}M", "--cpus-per-task=1", "--job-name=talvern-ensemble",
                "--output=slurm/%A_%a.out"] + common + [
                   str(sdir / "task.sh"), str(listfile), PACKAGE_DIR, sys.executable, exe,
                   "--netcdf" if netcdf else "--no-netcdf", str(task_timeout)]
        out["array_job"] = _sbatch(argv, ens_dir)
        dependency = [f"--dependency=afterany:{out['array_job']}"]
    if gather:
        argv = ["sbatch", "--parsable", "--time=30", "--mem=2000M", "--job-name=talvern-gather",
                "--output=slurm/gather-%j.out"] + dependency + common + [
                   str(sdir / "gather.sh"), PACKAGE_DIR, sys.executable, str(ens_dir)]
        out["gather_job"] = _sbatch(argv, ens_dir)
    return out

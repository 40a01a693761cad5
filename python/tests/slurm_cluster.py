"""A private single-node Slurm cluster for tests: munged, slurmctld and slurmd in a temporary folder.

Everything lives under the folder: munge's key, socket and logs, slurm.conf,
the state and spool folders. Ports are free ones on the loopback interface.
Only the daemons started here are stopped, by their process ids.
"""

from __future__ import annotations

import os
import pathlib
import shutil
import socket
import subprocess
import time

DAEMONS = ("munged", "slurmctld", "slurmd")


def missing_daemons() -> list[str]:
    found = {d: shutil.which(d) or shutil.which(d, path="/usr/sbin:/sbin") for d in DAEMONS}
    need = [d for d, p in found.items() if not p]
    need += [c for c in ("sbatch", "squeue", "scontrol") if not shutil.which(c)]
    return need


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _wait(pred, seconds: float, what: str, logs=()):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.25)
    tail = ""
    for log in logs:
        try:
            tail += f"\n--- {log}:\n" + "".join(pathlib.Path(log).read_text().splitlines(True)[-15:])
        except OSError:
            pass
    raise RuntimeError(f"private Slurm cluster: {what} not ready after {seconds:g} s{tail}")


class Cluster:
    def __init__(self, root: pathlib.Path):
        self.root = pathlib.Path(root)
        self.procs: list[subprocess.Popen] = []
        self.conf = self.root / "slurm.conf"
        self.env = dict(os.environ, SLURM_CONF=str(self.conf))

    def _daemon(self, argv, log):
        p = subprocess.Popen(argv, stdout=open(log, "ab"), stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, env=self.env, start_new_session=True)
        self.procs.append(p)
        return p

    def start(self):
        r = self.root
        for d in ("munge", "state", "spool", "log"):
            (r / d).mkdir(mode=0o700, parents=True, exist_ok=True)
        key = r / "munge" / "munge.key"
        key.write_bytes(os.urandom(1024))
        key.chmod(0o400)
        sock = r / "munge" / "munge.socket"
        sbin = lambda d: shutil.which(d) or shutil.which(d, path="/usr/sbin:/sbin")
        self._daemon([sbin("munged"), "--foreground", "--force", f"--socket={sock}",
                      f"--key-file={key}", f"--pid-file={r / 'munge' / 'munged.pid'}",
                      f"--log-file={r / 'log' / 'munged.log'}",
                      f"--seed-file={r / 'munge' / 'munged.seed'}"], r / "log" / "munged.out")
        _wait(lambda: sock.exists(), 15, "munged", [r / "log" / "munged.log"])
        host = socket.gethostname().split(".")[0]
        cpus = os.cpu_count() or 1
        mem_mb = int(open("/proc/meminfo").readline().split()[1]) // 1024 // 2
        ctl, slurmd = _free_port(), _free_port()
        self.conf.write_text(f"""ClusterName=talverntest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={ctl}
SlurmdPort={slurmd}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={sock}
StateSaveLocation={r / 'state'}
SlurmdSpoolDir={r / 'spool'}
SlurmctldPidFile={r / 'state' / 'slurmctld.pid'}
SlurmdPidFile={r / 'spool' / 'slurmd.pid'}
SlurmctldLogFile={r / 'log' / 'slurmctld.log'}
SlurmdLogFile={r / 'log' / 'slurmd.log'}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
PlugStackConfig={r / 'plugstack.conf'}
MaxArraySize=1001
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
MinJobAge=300
KillWait=5
NodeName=tnode1 NodeHostname={host} NodeAddr=127.0.0.1 CPUs={cpus} RealMemory={mem_mb} State=UNKNOWN
PartitionName=test Nodes=tnode1 Default=YES MaxTime=INFINITE State=UP
""")
        (r / "plugstack.conf").write_text("")
        self._daemon([sbin("slurmctld"), "-D", "-i", "-f", str(self.conf)], r / "log" / "slurmctld.out")
        _wait(lambda: self.run(["scontrol", "ping"]).stdout.count("UP") >= 1, 30, "slurmctld",
              [r / "log" / "slurmctld.log", r / "log" / "slurmctld.out"])
        self._daemon([sbin("slurmd"), "-D", "-N", "tnode1", "-f", str(self.conf)],
                     r / "log" / "slurmd.out")
        _wait(lambda: "idle" in self.run(["sinfo", "-h", "-o", "%T"]).stdout, 40, "slurmd",
              [r / "log" / "slurmd.log", r / "log" / "slurmd.out", r / "log" / "slurmctld.log"])
        return self

    def run(self, argv, timeout=20):
        try:
            return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(argv, 124, "", "timeout")

    def wait_jobs(self, job_ids, seconds: float):
        """Wait until none of the jobs is pending or running."""
        ids = ",".join(str(j) for j in job_ids)

        def done():
            r = self.run(["squeue", "-h", "-j", ids, "-o", "%i %T"])
            return r.returncode == 0 and not r.stdout.strip()

        _wait(done, seconds, f"jobs {ids}", [self.root / "log" / "slurmctld.log"])

    def stop(self):
        """Stop the daemons started here, newest first, by their process ids."""
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=5)

"""Short real runs for the tools' tests: a copy of a shipped case run with its
NetCDF output, optionally with a compact report."""

import shutil
import subprocess


def run_example(exe, src, dest, compact=False):
    """Copy case folder ``src`` to ``dest``, run it with ``--netcdf run.nc``; returns dest.

    With ``compact`` the report is switched to the compact form (print option 31: a line every period).
    """
    shutil.copytree(src, dest)
    if compact:
        col = dest / "column.in"
        lines = col.read_text().splitlines(True)
        vals = lines[0].split()
        vals[2] = "31"
        lines[0] = " ".join(vals) + "\n"
        col.write_text("".join(lines))
    r = subprocess.run([str(exe), "--netcdf", "run.nc"], cwd=dest, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0 and "** Execution Completed ** " in r.stdout, r.stdout[-2000:]
    return dest

#!/usr/bin/python3
"""The study of "Calibrating a site": sensitivity at two winters, then calibration on each
and validation on the other.

    /usr/bin/python3 tools/calibration_study.py [--work DIR] [-j 12] [--exe build/talvern]
                                                [--stage sensitivity|calibration|all]

Writes the plans, study folders and a summary (summary.md) in DIR (default
study-calibration/), and the figures of the README in docs/figures/.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
WINTERS = {   # name: (case folder, observations)
    "col-de-porte-2005": ("examples/col-de-porte-2005", "examples/col-de-porte-2005/obs_daily.txt"),
    "rofental-2022": ("examples/rofental-2022", "examples/rofental-2022/obs.smet"),
}
# What a user of these cases can change: the compaction (viscosity, and the
# density that ends destructive metamorphism), the snow's roughness, its held
# water, the extinction of sunlight at the surface, and the forcing factors a
# site's instruments leave open, the gauge's catch of precipitation and the
# wind at the sensor. Both cases estimate albedo and new-snow density; a fixed
# value would replace the estimate, not tune it, so they stay as they are.
# The gauge factor spans a shielded gauge's usual undercatch in the screening;
# the calibration lets it reach the catch of a windy alpine gauge.
SENSITIVITY_FACTORS = """
[parameters]
Eta0 = {low = 1.0e5, high = 3.0e6, scale = "log"}
rhocmax = {low = 100.0, high = 250.0}
"z0(snow)" = {low = 2.0e-4, high = 5.0e-3, scale = "log"}
ssrsnow = {low = 0.01, high = 0.10}
bext = {low = 100.0, high = 1000.0}
[forcing]
precip_factor = {low = 0.8, high = 1.3}
wind_factor = {low = 0.7, high = 1.3}
"""
# The five that move SWE or depth at one winter or the other (total Sobol'
# index above 0.02 at either); rhocmax and z0(snow) stay at the case's values.
CALIBRATION_FACTORS = """
[parameters]
Eta0 = {low = 1.0e5, high = 3.0e6, scale = "log"}
ssrsnow = {low = 0.01, high = 0.10}
bext = {low = 100.0, high = 1000.0}
[forcing]
precip_factor = {low = 0.7, high = 2.0}
wind_factor = {low = 0.7, high = 1.3}
"""
OUTPUTS = '["peak_swe", "meltout", "snw_rmse", "snd_rmse"]'


def tools(args, log):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    t0 = time.monotonic()
    r = subprocess.run([sys.executable, "-m", "talvern_tools", *map(str, args)], env=env,
                       capture_output=True, text=True)
    seconds = time.monotonic() - t0
    log.write(f"$ talvern-tools {' '.join(map(str, args))}\n{r.stdout}{r.stderr}"
              f"[{seconds:.0f} s, exit {r.returncode}]\n\n")
    log.flush()
    if r.returncode not in (0, 1):
        sys.exit(f"study: talvern-tools {args[0]} failed:\n{r.stderr}")
    return r.stdout, seconds


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--work", type=pathlib.Path, default=ROOT / "study-calibration")
    ap.add_argument("-j", "--jobs", type=int, default=12)
    ap.add_argument("--exe", default=str(ROOT / "build" / "talvern"))
    ap.add_argument("--stage", choices=("sensitivity", "calibration", "all"), default="all")
    a = ap.parse_args()
    work = a.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    figures = ROOT / "docs" / "figures"
    # A run whose state breaks down can crawl on for hours. A year here takes 1.5 to
    # 3 s on a busy machine: 60 s ends such a run in a screening, 15 s in a
    # calibration, whose every generation waits for its slowest member.
    common = ["-j", a.jobs, "--exe", a.exe, "--engine", "local"]
    log = open(work / "study.log", "a", encoding="utf-8")
    summary = []
    for name, (case, obs) in WINTERS.items():
        if not (ROOT / case / "FILENAME").is_file():
            sys.exit(f"study: the case {case} is not there")
    if a.stage in ("sensitivity", "all"):
        for name, (case, obs) in WINTERS.items():
            for method, size in (("morris", "trajectories = 20"), ("sobol", "samples = 32")):
                plan = work / f"sens-{method}-{name}.toml"
                plan.write_text(f'[sensitivity]\nbase = "{ROOT / case}"\nobs = "{ROOT / obs}"\n'
                                f'method = "{method}"\n{size}\nseed = 1\noutputs = {OUTPUTS}\n'
                                + SENSITIVITY_FACTORS)
                out, sec = tools(["sensitivity", plan, "-o", work / f"sens-{method}-{name}",
                                  "--timeout", "60"] + common, log)
                summary.append(f"## Sensitivity, {method}, {name} ({sec:.0f} s)\n\n```\n"
                               f"{out.strip()}\n```\n")
                if method == "sobol":
                    shutil.copyfile(work / f"sens-{method}-{name}" / "sensitivity.png",
                                    figures / f"sensitivity-{name}.png")
    if a.stage in ("calibration", "all"):
        names = list(WINTERS)
        for name in names:
            case, obs = WINTERS[name]
            other = [n for n in names if n != name][0]
            ocase, oobs = WINTERS[other]
            plan = work / f"cal-{name}.toml"
            plan.write_text(f'[calibration]\nbase = "{ROOT / case}"\nobs = "{ROOT / obs}"\n'
                            f'method = "cmaes"\ngenerations = 25\npopulation = 12\n'
                            f'sigma = 0.3\nseed = 1\n'
                            f'objective = {{snw_rmse = 1.0, snd_rmse = 1.0}}\n'
                            + CALIBRATION_FACTORS)
            out, sec = tools(["calibrate", plan, "-o", work / f"cal-{name}", "--force",
                              "--timeout", "15",
                              "--validate", ROOT / ocase, "--validate-obs", ROOT / oobs]
                             + common, log)
            summary.append(f"## Calibration on {name}, validation on {other} ({sec:.0f} s)"
                           f"\n\n```\n{out.strip()}\n```\n")
            shutil.copyfile(work / f"cal-{name}" / "convergence.png",
                            figures / f"convergence-{name}.png")
    load = os.getloadavg()
    summary.append(f"machine: {os.cpu_count()} cores, {a.jobs} jobs; load average at the end "
                   f"{load[0]:.1f} (shared with other work)\n")
    (work / "summary.md").open("a", encoding="utf-8").write("\n".join(summary))
    print("\n".join(summary))


if __name__ == "__main__":
    main()

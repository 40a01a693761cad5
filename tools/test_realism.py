#!/usr/bin/env python3
"""Self-test of realism.py on a made-up 3-day case worked out by hand.

Simulated daily means (two period lines a day, crossing a new year):
  2005-12-31  SWE (10+20)/2 = 15    depth (0.10+0.20)/2 = 0.15
  2006-01-01  SWE (30+40)/2 = 35    depth (0.30+0.50)/2 = 0.40
  2006-01-02  SWE (0.5+0.5)/2 = 0.5 depth 0
Observed: 12/0.12, 40/missing, 0/0, and a day 2006-01-03 that is not simulated.
SWE pairs: differences 3, -5, 0.5: bias -1.5/3 = -0.5,
  RMSE sqrt((9 + 25 + 0.25)/3) = sqrt(11.41667) = 3.37886.
Depth pairs: differences 0.03, 0: bias 0.015, RMSE sqrt(0.0009/2) = 0.0212132.
"""

import datetime
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import realism  # noqa: E402


def period_line(yy, jday, hour, swe, hs, n=14, it=100):
    # The compact period line layout: I2 I4 1X I3 I3 2X 3F11.3 2X I4 1X A1 I7 1X A1 '|' 3F11.3 F13.1
    yfield = f"{yy:2d}" if yy < 100 else "**"
    return (f"{yfield}{jday:4d} {hour:3d}{0:3d}  {270.0:11.3f}{271.0:11.3f}{272.0:11.3f}"
            f"  {n:4d} S{it:7d}  |{swe:11.3f}{hs:11.3f}{0.0:11.3f}{12345.6:13.1f}\n")


# A profile row as it follows a '+' line: it has no '|' and must be skipped.
PROFILE_ROW = ("  14 S   0.05000    0.30000     270.000    100.0000    100.0000"
               "      0.0000     0.0     0.10000 0.001000Snow      \n")

REPORT_LINES = [
    period_line(5, 365, 0, 10.0, 0.10),
    "+\n",
    PROFILE_ROW,
    "\n",
    period_line(5, 365, 12, 20.0, 0.20),
    period_line(6, 1, 0, 30.0, 0.30),
    period_line(6, 1, 12, 40.0, 0.50),
    period_line(6, 2, 0, 0.5, 0.0),
    period_line(6, 2, 12, 0.5, 0.0),
]

OBS_TEXT = """\
2005  12  31    0.80    0.00    0.12   12.00  -99.00    1.00
2006   1   1    0.80    0.00  -99.00   40.00  -99.00    1.00
2006   1   2    0.80    0.00    0.00    0.00  -99.00    1.00
2006   1   3    0.80    0.00    0.00    0.00  -99.00    1.00
"""

D = datetime.date


class RealismTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.report = os.path.join(self.tmp.name, "report.out")
        self.obs = os.path.join(self.tmp.name, "obs.txt")
        with open(self.report, "w") as f:
            f.writelines(REPORT_LINES)
        with open(self.obs, "w") as f:
            f.write(OBS_TEXT)

    def tearDown(self):
        self.tmp.cleanup()

    def test_daily_means(self):
        daily = realism.read_report(self.report)
        self.assertEqual(sorted(daily), [D(2005, 12, 31), D(2006, 1, 1), D(2006, 1, 2)])
        self.assertAlmostEqual(daily[D(2005, 12, 31)][0], 15.0)
        self.assertAlmostEqual(daily[D(2006, 1, 1)][1], 0.40)
        self.assertAlmostEqual(daily[D(2006, 1, 2)][0], 0.5)

    def test_figures(self):
        r = realism.analyse(realism.read_report(self.report), realism.read_obs(self.obs))
        swe, hs = r["swe"], r["depth"]
        self.assertEqual(swe["n"], 3)
        self.assertAlmostEqual(swe["rmse"], 3.37886, places=4)
        self.assertAlmostEqual(swe["bias"], -0.5)
        self.assertEqual(swe["peak_sim"], (35.0, D(2006, 1, 1)))
        self.assertEqual(swe["peak_obs"], (40.0, D(2006, 1, 1)))
        self.assertEqual(swe["melt_sim"], D(2006, 1, 2))
        self.assertEqual(swe["melt_obs"], D(2006, 1, 2))
        self.assertEqual(hs["n"], 2)
        self.assertAlmostEqual(hs["rmse"], 0.0212132, places=6)
        self.assertAlmostEqual(hs["bias"], 0.015)
        self.assertAlmostEqual(hs["peak_sim"][0], 0.40)
        self.assertEqual(hs["peak_sim"][1], D(2006, 1, 1))
        self.assertEqual(hs["peak_obs"], (0.12, D(2005, 12, 31)))
        self.assertEqual(hs["melt_sim"], D(2006, 1, 2))
        self.assertEqual(hs["melt_obs"], D(2006, 1, 2))

    def test_century(self):
        self.assertEqual(realism.century_year(49), 2049)
        self.assertEqual(realism.century_year(50), 1950)
        self.assertEqual(realism.century_year(99), 1999)

    def test_year0(self):
        # --year0 moves the whole series; the new year still follows.
        daily = realism.read_report(self.report, year0=1905)
        self.assertEqual(min(daily), D(1905, 12, 31))
        self.assertEqual(max(daily), D(1906, 1, 2))

    def test_year0_overflowed_year(self):
        # A 4-digit year overflows I2; the years come from the day of year running back.
        with open(self.report, "w") as f:
            f.write(period_line(2005, 365, 0, 1.0, 0.1))
            f.write(period_line(2006, 1, 0, 2.0, 0.2))
        with self.assertRaises(realism.InputError):
            realism.read_report(self.report)
        daily = realism.read_report(self.report, year0=2005)
        self.assertEqual(sorted(daily), [D(2005, 12, 31), D(2006, 1, 1)])

    def test_cli_output_and_errors(self):
        script = os.path.join(HERE, "realism.py")
        ok = subprocess.run([sys.executable, script, self.report, self.obs],
                            capture_output=True, text=True)
        self.assertEqual(ok.returncode, 0, ok.stderr)
        self.assertIn("RMSE            3.4", ok.stdout)
        self.assertIn("below 1 kg/m2", ok.stdout)
        self.assertIn("below 0.01 m", ok.stdout)
        bad = subprocess.run([sys.executable, script, self.report,
                              os.path.join(self.tmp.name, "nothere.txt")],
                             capture_output=True, text=True)
        self.assertEqual(bad.returncode, 2)
        self.assertEqual(len(bad.stderr.strip().splitlines()), 1)
        self.assertIn("cannot read observations", bad.stderr)
        with open(self.report, "w") as f:
            f.write("no period lines here\n")
        empty = subprocess.run([sys.executable, script, self.report, self.obs],
                               capture_output=True, text=True)
        self.assertEqual(empty.returncode, 2)
        self.assertIn("no compact period lines", empty.stderr)


if __name__ == "__main__":
    unittest.main()

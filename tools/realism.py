#!/usr/bin/env python3
"""Scores of a run against daily snow observations: the ``score`` command of the
tools package, kept here for existing command lines.

Usage: python3 tools/realism.py RUN OBS [--year0 YYYY]
(the same as ``python3 -m talvern_tools score RUN OBS``; see its --help).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))

from talvern_tools.score import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())

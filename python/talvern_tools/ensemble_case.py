"""The old name of ``talvern_tools.casefiles.case``, kept importable: it is that
same module."""
import sys

from .casefiles import case

sys.modules[__name__] = case

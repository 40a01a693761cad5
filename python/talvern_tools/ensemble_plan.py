"""The old name of ``talvern_tools.ensemble.plan``, kept importable: it is that
same module."""
import sys

from .ensemble import plan

sys.modules[__name__] = plan

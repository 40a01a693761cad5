"""The old name of ``talvern_tools.ensemble.engines``, kept importable: it is that
same module."""
import sys

from .ensemble import engines

sys.modules[__name__] = engines

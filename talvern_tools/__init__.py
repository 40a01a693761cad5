"""Stand-in that lets ``python3 -m talvern_tools`` work from the top of a clone.

The package lives in ``python/talvern_tools``; importing this folder makes it
that package, with whatever ``python3`` comes first on the PATH (the package's
entry point hands over to an interpreter that has its libraries).
"""

import pathlib

_REAL = pathlib.Path(__file__).resolve().parent.parent / "python" / "talvern_tools"
__path__ = [str(_REAL)]
__file__ = str(_REAL / "__init__.py")
exec(compile(_REAL.joinpath("__init__.py").read_text(encoding="utf-8"), __file__, "exec"))

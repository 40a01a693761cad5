"""The errors of the tools. Every one is a ``ToolError``, whose str() is the
one line a command prints before it stops:

- ``InputError``: a file that cannot be used, named with its line and field;
- ``CaseError``: a case folder (FILENAME, parameter file, met file) that
  cannot be read or edited;
- ``PlanError``, ``PriorError``, ``ObsError``: an ensemble file, a prior or an
  observation file that cannot be used;
- ``RangesError``: the model's table of valid values could not be obtained;
- ``EngineError``: an engine that cannot be used or failed to start;
- ``GatherError``: members' outputs that cannot be gathered;
- ``AssimError``: an assimilation that cannot go on;
- ``BrokenRun``: a run that completed with series that are not numbers.
"""


class ToolError(Exception):
    """An error reported to the user; the message is one line."""


class InputError(ToolError):
    """An unusable input; str() is one line naming the file, the line and the field."""

    def __init__(self, path, line, field, what):
        self.path, self.line, self.field, self.what = str(path), line, field, what
        where = [self.path]
        if line is not None:
            where.append(f"line {line}")
        if field:
            where.append(f"field {field}")
        super().__init__(", ".join(where) + ": " + what)


class CaseError(ToolError):
    """A case that cannot be read or edited."""


class PlanError(ToolError):
    """An ensemble file that cannot be planned."""


class PriorError(ToolError):
    """An ensemble file that cannot be used as an assimilation's prior."""


class ObsError(ToolError):
    """An observation file that cannot be used."""


class RangesError(ToolError):
    """The model's table of valid values could not be obtained."""


class EngineError(ToolError):
    """An engine that cannot be used or failed to start."""


class GatherError(ToolError):
    """Outputs that cannot be gathered."""


class AssimError(ToolError):
    """An assimilation that cannot go on."""


class BrokenRun(ToolError):
    """A run that completed with series that are not numbers."""

"""The one error of the tools' input readers: a file that cannot be used."""


class InputError(Exception):
    """An unusable input; str() is one line naming the file, the line and the field."""

    def __init__(self, path, line, field, what):
        self.path, self.line, self.field, self.what = str(path), line, field, what
        where = [self.path]
        if line is not None:
            where.append(f"line {line}")
        if field:
            where.append(f"field {field}")
        super().__init__(", ".join(where) + ": " + what)

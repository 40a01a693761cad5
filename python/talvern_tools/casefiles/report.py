"""The compact report's period lines.

A period line of the compact report (print options 2x and 3x) holds the date
before a '|' (I2 year, I4 day of year, 1X, I3 hour, I3 minute) and after it
the snow water equivalent (kg m-2) and depth (m), then the outflow and the
cold content. Every other line of the report (headings, the model's
messages) has no '|'.
"""


def period_lines(path):
    """(line number, text before the '|', text after it) of every period line."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for num, line in enumerate(f, 1):
            bar = line.find("|")
            if bar >= 0:
                yield num, line[:bar], line[bar + 1:]


# Before the '|': I2 year, I4 day of year, 1X, I3 hour, I3 minute.
DATE_COLS = ((0, 2), (2, 6), (7, 10), (10, 13))
# After it: F11.3 SWE, F11.3 depth, F11.3 outflow, F13.1 cold content.
RIGHT_WIDTHS = (11, 11, 11, 13)


def _int_field(text, cols):
    """Integer of a fixed-width field, or None when blank, overflowed or unreadable."""
    s = text[cols[0]:cols[1]].strip()
    if not s or "*" in s:
        return None
    try:
        return int(s)
    except ValueError:
        return None


def date_fields(left):
    """(two-digit year, day of year, hour, minute) of the text before the '|', each
    None when its field is blank or overflowed (a year of 100 or more prints **)."""
    return tuple(_int_field(left, cols) for cols in DATE_COLS)


def swe_depth(right):
    """SWE and depth after the '|', by their fixed widths, else by blanks; None
    when unreadable."""
    vals = []
    pos = 0
    for w in RIGHT_WIDTHS[:2]:
        vals.append(right[pos:pos + w].strip())
        pos += w
    try:
        return float(vals[0]), float(vals[1])
    except ValueError:
        parts = right.split()
        if len(parts) >= 2:
            try:
                return float(parts[0]), float(parts[1])
            except ValueError:
                pass
    return None

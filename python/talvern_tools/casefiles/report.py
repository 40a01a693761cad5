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


def swe_depth(right):
    """SWE and depth of the text after the '|', read by blanks; None when unreadable."""
    parts = right.split()
    try:
        return float(parts[0]), float(parts[1])
    except (ValueError, IndexError):
        return None

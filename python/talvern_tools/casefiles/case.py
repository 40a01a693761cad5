"""A case folder's files as the model reads them, and edits of their values in place.

The model reads its inputs in free format (values separated by blanks, commas
or line ends; each read starts on a new line; the rest of its last line is a
comment; a slash ends a read; ``r*v`` repeats a value). The scanner here finds
every value of a read together with its place in the text, so that a value can
be rewritten where it stands and the file keeps its layout and its comments.

Functions:
- ``read_filelist(case)``: the six file names of a case's FILENAME;
- ``parameter_layout(text)``: every named value of a parameter file;
- ``set_parameters(text, changes)``: the parameter file with values replaced;
- ``read_met(text, layout)`` / ``perturb_met(records, ...)`` /
  ``write_met(records)``: met records, their perturbation, their text;
- ``write_member(base_case, member_spec, dest)``: one complete member folder.
"""

from __future__ import annotations

import dataclasses
import math
import pathlib
import re
import shutil
from typing import Sequence

import numpy as np

from ..ranges import RangesError, model_ranges, range_for
from ..errors import CaseError


# ----------------------------------------------------------------- scanner

_BLANKS = " \t\r\f\v"


@dataclasses.dataclass(slots=True)
class Item:
    """One value of a read: its text and where it stands (0-based line, columns)."""
    text: str
    line: int
    start: int
    end: int
    null: bool = False     # an empty field: the model keeps the field's old value
    repeat: int = 1        # r of an r*v item (the item then stands for r values)
    quoted: bool = False


class Scanner:
    """Reads of a free-format text, item by item, as the model's reader takes them."""

    def __init__(self, text: str, name: str):
        self.lines = text.split("\n")
        self.name = name
        self.row = -1          # line of the current read
        self.pos = 0
        self.after_value = False
        self.ended = False

    def begin(self) -> bool:
        """Start a read on the next line holding anything; False at the end of the file."""
        self.ended = False
        self.after_value = False
        while self.row + 1 < len(self.lines):
            self.row += 1
            self.pos = 0
            if self.lines[self.row].strip(_BLANKS):
                return True
        return False

    def _skip(self, what: str):
        while True:
            line = self.lines[self.row]
            while self.pos < len(line) and line[self.pos] in _BLANKS:
                self.pos += 1
            if self.pos < len(line):
                return
            if self.row + 1 >= len(self.lines):
                raise CaseError(f"{self.name} line {self.row + 1}: end of file while reading {what}")
            self.row += 1
            self.pos = 0

    def items(self, count: int, what: str) -> list[Item]:
        """The items of `count` values of the current read (fewer when a slash ends it)."""
        out: list[Item] = []
        got = 0
        while got < count and not self.ended:
            self._skip(what)
            line = self.lines[self.row]
            if line[self.pos] == "," and self.after_value:
                self.pos += 1
                self._skip(what)
                line = self.lines[self.row]
            self.after_value = False
            c = line[self.pos]
            if c == ",":
                out.append(Item("", self.row, self.pos, self.pos, null=True))
                self.pos += 1
                got += 1
                continue
            if c == "/":
                self.ended = True
                break
            start = self.pos
            m = re.match(r"(\d+)\*", line[self.pos:])
            repeat = 1
            if m:
                repeat = int(m.group(1))
                self.pos += m.end()
            if self.pos < len(line) and line[self.pos] in "'\"":
                q = line[self.pos]
                j = self.pos + 1
                text = ""
                while True:
                    if j >= len(line):
                        raise CaseError(f"{self.name} line {self.row + 1}: a quoted text "
                                        f"runs over a line end in {what}")
                    if line[j] == q:
                        if j + 1 < len(line) and line[j + 1] == q:
                            text += q
                            j += 2
                            continue
                        break
                    text += line[j]
                    j += 1
                item = Item(text, self.row, start, j + 1, repeat=repeat, quoted=True)
                self.pos = j + 1
            else:
                j = self.pos
                while j < len(line) and line[j] not in _BLANKS + ",/":
                    j += 1
                item = Item(line[self.pos:j], self.row, start, j, repeat=repeat,
                            null=bool(m) and j == self.pos)
                self.pos = j
            out.append(item)
            got += repeat
            self.after_value = True
        return out


def _values(items: list[Item]) -> list[Item | None]:
    """One entry per value: a repeated item stands for each of its copies."""
    out: list[Item | None] = []
    for it in items:
        out += [it] * it.repeat
    return out


def _number(item: Item | None, what: str, name: str) -> float:
    if item is None or item.null:
        raise CaseError(f"{name}: {what} is not given (a slash or an empty field leaves it out)")
    try:
        return float(item.text.replace("d", "e").replace("D", "e"))
    except ValueError:
        raise CaseError(f"{name} line {item.line + 1}: expected a number for {what}, "
                        f"found '{item.text}'")


# ----------------------------------------------------------------- FILENAME

FILE_ROLES = ("parameters", "met", "measured", "report", "budget", "outflow")


def read_filelist(case: pathlib.Path) -> list[str]:
    """The six file names of a case's FILENAME, in their order."""
    path = pathlib.Path(case) / "FILENAME"
    try:
        text = path.read_text(encoding="utf-8", errors="replace")
    except OSError as e:
        raise CaseError(f"cannot read {path}: {e.strerror}")
    sc = Scanner(text, str(path))
    if not sc.begin():
        raise CaseError(f"{path}: it holds no file names, expected six")
    names = [it.text for it in _values(sc.items(6, "the six file names"))]
    if len(names) != 6:
        raise CaseError(f"{path}: expected six file names, found {len(names)}")
    return names


def filelist_text(names: Sequence[str]) -> str:
    return " ".join("'" + n.replace("'", "''") + "'" for n in names) + "\n"


# ----------------------------------------------------------------- parameter file

GROUP1 = ("ln", "pinv", "iprint", "bp", "isolar", "ilwrad", "islope", "ivisfr", "bext", "itm",
          "ioutfl", "dtmet", "imetcalc", "albedo", "ssrsnow", "rhonew", "rhocmax", "istab",
          "ispare", "Eta0")
LAYER_FIELDS = ("nnode", "lcode", "quartz", "z0", "Cd", "cdce", "cdch", "cwlat", "cwsen", "vfac")
STEP_FIELDS = ("ngoodmin", "dtmin", "dtsmin", "dtmax", "dtssmax", "dssallowed", "errtallowd")
SOIL_FIELDS = ("soilname", "rhosol", "rhodry", "cpsol", "kdry", "itext", "plast", "alb", "em")
SITE_FIELDS = ("xlat", "xlongc", "slope", "azim", "itzone")
NODE_FIELDS = ("to", "dzo", "bwo", "do")

# Values a member may change: options and counts shape the files and are not
# perturbed. Their ranges are the model's own (``talvern --print-ranges``).
PERTURBABLE = ("bp", "bext", "albedo", "ssrsnow", "rhonew", "rhocmax", "Eta0", "hgt", "fvis",
               "quartz", "z0", "Cd", "cdce", "cdch", "cwlat", "cwsen", "vfac", "rhosol",
               "rhodry", "cpsol", "kdry", "plast", "alb", "em", "to")
ALIASES = {"tbottom": "to(1)", "z0snow": "z0(snow)"}


def run_options(text: str, name: str = "parameter file") -> dict:
    """The items of the first group (the run options), name -> item (None when a
    slash ends the group before it), as the model reads them."""
    sc = Scanner(text, name)
    if not sc.begin():
        raise CaseError(f"{name}: the file ends before the run options (group 1)")
    vals = _values(sc.items(len(GROUP1), "the run options (group 1)"))
    return {f: vals[i] if i < len(vals) else None for i, f in enumerate(GROUP1)}


@dataclasses.dataclass
class ParameterLayout:
    """The named values of a parameter file: name -> item; plus the options read."""
    items: dict
    values: dict
    ln: int
    lcode: list


def parameter_layout(text: str, name: str = "parameter file") -> ParameterLayout:
    sc = Scanner(text, name)
    items: dict = {}

    def group(fields, what):
        if not sc.begin():
            raise CaseError(f"{name}: the file ends before {what}")
        vals = _values(sc.items(len(fields), what))
        for i, f in enumerate(fields):
            items[f] = vals[i] if i < len(vals) else None

    group(GROUP1, "the run options (group 1)")
    num = {f: (_number(items[f], f, name) if items[f] is not None else None) for f in GROUP1}
    ln = int(num["ln"] or 0)
    if not 1 <= ln <= 5:
        raise CaseError(f"{name}: ln must be 1 to 5, found {num['ln']}")
    group(("hgt(1)", "hgt(2)", "hgt(3)"), "the instrument heights (group 2)")
    group(tuple(f"{f}({k})" for k in range(1, ln + 1) for f in LAYER_FIELDS),
          "the layer types (group 3)")
    lcode = [int(_number(items[f"lcode({k})"], f"lcode({k})", name)) for k in range(1, ln + 1)]
    nnode = [int(_number(items[f"nnode({k})"], f"nnode({k})", name)) for k in range(1, ln + 1)]
    group(STEP_FIELDS, "the step controls (group 4)")
    for k in range(1, ln + 1):
        if lcode[k - 1] >= 90:
            group(tuple(f"{f}({k})" for f in SOIL_FIELDS), f"the soil of layer type {k} (group 5)")
    isolar, islope = int(num["isolar"] or 0), int(num["islope"] or 0)
    if int(num["imetcalc"] or 0) == 1:
        isolar = 1
    if isolar + islope >= 1:
        group(SITE_FIELDS, "the site geometry (group 6)")
    if int(num["ivisfr"] or 0) == 2:
        group(("fvis",), "the visible fraction (group 7)")
    for i in range(1, sum(nnode) + 1):
        group(tuple(f"{f}({i})" for f in NODE_FIELDS), f"node {i}")
    values = {k: num[k] for k in GROUP1}
    return ParameterLayout(items, values, ln, lcode)


def resolve_name(name: str, layout: ParameterLayout) -> list[str]:
    """The file fields a perturbation name stands for: `albedo`, `z0(2)`, `z0(snow)`, `to(1)`."""
    name = ALIASES.get(name, name)
    m = re.fullmatch(r"([A-Za-z0-9]+)(?:\((\w+)\))?", name)
    if not m or m.group(1) not in PERTURBABLE:
        raise CaseError(f"'{name}' is not a parameter a member may change "
                        f"(one of {', '.join(sorted(PERTURBABLE))}, with (k) for a layer "
                        f"type, (snow) for every snow layer type, to(1) the bottom temperature)")
    base, idx = m.group(1), m.group(2)
    if idx == "snow":
        if base not in LAYER_FIELDS:
            raise CaseError(f"'{name}': (snow) applies to the layer-type fields only")
        fields = [f"{base}({k})" for k in range(1, layout.ln + 1) if layout.lcode[k - 1] == 1]
        if not fields:
            raise CaseError(f"'{name}': the case has no snow layer type")
        return fields
    field = base if idx is None else f"{base}({idx})"
    if field not in layout.items:
        raise CaseError(f"'{name}': the parameter file has no field {field}")
    if base == "to" and idx != "1":
        raise CaseError(f"'{name}': of the node values only to(1), the fixed bottom "
                        f"temperature, may be changed")
    return [field]


def _kind(name: str, layout: ParameterLayout | None) -> str | None:
    """'snow' or 'soil' for a layer-type field of a known layer type, else None."""
    m = re.fullmatch(r"[A-Za-z0-9]+\((\w+)\)", name)
    if not m:
        return None
    idx = m.group(1)
    if idx == "snow":
        return "snow"
    if layout is not None and idx.isdigit() and 1 <= int(idx) <= len(layout.lcode):
        return "snow" if layout.lcode[int(idx) - 1] == 1 else "soil"
    return None


def check_value(name: str, value: float, layout: ParameterLayout | None = None,
                exe: str | None = None):
    """Refuse a value outside the range that the model accepts for the field (every row
    of the field when the kind of its layer type is not known from `layout`), or one
    that the model accepts but that would change what the field means."""
    name = ALIASES.get(name, name)
    base = re.match(r"[A-Za-z0-9]+", name).group(0)
    if not (isinstance(value, (int, float)) and not isinstance(value, bool)
            and math.isfinite(value)):
        raise CaseError(f"{name} = {value} is outside the values the model accepts: not a number")
    try:
        rows = range_for(model_ranges(exe), base, _kind(name, layout))
    except RangesError as e:
        raise CaseError(str(e))
    for r in rows:
        if not r.contains(value):
            raise CaseError(f"{name} = {value} is outside {r} that the model accepts "
                            f"({r.rule})")
    # Stricter than the model: a member gives values, it does not switch options.
    if base == "albedo" and not 0.0 < value < 1.0:
        raise CaseError(f"albedo = {value} is outside 0 to 1: a member gives the snow albedo "
                        f"(1 or more would have the model estimate it)")
    if base == "rhonew" and 0.0 < abs(value) <= 950.0 and abs(value) < 30.0:
        raise CaseError(f"rhonew = {value}: a fixed new-snow density is at least 30 kg/m3")


def format_like(value: float, original: str) -> str:
    """`value` written as `original` is (decimals, exponent form, width), exact to 7 digits."""
    orig = original.strip()
    width = len(original)
    if re.search(r"[eEdD]", orig):
        mant = re.split(r"[eEdD]", orig)[0]
        dec = len(mant.split(".")[1]) if "." in mant else 0
        text = f"{value:.{max(dec, 6)}e}" if dec < 6 and value != 0 else f"{value:.{dec}e}"
        text = re.sub(r"\.?0+e", "e", text) if "." in text else text
    else:
        dec = len(orig.split(".")[1]) if "." in orig else None
        if dec is None:
            if float(value).is_integer() and abs(value) < 1e15:
                text = str(int(value))
            else:
                dec = 0
        if dec is not None:
            d = dec
            while d < dec + 8 and abs(round(value, d) - value) > 1e-7 * max(abs(value), 1e-30):
                d += 1
            text = f"{value:.{d}f}"
            if d == 0 and "." in orig:
                text += "."
    return text.rjust(width)


def _replace_items(lines: list[str], edits: list[tuple[Item, str]]):
    """Replace item texts in place, right to left on each line so columns stay valid."""
    for item, text in sorted(edits, key=lambda e: (e[0].line, -e[0].start)):
        line = lines[item.line]
        lines[item.line] = line[:item.start] + text + line[item.end:]


def set_parameters(text: str, changes: dict, name: str = "parameter file") -> str:
    """The parameter file with the values of `changes` (name -> number) written in place."""
    layout = parameter_layout(text, name)
    lines = text.split("\n")
    edits: dict = {}
    for pname, value in changes.items():
        fields = resolve_name(pname, layout)
        check_value(pname, value, layout)
        for field in fields:
            item = layout.items[field]
            if item is None or item.null:
                raise CaseError(f"{name}: {field} is not given in the file (a slash or an "
                                f"empty field leaves it out), so it cannot be changed")
            edits[field] = (item, value)
    # A repeated item r*v whose copies change is written out as r single values.
    by_item: dict = {}
    for field, (item, value) in edits.items():
        by_item.setdefault(id(item), (item, []))[1].append((field, value))
    out = []
    for item, fv in by_item.values():
        if item.repeat == 1:
            out.append((item, format_like(float(fv[0][1]), item.text)))
            continue
        fields = [f for f, it in layout.items.items() if it is item]
        vals = {f: v for f, v in fv}
        texts = [format_like(float(vals[f]), item.text).strip() if f in vals else item.text
                 for f in fields]
        out.append((item, " ".join(texts)))
    _replace_items(lines, out)
    return "\n".join(lines)


# ----------------------------------------------------------------- met file

MET_FIELDS = ("iyear", "jday", "ihour", "imin", "tkair", "rh", "wnsp", "qsi", "qsr", "qli",
              "prcp", "iptype", "dnsnow")
CLOUD_FIELDS = ("cloud(1)", "icltyp(1)", "cloud(2)", "icltyp(2)", "cloud(3)", "icltyp(3)")
# Field index (0-based) of the values a forcing perturbation touches.
I_TKAIR, I_WNSP, I_QLI, I_PRCP, I_BNSNOW = 4, 6, 9, 10, 13
MISSING_LONGWAVE = 9000.0   # longwave values above this are missing flags


def met_fields(options: dict, density: bool | None = None) -> tuple[str, ...]:
    """Field names of a met record under the run options (`rhonew`, `ilwrad`, `isolar`, `islope`)."""
    if density is None:
        density = options["rhonew"] <= 0
    clouds = options["ilwrad"] > 0 or options["isolar"] > 0 or options["islope"] > 0
    return MET_FIELDS + (("bnsnow",) if density else ()) + (CLOUD_FIELDS if clouds else ())


_SPLIT = re.compile(r"([ \t\r\f\v]+)")
_SPECIAL = re.compile(r"[,/'\"*]")


def _to_float(text: str) -> float:
    return float(text.replace("d", "e").replace("D", "e"))


@dataclasses.dataclass
class MetRecords:
    """The met file as records: the text of its lines and where each record stands.

    A record written as plain values on one line (the common case) is kept as
    its line number alone and split when needed; any other record keeps the
    items the scanner found.
    """
    lines: list
    records: list        # per record: a line number (plain record) or a list of Item
    fields: tuple

    def texts(self, i: int) -> list[str]:
        rec = self.records[i]
        if isinstance(rec, int):
            return self.lines[rec].split()[:len(self.fields)]
        return [it.text for it in rec]

    def column(self, index: int) -> np.ndarray:
        """One field of every record, e.g. column(I_TKAIR) the air temperatures (K)."""
        return np.array([_to_float(self.texts(i)[index]) for i in range(len(self.records))])

    def edited(self, edits: dict, fields=None) -> "MetRecords":
        """The records with field texts replaced: {record: {field index: new text}}.

        A replacement of None removes the field with the blanks after it.
        """
        lines = list(self.lines)
        scanned = []
        for i, change in edits.items():
            rec = self.records[i]
            if isinstance(rec, int):
                parts = _SPLIT.split(lines[rec])
                k = -1
                for j, p in enumerate(parts):
                    if p and p[0] not in _BLANKS:
                        k += 1
                        if k in change:
                            if change[k] is None:
                                parts[j] = ""
                                if j + 1 < len(parts):
                                    parts[j + 1] = ""
                            else:
                                parts[j] = change[k]
                        if k >= max(change):
                            break
                lines[rec] = "".join(parts)
            else:
                for k, text in change.items():
                    item = rec[k]
                    if text is None:
                        line = lines[item.line]
                        end = item.end
                        while end < len(line) and line[end] in _BLANKS:
                            end += 1
                        if end < len(line) and line[end] == ",":   # its separator goes too
                            end += 1
                            while end < len(line) and line[end] in _BLANKS:
                                end += 1
                        item = Item(item.text, item.line, item.start, end)
                    scanned.append((item, text or ""))
        _replace_items(lines, scanned)
        if scanned:   # item columns have moved: scan again
            return read_met("\n".join(lines), fields or self.fields)
        return MetRecords(lines, list(self.records), tuple(fields or self.fields))


def read_met(text: str, fields: Sequence[str], name: str = "met file") -> MetRecords:
    sc = Scanner(text, name)
    records = []
    nf = len(fields)
    while sc.begin():
        line = sc.lines[sc.row]
        if not _SPECIAL.search(line) and len(line.split()) >= nf:
            records.append(sc.row)
            continue
        items = _values(sc.items(nf, f"met record {len(records) + 1}"))
        if len(items) < nf or any(it is None or it.null or it.repeat > 1 for it in items):
            raise CaseError(f"{name} line {sc.row + 1}: met record {len(records) + 1} does not "
                            f"give its {nf} fields one by one")
        records.append(items)
    return MetRecords(sc.lines, records, tuple(fields))


def _series(value, n: int, what: str) -> np.ndarray:
    """A perturbation as one value per met period: a constant or a series of n values."""
    arr = np.asarray(value, dtype=float)
    if arr.ndim == 0:
        return np.full(n, float(arr))
    if arr.shape != (n,):
        raise CaseError(f"{what}: a series needs one value per met period ({n}), "
                        f"found {arr.size}")
    return arr


def perturb_met(met: MetRecords, precip_factor=1.0, tair_offset=0.0, longwave_offset=0.0,
                wind_factor=1.0, options: dict | None = None) -> MetRecords:
    """The records with the forcing perturbed, each a constant or one value per period.

    Precipitation and wind are scaled, air temperature and incoming longwave
    shifted; missing longwave flags stay as they are. Values are written where
    they stood, in the format they had.
    """
    n = len(met.records)
    pf = _series(precip_factor, n, "precip_factor")
    ta = _series(tair_offset, n, "tair_offset")
    lw = _series(longwave_offset, n, "longwave_offset")
    wf = _series(wind_factor, n, "wind_factor")
    if (pf < 0).any() or (wf < 0).any():
        raise CaseError("precip_factor and wind_factor must not be negative")
    if options is not None and options["imetcalc"] == 1:
        raise CaseError("forcing perturbations: the case computes its met values (imetcalc 1)")
    if options is not None and (lw != 0).any() and options["ilwrad"] == 1:
        raise CaseError("longwave_offset: the case estimates the incoming longwave (ilwrad 1), "
                        "so the met file's longwave is not used")
    edits = {}
    for i in range(n):
        texts = met.texts(i)
        change = {}
        for idx, kind, amount in ((I_TKAIR, "+", ta[i]), (I_WNSP, "*", wf[i]),
                                  (I_QLI, "+", lw[i]), (I_PRCP, "*", pf[i])):
            if (kind == "+" and amount == 0.0) or (kind == "*" and amount == 1.0):
                continue
            v = _to_float(texts[idx])
            if (idx == I_QLI and v > MISSING_LONGWAVE) or (idx == I_PRCP and v <= 0.0):
                continue
            change[idx] = format_like(v + amount if kind == "+" else v * amount, texts[idx])
        if change:
            edits[i] = change
    return met.edited(edits)


def drop_density_field(met: MetRecords) -> MetRecords:
    """Records without their new-snow density field (for a member whose `rhonew` is fixed)."""
    fields = met.fields[:I_BNSNOW] + met.fields[I_BNSNOW + 1:]
    return met.edited({i: {I_BNSNOW: None} for i in range(len(met.records))}, fields)


def add_density_field(met: MetRecords, density: float = 100.0) -> MetRecords:
    """Records with a new-snow density field after the grain diameter."""
    fields = met.fields[:I_BNSNOW] + ("bnsnow",) + met.fields[I_BNSNOW:]
    return met.edited({i: {I_BNSNOW - 1: met.texts(i)[I_BNSNOW - 1] + f" {density:g}"}
                       for i in range(len(met.records))}, fields)


def write_met(met: MetRecords) -> str:
    return "\n".join(met.lines)


# ----------------------------------------------------------------- member folders

FORCING = ("precip_factor", "tair_offset", "longwave_offset", "wind_factor")
NEUTRAL = {"precip_factor": 1.0, "tair_offset": 0.0, "longwave_offset": 0.0, "wind_factor": 1.0}
# Names of the member folder's files, kept when the base case's own are plain.
DEFAULT_NAMES = ("column.in", "met.in", "measured.in", "report.out", "budget.out", "outflow.out")
RESERVED = {"FILENAME", "status.json", "console.out", "console.err", "member.nc"}


def _member_names(names: Sequence[str]) -> list[str]:
    out = []
    for name, default in zip(names, DEFAULT_NAMES):
        base = pathlib.PurePath(name.strip()).name
        ok = re.fullmatch(r"[A-Za-z0-9._-]+", base) and base not in RESERVED and base not in out
        out.append(base if ok else default)
    if len(set(out)) < 6:
        out = list(DEFAULT_NAMES)
    return out


def write_member(base_case, member_spec: dict, dest) -> pathlib.Path:
    """Write a complete case folder `dest`: the base case with the member's changes.

    member_spec: {"parameters": {name: value}, "forcing": {name: constant or series}}.
    The folder holds FILENAME, the parameter file, the met file and the
    measured-temperature file (when the base case has one), under plain names.
    """
    base_case = pathlib.Path(base_case)
    dest = pathlib.Path(dest)
    names = read_filelist(base_case)
    src = [base_case / n.strip() for n in names]
    mine = _member_names(names)
    try:
        par_text = src[0].read_text(encoding="utf-8")
        met_text = src[1].read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise CaseError(f"cannot read the base case's inputs in {base_case}: {e}")
    params = dict(member_spec.get("parameters", {}))
    forcing = {k: v for k, v in dict(member_spec.get("forcing", {})).items()}
    for k in forcing:
        if k not in FORCING:
            raise CaseError(f"'{k}' is not a forcing perturbation (one of {', '.join(FORCING)})")
    base_layout = parameter_layout(par_text, str(src[0]))
    opts = base_layout.values
    new_par = set_parameters(par_text, params, str(src[0])) if params else par_text
    new_opts = parameter_layout(new_par, str(src[0])).values
    if opts["imetcalc"] == 1:
        if any(np.any(np.asarray(v, dtype=float) != NEUTRAL[k]) for k, v in forcing.items()):
            raise CaseError("forcing perturbations: the case computes its met values (imetcalc 1)")
        new_met = met_text
    else:
        met = read_met(met_text, met_fields(opts), str(src[1]))
        before, after = opts["rhonew"] <= 0, new_opts["rhonew"] <= 0
        if before and not after:
            met = drop_density_field(met)
        elif after and not before:
            if new_opts["rhonew"] == 0:
                raise CaseError("rhonew = 0 takes the new-snow density from the met file, "
                                "which carries none in this case")
            met = add_density_field(met)
        if any(np.any(np.asarray(v, dtype=float) != NEUTRAL[k]) for k, v in forcing.items()):
            met = perturb_met(met, options=opts, **forcing)
        new_met = write_met(met)
    dest.mkdir(parents=True, exist_ok=True)
    (dest / "FILENAME").write_text(filelist_text(mine), encoding="utf-8")
    (dest / mine[0]).write_text(new_par, encoding="utf-8")
    (dest / mine[1]).write_text(new_met, encoding="utf-8")
    if (base_case / "site.toml").is_file():
        # the station's metadata, which the outputs take their site from
        shutil.copyfile(base_case / "site.toml", dest / "site.toml")
    if src[2].is_file():
        shutil.copyfile(src[2], dest / mine[2])
    elif opts["itm"] == 1:
        raise CaseError(f"the base case compares measured temperatures (itm 1) but has no {src[2]}")
    return dest

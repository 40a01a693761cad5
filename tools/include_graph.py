#!/usr/bin/env python3
"""Folder-to-folder include graph of the C++ sources.

Lists every edge "from -> to" (a file in folder `from` includes a header of
folder `to`) with the number of includes, and flags the edges that climb:
a folder that includes a header of a folder above it in the layering.
Exit status 1 when an upward edge exists.
"""
import re
import sys
from collections import Counter
from pathlib import Path

# Lowest first: a folder may include headers of its own level or below.
LAYERS = [
    ["textio", "numerics"],
    ["column"],
    ["files"],
    ["input", "met", "surface", "heat", "water", "structure", "step"],
    ["report"],
    ["model"],
    ["state", "output"],
    ["run"],
    ["cli"],
    ["app"],
]
LEVEL = {d: i for i, ds in enumerate(LAYERS) for d in ds}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def edges(root):
    found = Counter()
    for d in LEVEL:
        for f in sorted((root / d).glob("*.[ch]*")):
            for inc in INCLUDE.findall(f.read_text()):
                to = inc.split("/")[0] if "/" in inc else d
                if to != d:
                    found[(d, to)] += 1
    return found


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    found = edges(root)
    up = 0
    for (a, b), n in sorted(found.items(), key=lambda e: (LEVEL[e[0][0]], e[0])):
        climbs = LEVEL.get(b, 99) > LEVEL[a]
        up += climbs
        print(f"{a:10s} -> {b:10s} {n:3d}{'   UPWARD' if climbs else ''}")
    print(f"{len(found)} edges, {up} upward")
    return 1 if up else 0


if __name__ == "__main__":
    sys.exit(main())

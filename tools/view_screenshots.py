#!/usr/bin/python3
"""Screenshots of the season and the profile timeline of a page of `view`,
taken in headless Chromium with the tests' browser client, the cursor on the
timeline at a given time (the profile beside it is that period's), stored
with a 256-colour palette.

    /usr/bin/python3 tools/view_screenshots.py winter.html docs/figures [--at 2006-02-20T12:00] [--height 0.5]
"""

import argparse
import datetime
import io
import pathlib
import sys

from PIL import Image

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python" / "tests"))
from browser import Browser  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("page")
    ap.add_argument("folder")
    ap.add_argument("--at", default="2006-02-20T12:00", help="time of the cursor (UTC, ISO 8601)")
    ap.add_argument("--height", type=float, default=0.5, help="height of the cursor (m)")
    ap.add_argument("--width", type=int, default=1200, help="width of the window (px)")
    args = ap.parse_args()
    at = datetime.datetime.fromisoformat(args.at).replace(tzinfo=datetime.timezone.utc).timestamp()
    browser = Browser()
    try:
        page = browser.open(args.page, args.width, 900)
        page.evaluate("new Promise(r => { window.talvern.timeline.chart.over.scrollIntoView(); "
                      "requestAnimationFrame(() => requestAnimationFrame(r)); })")
        x, y = page.evaluate(
            "(() => { const u = window.talvern.timeline.chart, r = u.over.getBoundingClientRect(); "
            f"return [r.left + u.valToPos({at}, 'x'), r.top + u.valToPos({args.height}, 'y')]; }})()")
        page.mouse("mouseMoved", x, y)
        img = Image.open(io.BytesIO(page.screenshot())).convert("RGB")
        for selector, name in (("#season", "view-season.png"), ("#profile", "view-profile.png")):
            left, top, right, bottom = page.rect(selector)
            out = pathlib.Path(args.folder) / name
            img.crop((left - 4, top, right + 4, bottom + 4)).quantize(
                colors=256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE).save(out, optimize=True)
            print(f"wrote {out}")
        page.collect()
        if page.errors:
            print("page errors: " + "; ".join(page.errors), file=sys.stderr)
            return 1
    finally:
        browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

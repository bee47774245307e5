#!/usr/bin/env python3
"""Writes the shipped figures patterns/ring30.json and patterns/grid100.json.

Both keep every two points at least 45 px (1.5 robot diameters of 30 px)
apart and at least 30 px (one diameter) in from the 640 x 480 camera frame's
edges, in all three sizes, and are closed paths: each point's successor, and
the first point after the last, is a neighbour one spacing away. Each point's
LED colour is a hue running once round the figure in path order, at full
level (50).

    scripts/make_pattern.py [--units cm] [OUTPUT_FOLDER]   (default: patterns/ beside this script)

With --units cm the same figures are written in centimetres at the
simulated table's 0.15 cm per pixel, as ring30_cm.json and grid100_cm.json.
"""

import argparse
import json
import math
import os
import sys

WIDTH, HEIGHT = 640, 480  # [px] the camera frame
LEAST_APART = 45  # [px] 1.5 diameters
MARGIN = 30  # [px] one diameter
MAX_LEVEL = 50  # the brightest LED level
CM_PER_PX = 0.15  # [cm/px] the simulated table: 96 x 72 cm in the frame


def ring(points, a, b):
    """points on an ellipse of semi-axes a, b [px] round the frame's centre,
    equally spaced along its length, the first on the right, then clockwise
    on screen (y grows downwards)."""
    steps = 20000
    arc = [0.0]
    for k in range(1, steps + 1):
        t0, t1 = 2 * math.pi * (k - 1) / steps, 2 * math.pi * k / steps
        arc.append(arc[-1] + math.hypot(a * (math.cos(t1) - math.cos(t0)), b * (math.sin(t1) - math.sin(t0))))
    out, k = [], 0
    for i in range(points):
        want = arc[-1] * i / points
        while arc[k + 1] < want:
            k += 1
        t = 2 * math.pi * k / steps
        out.append([round(WIDTH / 2 + a * math.cos(t)), round(HEIGHT / 2 + b * math.sin(t))])
    return out


def serpentine(columns, rows, dx, dy):
    """A closed path over a columns x rows grid (rows even) dx, dy [px]
    apart, centred in the frame: along the top row, then to and fro over the
    other rows leaving out the first column, then back up the first column."""
    x0 = (WIDTH - (columns - 1) * dx) // 2
    y0 = (HEIGHT - (rows - 1) * dy) // 2
    cells = [(c, 0) for c in range(columns)]
    for r in range(1, rows):
        across = range(columns - 1, 0, -1) if r % 2 == 1 else range(1, columns)
        cells += [(c, r) for c in across]
    cells += [(0, r) for r in range(rows - 1, 0, -1)]
    return [[x0 + c * dx, y0 + r * dy] for c, r in cells]


def hues(points):
    """[r, g, b] levels of a hue circle in points steps, at full level."""
    out = []
    for i in range(points):
        h = 6.0 * i / points
        x = 1 - abs(h % 2 - 1)
        r, g, b = [(1, x, 0), (x, 1, 0), (0, 1, x), (0, x, 1), (x, 0, 1), (1, 0, x)][int(h) % 6]
        out.append([round(MAX_LEVEL * r), round(MAX_LEVEL * g), round(MAX_LEVEL * b)])
    return out


def check(name, tables):
    """Refuses a figure that breaks the spacing or the margin."""
    for size, pts in tables.items():
        least = min(math.dist(p, q) for i, p in enumerate(pts) for q in pts[i + 1:])
        step = max(math.dist(pts[i], pts[(i + 1) % len(pts)]) for i in range(len(pts)))
        edge = min(min(x, y, WIDTH - 1 - x, HEIGHT - 1 - y) for x, y in pts)
        print(f"{name} {size}: {len(pts)} points, least {least:.1f} px apart, "
              f"longest step {step:.1f} px, {edge} px from the edge")
        if least < LEAST_APART or edge < MARGIN:
            sys.exit(f"{name} {size}: points too close together or to the edge")


def write(folder, name, tables, units):
    check(name, tables)
    points = len(tables["small"])
    figure = dict(tables, colours=hues(points))
    if units == "cm":
        name = name.replace(".json", "_cm.json")
        cm = {size: [[round(x * CM_PER_PX, 2), round(y * CM_PER_PX, 2)] for x, y in pts]
              for size, pts in tables.items()}
        figure = dict({"units": "cm"}, **cm, colours=figure["colours"])
    with open(os.path.join(folder, name), "w") as f:
        # One table a line, so a diff shows which size changed.
        f.write("{\n" + ",\n".join(f'  "{k}": {json.dumps(v)}' for k, v in figure.items()) + "\n}\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(
        description="Writes patterns/ring30.json (30 points on an ellipse) and patterns/grid100.json "
                    "(100 points, a closed serpentine over a 10 x 10 grid), every two points at least "
                    "1.5 robot diameters apart and one diameter in from the camera frame's edges.")
    parser.add_argument("folder", nargs="?", metavar="OUTPUT_FOLDER", default=os.path.join(here, "..", "patterns"),
                        help="where to write them (default: patterns/ beside this script)")
    parser.add_argument("--units", choices=["px", "cm"], default="px",
                        help="px: the pixel files (default); cm: the same figures in centimetres at "
                             f"{CM_PER_PX} cm per pixel, named *_cm.json")
    args = parser.parse_args()
    folder, units = args.folder, args.units
    if not os.path.isdir(folder):
        sys.exit(f"make_pattern.py: no folder '{folder}'")
    # 30 points need some 1400 px of ring: an ellipse, as the frame is wider than high.
    write(folder, "ring30.json", {"small": ring(30, 262, 190), "middle": ring(30, 272, 199), "big": ring(30, 282, 208)},
          units)
    write(folder, "grid100.json",
          {"small": serpentine(10, 10, 50, 45), "middle": serpentine(10, 10, 56, 45), "big": serpentine(10, 10, 62, 46)},
          units)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the shipped figures patterns/ring30.json and patterns/grid100.json,
and with --figures bench the figures the progress benchmark drives.

Both keep every two points at least 45 px (1.5 robot diameters of 30 px)
apart and at least 30 px (one diameter) in from the 640 x 480 camera frame's
edges, in all three sizes, and are closed paths: each point's successor, and
the first point after the last, is a neighbour one spacing away. Each point's
LED colour is a hue running once round the figure in path order, at full
level (50).

    scripts/make_pattern.py [--units cm] [--figures shipped|bench|all] [OUTPUT_FOLDER]
                                        (default: the shipped figures into patterns/ beside this script)

With --units cm the same figures are written in centimetres at the
simulated table's 0.15 cm per pixel, as ring30_cm.json and grid100_cm.json.

Every robot i starts on point i and moves one point on per step along the
same table, so the robots follow one cycle through the points; the bench
figures are built within that (docs/patterns.md, "Benchmark figures"):

    star12, star30      star polygons {12/5}, {30/13}: P_k = ring[k m mod N],
                        every robot jumps m places round the ring, past the centre
    swap12, swap30      N robots on a ring of N + 1 points, each jumping N / 2
                        places: every robot to the point nearest its antipode
                        (an exact swap of all at once repeats after two steps)
    shift100_1, _3      the serpentine of grid100 read s cells at a time
    shift100_2          the even cells of the serpentine, then the odd ones:
                        two cells on per step, three and one at the two joins
    gridring100         small and big a 10 x 10 grid, middle four concentric
                        ellipses and a row of five: grid, ring, grid as the
                        sizes change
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


def star(ring_points, m):
    """A star polygon over ring_points: point k is ring point k m (mod N)."""
    n = len(ring_points)
    if math.gcd(n, m) != 1:
        sys.exit(f"star {{{n}/{m}}} is not one cycle")
    return [ring_points[k * m % n] for k in range(n)]


def shift(path, s):
    """Point k is cell k s along the closed path; with gcd(len, s) = g > 1
    the g cycles are joined one after another (cells r, r + s, ... for
    r = 0 .. g - 1), so one step at each join is s + 1 or s - 1 cells."""
    n, g = len(path), math.gcd(len(path), s)
    return [path[(r + k * s) % n] for r in range(g) for k in range(n // g)]


def rings_and_row(outer_a, outer_b, gap, spacing):
    """100 points: four concentric ellipses gap [px] apart (the outer of
    semi-axes outer_a, outer_b), each with as many points as fit spacing
    [px] apart, and the rest on a row through the centre. One closed path:
    the outer ring, the third, the fourth, the row left to right, the
    second, and back to the outer (each ring from its right, clockwise)."""
    loops = []
    a, b = outer_a, outer_b
    for _ in range(4):
        length = math.pi * (3 * (a + b) - math.sqrt((3 * a + b) * (a + 3 * b)))  # Ramanujan
        loops.append(ring(int(length // spacing), a, b))
        a, b = a - gap, b - gap
    rest = 100 - sum(len(r) for r in loops)
    row = [[round(WIDTH / 2 + (j - (rest - 1) / 2) * spacing), HEIGHT // 2] for j in range(rest)]
    return loops[0] + loops[2] + loops[3] + row + loops[1]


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
                    "(100 points, a closed serpentine over a 10 x 10 grid), and with --figures bench "
                    "the progress benchmark's figures (swaps and stars that cross the middle, a grid "
                    "shifting 1, 2 or 3 cells a step, grid to rings and back), every two points of a "
                    "size at least 1.5 robot diameters apart and one diameter in from the camera "
                    "frame's edges.")
    parser.add_argument("folder", nargs="?", metavar="OUTPUT_FOLDER", default=os.path.join(here, "..", "patterns"),
                        help="where to write them (default: patterns/ beside this script)")
    parser.add_argument("--units", choices=["px", "cm"], default="px",
                        help="px: the pixel files (default); cm: the same figures in centimetres at "
                             f"{CM_PER_PX} cm per pixel, named *_cm.json")
    parser.add_argument("--figures", choices=["shipped", "bench", "all"], default="shipped",
                        help="shipped: ring30.json and grid100.json (default); bench: the progress "
                             "benchmark's swap12, swap30, star12, star30, shift100_1, shift100_2, "
                             "shift100_3 and gridring100 (.json); all: both")
    args = parser.parse_args()
    folder, units = args.folder, args.units
    if not os.path.isdir(folder):
        sys.exit(f"make_pattern.py: no folder '{folder}'")
    if args.figures in ("shipped", "all"):
        write_shipped(folder, units)
    if args.figures in ("bench", "all"):
        write_bench(folder, units)


def write_bench(folder, units):
    circles = [(150, 150), (170, 170), (190, 190)]  # [px] semi-axes of the 12-robot rings' sizes
    ellipses = [(262, 190), (272, 199), (282, 208)]  # [px] those of ring30's
    sizes = ("small", "middle", "big")
    for n, axes in ((12, circles), (30, ellipses)):
        write(folder, f"star{n}.json", {size: star(ring(n, a, b), {12: 5, 30: 13}[n])
                                        for size, (a, b) in zip(sizes, axes)}, units)
        write(folder, f"swap{n}.json", {size: star(ring(n + 1, a, b), n // 2)
                                        for size, (a, b) in zip(sizes, axes)}, units)
    grids = {"small": serpentine(10, 10, 50, 45), "middle": serpentine(10, 10, 56, 45),
             "big": serpentine(10, 10, 62, 46)}
    for s in (1, 2, 3):
        write(folder, f"shift100_{s}.json", {size: shift(path, s) for size, path in grids.items()}, units)
    write(folder, "gridring100.json",
          {"small": grids["small"], "middle": rings_and_row(284, 209, 47, 46), "big": grids["big"]}, units)


def write_shipped(folder, units):
    # 30 points need some 1400 px of ring: an ellipse, as the frame is wider than high.
    write(folder, "ring30.json", {"small": ring(30, 262, 190), "middle": ring(30, 272, 199), "big": ring(30, 282, 208)},
          units)
    write(folder, "grid100.json",
          {"small": serpentine(10, 10, 50, 45), "middle": serpentine(10, 10, 56, 45), "big": serpentine(10, 10, 62, 46)},
          units)


if __name__ == "__main__":
    main()

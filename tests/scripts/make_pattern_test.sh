#!/usr/bin/env bash
# scripts/make_pattern.py: --help answers and exits 0, a missing folder is
# said in a line, and the figures it writes are the shipped ones.
# Usage: make_pattern_test.sh SOURCE_DIR PYTHON
set -uo pipefail
source=$1
python=$2
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

"$python" "$source/scripts/make_pattern.py" --help >"$scratch/out" 2>"$scratch/err" || fail "--help: status $?"
tr -s " \n" " " <"$scratch/out" | grep -q "^usage: make_pattern.py \[-h\] \[--units {px,cm}\] \[--figures {shipped,bench,all}\] \[OUTPUT_FOLDER\]" || fail "--help: no usage in: $(cat "$scratch/out")"
[ ! -s "$scratch/err" ] || fail "--help wrote to stderr: $(cat "$scratch/err")"
[ ! -e "$scratch/--help" ] && ! ls "$scratch"/*.json >/dev/null 2>&1 || fail "--help wrote patterns"

"$python" "$source/scripts/make_pattern.py" "$scratch/none" >/dev/null 2>"$scratch/err"
status=$?
[ "$status" = 1 ] || fail "missing folder: status $status"
[ "$(cat "$scratch/err")" = "make_pattern.py: no folder '$scratch/none'" ] || fail "missing folder said as: $(cat "$scratch/err")"

mkdir "$scratch/out-folder"
"$python" "$source/scripts/make_pattern.py" "$scratch/out-folder" >/dev/null || fail "writing the figures: status $?"
bench="swap12.json swap30.json star12.json star30.json shift100_1.json shift100_2.json shift100_3.json gridring100.json"
for name in ring30.json grid100.json; do
    cmp -s "$scratch/out-folder/$name" "$source/patterns/$name" || fail "$name differs from patterns/$name"
done
for name in $bench; do
    [ ! -e "$scratch/out-folder/$name" ] || fail "the shipped figures alone wrote $name"
done
mkdir "$scratch/bench-folder" "$scratch/all-folder"
"$python" "$source/scripts/make_pattern.py" --figures bench "$scratch/bench-folder" >/dev/null || fail "--figures bench: status $?"
"$python" "$source/scripts/make_pattern.py" --figures all "$scratch/all-folder" >/dev/null || fail "--figures all: status $?"
for name in $bench; do
    cmp -s "$scratch/bench-folder/$name" "$source/patterns/$name" || fail "$name differs from patterns/$name"
done
[ ! -e "$scratch/bench-folder/ring30.json" ] || fail "--figures bench wrote ring30.json"
for name in ring30.json grid100.json $bench; do
    cmp -s "$scratch/all-folder/$name" "$source/patterns/$name" || fail "--figures all: $name differs"
done

# The step rule of each bench figure, read off the shipped files: point k's
# successor is the ring place or the grid cell the figure says (ring places
# by the angle round the frame's centre, cells along grid100.json's path).
"$python" - "$source/patterns" <<'EOF' || fail "a bench figure breaks its step rule"
import json, math, os, sys
folder = sys.argv[1]
load = lambda name: json.load(open(os.path.join(folder, name)))
def ring_places(points):
    """each point's place round the ring, clockwise on screen from the right"""
    order = sorted(range(len(points)), key=lambda i: math.atan2(points[i][1] - 240, points[i][0] - 320) % (2 * math.pi))
    return {i: place for place, i in enumerate(order)}
for name, jump, points in (("star12.json", 5, 12), ("star30.json", 13, 30), ("swap12.json", 6, 13), ("swap30.json", 15, 31)):
    figure = load(name)
    for size in ("small", "middle", "big"):
        pts = figure[size]
        assert len(pts) == points, (name, size, len(pts))
        place = ring_places(pts)
        for k in range(points):
            assert (place[(k + 1) % points] - place[k]) % points == jump, (name, size, k)
grid = load("grid100.json")
for s in (1, 2, 3):
    figure = load(f"shift100_{s}.json")
    for size in ("small", "middle", "big"):
        cell = {tuple(p): i for i, p in enumerate(grid[size])}
        along = [cell[tuple(p)] for p in figure[size]]
        assert sorted(along) == list(range(100)), (s, size, "not the grid's cells")
        steps = sorted((along[(k + 1) % 100] - along[k]) % 100 for k in range(100))
        want = [s] * 100 if s != 2 else [1] + [2] * 98 + [3]
        assert steps == want, (s, size, steps)
rings = load("gridring100.json")
assert rings["small"] == grid["small"] and rings["big"] == grid["big"], "gridring100's grids"
middle = rings["middle"]
assert len(middle) == 100
centre = [p for p in middle if p[1] == 240 and abs(p[0] - 320) < 100]
assert len(centre) == 5, centre
# the rest on four ellipses round the centre, 47 px apart, the outer of semi-axes 284 x 209
on = lambda x, y, k: abs(math.hypot((x - 320) / (284 - 47 * k), (y - 240) / (209 - 47 * k)) - 1) < 0.02
rings = [[p for p in middle if p not in centre and on(*p, k)] for k in range(4)]
assert [len(r) for r in rings] == [33, 27, 21, 14], [len(r) for r in rings]
EOF

# In centimetres: beside the pixel files, each point the shipped one's pixels
# at 0.15 cm per pixel, the colours the same.
mkdir "$scratch/cm-folder"
"$python" "$source/scripts/make_pattern.py" --units cm "$scratch/cm-folder" >/dev/null || fail "--units cm: status $?"
for name in ring30 grid100; do
    [ -e "$scratch/cm-folder/$name.json" ] && fail "--units cm wrote $name.json"
    "$python" - "$scratch/cm-folder/${name}_cm.json" "$source/patterns/$name.json" <<'EOF' || fail "${name}_cm.json is not $name.json in cm"
import json, sys
cm, px = (json.load(open(p)) for p in sys.argv[1:3])
assert cm.pop("units") == "cm", "no units"
assert cm["colours"] == px["colours"], "colours"
for size in ("small", "middle", "big"):
    assert len(cm[size]) == len(px[size]), size
    for c, p in zip(cm[size], px[size]):
        assert [round(v / 0.15, 6) for v in c] == p, (size, c, p)
EOF
done
"$python" "$source/scripts/make_pattern.py" --units mm "$scratch/cm-folder" >/dev/null 2>"$scratch/err"
[ $? = 2 ] && grep -q "invalid choice: 'mm'" "$scratch/err" || fail "--units mm: $(cat "$scratch/err")"

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "make_pattern.py: every case passed"

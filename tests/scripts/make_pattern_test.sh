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
grep -q "^usage: make_pattern.py \[-h\] \[--units {px,cm}\] \[OUTPUT_FOLDER\]" "$scratch/out" || fail "--help: no usage in: $(cat "$scratch/out")"
[ ! -s "$scratch/err" ] || fail "--help wrote to stderr: $(cat "$scratch/err")"
[ ! -e "$scratch/--help" ] && ! ls "$scratch"/*.json >/dev/null 2>&1 || fail "--help wrote patterns"

"$python" "$source/scripts/make_pattern.py" "$scratch/none" >/dev/null 2>"$scratch/err"
status=$?
[ "$status" = 1 ] || fail "missing folder: status $status"
[ "$(cat "$scratch/err")" = "make_pattern.py: no folder '$scratch/none'" ] || fail "missing folder said as: $(cat "$scratch/err")"

mkdir "$scratch/out-folder"
"$python" "$source/scripts/make_pattern.py" "$scratch/out-folder" >/dev/null || fail "writing the figures: status $?"
for name in ring30.json grid100.json; do
    cmp -s "$scratch/out-folder/$name" "$source/patterns/$name" || fail "$name differs from patterns/$name"
done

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

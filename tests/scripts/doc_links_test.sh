#!/usr/bin/env bash
# Every relative link of README.md and docs/*.md leads somewhere: the file
# (or folder) it names exists, and a "#anchor" names a heading of the file it
# points into, as the repository's web page makes anchors of headings.
# Before the project's own pages, the checker is tried on small pages with a
# known fault each, so a checker that stopped seeing faults fails too.
# Usage: doc_links_test.sh SOURCE_DIR
set -uo pipefail
source=$1
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# anchorsOf FILE: the anchors of its headings, one a line: lower case, code
# marks and punctuation dropped (letters, digits, "_" and "-" kept), blanks
# made "-"; a repeated heading gets "-1", "-2", ...
anchorsOf() {
    awk '
        /^```/ { fenced = !fenced; next }
        fenced { next }
        /^#+[ \t]/ {
            sub(/^#+[ \t]+/, ""); sub(/[ \t#]+$/, "")
            print
        }
    ' "$1" | LC_ALL=C.UTF-8 sed -E 's/.*/\L&/; s/[^[:alnum:] _-]//g; s/ /-/g' |
        awk '{ n = seen[$0]++; print (n ? $0 "-" n : $0) }'
}

# linksOf FILE: "LINE TARGET" for every link and image outside code (fenced
# blocks, blocks indented four spaces after a blank line, `spans`).
linksOf() {
    awk '
        /^```/ { fenced = !fenced; next }
        fenced { previousBlank = 0; next }
        /^    / && (previousBlank || inBlock) { inBlock = 1; next }
        {
            inBlock = 0
            previousBlank = ($0 ~ /^[ \t]*$/)
            line = $0
            gsub(/`[^`]*`/, "", line)
            while (match(line, /\]\([^) ]+/)) {
                print NR " " substr(line, RSTART + 2, RLENGTH - 2)
                line = substr(line, RSTART + RLENGTH)
            }
        }
    ' "$1"
}

# checkFile FILE: says every link of FILE that leads nowhere; returns how many.
checkFile() {
    local file=$1 dir bad=0 number target path anchor into
    dir=$(dirname "$file")
    while read -r number target; do
        [ -n "$target" ] || continue
        case $target in http://* | https://* | mailto:*) continue ;; esac
        path=${target%%#*}
        anchor=
        [[ "$target" == *"#"* ]] && anchor=${target#*#}
        if [ -n "$path" ]; then
            into=$dir/$path
            if ! [ -e "$into" ]; then
                echo "$file:$number: '$target': no $path"
                bad=$((bad + 1))
                continue
            fi
        else
            into=$file
        fi
        if [ -n "$anchor" ]; then
            if ! [ -f "$into" ] || [[ "$into" != *.md ]]; then
                echo "$file:$number: '$target': an anchor into something that is no page"
                bad=$((bad + 1))
            elif ! anchorsOf "$into" | grep -qxF -- "$anchor"; then
                echo "$file:$number: '$target': no heading makes the anchor #$anchor"
                bad=$((bad + 1))
            fi
        fi
    done < <(linksOf "$file")
    [ "$bad" = 0 ]
}

# The checker on pages with one known fault each (or none): NAME, what the
# page holds, whether the checker must find a fault.
mkdir -p "$scratch/cases/docs"
printf '# Here\n## Old and foreign marks: `--skip-missing`\n## Twice\n## Twice\n' >"$scratch/cases/docs/target.md"
touch "$scratch/cases/docs/picture.png"
cases=(
    "file|see [it](docs/target.md)|0"
    "anchor|see [it](docs/target.md#old-and-foreign-marks---skip-missing)|0"
    "repeated heading|see [it](docs/target.md#twice-1)|0"
    "image|![a picture](docs/picture.png)|0"
    "web address|see [it](https://example.org/none.md)|0"
    "in a code span|run \`[x](docs/none.md)\`|0"
    "in a code block|text\n\n    [x](docs/none.md)\n|0"
    "folder|see [the docs](docs/)|0"
    "missing file|see [it](docs/none.md)|1"
    "missing image|![a picture](docs/none.png)|1"
    "missing anchor|see [it](docs/target.md#no-such-heading)|1"
    "anchor of a third repeat|see [it](docs/target.md#twice-2)|1"
    "anchor in its own page|see [below](#nowhere)|1"
    "second link on a line|see [it](docs/target.md) and [that](docs/none.md)|1"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name text faulty <<<"$c"
    printf '%b\n' "$text" >"$scratch/cases/page.md"
    found=0
    checkFile "$scratch/cases/page.md" >"$scratch/said" || found=1
    [ "$found" = "$faulty" ] || fail "checker, case '$name': found a fault: $found, expected $faulty; said: $(cat "$scratch/said")"
done

# The project's pages.
for file in "$source/README.md" "$source"/docs/*.md; do
    checkFile "$file" >"$scratch/said" || fail "$(cat "$scratch/said")"
done

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "README.md and docs/*.md: every relative link resolves"

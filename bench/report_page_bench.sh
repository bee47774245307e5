#!/usr/bin/env bash
# The run report page's size and the time to write it, for a real run: a
# controller drives ROBOTS (default 100) robots of arena-sim with --record
# until DRIVE_SECONDS (default 120) of driving are in the file, then SIGINT
# ends it; run-report writes the page RUNS (default 3) times. Prints the
# recording's size, the page's size (and what its embedded data takes) and
# the least wall time and peak memory of writing it, and where the time goes
# (bench/report_page_cost: the floor of decompressing it, reading it in one
# thread and with parse threads, into the analysis, then the page).
# RECORDING=FILE measures that recording instead of making one; KEEP=FILE
# keeps the one made. Needs a release build: cmake --build build/release
# (BIN=... measures another build the same way; BEFORE=DIR measures that
# build's run-report too, on the same recording, first: before and after in
# one run).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh
robots=${ROBOTS:-100}
seconds=${DRIVE_SECONDS:-120}
runs=${RUNS:-3}
if ! [[ "$robots" =~ ^[0-9]+$ ]] || [ "$robots" -lt 1 ] || [ "$robots" -gt 100 ]; then
    echo "report_page_bench: ROBOTS must be 1..100 (the controller's most)" >&2
    exit 2
fi

recording=${RECORDING:-}
if [ -z "$recording" ]; then
    recording=$work/run.jsonl.zst
    figureFor "$robots" "$work/pattern.json"
    steer=(--addresses "$(seq -s, 2001 $((2000 + robots)))")
    [ "$robots" -gt 4 ] && steer+=(--pattern "$work/pattern.json" --identify binary)
    startArena "$work/sim.err" --seed 3 --fps 30 --robots "$robots"
    ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --tracker "$tracker" --duration 100000 \
        "${steer[@]}" --record "$recording" </dev/null >"$work/out" 2>&1 &
    controller=$!
    awaitDriving report_page_bench "$work/out" "$controller"
    sleep "$seconds"
    kill -INT "$controller"
    wait "$controller" || true
    kill -INT "$sim" 2>/dev/null || true
    wait "$sim" || true
    [ -n "${KEEP:-}" ] && cp "$recording" "$KEEP"
fi

# The least wall time [s] and the greatest resident memory [KB] of RUNS runs
# of BUILD's run-report, and the page's size.
measure() {
    local build=$1 label=$2 least="" peak=0 start end mem page data
    for ((k = 0; k < runs; k++)); do
        start=$(date +%s.%N)
        /usr/bin/time -f %M -o "$work/mem" "$build/report/run-report" "$recording" -o "$work/page.html" >/dev/null
        end=$(date +%s.%N)
        least=$(awk -v a="$least" -v s="$start" -v e="$end" 'BEGIN { d = e - s; print (a == "" || d < a) ? d : a }')
        mem=$(tail -n 1 "$work/mem")
        [ "$mem" -gt "$peak" ] && peak=$mem
    done
    page=$(stat -c %s "$work/page.html")
    # The embedded data: the text of the script element of id run-data.
    data=$(grep -ao 'id="run-data">[^<]*' "$work/page.html" | wc -c)
    awk -v label="$label" -v page="$page" -v data="$data" -v t="$least" -v mem="$peak" -v runs="$runs" 'BEGIN {
        printf "%s: page %.2f MB (its embedded data %.2f MB); written in %.2f s (best of %d), at most %.0f MB of memory\n",
            label, page / 1e6, data / 1e6, t, runs, mem / 1024
    }'
}

awk -v robots="$robots" -v rec="$(stat -c %s "$recording")" 'BEGIN { printf "robots %d; recording %.2f MB\n", robots, rec / 1e6 }'
[ -n "${BEFORE:-}" ] && measure "$BEFORE" "before ($BEFORE)"
measure "$bin" "$([ -n "${BEFORE:-}" ] && echo "after ($bin)" || echo "$bin")"
"$bin/bench/report_page_cost" "$recording" "$runs"

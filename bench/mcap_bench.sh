#!/usr/bin/env bash
# The MCAP export of a real run: a controller drives ROBOTS (default 100)
# robots of arena-sim with --record until DRIVE_SECONDS (default 20) of
# driving are in the file, then SIGINT ends it. run-report writes the MCAP of that
# recording (--mcap) and, beside it, the page alone; the wall times are the
# best of RUNS (default 3) each. Prints the recording's span, the seconds of
# scenes in the MCAP, its size, its messages and chunks, and the export's time
# (the page with the MCAP less the page alone). Needs a release build:
# cmake --build build/release (BIN=... measures another build the same way;
# KEEP=FILE keeps the recording there).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh
robots=${ROBOTS:-100}
seconds=${DRIVE_SECONDS:-20}
runs=${RUNS:-3}
if ! [[ "$robots" =~ ^[0-9]+$ ]] || [ "$robots" -lt 1 ] || [ "$robots" -gt 100 ]; then
    echo "mcap_bench: ROBOTS must be 1..100 (the controller's most)" >&2
    exit 2
fi

figureFor "$robots" "$work/pattern.json"
steer=(--addresses "$(seq -s, 2001 $((2000 + robots)))")
[ "$robots" -gt 4 ] && steer+=(--pattern "$work/pattern.json" --identify binary)
startArena "$work/sim.err" --seed 3 --fps 30 --robots "$robots"
ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --tracker "$tracker" --duration 100000 \
    "${steer[@]}" --record "$work/run.jsonl.zst" </dev/null >"$work/out" 2>&1 &
controller=$!
awaitDriving mcap_bench "$work/out" "$controller"
sleep "$seconds"
kill -INT "$controller"
wait "$controller" || true
kill -INT "$sim" 2>/dev/null || true
wait "$sim" || true
[ -n "${KEEP:-}" ] && cp "$work/run.jsonl.zst" "$KEEP"  # the recording, to look at again

# best CMD...: the least wall time [s] of RUNS runs of CMD.
best() {
    local least="" k start end
    for ((k = 0; k < runs; k++)); do
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        least=$(awk -v a="$least" -v s="$start" -v e="$end" 'BEGIN { d = e - s; print (a == "" || d < a) ? d : a }')
    done
    echo "$least"
}
plain=$(best "$bin/report/run-report" "$work/run.jsonl.zst" -o "$work/page.html")
withMcap=$(best "$bin/report/run-report" "$work/run.jsonl.zst" -o "$work/page.html" --mcap "$work/run.mcap")
line=$("$bin/report/run-report" "$work/run.jsonl.zst" -o "$work/page.html" --mcap "$work/run.mcap")
# run-report: PAGE (N records), MCAP (M messages, S scenes over X s, C chunks)
read -r messages scenes span chunks <<<"$(sed -E 's/.*\(([0-9]+) messages, ([0-9]+) scenes over ([0-9.]+) s, ([0-9]+) chunks\).*/\1 \2 \3 \4/' <<<"$line")"
awk -v robots="$robots" -v rec="$(stat -c %s "$work/run.jsonl.zst")" -v size="$(stat -c %s "$work/run.mcap")" \
    -v plain="$plain" -v both="$withMcap" -v messages="$messages" -v scenes="$scenes" -v span="$span" -v chunks="$chunks" 'BEGIN {
        printf "robots %d; recording %.2f MB; MCAP %.2f MB (%d scenes over %.1f s, %d messages, %d chunks)\n",
            robots, rec / 1e6, size / 1e6, scenes, span, messages, chunks
        printf "run-report: the page alone %.2f s, the page and the MCAP %.2f s: the export %.2f s (best of %d)\n",
            plain, both, both - plain, '"$runs"'
    }'
echo "$line"

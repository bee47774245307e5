#!/usr/bin/env bash
# How long the program takes to end after SIGTERM (the same shutdown as Q),
# with and without --record, for each robot count in ROBOTS (default
# "4 100"): a controller drives an arena-sim of its own for DRIVE_SECONDS
# (default 20) after its robots start driving, then gets SIGTERM. Printed per
# run: the run's length, the first frame of arena-sim's trace after the
# signal with every wheel still for good (robots stopped; a frame is 33 ms,
# and the frame at the signal errs early by up to one), when the program was
# gone, and with --record whether the report was written or given up and the
# recording's size. More than 4 robots drive the shipped 100-point grid,
# identified in rounds. BIN (default build/dev) names the build; REPEAT
# (default 1) runs each case that many times; MODES (default "plain
# record") picks the cases.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/dev}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh
seconds=${DRIVE_SECONDS:-20}

nowNs() { date +%s%N; }

rows=()
for robots in ${ROBOTS:-4 100}; do
    if ! [[ "$robots" =~ ^[0-9]+$ ]] || [ "$robots" -lt 1 ] || [ "$robots" -gt 100 ]; then
        echo "exit_bench: ROBOTS must list counts of 1..100" >&2
        exit 2
    fi
    figureFor "$robots" "$work/figure-$robots.json"
    for mode in ${MODES:-plain record}; do
        for ((k = 0; k < ${REPEAT:-1}; ++k)); do
            steer=(--addresses "$(seq -s, 2001 $((2000 + robots)))")
            [ "$robots" -gt 4 ] && steer+=(--pattern "$work/figure-$robots.json" --identify binary)
            extra=()
            rm -f "$work"/run.jsonl.zst*
            [ "$mode" = record ] && extra=(--record "$work/run.jsonl.zst")
            startArena "$work/sim.err" --seed 3 --robots "$robots" --trace "$work/trace.csv"
            started=$(nowNs)
            ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --tracker "$tracker" "${steer[@]}" "${extra[@]}" \
                </dev/null >"$work/out" 2>&1 &
            pid=$!
            awaitDriving exit_bench "$work/out" "$pid"
            sleep "$seconds"
            # [s] the signal on arena-sim's clock: its newest trace row (it errs early by at most a frame)
            signalSim=$(tail -n 1 "$work/trace.csv" | cut -d, -f1)
            signalled=$(nowNs)
            kill -TERM "$pid"
            wait "$pid" || true
            gone=$(nowNs)
            sleep 0.5  # the simulator's frames after the end
            kill -INT "$sim"
            wait "$sim" || true
            # [s] after the signal, the first frame with every wheel still after the last with one turning
            stopped=$(awk -F, -v from="$signalSim" 'NR > 1 && $1 >= from {
                    if ($10 != 0 || $11 != 0) last = $1
                    if ($1 > last + 0 && (stillAt == "" || stillAt <= last)) stillAt = $1
                }
                END { printf "%.3f", (stillAt == "" ? 0 : stillAt - from) }' "$work/trace.csv")
            report="-"
            size="-"
            if [ "$mode" = record ]; then
                if grep -aq "^report: " "$work/out"; then report=written; elif grep -aq "not made within" "$work/out"; then report="given up"; else report=none; fi
                size=$(awk -v b="$(stat -c %s "$work/run.jsonl.zst")" 'BEGIN { printf "%.1f MB", b / 1e6 }')
            fi
            rows+=("$(awk -v n="$robots" -v m="$mode" -v run="$(((signalled - started) / 1000000))" \
                -v st="$stopped" -v g="$(((gone - signalled) / 1000000))" -v r="$report" -v s="$size" \
                'BEGIN { printf "%6d | %-7s | %7.1f | %7.3f | %8.3f | %-9s | %s", n, m, run / 1e3, st, g / 1e3, r, s }')")
            echo "${rows[-1]}"
        done
    done
done
echo
echo "the end after SIGTERM, $seconds s after the robots started driving"
echo "robots | run     | run [s] | stopped | gone [s] | report    | recording"
echo "       |         |         | [s]     |          |           |"
for row in "${rows[@]}"; do echo "$row"; done

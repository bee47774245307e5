#!/usr/bin/env bash
# gateway-check's run time against arena-sim's gateway: for each robot count
# in ROBOTS (default "1 4 10"), REPEAT (default 5) runs, each against an
# arena-sim of its own. Printed per count: the run time (median, max), the
# rules passed and failed over all runs, and the answer times the latency
# rule saw (median of the runs' medians, max of their p99s). BIN (default
# build/dev) names the build; GATEWAY=reference runs it against
# reference-gateway (print backend, its lines to /dev/null) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/dev}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh

echo "| robots | runs | run time median [s] | run time max [s] | passed | failed | answer median [ms] | answer p99 max [ms] |"
echo "|---|---|---|---|---|---|---|---|"
for robots in ${ROBOTS:-1 4 10}; do
    if ! [[ "$robots" =~ ^[0-9]+$ ]] || [ "$robots" -lt 1 ] || [ "$robots" -gt 100 ]; then
        echo "gateway_check_bench: ROBOTS must list counts of 1..100" >&2
        exit 2
    fi
    times=() medians=() p99s=()
    passed=0 failed=0
    runs=${REPEAT:-5}
    for ((k = 0; k < runs; ++k)); do
        if [ "${GATEWAY:-arena}" = reference ]; then
            : >"$work/ref.err"
            "$bin/refgateway/reference-gateway" --port 0 --address "2001-$((2000 + robots))" >/dev/null 2>"$work/ref.err" &
            sim=$!
            until grep -q "listening on" "$work/ref.err"; do sleep 0.05; done
            link=$(sed -nE 's/.*listening on ([0-9.]+:[0-9]+).*/\1/p' "$work/ref.err" | head -n 1)
        else
            startArena "$work/sim.err" --robots "$robots" --noise 0
        fi
        args=()
        for ((a = 2001; a <= 2000 + robots; ++a)); do args+=(--address "$a"); done
        start=$(date +%s%N)
        "$bin/gatewaycheck/gateway-check" "$link" "${args[@]}" >"$work/out" || true
        end=$(date +%s%N)
        kill "$sim" && wait "$sim" 2>/dev/null || true
        times+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.2f", ns / 1e9 }')")
        read -r p f < <(sed -nE 's/^([0-9]+) passed, ([0-9]+) failed.*/\1 \2/p' "$work/out")
        passed=$((passed + p)) failed=$((failed + f))
        medians+=("$(sed -nE 's/^[A-Z]+ latency: median ([0-9.]+) ms.*/\1/p' "$work/out")")
        p99s+=("$(sed -nE 's/^[A-Z]+ latency: .*p99 ([0-9.]+) ms.*/\1/p' "$work/out")")
        if [ "$f" != 0 ]; then grep '^FAIL' "$work/out" >&2; fi
    done
    median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    largest() { printf '%s\n' "$@" | sort -g | tail -n 1; }
    echo "| $robots | $runs | $(median "${times[@]}") | $(largest "${times[@]}") | $passed | $failed | $(median "${medians[@]}") | $(largest "${p99s[@]}") |"
done

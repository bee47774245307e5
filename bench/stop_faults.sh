#!/usr/bin/env bash
# How the controller stops and keeps driving with a hostile robot gateway, end
# to end on loopback: the real arena-sim, the real controller, a UDP proxy on
# the robot link (bench/stop_faults_case, built from tests/support) and a
# tracker proxy that stalls. For 12 robots (patterns/loop12.json) and 100
# (a circle from bench/circle_pattern.sh), identified in binary rounds:
#   - [s] from the tracker's last frame to the last frame in which any robot
#     moved, the tracker stalled (connection open, nothing sent) after 2 s of
#     driving under each gateway fault (aim: below 1.2 s, never 1.5 s);
#   - [s] from Q to the exit with the gateway silent (every command lost)
#     (aim: below 2 s);
#   - the share of frame periods in which a control pass drove (the
#     controller's --log grew) with every answer lost, and with 30 % of them
#     lost (aim: at least 0.8).
# ROBOTS="12 100", FAULTS="none loss30 answersSwallowed reorder150 duplicates"
# pick cases; REPEAT=N runs each N times and shows the worst. Needs a build
# with the tests: cmake --build build/release (BIN= another build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh

robotsList=${ROBOTS:-12 100}
faults=${FAULTS:-none loss30 answersSwallowed reorder150 duplicates}
repeat=${REPEAT:-1}
[ -x "$bin/bench/stop_faults_case" ] || { echo "stop_faults: build $bin/bench/stop_faults_case first" >&2; exit 1; }

patternFor() {
    if [ "$1" -le 4 ]; then
        echo -
    elif [ "$1" -eq 12 ]; then
        echo patterns/loop12.json
    else
        bench/circle_pattern.sh "$1" >"$work/circle$1.json"
        echo "$work/circle$1.json"
    fi
}

# runCase MEASURE FAULT ROBOTS: one run on a fresh arena-sim; prints the figure.
runCase() {
    local pattern out
    pattern=$(patternFor "$3")
    startArena "$work/sim.err" --seed 3 --robots "$3" --trace "$work/trace.csv"
    if ! out=$("$bin/bench/stop_faults_case" "$1" "$2" "$3" "${tracker##*:}" "${link##*:}" "$work/trace.csv" \
        "$pattern" 2>"$work/case.err"); then
        echo "stop_faults: $1 $2 $3 robots failed:" >&2
        cat "$work/case.err" >&2
        out="value nan"
    fi
    kill -INT "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    grep -v '^value' <<<"$out" >&2 || true
    awk '/^value/ { print $2 }' <<<"$out"
}

# worst MEASURE FAULT ROBOTS MAX|MIN: the worst of $repeat runs.
worst() {
    local all=() k
    for ((k = 0; k < repeat; ++k)); do all+=("$(runCase "$1" "$2" "$3")"); done
    printf '%s\n' "${all[@]}" | awk -v w="$4" '
        $1 == "nan" { bad = 1 }
        NR == 1 || (w == "max" && $1 > v) || (w == "min" && $1 < v) { v = $1 }
        END { if (bad) print "failed"; else printf "%.2f", v }'
}

declare -A cell
rows=()
for fault in $faults; do
    rows+=("silence:$fault")
    for n in $robotsList; do cell["silence:$fault:$n"]=$(worst silence "$fault" "$n" max); done
done
rows+=("quit:silentGateway")
for n in $robotsList; do cell["quit:silentGateway:$n"]=$(worst quit none "$n" max); done
for fault in answersSwallowed answersLost30; do
    rows+=("share:$fault")
    for n in $robotsList; do cell["share:$fault:$n"]=$(worst share "$fault" "$n" min); done
done

label() {
    case $1 in
    silence:*) echo "last robot stops after a tracker silence [s], gateway fault: ${1#silence:}" ;;
    quit:*) echo "Q to exit with the gateway silent [s]" ;;
    share:answersSwallowed) echo "share of frames in which the loop drives, every answer lost" ;;
    share:answersLost30) echo "share of frames in which the loop drives, 30 % of answers lost" ;;
    esac
}

printf '\n%-78s' "figure (worst of $repeat run(s))"
for n in $robotsList; do printf ' | %10s' "$n robots"; done
printf '\n'
for r in "${rows[@]}"; do
    printf '%-78s' "$(label "$r")"
    for n in $robotsList; do printf ' | %10s' "${cell[$r:$n]}"; done
    printf '\n'
done
echo "aims: stop below 1.2 s (never 1.5 s), Q below 2 s, the loop driving in at least 0.8 of the frames"

#!/usr/bin/env bash
# Controller CPU per frame of two builds driving 4 robots at the same time,
# each against an arena-sim of its own, measured over the same window: the
# machine's drift then touches both alike, so the ratio shows what a change
# did. Usage: bench/cpu_side_by_side.sh BASELINE_BUILD [SECONDS] [ROUNDS]
# (BASELINE_BUILD: the build folder of the other checkout, e.g. a worktree of
# the previous commit built with cmake --build ... --target position-controller
# arena-sim). Each round swaps which build starts first. ROBOTS=N (default 4)
# drives N robots round a circle, identified in rounds; NEW_ARGS are given to
# this build's controller only (e.g. NEW_ARGS="--assign index --avoid off",
# options the baseline may not know), BASE_ARGS to the baseline's only, and
# ARGS to both (e.g. ARGS="--assign index --avoid off" when the baseline
# knows them too). PATTERN=FILE drives that figure instead of the circle
# (e.g. PATTERN=patterns/grid100.json). SETTLE=S waits S seconds of driving
# before measuring (default 1), e.g. past a first formation. BIN= names this
# build (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || [ ! -x "$1/src/position-controller" ] || [ ! -x "$1/sim/arena-sim" ]; then
    echo "usage: bench/cpu_side_by_side.sh BASELINE_BUILD [SECONDS] [ROUNDS] (a build folder with src/position-controller and sim/arena-sim)" >&2
    exit 2
fi
baseline=$(cd "$1" && pwd)
current=$(cd "${BIN:-build/release}" && pwd)
robots=${ROBOTS:-4}
steer=(--addresses "$(seq -s, 2001 $((2000 + robots)))")
seconds=${2:-20}
rounds=${3:-2}
fps=30
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh
if [ -n "${PATTERN:-}" ]; then
    steer+=(--pattern "$PATTERN" --identify binary)
elif [ "$robots" -gt 4 ]; then
    bench/circle_pattern.sh "$robots" >"$work/circle.json"
    steer+=(--pattern "$work/circle.json" --identify binary)
fi
read -r -a newArgs <<<"${NEW_ARGS:-}"
read -r -a baseArgs <<<"${BASE_ARGS:-}"
read -r -a bothArgs <<<"${ARGS:-}"


# drive BUILD TAG: arena-sim and the controller of BUILD; sets pid_TAG, sim_TAG.
drive() {
    bin=$1
    startArena "$work/sim$2.err" --seed 3 --fps "$fps" --robots "$robots"
    local extra=("${bothArgs[@]}")
    if [ "$2" = new ]; then extra+=("${newArgs[@]}"); else extra+=("${baseArgs[@]}"); fi
    ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --tracker "$tracker" --duration 100000 \
        "${steer[@]}" "${extra[@]}" </dev/null >"$work/out$2" 2>&1 &
    printf -v "pid_$2" %s "$!"
    printf -v "sim_$2" %s "$sim"
}

for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then drive "$baseline" base; drive "$current" new; else drive "$current" new; drive "$baseline" base; fi
    for tag in base new; do awaitDriving "cpu_side_by_side ($tag)" "$work/out$tag"; done
    sleep "${SETTLE:-1}"  # settled
    b0=$(cpuNs "$pid_base"); n0=$(cpuNs "$pid_new")
    sleep "$seconds"
    b1=$(cpuNs "$pid_base"); n1=$(cpuNs "$pid_new")
    awk -v b="$((b1 - b0))" -v n="$((n1 - n0))" -v f="$fps" -v t="$seconds" -v r="$round" -v n_robots="$robots" 'BEGIN {
        printf "round %d, %d robots at %d fps: baseline %.1f us per frame, this build %.1f us per frame = %.2f x the baseline\n",
            r, n_robots, f, b / 1e3 / (f * t), n / 1e3 / (f * t), n / b }'
    for p in "$pid_base" "$pid_new" "$sim_base" "$sim_new"; do kill -INT "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
done

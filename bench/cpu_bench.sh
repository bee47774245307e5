#!/usr/bin/env bash
# CPU cost of the controller and of arena-sim, end to end on loopback, each
# case measured over MEASURE_SECONDS (default 20) once it has settled:
#   - driving ROBOTS robots (default 4) at 30, 120 and 240 frames per second
#     (share of a core and CPU time per frame), beside the loopback floor's CPU
#     per frame at the same rate (bench/loopback_floor --paced: hear a frame of
#     as many marks, send a command datagram to each robot) and the ratio to
#     it; more than 4 robots steer round a circle, identified in rounds;
#   - the tracker silent (every robot halted), the robots halted by the live
#     view's Stop, identification stuck on a robot that is never seen;
#   - arena-sim serving 4 and MANY (default 100; e.g. MANY="100 300") robots,
#     the controller driving up to 100 of them (its most) and the rest
#     standing, stepped by the physics all the same.
# CPU time is the sum over a process's threads of /proc/PID/task/*/schedstat
# (nanoseconds on a CPU). Needs a release build: cmake --build build/release
# SWARM=off drives more than 4 robots with --assign index --avoid off.
# CASES="drive silent view identify hundred" (the default: all) picks some.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}  # BIN=... measures another build (a baseline) the same way
seconds=${MEASURE_SECONDS:-20}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh


# waitFor FILE PATTERN SECONDS: until the pattern shows in the file.
waitFor() {
    local deadline=$((SECONDS + $3))
    until grep -aq "$2" "$1"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "cpu_bench: \"$2\" did not show within $3 s" >&2
            tail -c 2000 "$1" >&2
            exit 1
        fi
        sleep 0.1
    done
}

sim=0
controller=0
# start SIM_ARGS... -- CONTROLLER_ARGS...: arena-sim, then the controller on it.
start() {
    local simArgs=() ctrlArgs=()
    while [ "$1" != -- ]; do simArgs+=("$1"); shift; done
    shift
    ctrlArgs=("$@")
    startArena "$work/sim.err" --seed 3 "${simArgs[@]}"
    ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --tracker "$tracker" --duration 100000 "${ctrlArgs[@]}" \
        </dev/null >"$work/controller.out" 2>&1 &
    controller=$!
}

stop() {
    kill -INT "$controller" 2>/dev/null || true
    wait "$controller" 2>/dev/null || true
    kill -INT "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
}

# measure LABEL FPS: both processes' CPU over the next $seconds seconds;
# perFrame gets the controller's microseconds per frame.
perFrame=0
measure() {
    sleep 1  # settled
    local c0 s0 c1 s1
    c0=$(cpuNs "$controller")
    s0=$(cpuNs "$sim")
    sleep "$seconds"
    c1=$(cpuNs "$controller")
    s1=$(cpuNs "$sim")
    perFrame=$(awk -v f="$2" -v c="$((c1 - c0))" -v t="$seconds" 'BEGIN { printf "%.1f", (f > 0 ? c / 1e3 / (f * t) : 0) }')
    awk -v l="$1" -v f="$2" -v p="$perFrame" -v c="$((c1 - c0))" -v s="$((s1 - s0))" -v t="$seconds" 'BEGIN {
        printf "%-44s controller %6.3f %% of one core", l, c / 1e7 / t
        if (f > 0) printf " (%5.1f us per frame)", p
        printf "; arena-sim %6.3f %%\n", s / 1e7 / t }'
}

cases=" ${CASES:-drive silent view identify hundred} "
want() { [[ "$cases" == *" $1 "* ]]; }

robots=${ROBOTS:-4}
if ! [[ "$robots" =~ ^[0-9]+$ ]] || [ "$robots" -lt 1 ] || [ "$robots" -gt 100 ]; then
    echo "cpu_bench: ROBOTS must be 1..100 (the controller's most)" >&2
    exit 2
fi
# steerArgs N: the controller's arguments for N robots (a circle past 4), at most 100.
steerArgs() {
    local n=$(($1 < 100 ? $1 : 100))
    steer=(--addresses "$(seq -s, 2001 $((2000 + n)))")
    if [ "$n" -gt 4 ]; then
        figureFor "$n" "$work/circle$n.json"
        steer+=(--pattern "$work/circle$n.json" --identify binary)
        # SWARM=off: robot i on point i, unfiltered (a pattern's defaults are --assign optimal --avoid on).
        if [ "${SWARM:-on}" = off ]; then steer+=(--assign index --avoid off); fi
    fi
}
four=(--addresses 2001,2002,2003,2004)
want drive && for fps in ${FPS:-30 120 240}; do
    steerArgs "$robots"
    start --fps "$fps" --robots "$robots" -- "${steer[@]}"
    waitFor "$work/controller.out" "robots round \|speed factor" 300
    measure "driving $robots robots at $fps fps" "$fps"
    stop
    floor=$("$bin/bench/loopback_floor" --paced "$fps" "$seconds" "$robots")
    echo "  $floor"
    floorPerFrame=$(sed -E 's/.*: ([0-9.]+) us per frame.*/\1/' <<<"$floor")
    awk -v c="$perFrame" -v f="$floorPerFrame" 'BEGIN { if (f > 0) printf "  controller per frame = %.1f x the floor\n", c / f }'
done

# The tracker falls silent 10 s after driving began and stays so.
if want silent; then
    start --stall-at 40 --stall-for 100000 -- "${four[@]}"
    waitFor "$work/controller.out" "Tracker silent" 120
    measure "tracker silent, robots halted" 0
    stop
fi

if want view; then
    start -- "${four[@]}" --view 0
    waitFor "$work/controller.out" "robots round \|speed factor" 120
    url=$(grep -ao "view: http://[0-9.:]*/?token=[0-9a-f]*" "$work/controller.out" | head -n 1 | cut -c7-)
    origin=${url%%/?token=*}
    curl -sf --data "" -H "X-View-Token: ${url##*token=}" "$origin/stop" >/dev/null
    measure "robots halted by the view's Stop" 0
    stop
fi

if want identify; then
    start --hide 2004 -- "${four[@]}"
    waitFor "$work/controller.out" "2004" 60
    measure "identification stuck (a robot never seen)" 0
    stop
fi

if want hundred; then
    for many in ${MANY:-100}; do
        steerArgs "$many"
        start --robots "$many" -- "${steer[@]}"
        waitFor "$work/controller.out" "robots round \|speed factor" 300
        measure "$many robots, $((many < 100 ? many : 100)) driven, at 30 fps" 30
        stop
    done
fi

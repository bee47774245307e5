#!/usr/bin/env bash
# End to end on loopback: arena-sim (4 robots, 30 frames per second) and the
# real controller through the real robot link. Reports the latency from the
# simulator writing a frame to a robot receiving the wheel speeds computed
# from it, and the controller's CPU time over 60 s of driving as a share of
# one core. Needs a release build: cmake --build build/release
# Also prints the loopback floor (bench/loopback_floor) and the ratio to it.
# VIEW=on serves the live view (no browser); VIEW=client also keeps one
# update stream open, as a browser showing the page does.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

source bench/arena.sh
startArena "$work/sim.err" --seed 3 --latency-report

view=()
[ "${VIEW:-off}" != off ] && view=(--view 0)
ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --addresses 2001,2002,2003,2004 --tracker "$tracker" \
    --duration "$((${DRIVE_SECONDS:-60} + 30))" "${view[@]}" </dev/null >"$work/controller.out" 2>&1 &
controller=$!
until grep -q "speed factor" "$work/controller.out"; do sleep 0.1; done
kill -USR1 "$sim"  # driving from here: the latency report keeps start-up apart
if [ "${VIEW:-off}" = client ]; then
    origin=$(grep -ao "view: http://[0-9.:]*" "$work/controller.out" | head -n 1 | cut -c7-)
    curl -sN "$origin/events" >/dev/null &
fi

cpu() { awk '{print $14 + $15}' "/proc/$controller/stat"; }
before=$(cpu)
sleep "${DRIVE_SECONDS:-60}"
after=$(cpu)
wait "$controller"
kill -INT "$sim"
wait "$sim" || true
ticks=$(getconf CLK_TCK)
grep "latency" "$work/sim.err"
# The floor, measured now on the same machine: a TCP frame relayed by a thread as one UDP datagram.
floor=$("$bin/bench/loopback_floor")
echo "$floor"
driving=$(grep "(driving)" "$work/sim.err" | sed -E 's/.*median ([0-9.]+) ms, 99th percentile ([0-9.]+) ms.*/\1 \2/')
floorMedian=$(sed -E 's/.*median ([0-9.]+) ms.*/\1/' <<<"$floor")
awk -v d="$driving" -v f="$floorMedian" 'BEGIN { split(d, m, " "); if (f > 0 && m[1] > 0) printf "driving median %.3f ms = %.1f x the floor; 99th percentile %.3f ms\n", m[1], m[1] / f, m[2] }'
awk -v a="$after" -v b="$before" -v t="$ticks" \
    -v s="${DRIVE_SECONDS:-60}" -v v="${VIEW:-off}" 'BEGIN { printf "controller CPU over %d s of driving (view %s): %.2f s, %.2f %% of one core\n", s, v, (a - b) / t, 100 * (a - b) / t / s }'

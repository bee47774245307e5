#!/usr/bin/env bash
# End to end on loopback: arena-sim (ROBOTS robots, default 4, 30 frames per
# second) and the real controller through the real robot link. Reports the latency from the
# simulator writing a frame to a robot receiving the wheel speeds computed
# from it, and the controller's CPU time over 60 s of driving as a share of
# one core. Needs a release build: cmake --build build/release
# Also prints the loopback floor (bench/loopback_floor) for a frame of as
# many marks answered with as many datagrams, at 30 fps and with frames
# 0.5 ms apart (FLOOR_SECONDS, default 20, at 30 fps), and the ratios to them.
# Both sides are timed alike: from the frame's write to each command's
# arrival at the socket (the kernel's receive stamp), not to its read. More than
# 4 robots steer round a circle (bench/circle_pattern.sh), identified in rounds.
# SWARM=off drives them as before the swarm settings (--assign index --avoid off).
# VIEW=on serves the live view (no browser); VIEW=client also keeps one
# update stream open, as a browser showing the page does.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}  # BIN=... measures another build the same way
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

robots=${ROBOTS:-4}
if ! [[ "$robots" =~ ^[0-9]+$ ]] || [ "$robots" -lt 1 ] || [ "$robots" -gt 100 ]; then
    echo "e2e_bench: ROBOTS must be 1..100 (the controller's most)" >&2
    exit 2
fi
source bench/arena.sh
startArena "$work/sim.err" --seed 3 --latency-report --robots "$robots"

view=()
[ "${VIEW:-off}" != off ] && view=(--view 0)
steer=()
settle=30  # [s] start-up (identification) allowed besides the driving
if [ "$robots" -gt 4 ]; then
    figureFor "$robots" "$work/circle.json"
    steer=(--pattern "$work/circle.json" --identify binary)
    # SWARM=off: robot i on point i, unfiltered, as before the swarm settings
    # (a pattern file's defaults are --assign optimal --avoid on).
    [ "${SWARM:-on}" = off ] && steer+=(--assign index --avoid off)
    settle=120
fi
ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --addresses "$(seq -s, 2001 $((2000 + robots)))" \
    --tracker "$tracker" --duration "$((${DRIVE_SECONDS:-60} + settle))" "${steer[@]}" "${view[@]}" \
    </dev/null >"$work/controller.out" 2>&1 &
controller=$!
until grep -q "robots round \|speed factor" "$work/controller.out" 2>/dev/null; do sleep 0.1; done
kill -USR1 "$sim"  # driving from here: the latency report keeps start-up apart
# An identification during the run spins robots, which is not steering on a
# frame: the simulator takes no samples from its start to its end.
(
    seen=$(wc -c <"$work/controller.out")
    while kill -0 "$controller" 2>/dev/null; do
        now=$(wc -c <"$work/controller.out")
        if [ "$now" -gt "$seen" ]; then
            chunk=$(tail -c +"$((seen + 1))" "$work/controller.out" | head -c "$((now - seen))")
            if grep -aq "Identifying the robots again" <<<"$chunk"; then kill -USR2 "$sim" 2>/dev/null || true; fi
            if grep -aq "identified [0-9]* robots in\|Formed:\|Not formed" <<<"$chunk"; then kill -USR1 "$sim" 2>/dev/null || true; fi
            seen=$now
        fi
        sleep 0.05
    done
) &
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
# The floor, measured now on the same machine: a TCP frame of as many marks
# relayed by a thread as one UDP datagram per robot, each datagram timed from
# the frame's write to its arrival as arena-sim times the controller's. Once
# at the simulator's pace (30 frames per second: the relay sleeps between
# frames and wakes as slowly as the controller), once with frames 0.5 ms
# apart (a relay that never sleeps deeply).
paced=$("$bin/bench/loopback_floor" --paced 30 "${FLOOR_SECONDS:-20}" "$robots")
floor=$("$bin/bench/loopback_floor" 3000 "$robots")
echo "$paced"
echo "$floor"
driving=$(grep "(driving)" "$work/sim.err" | sed -E 's/.*median ([0-9.]+) ms, 99th percentile ([0-9.]+) ms.*/\1 \2/')
pacedMedian=$(sed -E 's/.*median ([0-9.]+) ms.*/\1/' <<<"$paced")
pacedP99=$(sed -E 's/.*99th percentile ([0-9.]+) ms.*/\1/' <<<"$paced")
floorMedian=$(sed -E 's/.*median ([0-9.]+) ms.*/\1/' <<<"$floor")
awk -v d="$driving" -v p="$pacedMedian" -v q="$pacedP99" -v f="$floorMedian" 'BEGIN { split(d, m, " "); if (p > 0 && f > 0 && m[1] > 0) printf "driving median %.3f ms = %.1f x the floor at 30 fps (%.1f x the floor with frames 0.5 ms apart); 99th percentile %.3f ms (the floor at 30 fps: %.3f ms)\n", m[1], m[1] / p, m[1] / f, m[2], q }'
awk -v a="$after" -v b="$before" -v t="$ticks" \
    -v s="${DRIVE_SECONDS:-60}" -v v="${VIEW:-off}" -v n="$robots" 'BEGIN { printf "controller CPU over %d s of driving %d robots (view %s): %.2f s, %.2f %% of one core\n", s, n, v, (a - b) / t, 100 * (a - b) / t / s }'

#!/usr/bin/env bash
# Swarm safety with old and foreign marks: the real controller (--avoid on)
# against the real arena-sim on loopback, contacts read from arena-sim's
# trace (centres closer than one diameter and 0.1 mm; each contact once).
#   - ring30 (patterns/ring30.json), robot 2001's mark hidden 0.3, 0.5, 0.8
#     and 0.95 s of every 2 s for SECONDS_DRIVEN (default 90) after the
#     formation: contacts, those with the hidden robot, and the steps with
#     every robot arrived;
#   - ring30, the mark of a robot driving at its top speed hidden 1.5 s
#     (lost for the plain run's 1 s rule), ten times: contacts, and how far
#     the hidden robot drove blind;
#   - loop12, the robot numbered last ignores the radio, its mark lit
#     (arena-sim --mute --lit)
#     and is left out (--skip-missing), started on the loop's path between two points (seed 21);
#   - the tracker stops sending for 1.5 s, six times, at FREEZE_ROBOTS
#     (default 100, patterns/grid100.json): contacts, the stalls with any,
#     and the farthest any robot drove after the last frame.
# Needs the build in BIN (default build/release) with its tests' support
# (bench/swarm_obstacles_case). CASES picks some of: occlude lost muted freeze.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}
cases=${CASES:-occlude lost muted freeze}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# One case; its figures, or what went wrong (arena-sim's own lines left out).
run() {
    if ! "$bin/bench/swarm_obstacles_case" "$@" 2>"$log"; then
        echo "swarm_obstacles_bench: $* failed" >&2
        grep -v '^arena-sim:' "$log" | tail -n 20 >&2
    fi
}
for c in $cases; do
    case $c in
    occlude) for f in 0.3 0.5 0.8 0.95; do run occlude "$f"; done ;;
    lost) run lost ;;
    muted) run muted ;;
    freeze) ROBOTS=${FREEZE_ROBOTS:-100} run freeze ;;
    *) echo "swarm_obstacles_bench: no case $c" >&2; exit 2 ;;
    esac
done

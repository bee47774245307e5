#!/usr/bin/env bash
# Time to identify N robots in arena-sim, one at a time and in binary rounds.
# For each N it runs arena-sim --robots N and the real controller with a
# circle of N points, and reports the controller's own "identified N robots
# in T s" line. Needs a release build: cmake --build build/release
# ROBOTS="4 12" and MODES="binary" narrow it down.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh

printf "%-8s %-8s %s\n" robots mode "time to identify"
for n in ${ROBOTS:-4 12 32 100}; do
    bench/circle_pattern.sh "$n" >"$work/pattern.json"
    addresses=$(seq -s, 2001 $((2000 + n)))
    for mode in ${MODES:-single binary}; do
        startArena /dev/null --robots "$n" --seed 5
        : >"$work/out"
        ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --addresses "$addresses" --tracker "$tracker" \
            --pattern "$work/pattern.json" --identify "$mode" --duration $((30 + 3 * n)) </dev/null \
            >"$work/out" 2>&1 &
        controller=$!
        until grep -q "identified .* robots in\|robots round " "$work/out" || ! kill -0 "$controller" 2>/dev/null; do
            sleep 0.2
        done
        result=$(grep -ao "identified [0-9]* robots in [0-9.]* s" "$work/out" | head -n 1 || true)
        attempts=$(grep -ac "identification failed" "$work/out" || true)
        printf "%-8s %-8s %s (%s failed attempts before)\n" "$n" "$mode" "${result:-not identified}" "$attempts"
        kill "$controller" 2>/dev/null || true
        wait "$controller" 2>/dev/null || true
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    done
done

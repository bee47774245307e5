#!/usr/bin/env bash
# Start to first drive: how long N robots in arena-sim take from the
# controller's start to "Driving N robots round ..." (identification and
# calibration), one robot at a time and in binary rounds, and whether every
# robot was matched to its own mark (the simulator's trace says which mark is
# whose). For each N it runs arena-sim --robots N and the real controller with
# a circle of N points.
#
# BUILDS="after=build/release before=/tmp/before/build/release" compares
# builds in one run (label=build directory, each with src/position-controller;
# arena-sim comes from the first); the default is build/release alone.
# ROBOTS="12 100", MODES="single binary" and SIM_ARGS="--fps 15" narrow or
# vary it. Needs a release build: cmake --build build/release
set -euo pipefail
cd "$(dirname "$0")/.."
builds=${BUILDS:-this=build/release}
first=${builds%% *}
bin=${first#*=}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh

# mappingRight OUT TRACE N: "right" when each of the N lines "Robot A is
# particle P" of the last identification in OUT names the mark the trace
# gives robot A, else the robots that differ (address:said/true).
mappingRight() {
    grep -ao "Robot [0-9]* is particle [0-9]*" "$1" | tail -n "$3" |
        awk -F, 'NR == FNR { if (FNR > 1) truth[$3] = $4; next }
                 { split($0, w, " "); if (truth[w[2]] != w[5]) wrong = wrong " " w[2] ":" w[5] "/" truth[w[2]] }
                 END { print wrong == "" ? "right" : wrong }' "$2" -
}

printf "%-7s %-7s %-8s %14s %11s %9s %s\n" robots mode build "start-drive/s" "identify/s" "diameter" "identities"
for n in ${ROBOTS:-12 100}; do
    bench/circle_pattern.sh "$n" >"$work/pattern.json"
    addresses=$(seq -s, 2001 $((2000 + n)))
    for mode in ${MODES:-single binary}; do
        for build in $builds; do
            label=${build%%=*}
            controllerBin=${build#*=}
            # shellcheck disable=SC2086
            startArena /dev/null --robots "$n" --seed 5 --trace "$work/trace.csv" ${SIM_ARGS:-}
            : >"$work/out"
            began=$(date +%s.%N)
            ROBOTLINK_GATEWAY=$link "$controllerBin/src/position-controller" --addresses "$addresses" \
                --tracker "$tracker" --pattern "$work/pattern.json" --identify "$mode" --duration $((60 + 3 * n)) \
                </dev/null >"$work/out" 2>&1 &
            controller=$!
            until grep -q "robots round " "$work/out" || ! kill -0 "$controller" 2>/dev/null; do
                sleep 0.02
            done
            driving=$(date +%s.%N)
            identify=$(grep -ao "identified [0-9]* robots in [0-9.]* s" "$work/out" | tail -n 1 | awk '{ print $5 }')
            diameter=$(grep -ao "robots [0-9.]* px across" "$work/out" | tail -n 1 | awk '{ print $2 }')
            if grep -q "robots round " "$work/out"; then
                startDrive=$(awk -v a="$began" -v b="$driving" 'BEGIN { printf "%.1f", b - a }')
                identities=$(mappingRight "$work/out" "$work/trace.csv" "$n")
            else
                startDrive="never"
                identities="-"
            fi
            printf "%-7s %-7s %-8s %14s %11s %9s %s\n" "$n" "$mode" "$label" "$startDrive" "${identify:--}" \
                "${diameter:--}" "$identities"
            kill "$controller" 2>/dev/null || true
            wait "$controller" 2>/dev/null || true
            kill "$sim" 2>/dev/null || true
            wait "$sim" 2>/dev/null || true
        done
    done
done

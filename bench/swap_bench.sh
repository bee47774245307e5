#!/usr/bin/env bash
# Swapped marks in swarm runs: arena-sim trades the particle numbers of two
# robots (--swap-marks) while the figure is driven (12 robots on
# patterns/loop12.json, 100 on patterns/grid100.json), RUNS runs each
# (default 3, seeds 1..RUNS, a different pair each run). From arena-sim's
# trace, for each run it prints:
#   - the time from the swap to the first frame of a re-identification
#     (every robot standing or spinning at 20 units on the spot, one
#     spinning: the doubt seen), and to its end (the first frame after the
#     last such in which a robot does anything else: driving again, or
#     turning to find its heading);
#   - the contacts begun from the swap to 40 s after it;
#   - how the controller said it identified them again, and how often it
#     identified robots again in the run.
# "none in 40 s" when no re-identification ended by then.
# BIN (default build/release) is the build; CASES="12 100" picks the robot counts.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh

# [s] of arena-sim's clock: some steps after the first formation.
swapTime() { case $1 in 12) echo 40 ;; *) echo 75 ;; esac; }

printf "%-8s %-5s %-12s %12s %14s %9s  %s\n" robots seed swapped "to doubt [s]" "to identified" contacts "said"
for n in ${CASES:-12 100}; do
    pattern=patterns/loop12.json
    [ "$n" = 100 ] && pattern=patterns/grid100.json
    for ((run = 1; run <= runs; ++run)); do
        a=$((2000 + run)) b=$((2000 + n + 1 - run)) at=$(swapTime "$n")
        out=$work/out err=$work/err trace=$work/trace.csv
        startArena "$err" --seed "$run" --robots "$n" --trace "$trace" --swap-marks "$at:$a,$b"
        ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --addresses "$(seq -s, 2001 $((2000 + n)))" \
            --tracker "$tracker" --pattern "$pattern" --identify binary </dev/null >"$out" 2>&1 &
        controller=$!
        # Until arena-sim's clock is 40 s past the swap (at most 10 minutes).
        deadline=$((SECONDS + 600))
        until [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$controller" 2>/dev/null; do
            now=$(tail -n 1 "$trace" 2>/dev/null | cut -d, -f1)
            awk -v t="${now:-0}" -v end="$((at + 40))" 'BEGIN { exit !(t > end) }' && break
            sleep 1
        done
        kill -INT "$controller" 2>/dev/null || true
        wait "$controller" || true
        kill -INT "$sim"
        wait "$sim" || true
        formed=$(grep -a -c -E "Formed: every robot|Not formed after" "$out" || true)
        # A frame of the identification: every robot stands or spins at 20
        # units on the spot, and one spins (the speed law may turn one robot
        # so while the others drive). Its end: the first frame after the
        # last such in which a robot does anything else.
        read -r toDoubt toIdentified contacts < <(awk -F, -v a="$a" -v at="$at" '
            function frameDone() {
                if (ft == "" || ft < at || ft > at + 40) return
                if (spins > 0 && others == 0) { if (first == "") first = ft; last = ft; ended = "" }
                else if (last != "" && ended == "" && others > 0) ended = ft
            }
            NR == 1 { next }
            {
                if ($2 != frame) { frameDone(); frame = $2; ft = $1; spins = others = 0 }
                t = $1; addr = $3; l = $10; r = $11
                if (t < at) { before[addr] = $21; next }
                if (t > at + 40) next
                if (swapped == "" && addr == a) swapped = t
                after[addr] = $21
                if (l == -20 && r == 20) ++spins
                else if (l != 0 || r != 0) ++others
            }
            END {
                frameDone()
                for (x in after) begun += after[x] - (x in before ? before[x] : 0)
                if (swapped == "") swapped = at
                printf "%s %s %d\n", (first == "" ? "none" : sprintf("%.2f", first - swapped)),
                       (ended == "" ? "none" : sprintf("%.2f", ended - swapped)), begun / 2
            }' "$trace")
        # The first identification after the start, as the controller said it.
        said=$(sed -n '/Identifying the robots again/,$p' "$out" |
            grep -a -o -E "identified (robots [0-9, ]+ again|[0-9]+ robots) in [0-9.]+ s" | head -n 1 || true)
        times=$(grep -a -c "Identifying the robots again" "$out" || true)
        said="${said:-none} (identifications after the start: $times)"
        [ "$formed" -gt 0 ] || said="$said; swapped while forming"
        printf "%-8s %-5s %-12s %12s %14s %9s  %s\n" "$n" "$run" "$a,$b" "$toDoubt" \
            "$([ "$toIdentified" = none ] && echo "none in 40 s" || echo "$toIdentified")" "$contacts" "$said"
    done
done

#!/usr/bin/env bash
# Progress on the figures that cross, swap and shift (scripts/make_pattern.py
# --figures bench): each driven with the swarm settings (the default with a
# pattern) against arena-sim on loopback, default tracker noise, seed SEED
# (default 5), for DRIVE_SECONDS (default 90) after the robots start driving.
# Per figure it prints:
#   - the share of steps at which every robot had arrived;
#   - makespan per step over the straight-line bound (the slowest robot's
#     line at the tunables' top forward speed), median and worst over the
#     steps whose robots all arrived, and how many those were (the
#     controller's last line; a step is given 4 s at most);
#   - contacts begun after the first formation (centres closer than one
#     diameter and 0.1 mm) and the least centre distance after it, from
#     arena-sim's trace;
#   - the longest any robot was held back by the filter in a row, off its
#     point (the controller's last line).
# Needs a release build (BIN, default build/release: position-controller and
# arena-sim). FIGURES="swap12 star30 ..." picks figures; JOBS (default 2)
# runs that many figures at once, each against its own arena-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}
drive=${DRIVE_SECONDS:-90}
seed=${SEED:-5}
jobs=${JOBS:-2}
figures=${FIGURES:-swap12 swap30 star12 star30 shift100_1 shift100_2 shift100_3 gridring100}
root=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$root"' EXIT
source bench/arena.sh

robotsFor() {
    case $1 in
    swap12 | star12) echo 12 ;;
    swap30 | star30) echo 30 ;;
    shift100_1 | shift100_2 | shift100_3 | gridring100) echo 100 ;;
    *) echo "progress_bench: no figure $1" >&2; return 2 ;;
    esac
}

# measure NAME: one run of patterns/NAME.json; writes its figures, one per
# line, to $root/NAME.figures.
measure() {
    local name=$1 n work sim tracker link
    n=$(robotsFor "$name") || return 2
    work=$root/$name
    mkdir -p "$work"
    local out=$work/out err=$work/err trace=$work/trace.csv
    startArena "$err" --seed "$seed" --robots "$n" --trace "$trace"
    ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --addresses "$(seq -s, 2001 $((2000 + n)))" \
        --tracker "$tracker" --pattern "patterns/$name.json" --identify binary </dev/null >"$out" 2>&1 &
    local controller=$! deadline=$((SECONDS + 300))
    until grep -aqs "robots round " "$out"; do
        if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$controller" 2>/dev/null; then
            echo "progress_bench: $name never started driving" >&2
            tail -c 2000 "$out" | tr '\033' ' ' >&2
            kill "$controller" "$sim" 2>/dev/null || true
            return 1
        fi
        sleep 0.1
    done
    kill -USR1 "$sim"  # driving from here: arena-sim says when, in its own time
    sleep "$drive"
    kill -INT "$controller"
    wait "$controller" || true
    kill -INT "$sim"
    wait "$sim" || true
    local summary from formed
    summary=$(grep -a "steps, every robot arrived" "$out" | tail -n 1 || true)
    formed=$(sed -nE 's/.*first formed in ([0-9.]+) s.*/\1/p' <<<"$summary")
    from=$(sed -nE 's/^arena-sim: driving from ([0-9.]+) s.*/\1/p' "$err" | head -n 1)
    {
        echo "robots $n"
        echo "steps $(sed -nE 's/.*: ([0-9]+) steps.*/\1/p' <<<"$summary")"
        echo "all $(sed -nE 's/.*arrived at ([0-9]+) .*/\1/p' <<<"$summary")"
        echo "formed ${formed:-never}"
        echo "median $(sed -nE 's/.*bound ([0-9.]+) median.*/\1/p' <<<"$summary")"
        echo "worst $(sed -nE 's/.*median, ([0-9.]+) worst.*/\1/p' <<<"$summary")"
        echo "timed $(sed -nE 's/.*worst \(([0-9]+) steps\).*/\1/p' <<<"$summary")"
        echo "held $(sed -nE 's/.*held in a row ([0-9.]+) s.*/\1/p' <<<"$summary")"
        # Contacts begun and the least distance after the first formation.
        awk -F, -v from="${from:-0}" -v formed="${formed:-0}" '
            NR == 1 { next }
            {
                t = $1; a = $3
                if (t < from + formed) { before[a] = $21; next }
                if (!(a in first)) first[a] = (a in before) ? before[a] : $21
                last[a] = $21
                if (least == "" || $20 < least) least = $20
            }
            END {
                for (a in last) begun += last[a] - first[a]
                printf "contacts %d\nleast %s\n", begun / 2, (least == "" ? "-" : least)
            }' "$trace"
    } >"$root/$name.figures"
}

running=0
for name in $figures; do
    robotsFor "$name" >/dev/null || exit 2
    measure "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait || true

get() { sed -nE "s/^$2 (.*)/\1/p" "$root/$1.figures" 2>/dev/null | head -n 1; }
share() { awk -v a="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f %% of %d", 100 * a / s, s; else printf "- of 0" }'; }
printf "progress on the bench figures: %d s of driving each, seed %d, %d at once\n" "$drive" "$seed" "$jobs"
printf "%-12s %6s %16s %8s %26s %9s %9s %13s\n" figure robots "all arrived" formed \
    "makespan/bound med / worst" contacts "least cm" "longest held"
for name in $figures; do
    timed=$(get "$name" timed)
    printf "%-12s %6s %16s %8s %26s %9s %9s %13s\n" "$name" "$(get "$name" robots)" \
        "$(share "$(get "$name" all)" "$(get "$name" steps)")" "$(get "$name" formed) s" \
        "$([ -n "$timed" ] && echo "$(get "$name" median) / $(get "$name" worst) ($timed)" || echo "none timed")" \
        "$(get "$name" contacts)" "$(get "$name" least)" "$(get "$name" held) s"
done

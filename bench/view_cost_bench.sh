#!/usr/bin/env bash
# What one open page of the live view costs the controller. Per build, three
# real controllers drive ROBOTS robots (default 100, the swarm settings:
# grid100) at the same time, each against an arena-sim of its own: two serve
# the view (--view 0), one does not (off). A page's update stream (curl -N on
# /events with the run's token, as the page asks for it) is open on one of
# the two serving controllers at a time, in turn, window by window: the
# difference between the one with the page and the one without, taken in the
# same window and averaged over windows that swap them, leaves out what makes
# one controller's swarm cost more than another's. Printed per window and as
# the mean: the controller process's CPU as % of a core and per tracker
# frame, from /proc/PID/task/*/schedstat (nanoseconds) and from utime+stime
# of /proc/PID/stat (clock ticks, coarser), per thread (view-build: the
# thread that writes the updates' JSON, view-io: the one that serves every
# socket, the rest together), and what the stream carried.
# Usage: bench/view_cost_bench.sh [SECONDS] [WINDOWS] [ROUNDS] (defaults 10,
# 6 and 2: windows of SECONDS each after a second to settle, ROUNDS runs).
# BIN=build folder measured (default build/release); BASE=another build
# folder (e.g. one of main) measured the same way in the same windows. Each
# build needs src/position-controller and sim/arena-sim. A build whose view
# threads have no names shows them within "the rest".
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
windows=${2:-6}
rounds=${3:-2}
robots=${ROBOTS:-100}
fps=30
builds=("$(cd "${BIN:-build/release}" && pwd)")
labels=(this)
if [ -n "${BASE:-}" ]; then
    builds+=("$(cd "$BASE" && pwd)")
    labels+=(base)
fi
for b in "${builds[@]}"; do
    if [ ! -x "$b/src/position-controller" ] || [ ! -x "$b/sim/arena-sim" ]; then
        echo "view_cost_bench: $b has no src/position-controller and sim/arena-sim" >&2
        exit 2
    fi
done
command -v curl >/dev/null || { echo "view_cost_bench: needs curl" >&2; exit 2; }
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh
figureFor "$robots" "$work/pattern.json"
steer=(--addresses "$(seq -s, 2001 $((2000 + robots)))" --pattern "$work/pattern.json" --identify binary)
hz=$(getconf CLK_TCK)

# [ticks] utime+stime of process $1.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' /proc/"$1"/stat; }
# "ALL BUILD IO" [ns] of process $1 from schedstat: all threads, view-build, view-io.
threadNs() {
    local t name ns all=0 build=0 io=0
    for t in /proc/"$1"/task/*; do
        name=$(cat "$t/comm" 2>/dev/null) || continue
        ns=$(awk '{ print $1 }' "$t/schedstat" 2>/dev/null) || continue
        all=$((all + ns))
        case $name in view-build) build=$((build + ns)) ;; view-io) io=$((io + ns)) ;; esac
    done
    echo "$all $build $io"
}
# sample TAG WHEN: the CPU figures of controller TAG into $work/TAG.WHEN.
sample() { echo "$(threadNs "${pids[$1]}") $(ticks "${pids[$1]}")" >"$work/$1.$2"; }
# used TAG: "ALL BUILD IO TICKS" spent between samples 0 and 1, as % of a core.
used() {
    paste -d' ' "$work/$1.0" "$work/$1.1" | awk -v s="$seconds" -v hz="$hz" '{
        printf "%.4f %.4f %.4f %.4f", ($5 - $1) / 1e7 / s, ($6 - $2) / 1e7 / s, ($7 - $3) / 1e7 / s, ($8 - $4) / hz / s * 100 }'
}
# add KEY VALUE: sums over every window.
declare -A pids sims sum
add() { sum[$1]=$(awk -v a="${sum[$1]:-0}" -v b="$2" 'BEGIN { print a + b }'); }

measured=0
for round in $(seq "$rounds"); do
    tags=()
    for label in "${labels[@]}"; do tags+=("$label-a" "$label-b" "$label-off"); done
    if [ $((round % 2)) -eq 0 ]; then
        reversed=()
        for ((k = ${#tags[@]} - 1; k >= 0; k--)); do reversed+=("${tags[$k]}"); done
        tags=("${reversed[@]}")
    fi
    for tag in "${tags[@]}"; do
        label=${tag%-*}
        for k in "${!labels[@]}"; do [ "${labels[$k]}" = "$label" ] && bin=${builds[$k]}; done
        view=(--view 0)
        [ "${tag#*-}" = off ] && view=()
        startArena "$work/sim-$tag.err" --seed 3 --fps "$fps" --robots "$robots"
        ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --tracker "$tracker" --duration 100000 "${view[@]}" \
            "${steer[@]}" </dev/null >"$work/out-$tag" 2>&1 &
        pids[$tag]=$!
        sims[$tag]=$sim
    done
    for tag in "${tags[@]}"; do awaitDriving "view_cost_bench ($tag)" "$work/out-$tag"; done
    for w in $(seq "$windows"); do
        if [ $((w % 2)) -eq 1 ]; then withPage=a without=b; else withPage=b without=a; fi
        curls=()
        for label in "${labels[@]}"; do
            url=$(grep -ao "view: http://[0-9.:]*/?token=[0-9a-f]*" "$work/out-$label-$withPage" | head -n 1 | cut -c7-)
            curl -sN "${url%%/?token=*}/events?token=${url##*token=}" >"$work/stream-$label" &
            curls+=($!)
        done
        sleep 1  # the first whole state is out, the stream steady
        for label in "${labels[@]}"; do
            for tag in "$label-a" "$label-b" "$label-off"; do sample "$tag" 0; done
            stat -c %s "$work/stream-$label" >"$work/bytes-$label.0"
            grep -c '^data:' "$work/stream-$label" >"$work/updates-$label.0" || true
        done
        sleep "$seconds"
        for label in "${labels[@]}"; do
            for tag in "$label-a" "$label-b" "$label-off"; do sample "$tag" 1; done
            stat -c %s "$work/stream-$label" >"$work/bytes-$label.1"
            grep -c '^data:' "$work/stream-$label" >"$work/updates-$label.1" || true
        done
        for c in "${curls[@]}"; do kill "$c" 2>/dev/null || true; done
        wait "${curls[@]}" 2>/dev/null || true
        measured=$((measured + 1))
        echo "round $round, window $w ($seconds s, $robots robots at $fps fps):"
        for label in "${labels[@]}"; do
            read -r pAll pBuild pIo pTicks <<<"$(used "$label-$withPage")"
            read -r nAll nBuild nIo nTicks <<<"$(used "$label-$without")"
            read -r oAll _ _ oTicks <<<"$(used "$label-off")"
            updates=$(($(cat "$work/updates-$label.1") - $(cat "$work/updates-$label.0")))
            bytes=$(($(cat "$work/bytes-$label.1") - $(cat "$work/bytes-$label.0")))
            awk -v l="$label" -v p="$pAll" -v n="$nAll" -v o="$oAll" -v pb="$pBuild" -v pi="$pIo" -v nb="$nBuild" \
                -v ni="$nIo" -v u="$updates" -v by="$bytes" -v s="$seconds" 'BEGIN {
                printf "  %-4s page %.3f %% (view-build %.3f, view-io %.3f), no page %.3f %% (%.3f, %.3f), off %.3f %%: the page adds %.3f %%; %.1f updates/s, %.1f KB/s\n",
                    l, p, pb, pi, n, nb, ni, o, p - n, u / s, by / 1e3 / s }'
            for key in pAll pBuild pIo pTicks nAll nBuild nIo nTicks oAll oTicks; do add "$label.$key" "${!key}"; done
            add "$label.updates" "$(awk -v u="$updates" -v s="$seconds" 'BEGIN { print u / s }')"
            add "$label.bytes" "$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { print b / 1e3 / s }')"
        done
    done
    for tag in "${tags[@]}"; do kill -INT "${pids[$tag]}" 2>/dev/null || true; done
    for tag in "${tags[@]}"; do wait "${pids[$tag]}" 2>/dev/null || true; kill -INT "${sims[$tag]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
done
echo "mean over $measured windows of $seconds s ($rounds runs, the page on each of two controllers in turn), $robots robots at $fps fps:"
for label in "${labels[@]}"; do
    awk -v l="$label" -v m="$measured" -v f="$fps" -v pa="${sum[$label.pAll]}" -v pb="${sum[$label.pBuild]}" \
        -v pi="${sum[$label.pIo]}" -v pt="${sum[$label.pTicks]}" -v na="${sum[$label.nAll]}" -v nb="${sum[$label.nBuild]}" \
        -v ni="${sum[$label.nIo]}" -v nt="${sum[$label.nTicks]}" -v oa="${sum[$label.oAll]}" -v ot="${sum[$label.oTicks]}" \
        -v u="${sum[$label.updates]}" -v by="${sum[$label.bytes]}" 'BEGIN {
        pa /= m; pb /= m; pi /= m; pt /= m; na /= m; nb /= m; ni /= m; nt /= m; oa /= m; ot /= m; u /= m; by /= m
        printf "  %s build: one page %.3f %% of a core (%.1f us per frame), no page %.3f %% (%.1f us), without --view %.3f %% (%.1f us)\n",
            l, pa, pa * 1e4 / f, na, na * 1e4 / f, oa, oa * 1e4 / f
        printf "    one page adds %.3f %% of a core = %.1f us per frame (utime+stime: %.2f %%); its view threads: view-build %.3f %%, view-io %.3f %% (with no page %.3f %%, %.3f %%)\n",
            pa - na, (pa - na) * 1e4 / f, pt - nt, pb, pi, nb, ni
        printf "    the view with no page adds %.3f %% to the run without it, with one page %.3f %% (utime+stime: %.2f %%, %.2f %%); the stream %.1f updates/s, %.1f KB/s\n",
            na - oa, pa - oa, nt - ot, pt - ot, u, by }'
done

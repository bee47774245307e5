#!/usr/bin/env bash
# What one open page of the live view costs the controller: the real
# controller driving ROBOTS robots (default 100, the swarm settings: grid100)
# against an arena-sim of its own, twice at the same time, both serving the
# view (--view 0), one with no page and one with a page's update stream open
# (curl -N on /events with the run's token, as the page asks for it). Both
# are measured over the same window, so the machine's drift touches them
# alike; each round swaps which starts first. Printed per round and as the
# mean over the rounds: the controller process's CPU per second and per
# tracker frame, from utime+stime of /proc/PID/stat (clock ticks) and from
# /proc/PID/task/*/schedstat (nanoseconds, the finer of the two), per thread
# (view-build: the thread that writes the updates' JSON, view-io: the one
# that serves every socket, the rest together), the difference as % of a
# core, and what the stream carried (updates and bytes per second).
# Usage: bench/view_cost_bench.sh [SECONDS] [ROUNDS] (defaults 20 and 3).
# BIN=build folder measured (default build/release); BASE=another build
# folder (e.g. one of main) measured the same way in the same window, so one
# run gives both builds' figures side by side. Each build needs
# src/position-controller and sim/arena-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
rounds=${2:-3}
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

# [ticks] utime+stime of process $1.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' /proc/"$1"/stat; }
# Per thread of process $1: "NAME NS" (schedstat), the view's threads by name, the rest as "other".
threads() {
    local t name
    for t in /proc/"$1"/task/*; do
        name=$(cat "$t/comm" 2>/dev/null) || continue
        case $name in view-build | view-io) ;; *) name=other ;; esac
        awk -v n="$name" '{ print n, $1 }' "$t/schedstat" 2>/dev/null || true
    done | awk '{ s[$1] += $2 } END { for (n in s) print n, s[n] }'
}
# snapshot TAG: CPU figures of controller TAG into $work/TAG.ANY.
snapshot() {
    local pid=${pids[$1]}
    ticks "$pid" >"$work/$1.ticks.$2"
    threads "$pid" >"$work/$1.threads.$2"
}
# threadNs TAG WHEN NAME
threadNs() { awk -v n="$3" '$1 == n { print $2; f = 1 } END { if (!f) print 0 }' "$work/$1.threads.$2"; }

declare -A pids sims sum
hz=$(getconf CLK_TCK)
for round in $(seq "$rounds"); do
    tags=()
    for k in "${!builds[@]}"; do tags+=("${labels[$k]}-none" "${labels[$k]}-page"); done
    if [ $((round % 2)) -eq 0 ]; then
        reversed=()
        for ((k = ${#tags[@]} - 1; k >= 0; k--)); do reversed+=("${tags[$k]}"); done
        tags=("${reversed[@]}")
    fi
    for tag in "${tags[@]}"; do
        label=${tag%-*}
        for k in "${!labels[@]}"; do [ "${labels[$k]}" = "$label" ] && bin=${builds[$k]}; done
        startArena "$work/sim-$tag.err" --seed 3 --fps "$fps" --robots "$robots"
        ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --tracker "$tracker" --duration 100000 --view 0 \
            "${steer[@]}" </dev/null >"$work/out-$tag" 2>&1 &
        pids[$tag]=$!
        sims[$tag]=$sim
    done
    for tag in "${tags[@]}"; do
        deadline=$((SECONDS + 300))
        until grep -aq "robots round " "$work/out-$tag"; do
            [ "$SECONDS" -lt "$deadline" ] || { echo "view_cost_bench: the $tag controller did not start driving" >&2; exit 1; }
            sleep 0.2
        done
    done
    curls=()
    for tag in "${tags[@]}"; do
        [ "${tag#*-}" = page ] || continue
        url=$(grep -ao "view: http://[0-9.:]*/?token=[0-9a-f]*" "$work/out-$tag" | head -n 1 | cut -c7-)
        curl -sN "${url%%/?token=*}/events?token=${url##*token=}" >"$work/stream-$tag" &
        curls+=($!)
    done
    sleep 2  # the page's first whole state is out, the stream steady
    for tag in "${tags[@]}"; do
        snapshot "$tag" 0
        [ "${tag#*-}" = page ] && stat -c %s "$work/stream-$tag" >"$work/$tag.bytes.0" && grep -c '^data:' "$work/stream-$tag" >"$work/$tag.updates.0"
    done
    sleep "$seconds"
    for tag in "${tags[@]}"; do
        snapshot "$tag" 1
        [ "${tag#*-}" = page ] && stat -c %s "$work/stream-$tag" >"$work/$tag.bytes.1" && grep -c '^data:' "$work/stream-$tag" >"$work/$tag.updates.1"
    done
    echo "round $round, $robots robots at $fps fps, $seconds s:"
    for tag in "${tags[@]}"; do
        t0=$(cat "$work/$tag.ticks.0"); t1=$(cat "$work/$tag.ticks.1")
        line=$(awk -v t="$((t1 - t0))" -v hz="$hz" -v s="$seconds" -v f="$fps" \
            -v b0="$(threadNs "$tag" 0 view-build)" -v b1="$(threadNs "$tag" 1 view-build)" \
            -v i0="$(threadNs "$tag" 0 view-io)" -v i1="$(threadNs "$tag" 1 view-io)" \
            -v o0="$(threadNs "$tag" 0 other)" -v o1="$(threadNs "$tag" 1 other)" 'BEGIN {
            all = (b1 - b0) + (i1 - i0) + (o1 - o0)
            printf "%.4f %.4f %.4f %.4f %.4f", t / hz / s * 100, all / 1e7 / s, (b1 - b0) / 1e7 / s, (i1 - i0) / 1e7 / s, (o1 - o0) / 1e7 / s }')
        read -r stat all build io other <<<"$line"
        extra=""
        if [ "${tag#*-}" = page ]; then
            u=$(($(cat "$work/$tag.updates.1") - $(cat "$work/$tag.updates.0")))
            by=$(($(cat "$work/$tag.bytes.1") - $(cat "$work/$tag.bytes.0")))
            extra=$(awk -v u="$u" -v b="$by" -v s="$seconds" 'BEGIN { printf ", stream %.1f updates/s, %.1f KB/s", u / s, b / 1e3 / s }')
            sum[$tag.updates]=$(awk -v a="${sum[$tag.updates]:-0}" -v b="$u" -v s="$seconds" 'BEGIN { print a + b / s }')
        fi
        awk -v tag="$tag" -v st="$stat" -v a="$all" -v b="$build" -v i="$io" -v o="$other" -v f="$fps" -v x="$extra" 'BEGIN {
            printf "  %-10s %.3f %% of a core (utime+stime %.2f %%) = %.1f us per frame; view-build %.3f %%, view-io %.3f %%, the rest %.3f %%%s\n",
                tag, a, st, a * 1e4 / f, b, i, o, x }'
        for key in all stat build io other; do
            sum[$tag.$key]=$(awk -v a="${sum[$tag.$key]:-0}" -v b="${!key}" 'BEGIN { print a + b }')
        done
    done
    for c in "${curls[@]}"; do kill "$c" 2>/dev/null || true; done
    for tag in "${tags[@]}"; do kill -INT "${pids[$tag]}" 2>/dev/null || true; done
    for tag in "${tags[@]}"; do wait "${pids[$tag]}" 2>/dev/null || true; kill -INT "${sims[$tag]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
done
echo "mean over $rounds rounds of $seconds s, $robots robots at $fps fps:"
for label in "${labels[@]}"; do
    awk -v l="$label" -v r="$rounds" -v f="$fps" \
        -v n="${sum[$label-none.all]}" -v p="${sum[$label-page.all]}" \
        -v ns="${sum[$label-none.stat]}" -v ps="${sum[$label-page.stat]}" \
        -v nb="${sum[$label-none.build]}" -v pb="${sum[$label-page.build]}" \
        -v ni="${sum[$label-none.io]}" -v pi="${sum[$label-page.io]}" \
        -v u="${sum[$label-page.updates]}" 'BEGIN {
        n /= r; p /= r; ns /= r; ps /= r; nb /= r; pb /= r; ni /= r; pi /= r; u /= r
        printf "  %s build: no page %.3f %% of a core (%.1f us per frame), one page %.3f %% (%.1f us per frame, %.1f updates/s):\n",
            l, n, n * 1e4 / f, p, p * 1e4 / f, u
        printf "    one page adds %.3f %% of a core (utime+stime: %.2f %%), %.1f us per frame; view-build %+.3f %%, view-io %+.3f %%\n",
            p - n, ps - ns, (p - n) * 1e4 / f, pb - nb, pi - ni }'
done

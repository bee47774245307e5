#!/usr/bin/env bash
# Time to identify N tagged robots: arena-sim plays a tag tracker
# (--tracker-tags, --tracker-headings) and the real controller identifies
# with --identify tags and takes the scale from --tag-size. Prints, per run,
# the controller's own figures (--verbose): how long after the first frame
# it read every robot's tag was in, and how long identification took from
# its start to the robots matched and lit; then the largest of each.
# Needs an optimised build: BIN=build/dev (RelWithDebInfo) or build/release.
# ROBOTS="12 100" and RUNS=5 set the sizes and the runs (seeds 1..RUNS).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh

printf "%-7s %-5s %-22s %-22s %s\n" robots seed "all tags in [ms]" "identification [ms]" "scale"
for n in ${ROBOTS:-12 100}; do
    addresses=$(seq -s, 2001 $((2000 + n)))
    # Robot 2001 + k carries tag (37 k + 11) mod 100 (k mod 100 for more than 100 would clash: at most 100).
    { printf '{'; for ((k = 0; k < n; k++)); do printf '%s"%d": %d' "$([ $k -gt 0 ] && echo ', ')" $((2001 + k)) $(((37 * k + 11) % 100)); done; printf '}'; } >"$work/tags.json"
    figureFor "$n" "$work/pattern.json"
    worstSeen=0 worstDone=0
    for seed in $(seq 1 "${RUNS:-5}"); do
        startArena /dev/null --robots "$n" --seed "$seed" --tracker-tags --tags "$work/tags.json" --tracker-headings
        : >"$work/out"
        ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --addresses "$addresses" --tracker "$tracker" \
            --pattern "$work/pattern.json" --identify tags --tags "$work/tags.json" --tag-size 3 --verbose \
            --duration 20 </dev/null >"$work/out" 2>&1 &
        controller=$!
        until grep -q "robots round \|identification failed" "$work/out" || ! kill -0 "$controller" 2>/dev/null; do
            sleep 0.1
        done
        line=$(grep -ao "identification by tags: [0-9]* of [0-9]* robots seen [0-9.]* ms after the first frame read, done [0-9.]* ms" "$work/out" | head -n 1 || true)
        seen=$(sed -E 's/.*seen ([0-9.]+) ms.*/\1/' <<<"$line")
        done=$(sed -E 's/.*done ([0-9.]+) ms.*/\1/' <<<"$line")
        scale=$(grep -ao "Calibrated from the tags: [0-9.]* cm per pixel" "$work/out" | head -n 1 | sed -E 's/.*: //' || true)
        printf "%-7s %-5s %-22s %-22s %s\n" "$n" "$seed" "${seen:-none}" "${done:-none}" "${scale:-none}"
        if [ -n "$seen" ]; then
            worstSeen=$(awk -v a="$worstSeen" -v b="$seen" 'BEGIN { print (b > a ? b : a) }')
            worstDone=$(awk -v a="$worstDone" -v b="$done" 'BEGIN { print (b > a ? b : a) }')
        fi
        kill "$controller" 2>/dev/null || true
        wait "$controller" 2>/dev/null || true
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    done
    printf "%-7s %-5s %-22s %-22s\n" "$n" "worst" "$worstSeen" "$worstDone"
done

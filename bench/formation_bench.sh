#!/usr/bin/env bash
# Formations side by side: 12 robots on patterns/loop12.json, 30 on
# patterns/ring30.json and 100 on patterns/grid100.json, each driven for
# DRIVE_SECONDS (default 180) with the swarm settings (--assign optimal
# --avoid on: the default with a pattern) and with the plain ones (--assign
# index --avoid off), against arena-sim on loopback (seed SEED, default 5).
# For each figure it prints, swarm beside plain:
#   - contacts per minute (centres closer than one diameter and 0.1 mm,
#     from arena-sim's trace) and the least centre distance, both after the
#     first formation (plain runs wait for none: from the start of driving);
#   - the share of steps at which every robot had arrived;
#   - the time to the first formation (every robot at its first point);
#   - identifications after the start;
#   - path efficiency: the straight lines the figure asks for (from each
#     robot's start to its first point, then point to point at each step)
#     over the path the robots' centres drove (arena-sim's trace).
# Needs a release build (BIN, default build/release). CASES="12 30 100"
# picks figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}
drive=${DRIVE_SECONDS:-180}
seed=${SEED:-5}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh

figure() {
    case $1 in
    12) echo patterns/loop12.json ;;
    30) echo patterns/ring30.json ;;
    100) echo patterns/grid100.json ;;
    *) echo "formation_bench: no figure for $1 robots" >&2; exit 2 ;;
    esac
}

# run N MODE: one run; sets the figures of MODE in the array fig.
declare -A fig
run() {
    local n=$1 mode=$2 settings
    if [ "$mode" = swarm ]; then settings=(--assign optimal --avoid on); else settings=(--assign index --avoid off); fi
    local out=$work/$mode.out err=$work/$mode.err trace=$work/$mode.csv
    startArena "$err" --seed "$seed" --robots "$n" --trace "$trace"
    ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --addresses "$(seq -s, 2001 $((2000 + n)))" \
        --tracker "$tracker" --pattern "$(figure "$n")" --identify binary "${settings[@]}" \
        </dev/null >"$out" 2>&1 &
    local controller=$! deadline=$((SECONDS + 300))
    until grep -aqs "robots round " "$out"; do
        if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$controller" 2>/dev/null; then
            echo "formation_bench: $n robots ($mode) never started driving" >&2
            tail -c 2000 "$out" >&2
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
    # The controller's last line: steps, arrivals, identifications, formation, ideal path.
    local summary
    summary=$(grep -a "steps, every robot arrived" "$out" | tail -n 1 || true)
    fig[$mode,steps]=$(sed -nE 's/.*: ([0-9]+) steps.*/\1/p' <<<"$summary")
    fig[$mode,all]=$(sed -nE 's/.*arrived at ([0-9]+) .*/\1/p' <<<"$summary")
    fig[$mode,again]=$(sed -nE 's/.*identified again ([0-9]+) times.*/\1/p' <<<"$summary")
    fig[$mode,formed]=$(sed -nE 's/.*first formed in ([0-9.]+) s.*/\1/p' <<<"$summary")
    fig[$mode,ideal]=$(sed -nE 's/.*ideal path ([0-9.]+) cm.*/\1/p' <<<"$summary")
    local from
    from=$(sed -nE 's/^arena-sim: driving from ([0-9.]+) s.*/\1/p' "$err" | head -n 1)
    # From the trace: contacts begun and the least distance after the first
    # formation; the centres' path while driving.
    read -r fig[$mode,contacts] fig[$mode,least] fig[$mode,window] fig[$mode,driven] < <(awk -F, \
        -v from="${from:-0}" -v formed="${fig[$mode,formed]:-0}" -v end="$drive" '
        NR == 1 { next }
        {
            t = $1; a = $3; x = $5 * 0.15; y = $6 * 0.15
            if (t < from) { px[a] = x; py[a] = y; next }
            if (a in px) { d = sqrt((x - px[a])^2 + (y - py[a])^2); if (d > 0.05) path += d }
            px[a] = x; py[a] = y
            if (t < from + formed) { before[a] = $21; next }
            if (!(a in first)) first[a] = (a in before) ? before[a] : $21
            last[a] = $21
            if (least == "" || $20 < least) least = $20
        }
        END {
            for (a in last) begun += last[a] - first[a]
            printf "%d %s %.1f %.1f\n", begun / 2, (least == "" ? "-" : least), end - formed, path
        }' "$trace")
}

cell() { [ -n "$1" ] && echo "$1" || echo "-"; }
for n in ${CASES:-12 30 100}; do
    for mode in swarm plain; do
        run "$n" "$mode" || true
    done
    printf "\n%s, %d robots, %d s of driving (seed %d)\n" "$(figure "$n")" "$n" "$drive" "$seed"
    printf "  %-44s %14s %14s\n" "" swarm plain
    line() { printf "  %-44s %14s %14s\n" "$1" "$(cell "$2")" "$(cell "$3")"; }
    perMinute() { awk -v c="$1" -v w="$2" 'BEGIN { if (c != "" && w > 0) printf "%.2f", c * 60 / w }'; }
    share() { awk -v a="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.1f %%", 100 * a / s }'; }
    efficiency() { awk -v i="$1" -v d="$2" 'BEGIN { if (i > 0 && d > 0) printf "%.0f %%", 100 * i / d }'; }
    line "contacts per minute (after the formation)" "$(perMinute "${fig[swarm,contacts]:-}" "${fig[swarm,window]:-0}")" \
        "$(perMinute "${fig[plain,contacts]:-}" "${fig[plain,window]:-0}")"
    line "contacts (after the formation)" "${fig[swarm,contacts]:-}" "${fig[plain,contacts]:-}"
    line "least centre distance [cm]" "${fig[swarm,least]:-}" "${fig[plain,least]:-}"
    line "steps with every robot arrived" "$(share "${fig[swarm,all]:-0}" "${fig[swarm,steps]:-0}") of ${fig[swarm,steps]:-0}" \
        "$(share "${fig[plain,all]:-0}" "${fig[plain,steps]:-0}") of ${fig[plain,steps]:-0}"
    line "first formation [s]" "${fig[swarm,formed]:-never}" "${fig[plain,formed]:-none waited}"
    line "identifications after the start" "${fig[swarm,again]:-}" "${fig[plain,again]:-}"
    line "path efficiency (asked / driven)" "$(efficiency "${fig[swarm,ideal]:-0}" "${fig[swarm,driven]:-0}")" \
        "$(efficiency "${fig[plain,ideal]:-0}" "${fig[plain,driven]:-0}")"
done

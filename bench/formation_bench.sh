#!/usr/bin/env bash
# Formations side by side: 12 robots on patterns/loop12.json, 30 on
# patterns/ring30.json and 100 on patterns/grid100.json, each driven for
# DRIVE_SECONDS (default 180) with the swarm settings (--assign optimal
# --avoid on) and with the plain ones (--assign index --avoid off), against
# arena-sim on loopback. For each run it prints
#   - contacts per minute (centres closer than one diameter, arena-sim's count
#     over the driving) and the least centre distance seen while driving;
#   - the share of steps at which every robot had arrived;
#   - the time to the first formation (every robot at its first point);
#   - identifications after the start;
#   - path efficiency: the straight lines the figure asks for (from each
#     robot's start to its first point, then point to point at each step)
#     over the path the robots drove (arena-sim's trace).
# Needs a release build: cmake --build build/release. CASES="12 30 100" picks
# figures; MODES="swarm plain" picks settings.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}
drive=${DRIVE_SECONDS:-180}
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

# run N MODE: one run; prints its line of the table.
run() {
    local n=$1 mode=$2 settings
    if [ "$mode" = swarm ]; then settings=(--assign optimal --avoid on); else settings=(--assign index --avoid off); fi
    startArena "$work/sim.err" --seed 5 --robots "$n" --trace "$work/trace.csv"
    ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" --addresses "$(seq -s, 2001 $((2000 + n)))" \
        --tracker "$tracker" --pattern "$(figure "$n")" --identify binary "${settings[@]}" \
        </dev/null >"$work/controller.out" 2>&1 &
    local controller=$! deadline=$((SECONDS + 300))
    until grep -aq "robots round " "$work/controller.out"; do
        if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$controller" 2>/dev/null; then
            echo "formation_bench: $n robots ($mode) never started driving" >&2
            tail -c 2000 "$work/controller.out" >&2
            kill "$controller" "$sim" 2>/dev/null || true
            return 1
        fi
        sleep 0.1
    done
    kill -USR1 "$sim"  # driving from here: contacts are counted apart from start-up
    sleep "$drive"
    kill -INT "$controller"
    wait "$controller" || true
    kill -INT "$sim"
    wait "$sim" || true
    local out=$work/controller.out
    # The controller's last line: steps, arrivals, identifications, formation.
    local summary steps all again formed
    summary=$(grep -a "steps, every robot arrived" "$out" | tail -n 1 || true)
    steps=$(sed -E 's/.*: ([0-9]+) steps.*/\1/' <<<"$summary")
    all=$(sed -E 's/.*arrived at ([0-9]+) .*/\1/' <<<"$summary")
    again=$(sed -E 's/.*identified again ([0-9]+) times.*/\1/' <<<"$summary")
    formed=$(grep -ao "first formed in [0-9.]* s" <<<"$summary" | sed -E 's/[^0-9.]//g' || true)
    # arena-sim's count over the driving, and the least distance then.
    local contacts least
    contacts=$(grep -a "contacts (driving)" "$work/sim.err" | sed -E 's/.*contacts \(driving\): ([0-9]+).*/\1/' || true)
    least=$(grep -a "contacts (driving)" "$work/sim.err" | sed -E 's/.*least centre distance ([0-9.]+) cm.*/\1/' || true)
    local driven ideal efficiency
    driven=$(awk -F, -v start="$(grep -a "^driving from" "$work/sim.err" | awk '{print $3}')" '
        # cm each robot drove while driving, from its centre in every frame
        { t = $1; a = $3; x = $5 * 0.15; y = $6 * 0.15
          if (start != "" && t < start) { px[a] = x; py[a] = y; next }
          if (a in px) { d = sqrt((x - px[a])^2 + (y - py[a])^2); if (d > 0.05) s += d }
          px[a] = x; py[a] = y }
        END { printf "%.1f", s }' "$work/trace.csv")
    ideal=$(grep -a "ideal path" "$out" | tail -n 1 | sed -E 's/.*ideal path ([0-9.]+) cm.*/\1/' || true)
    efficiency=$(awk -v i="${ideal:-0}" -v d="$driven" 'BEGIN { if (d > 0 && i > 0) printf "%.0f %%", 100 * i / d; else printf "-" }')
    awk -v n="$n" -v m="$mode" -v c="${contacts:-?}" -v t="$drive" -v l="${least:-?}" -v s="${steps:-0}" \
        -v a="${all:-0}" -v f="${formed:-}" -v r="${again:-?}" -v e="$efficiency" 'BEGIN {
        printf "%4d robots %-6s  contacts/min %6s  least %5s cm  all arrived %5s  formed %7s  re-identified %3s  path efficiency %s\n",
            n, m, (c == "?" ? "?" : sprintf("%.2f", c * 60 / t)), l, (s > 0 ? sprintf("%.0f %%", 100 * a / s) : "-"),
            (f == "" ? "never" : f " s"), r, e }'
}

for n in ${CASES:-12 30 100}; do
    for mode in ${MODES:-swarm plain}; do
        run "$n" "$mode" || true
    done
done

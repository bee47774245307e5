#!/usr/bin/env bash
# Runs the position controller against the arena simulator: starts arena-sim
# in the background, runs the controller with the simulator's robots, and
# stops the simulator when the controller ends. Arguments go to the controller
# (for example --log run.csv or --duration 60). Each run is recorded into
# runs/ (--record FILE names another file).
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" || exit 1

# The first build takes minutes: its progress on one line, the compiler's
# words only when it fails.
[ -x build/run/src/position-controller ] || echo "building the controller and the simulator (the first time takes a few minutes)..."
buildLog=$(mktemp)
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPC_TESTS=OFF -DPC_BENCH=OFF >"$buildLog" 2>&1 &&
    cmake --build build/run -j"$(nproc)" --target arena-sim position-controller run-report 2>&1 | tee -a "$buildLog" |
    while IFS= read -r out; do
        if [[ "$out" =~ ^\[\ *([0-9]+)%\] ]]; then printf '\rbuilding... %3s %%' "${BASH_REMATCH[1]}"; fi
    done
status=("${PIPESTATUS[@]}")
printf '\r%20s\r' ""
if [ "${status[0]}" != 0 ] || ! [ -x build/run/src/position-controller ] || ! [ -x build/run/sim/arena-sim ]; then
    tail -n 40 "$buildLog" >&2
    rm -f "$buildLog"
    echo "build failed" >&2
    exit 1
fi
rm -f "$buildLog"

banner=$(mktemp)
trap 'rm -f "$banner"' EXIT
build/run/sim/arena-sim --tracker-port 0 --link-port 0 ${SIM_ARGS:-} >"$banner" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -f "$banner"' EXIT
for _ in $(seq 100); do
    [ -s "$banner" ] && break
    kill -0 "$sim" 2>/dev/null || { echo "arena-sim did not start" >&2; exit 1; }
    sleep 0.05
done
line=$(head -n 1 "$banner")
# arena-sim: robots 2001,2002,2003,2004; tracker 127.0.0.1:P; link 127.0.0.1:Q
robots=$(sed -E 's/^arena-sim: robots ([0-9,]+);.*/\1/' <<<"$line")
tracker=$(sed -E 's/.*tracker ([0-9.]+:[0-9]+);.*/\1/' <<<"$line")
link=$(sed -E 's/.*link ([0-9.]+:[0-9]+)$/\1/' <<<"$line")
echo "$line"
# The live view on 127.0.0.1:8080, or the next port that is free.
view=8080
while [ "$view" -lt 8180 ] && (exec 3<>"/dev/tcp/127.0.0.1/$view") 2>/dev/null; do
    view=$((view + 1))
done
# Every run is recorded into runs/ unless the arguments name a recording.
record=()
case " $* " in
*" --record "* | *" --record="*) ;;
*)
    mkdir -p runs
    recording="runs/run-$(date +%Y%m%d-%H%M%S).jsonl.zst"
    record=(--record "$recording")
    ;;
esac
ROBOTLINK_GATEWAY=$link build/run/src/position-controller --addresses "$robots" --tracker "$tracker" \
    --view "127.0.0.1:$view" "${record[@]}" "$@"
status=$?
if [ -n "${recording:-}" ] && [ -s "$recording" ]; then
    echo "recorded: $recording (its report beside it: $recording.html)"
fi
exit "$status"

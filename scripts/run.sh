#!/usr/bin/env bash
# Runs the position controller against the arena simulator: starts arena-sim
# in the background, runs the controller with the simulator's robots, and
# stops the simulator when the controller ends. Arguments go to the controller
# (for example --log run.csv or --duration 60); its --addresses, --tracker,
# --view and --record replace the ones this script would give. Each run is
# recorded into runs/ unless --record names another file.
#
# From the environment:
#   SIM_ARGS="..."  options for arena-sim (its --tracker-port and --link-port
#                   replace this script's 0, any free port)
#   VIEW=HOST:PORT  the live view's address, as --view takes it (default
#                   127.0.0.1:8080, or the next port that is free)
#   BUILD=DIR       run the programs already built in DIR (such as
#                   build/release after scripts/test.sh); nothing is built
#   DRY_RUN=1       print the two commands instead of running them
set -uo pipefail
# BUILD as the caller's shell names it, before the move to the project's folder.
if [ -n "${BUILD:-}" ] && [ -d "$BUILD" ]; then BUILD=$(cd "$BUILD" && pwd); fi
cd "$(dirname "$0")/.."

usage() {
    echo "Usage: scripts/run.sh [position-controller options]"
    sed -n '2,/^set -uo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
    echo "The controller's options:"
}

# fault TEXT: the script's own refusal, as the controller words its own.
fault() {
    echo "scripts/run.sh: $1" >&2
    echo "Try 'scripts/run.sh --help'." >&2
    exit 2
}

# What the user gave among the options this script would give: the first
# spelling of each, as typed. A repeat on the command line is left to the
# controller, which says it; one that repeats VIEW is said here.
declare -A given=()
help=0
valueOptions=" --addresses --tracker --log --duration --view --pattern --identify --assign --avoid --safety --record "
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    a=${args[i]}
    name=${a%%=*}
    if [[ "$a" == --*=* && "$valueOptions" == *" $name "* ]]; then
        [ -n "${given[$name]:-}" ] || given[$name]=$a
    elif [[ "$valueOptions" == *" $a "* ]]; then
        [ -n "${given[$a]:-}" ] || given[$a]="$a ${args[i + 1]:-}"
        i=$((i + 1))  # its value, whatever it looks like
    elif [ "$a" = --help ] || [ "$a" = -h ]; then
        help=1
    fi
done
if [ -n "${VIEW:-}" ] && [ -n "${given[--view]:-}" ]; then
    fault "--view given twice: first as VIEW=$(printf %q "$VIEW") (scripts/run.sh's environment), then as ${given[--view]}"
fi

# arena-sim's options, split as the shell splits words but never globbed.
simArgs=()
read -r -a simArgs <<<"${SIM_ARGS:-}"
simOwn=()
for port in --tracker-port --link-port; do
    mine=1
    for a in "${simArgs[@]}"; do
        [ "$a" = "$port" ] || [[ "$a" == "$port="* ]] && mine=0
    done
    [ "$mine" = 1 ] && simOwn+=("$port" 0)
done

# The controller's options that this script gives, each unless the user did.
view=()
if [ -n "${VIEW:-}" ]; then
    view=(--view "$VIEW")
elif [ -z "${given[--view]:-}" ] && [ "$help" = 0 ]; then
    # The live view on 127.0.0.1:8080, or the next port that is free.
    port=8080
    while [ "$port" -lt 8180 ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
        port=$((port + 1))
    done
    view=(--view "127.0.0.1:$port")
fi
record=()
if [ -z "${given[--record]:-}" ]; then
    recording="runs/run-$(date +%Y%m%d-%H%M%S).jsonl.zst"
    record=(--record "$recording")
fi

if [ -n "${BUILD:-}" ]; then
    bin=$BUILD
    for program in src/position-controller sim/arena-sim; do
        [ -x "$bin/$program" ] || fault "BUILD=$(printf %q "$BUILD") has no $program (build it there first)"
    done
else
    bin=build/run
fi

# quoted WORD...: the words as the shell would read them back, each after a blank.
quoted() {
    [ $# -eq 0 ] || printf ' %q' "$@"
}

if [ -n "${DRY_RUN:-}" ]; then
    echo "$bin/sim/arena-sim$(quoted "${simOwn[@]}" "${simArgs[@]}")"
    printf '%s' "ROBOTLINK_GATEWAY=<arena-sim's link> $bin/src/position-controller"
    [ -n "${given[--addresses]:-}" ] || printf '%s' " --addresses <arena-sim's robots>"
    [ -n "${given[--tracker]:-}" ] || printf '%s' " --tracker <arena-sim's tracker>"
    echo "$(quoted "${view[@]}" "${record[@]}" "$@")"
    exit 0
fi

if [ -z "${BUILD:-}" ]; then
    source scripts/deps.sh
    ensure_packages "${BUILD_PACKAGES[@]}" || exit 1
    # The first build takes minutes: its progress on one line, the compiler's
    # words only when it fails.
    [ -x build/run/src/position-controller ] || echo "building the controller, the simulator and the tools (the first time takes a few minutes)..."
    buildLog=$(mktemp)
    cmake -S . -B build/run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPC_TESTS=OFF -DPC_BENCH=OFF >"$buildLog" 2>&1 &&
        cmake --build build/run -j"$(nproc)" --target arena-sim position-controller run-report reference-gateway gateway-check tag-tracker 2>&1 | tee -a "$buildLog" |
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
fi

if [ "$help" = 1 ]; then
    usage
    exec "$bin/src/position-controller" --help
fi

banner=$(mktemp)
trap 'rm -f "$banner"' EXIT
"$bin/sim/arena-sim" "${simOwn[@]}" "${simArgs[@]}" >"$banner" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -f "$banner"' EXIT
# Its first line once both servers listen (a minute: a guard, not a pace).
for _ in $(seq 1200); do
    [ -s "$banner" ] && break
    kill -0 "$sim" 2>/dev/null || { echo "arena-sim did not start" >&2; exit 1; }
    sleep 0.05
done
line=$(head -n 1 "$banner")
[[ "$line" == "arena-sim: robots "* ]] || { echo "arena-sim did not say its ports" >&2; exit 1; }
# arena-sim: robots 2001,2002,2003,2004; tracker 127.0.0.1:P; link 127.0.0.1:Q
robots=$(sed -E 's/^arena-sim: robots ([0-9,]+);.*/\1/' <<<"$line")
tracker=$(sed -E 's/.*tracker ([0-9.]+:[0-9]+);.*/\1/' <<<"$line")
link=$(sed -E 's/.*link ([0-9.]+:[0-9]+)$/\1/' <<<"$line")
echo "$line"
own=()
[ -n "${given[--addresses]:-}" ] || own+=(--addresses "$robots")
[ -n "${given[--tracker]:-}" ] || own+=(--tracker "$tracker")
[ -z "${recording:-}" ] || mkdir -p runs
ROBOTLINK_GATEWAY=$link "$bin/src/position-controller" "${own[@]}" "${view[@]}" "${record[@]}" "$@"
status=$?
if [ -n "${recording:-}" ] && [ -s "$recording" ]; then
    echo "recorded: $recording (its report beside it: $recording.html)"
fi
exit "$status"

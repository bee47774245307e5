#!/usr/bin/env bash
# scripts/run.sh: the user's options over the script's own, VIEW, and a
# repeated option said as given twice with where the first came from.
# Usage: run_sh_test.sh SOURCE_DIR BUILD_DIR (the build holding
# position-controller and arena-sim). The composed commands are read from
# DRY_RUN=1; the last cases run the script for real against arena-sim.
set -uo pipefail
source=$1
export BUILD=$2
run=$source/scripts/run.sh
failures=0
scratch=$(mktemp -d)
userSim=
trap '[ -z "$userSim" ] || kill "$userSim" 2>/dev/null; rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# dry LABEL ENV... -- ARGS...: the two lines DRY_RUN prints, into $simLine
# and $controllerLine.
dry() {
    local label=$1
    shift
    local envs=()
    while [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    local out
    if ! out=$(env DRY_RUN=1 "${envs[@]}" "$run" "$@" 2>&1); then
        fail "$label: the dry run failed: $out"
    fi
    simLine=$(sed -n 1p <<<"$out")
    controllerLine=$(sed -n 2p <<<"$out")
}

# has LABEL LINE WORDS: LINE holds WORDS (a run of whole words) exactly once.
has() {
    local count
    count=$(grep -o -F -- " $3" <<<"$2 " | wc -l)
    [ "$count" = 1 ] || fail "$1: '$3' is there $count times in: $2"
}
# lacks LABEL LINE TEXT: LINE does not hold TEXT.
lacks() {
    ! grep -q -F -- "$3" <<<"$2" || fail "$1: '$3' should not be in: $2"
}

# The script's own choices when the user makes none.
dry defaults --
has defaults "$simLine" "--tracker-port 0 --link-port 0"
has defaults "$controllerLine" "--addresses <arena-sim's robots>"
has defaults "$controllerLine" "--tracker <arena-sim's tracker>"
has defaults "$controllerLine" "--view 127.0.0.1:"
has defaults "$controllerLine" "--record runs/run-"

# The user's options, either spelling, replace the script's.
for spelling in space equals; do
    if [ $spelling = space ]; then
        user=(--addresses 7,8 --tracker 127.0.0.1:4000 --view 0 --record mine.jsonl)
    else
        user=(--addresses=7,8 --tracker=127.0.0.1:4000 --view=0 --record=mine.jsonl)
    fi
    dry "user's ($spelling)" -- --pattern patterns/loop12.json "${user[@]}"
    lacks "user's ($spelling)" "$controllerLine" "<arena-sim's robots>"
    lacks "user's ($spelling)" "$controllerLine" "<arena-sim's tracker>"
    lacks "user's ($spelling)" "$controllerLine" "127.0.0.1:80"
    lacks "user's ($spelling)" "$controllerLine" "runs/"
    for ((k = 0; k < ${#user[@]}; k++)); do
        if [ $spelling = space ]; then
            has "user's ($spelling)" "$controllerLine" "$(printf '%q %q' "${user[k]}" "${user[k + 1]}")"
            k=$((k + 1))
        else
            has "user's ($spelling)" "$controllerLine" "$(printf %q "${user[k]}")"
        fi
    done
done
# An option's value is not taken for an option: --log --view is a log named --view.
dry "value like an option" -- --log --view
has "value like an option" "$controllerLine" "--view 127.0.0.1:"

# VIEW names the view; the simulator's ports come from SIM_ARGS when it has them.
dry VIEW "VIEW=192.168.0.9:8081" -- --duration 1
has VIEW "$controllerLine" "--view 192.168.0.9:8081"
dry "SIM_ARGS ports" "SIM_ARGS=--robots 12 --tracker-port 5000 --link-port=5001" --
has "SIM_ARGS ports" "$simLine" "--robots 12 --tracker-port 5000 --link-port=5001"
lacks "SIM_ARGS ports" "$simLine" "port 0"
dry "SIM_ARGS one port" "SIM_ARGS=--link-port 5001" --
has "SIM_ARGS one port" "$simLine" "--tracker-port 0 --link-port 5001"
dry "SIM_ARGS never globbed" "SIM_ARGS=--trace *" --
has "SIM_ARGS never globbed" "$simLine" "--trace \\*"

# expectRefusal LABEL STATUS TEXT ENV... -- ARGS...: the script (really run)
# ends with STATUS and says TEXT on standard error.
expectRefusal() {
    local label=$1 want=$2 text=$3
    shift 3
    local envs=()
    while [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    local status
    env "${envs[@]}" "$run" "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ "$status" = "$want" ] || fail "$label: status $status, not $want; stderr: $(cat "$scratch/err")"
    grep -q -F -- "$text" "$scratch/err" || fail "$label: no '$text' in: $(cat "$scratch/err")"
}
expectRefusal "VIEW and --view" 2 \
    "scripts/run.sh: --view given twice: first as VIEW=127.0.0.1:9000 (scripts/run.sh's environment), then as --view 9001" \
    VIEW=127.0.0.1:9000 -- --view 9001 --duration 1
expectRefusal "--view twice" 2 "position-controller: --view given twice" -- --view 0 --view=0 --duration 1
expectRefusal "--addresses twice" 2 "position-controller: --addresses given twice" -- --addresses 1 --addresses 2
expectRefusal "SIM_ARGS port twice" 1 "arena-sim: --tracker-port given twice" \
    "SIM_ARGS=--tracker-port 0 --tracker-port 0" --
expectRefusal "BUILD without programs" 2 "BUILD=$scratch has no src/position-controller" "BUILD=$scratch" --

# --help: the script's knobs, then the controller's options; nothing started.
"$run" --help </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
[ "$status" = 0 ] || fail "--help: status $status; stderr: $(cat "$scratch/err")"
for shown in "Usage: scripts/run.sh" "VIEW=HOST:PORT" "SIM_ARGS=" "BUILD=DIR" "--addresses A,B,C,D"; do
    grep -q -F -- "$shown" "$scratch/out" || fail "--help does not show '$shown'"
done
grep -q "^arena-sim: robots" "$scratch/out" && fail "--help started arena-sim"

# A real run with the user's tracker, addresses, view and recording: the
# recording's header says what the controller ran with, the view its address.
"$BUILD/sim/arena-sim" --tracker-port 0 --link-port 0 >"$scratch/banner" 2>/dev/null &
userSim=$!
for _ in $(seq 1200); do  # a guard against a simulator that never starts
    [ -s "$scratch/banner" ] && break
    sleep 0.05
done
userTracker=$(sed -E 's/.*tracker ([0-9.]+:[0-9]+);.*/\1/' "$scratch/banner")
hadRuns=0
[ -e "$source/runs" ] && hadRuns=1
VIEW=127.0.0.1:0 "$run" --addresses 2003,2001 --tracker "$userTracker" --record "$scratch/run.jsonl" --duration 1 \
    </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
[ "$status" = 0 ] || fail "real run: status $status; stderr: $(cat "$scratch/err")"
grep -q "^view: http://127\.0\.0\.1:[1-9][0-9]*/?token=" "$scratch/out" || fail "real run: no view line in: $(cat "$scratch/out")"
grep -q "^recorded: " "$scratch/out" && fail "real run: the script said it recorded into runs/"
header=$(head -n 1 "$scratch/run.jsonl" 2>/dev/null)
grep -q -F "\"addresses\":[2003,2001]" <<<"$header" || fail "real run: not the user's addresses: $header"
grep -q -F "\"tracker\":\"$userTracker\"" <<<"$header" || fail "real run: not the user's tracker $userTracker: $header"
[ "$hadRuns" = 1 ] || [ ! -e "$source/runs" ] || fail "real run: the script made runs/ beside the user's recording"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed" >&2
    exit 1
fi
echo "run.sh: every case passed"

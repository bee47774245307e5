#!/usr/bin/env bash
# Every command block of README.md, read from README.md itself, is run, so
# the README cannot promise a command the programs no longer take.
# Usage: readme_commands_test.sh SOURCE_DIR BUILD_DIR BENCH_BUILT(0|1) [WINDOWS_BUILD]
#
# What "run" means:
# - A block is a run of lines indented four spaces after a blank line (or a
#   ``` fence); each line is one command, its "# ..." comment left out. A
#   Windows "set NAME=VALUE" line sets NAME for the block's next command.
# - Every command runs by default, from a scratch folder that holds the
#   project's files (links) and runs/, with build/run and build/release
#   naming this build. It must exit 0 within a guard of GUARD seconds.
# - Runs are bounded as a user would bound them: scripts/run.sh,
#   position-controller and arena-sim get "--duration DURATION" at the end,
#   and a controller run must end by saying its robots were told to stop.
#   scripts/run.sh runs this build's programs (BUILD). A controller run
#   directly is pointed at an arena-sim of its own: its --tracker and
#   ROBOTLINK_GATEWAY become the simulator's, and the prompts are answered
#   with the simulator's robots. arena-sim gets free ports (--tracker-port 0
#   --link-port 0) unless the command names them, and paths under /tmp/ go to
#   the scratch folder. A command that reads run.jsonl.zst gets the newest
#   recording that an earlier command left in runs/.
# - A program a command runs from a build folder is one scripts/run.sh
#   builds in build/run: a user who typed the first command has those, and
#   build/release only after the test command.
# - position-controller.exe (the Windows program) is run as this build's
#   position-controller with the same options and environment; the Windows
#   program itself runs under Wine in windows_e2e_test. With a Windows build
#   given, its position-controller.exe must be there.
# - The commands in NOT_RUN below cannot run inside the test suite (the
#   test command itself; programs that run together until stopped); each is checked instead: a
#   script parses (bash -n), answers --help when ANSWERS_HELP lists it, and
#   reads every variable the line sets; a program the line names is in this build (when
#   the build has the benchmarks). A NOT_RUN entry that is no longer in the
#   README fails the test, so the list stays the README's.
set -uo pipefail
source=$1
build=$2
benchBuilt=$3
windowsBuild=${4:-}
DURATION=3  # [s] each bounded run's --duration
GUARD=90    # [s] a command still running then has hung

# The commands not run, each with how it is checked instead.
NOT_RUN=(
    "scripts/test.sh"
    # The camera loop: three programs that run together until stopped.
    "build/run/sim/arena-sim --robots 12 --camera 8090 --camera-size 640x480 --tracker-port 3100"
    "build/run/tagtracker/tag-tracker --camera http://127.0.0.1:8090/camera.mjpg"
    "build/run/src/position-controller --addresses 2001,2002,2003,2004,2005,2006,2007,2008,2009,2010,2011,2012 --identify tags --tags tags/twelve.json --tag-size 3 --mark-offset 0 --pattern patterns/loop12.json"
)

# The scripts among them that answer --help without doing their work.
ANSWERS_HELP=(scripts/test.sh)

failures=0
checked=0
scratch=$(mktemp -d)
sims=()
cleanup() {
    for s in "${sims[@]}"; do kill "$s" 2>/dev/null; done
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The scratch folder: the project's files by link, build/run and
# build/release this build, a tmp/ for /tmp/ paths.
for entry in "$source"/*; do
    name=$(basename "$entry")
    case $name in build | runs) continue ;; esac
    ln -s "$entry" "$scratch/$name"
done
mkdir -p "$scratch/build" "$scratch/tmp" "$scratch/stubs"
for tool in cmake ctest dpkg-query apt-get npm; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/worked"\nexit 1\n' "$tool" "$scratch" >"$scratch/stubs/$tool"
    chmod +x "$scratch/stubs/$tool"
done
ln -s "$build" "$scratch/build/run"
ln -s "$build" "$scratch/build/release"

# The blocks, one command a line, a blank line between blocks.
commands=$(awk '
    /^```/ { fenced = !fenced; if (!fenced) print ""; next }
    fenced { print; next }
    /^    / && (previousBlank || inBlock) { sub(/^    /, ""); print; inBlock = 1; previousBlank = 0; next }
    { if (inBlock) print ""; inBlock = 0; previousBlank = ($0 ~ /^[ \t]*$/) }
    END { if (inBlock) print "" }
' "$source/README.md")
[ -n "$commands" ] || fail "no command block found in README.md"

# programOf COMMAND: the program a command runs, after its NAME=VALUE
# words (a quoted value counts as one word).
programOf() {
    local word
    set -f
    for word in $(sed -E 's/"[^"]*"/Q/g' <<<"$1"); do
        [[ "$word" =~ ^[A-Za-z_][A-Za-z_0-9]*= ]] || { echo "$word"; break; }
    done
    set +f
}
# assignedIn COMMAND: the names its NAME=VALUE words set, one a line.
assignedIn() {
    local word
    set -f
    for word in $(sed -E 's/"[^"]*"/Q/g' <<<"$1"); do
        [[ "$word" =~ ^([A-Za-z_][A-Za-z_0-9]*)= ]] || break
        echo "${BASH_REMATCH[1]}"
    done
    set +f
}

# notRun COMMAND: whether NOT_RUN lists it.
notRun() {
    local c
    for c in "${NOT_RUN[@]}"; do [ "$c" = "$1" ] && return 0; done
    return 1
}

# checkNotRun COMMAND: the check of a command that is not run.
checkNotRun() {
    local command=$1 program
    program=$(programOf "$command")
    case $program in
    *.sh)
        [ -x "$source/$program" ] || { fail "'$command': $program is not an executable script"; return; }
        bash -n "$source/$program" || fail "'$command': $program does not parse"
        if [[ " ${ANSWERS_HELP[*]} " == *" $program "* ]]; then
            # Run with the tools it would work with replaced by ones that
            # only tell, so a --help that stopped answering builds nothing.
            rm -f "$scratch/worked"
            (cd "$scratch" && PATH="$scratch/stubs:$PATH" timeout -k 5 "$GUARD" "$program" --help >"$scratch/help" 2>&1) ||
                fail "'$command': $program --help failed: $(head -c 400 "$scratch/help")"
            grep -q '^Usage: ' "$scratch/help" || fail "'$command': $program --help gave no usage: $(head -c 400 "$scratch/help")"
            [ ! -e "$scratch/worked" ] || fail "'$command': $program --help went to work: $(cat "$scratch/worked")"
        fi
        local name
        for name in $(assignedIn "$command"); do
            grep -q -w -- "$name" "$source/$program" || fail "'$command': $program does not read $name"
        done
        ;;
    build/release/*)
        [ "$benchBuilt" = 1 ] || return 0  # this build has no benchmarks (sanitizers)
        [ -x "$build/${program#build/release/}" ] || fail "'$command': $program is not in the build"
        ;;
    build/run/*)
        [ -x "$build/${program#build/run/}" ] || fail "'$command': $program is not in the build"
        ;;
    *) fail "'$command': no check for a command that is not run (a script or a program of the build)" ;;
    esac
}

# startSim: an arena-sim of the command's own; sets simRobots, simTracker, simLink.
startSim() {
    "$build/sim/arena-sim" --tracker-port 0 --link-port 0 >"$scratch/sim-banner" 2>/dev/null &
    sims+=($!)
    local _
    for _ in $(seq 600); do
        [ -s "$scratch/sim-banner" ] && break
        kill -0 "${sims[-1]}" 2>/dev/null || break
        sleep 0.05
    done
    local line
    line=$(head -n 1 "$scratch/sim-banner")
    simRobots=$(sed -E 's/^arena-sim: robots ([0-9,]+);.*/\1/' <<<"$line")
    simTracker=$(sed -E 's/.*tracker ([0-9.]+:[0-9]+);.*/\1/' <<<"$line")
    simLink=$(sed -E 's/.*link ([0-9.]+:[0-9]+)$/\1/' <<<"$line")
    [[ "$simTracker" =~ ^127\.0\.0\.1:[0-9]+$ ]] || fail "arena-sim did not start: '$line'"
}

# runCommand COMMAND ENV...: runs one command as the rules above say.
runCommand() {
    local command=$1
    shift
    local envs=("$@") program
    program=$(programOf "$command")
    local run=$command input=/dev/null controller=0
    run=${run//\/tmp\//$scratch\/tmp\/}
    case $program in
    scripts/run.sh)
        run="$run --duration $DURATION"
        controller=1
        ;;
    position-controller.exe | */position-controller)
        startSim
        [ "$program" = position-controller.exe ] && run=${run/position-controller.exe/build/run/src/position-controller}
        run=$(sed -E "s/(--tracker[ =])[^ ]+/\1$simTracker/; s/ROBOTLINK_GATEWAY=[^ ]+/ROBOTLINK_GATEWAY=$simLink/" <<<"$run")
        [[ "$run" == *--tracker* ]] || run="$run --tracker $simTracker"
        local e
        for e in "${!envs[@]}"; do
            [[ "${envs[e]}" == ROBOTLINK_GATEWAY=* ]] && envs[e]=ROBOTLINK_GATEWAY=$simLink
        done
        [[ "$run" == *ROBOTLINK_GATEWAY=* ]] || [[ " ${envs[*]}" == *" ROBOTLINK_GATEWAY="* ]] ||
            envs+=(ROBOTLINK_GATEWAY=$simLink)
        tr ',' '\n' <<<"$simRobots" >"$scratch/answers"
        input=$scratch/answers
        run="$run --duration $DURATION"
        controller=1
        ;;
    */arena-sim)
        [[ "$run" == *--tracker-port* ]] || run="$run --tracker-port 0"
        [[ "$run" == *--link-port* ]] || run="$run --link-port 0"
        run="$run --duration $DURATION"
        ;;
    esac
    if [[ "$run" == *run.jsonl.zst* ]] && ! [ -e "$scratch/run.jsonl.zst" ]; then
        local newest
        newest=$(ls -t "$scratch"/runs/*.jsonl.zst 2>/dev/null | head -n 1)
        [ -n "$newest" ] && cp "$newest" "$scratch/run.jsonl.zst"
    fi
    local status
    (cd "$scratch" && env BUILD="$build" "${envs[@]}" timeout -k 5 "$GUARD" bash -c "$run" \
        <"$input" >"$scratch/out" 2>"$scratch/err")
    status=$?
    if [ "$status" != 0 ]; then
        fail "'$command' (run as '$run'): status $status; stderr: $(tail -c 600 "$scratch/err"); stdout: $(tail -c 300 "$scratch/out")"
    elif [ "$controller" = 1 ] && ! grep -q "robots\{0,1\} w[a-z]* told to stop" "$scratch/out" "$scratch/err"; then
        fail "'$command': the run did not end by stopping its robots; stdout: $(tail -c 400 "$scratch/out")"
    fi
    for s in "${sims[@]}"; do kill "$s" 2>/dev/null; wait "$s" 2>/dev/null; done
    sims=()
}

# The programs scripts/run.sh builds into build/run: the words after its
# "--target". A command the README runs may name only these, since a user who
# typed the first command has them and no other; build/release is the test
# command's.
runTargets=()
for word in $(grep -m 1 -- '--target ' "$source/scripts/run.sh" | sed -E 's/.*--target //'); do
    [[ "$word" =~ ^[A-Za-z_][A-Za-z0-9_-]*$ ]] || break
    runTargets+=("$word")
done
[ ${#runTargets[@]} -gt 0 ] || fail "no --target list found in scripts/run.sh"
# checkBuiltByRun COMMAND: its program, when it is one of a build folder, is
# one that scripts/run.sh builds.
checkBuiltByRun() {
    local program
    program=$(programOf "$1")
    case $program in
    build/run/*)
        [[ " ${runTargets[*]} " == *" $(basename "$program") "* ]] ||
            fail "'$1': scripts/run.sh does not build $(basename "$program") (it builds ${runTargets[*]})"
        ;;
    build/*) fail "'$1': $program is not made by scripts/run.sh; name it in build/run (and build it there) or list it as not run" ;;
    esac
}

# Every command, block by block.
seen=()
envs=()
while IFS= read -r line; do
    if [ -z "$line" ]; then
        envs=()  # a block's "set" lines end with it
        continue
    fi
    command=$(sed -E 's/[[:space:]]+#.*$//; s/[[:space:]]+$//' <<<"$line")
    [ -n "$command" ] || continue
    checked=$((checked + 1))
    seen+=("$command")
    if [[ "$command" =~ ^set\ ([A-Za-z_]+=.*)$ ]]; then
        envs+=("${BASH_REMATCH[1]}")
        continue
    fi
    if [[ "$command" == *position-controller.exe* ]] && [ -n "$windowsBuild" ]; then
        [ -f "$windowsBuild/src/position-controller.exe" ] || fail "'$command': no $windowsBuild/src/position-controller.exe"
    fi
    if notRun "$command"; then
        checkNotRun "$command"
    else
        checkBuiltByRun "$command"
        runCommand "$command" "${envs[@]}"
    fi
done <<<"$commands"

for c in "${NOT_RUN[@]}"; do
    found=0
    for s in "${seen[@]}"; do [ "$s" = "$c" ] && found=1; done
    [ "$found" = 1 ] || fail "NOT_RUN names '$c', which is not a command of README.md any more"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures of $checked README commands failed" >&2
    exit 1
fi
echo "README.md: all $checked commands ran or were checked"

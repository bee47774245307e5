#!/usr/bin/env bash
# What recording a run costs: two controllers drive the same arena at the
# same time, each against an arena-sim of its own (same seed), one with
# --record and one without, measured over the same window so the machine's
# drift touches both alike. For each robot count in ROBOTS (default "4 100")
# it prints the controller's CPU (every thread, the recorder's included) per
# frame and as a share of one core, and the latency from a frame being
# written to new wheel speeds arriving (arena-sim --latency-report, driving
# only, as bench/e2e_bench.sh), then the table side by side. Beside them,
# in the same window, bench/wake_floor: a bare thread waking as often as
# the recorder's does (every 250 ms: a crash loses at most 0.5 s), writing as
# much, whose CPU is what any writer thread of its own costs before encoding
# a byte; and how often the recorder's thread (named recorder) slept and woke
# (its voluntary context switches a second).
# BEFORE=DIR (a release build of other code, such as the code before a
# change) adds a third controller from DIR, recording the same way in the
# same window, so the two recorders' costs stand side by side in one run.
# DRIVE_SECONDS (default 30) of driving are measured; RECORD_NAME (default
# run.jsonl.zst) names the recording, so .jsonl measures plain text. More
# than 4 robots steer round a circle (bench/circle_pattern.sh), identified
# in rounds. Needs a release build: cmake --build build/release
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}  # BIN=... measures another build the same way
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/arena.sh
seconds=${DRIVE_SECONDS:-30}
fps=30
recordName=${RECORD_NAME:-run.jsonl.zst}

# drive TAG ROBOTS EXTRA...: an arena-sim and a controller; sets pid_TAG and sim_TAG.
drive() {
    local tag=$1 robots=$2
    shift 2
    local steer=(--addresses "$(seq -s, 2001 $((2000 + robots)))")
    [ "$robots" -gt 4 ] && steer+=(--pattern "$work/circle-$robots.json" --identify binary)
    startArena "$work/sim-$tag.err" --seed 3 --fps "$fps" --robots "$robots" --latency-report
    ROBOTLINK_GATEWAY=$link "${controllerBin:-$bin}/src/position-controller" --tracker "$tracker" --duration 100000 \
        "${steer[@]}" "$@" </dev/null >"$work/out-$tag" 2>&1 &
    printf -v "pid_$tag" %s "$!"
    printf -v "sim_$tag" %s "$sim"
}

# watch TAG: SIGUSR2 to its simulator while the controller identifies again,
# SIGUSR1 when it drives, so the latency is of driving alone (as e2e_bench).
watch() {
    local tag=$1 pid sim seen=0 now chunk
    pid=$(eval echo "\$pid_$tag")
    sim=$(eval echo "\$sim_$tag")
    while kill -0 "$pid" 2>/dev/null; do
        now=$(wc -c <"$work/out-$tag")
        if [ "$now" -gt "$seen" ]; then
            chunk=$(tail -c +"$((seen + 1))" "$work/out-$tag" | head -c "$((now - seen))")
            if grep -aq "Identifying the robots again" <<<"$chunk"; then kill -USR2 "$sim" 2>/dev/null || true; fi
            if grep -aq "identified [0-9]* robots in\|Formed:\|Not formed" <<<"$chunk"; then kill -USR1 "$sim" 2>/dev/null || true; fi
            seen=$now
        fi
        sleep 0.05
    done
}

# latency TAG: the median and 99th percentile [ms] of driving.
latency() { grep "(driving)" "$work/sim-$1.err" | sed -E 's/.*median ([0-9.]+) ms, 99th percentile ([0-9.]+) ms.*/\1 \2/'; }

# writerSleeps PID: the voluntary context switches of its thread named recorder.
writerSleeps() {
    local task
    for task in /proc/"$1"/task/*; do
        if [ "$(cat "$task/comm" 2>/dev/null)" = recorder ]; then
            awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status"
            return
        fi
    done
    echo 0
}

# writerCpu PID: the CPU time [ns] of its thread named recorder so far.
writerCpu() {
    local task
    for task in /proc/"$1"/task/*; do
        if [ "$(cat "$task/comm" 2>/dev/null)" = recorder ]; then
            cut -d' ' -f1 "$task/schedstat"
            return
        fi
    done
    echo 0
}

rows=()
befores=()
splits=()
for robots in ${ROBOTS:-4 100}; do
    if ! [[ "$robots" =~ ^[0-9]+$ ]] || [ "$robots" -lt 1 ] || [ "$robots" -gt 100 ]; then
        echo "record_bench: ROBOTS must list counts of 1..100 (the controller's most)" >&2
        exit 2
    fi
    rm -f "$work/$recordName" "$work/before-$recordName"
    bench/circle_pattern.sh "$robots" >"$work/circle-$robots.json"  # once: both controllers read it
    drive plain "$robots"
    drive rec "$robots" --record "$work/$recordName"
    tags=(plain rec)
    if [ -n "${BEFORE:-}" ]; then
        controllerBin=$BEFORE drive before "$robots" --record "$work/before-$recordName"
        tags+=(before)
    fi
    for tag in "${tags[@]}"; do awaitDriving "record_bench ($tag)" "$work/out-$tag"; done
    for tag in "${tags[@]}"; do
        kill -USR1 "$(eval echo "\$sim_$tag")"  # driving from here
        watch "$tag" &
    done
    # The floor: a bare thread waking as often as the recorder's (every
    # 250 ms) and writing about what it writes (470 bytes a robot a look), nothing else.
    "$bin/bench/wake_floor" $((seconds + 3)) 250 $((robots * 470)) "$work/floor.out" &
    floor=$!
    sleep 1  # settled
    p0=$(cpuNs "$pid_plain"); r0=$(cpuNs "$pid_rec"); s0=$(stat -c %s "$work/$recordName"); f0=$(cpuNs "$floor")
    b0=0; bc0=0; [ -n "${BEFORE:-}" ] && b0=$(cpuNs "$pid_before") && bc0=$(writerCpu "$pid_before")
    w0=$(writerSleeps "$pid_rec"); c0=$(writerCpu "$pid_rec")
    sleep "$seconds"
    p1=$(cpuNs "$pid_plain"); r1=$(cpuNs "$pid_rec"); s1=$(stat -c %s "$work/$recordName"); f1=$(cpuNs "$floor")
    b1=0; bc1=0; [ -n "${BEFORE:-}" ] && b1=$(cpuNs "$pid_before") && bc1=$(writerCpu "$pid_before")
    w1=$(writerSleeps "$pid_rec"); c1=$(writerCpu "$pid_rec")
    wait "$floor" || true
    for tag in "${tags[@]}"; do kill -INT "$(eval echo "\$pid_$tag")"; done
    for tag in "${tags[@]}"; do wait "$(eval echo "\$pid_$tag")" || true; done
    for tag in "${tags[@]}"; do kill -INT "$(eval echo "\$sim_$tag")"; done
    for tag in "${tags[@]}"; do wait "$(eval echo "\$sim_$tag")" || true; done
    splits+=("$(awk -v n="$robots" -v p="$((p1 - p0))" -v r="$((r1 - r0))" -v c="$((c1 - c0))" -v f="$fps" -v t="$seconds" \
        -v wakes="$((w1 - w0))" 'BEGIN {
        printf "%7d | %8.1f %+6.1f %% | %8.1f %+6.1f %% | %8.1f", n, c / 1e3 / (f * t), 100 * c / p,
            (r - c - p) / 1e3 / (f * t), 100 * (r - c - p) / p, (wakes > 0 ? c / 1e3 / wakes : 0) }')")
    read -r pm p99 <<<"$(latency plain)"
    read -r rm r99 <<<"$(latency rec)"
    if [ -n "${BEFORE:-}" ]; then
        read -r bm b99 <<<"$(latency before)"
        befores+=("$(awk -v n="$robots" -v p="$((p1 - p0))" -v b="$((b1 - b0))" -v f="$fps" -v t="$seconds" -v b99="$b99" \
            -v bm="$bm" -v c="$((bc1 - bc0))" 'BEGIN { printf "%7d | %8.1f %+6.1f %% | %7.3f | %7.3f | %8.1f %+6.1f %%",
            n, b / 1e3 / (f * t), 100 * (b - p) / p, bm, b99, c / 1e3 / (f * t), 100 * c / p }')")
    fi
    rows+=("$(awk -v n="$robots" -v p="$((p1 - p0))" -v r="$((r1 - r0))" -v f="$fps" -v t="$seconds" \
        -v pm="$pm" -v p99="$p99" -v rm="$rm" -v r99="$r99" -v size="$((s1 - s0))" -v w="$((f1 - f0))" \
        -v wakes="$((w1 - w0))" 'BEGIN {
        printf "%7d | %8.1f %8.1f %+6.1f %% | %6.2f %6.2f | %7.3f %7.3f | %7.3f %7.3f | %8.1f | %6.1f %+6.1f %% | %5.1f",
            n, p / 1e3 / (f * t), r / 1e3 / (f * t), 100 * (r - p) / p, 100 * p / 1e9 / t, 100 * r / 1e9 / t,
            pm, rm, p99, r99, size / 1024 / t, w / 1e3 / (f * t), 100 * w / p, wakes / t }')")
    echo "${rows[-1]}"
done
echo
echo "controller CPU over $seconds s of driving at $fps fps, without and with --record $recordName (both at once)"
echo " robots | us/frame  us/frame   more  | % core % core  | median ms       | p99 ms          | recording | writer floor             | writer"
echo "        |  plain    recorded         | plain  rec.    | plain   rec.    | plain   rec.    | KB/s      | us/frame of plain        | wakes/s"
for row in "${rows[@]}"; do echo "$row"; done
echo
echo "where the difference goes: the recorder's thread (its own CPU), and the rest (the loop's calls, against the plain controller)"
echo " robots | writer us/frame  of plain | rest us/frame    of plain | writer us/wake"
for row in "${splits[@]}"; do echo "$row"; done
if [ -n "${BEFORE:-}" ]; then
    echo
    echo "the same window, a third controller from $BEFORE recording the same way (against the same plain one)"
    echo " robots | us/frame  more    | median ms | p99 ms  | its writer us/frame (0: no thread named recorder)"
    for row in "${befores[@]}"; do echo "$row"; done
fi

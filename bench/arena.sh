# Sourced by the benchmark scripts: starts arena-sim on free loopback ports,
# and reads a process's CPU time.
# startArena STDERR ARGS...: runs "$bin/sim/arena-sim" with ARGS in the
# background, its stderr to STDERR; sets sim (its pid), tracker and link
# (host:port of each) from the banner it prints. Needs bin and work set.
startArena() {
    local err=$1
    shift
    : >"$work/banner"
    "$bin/sim/arena-sim" --tracker-port 0 --link-port 0 "$@" >"$work/banner" 2>"$err" &
    sim=$!
    until [ -s "$work/banner" ]; do sleep 0.05; done
    local line
    line=$(head -n 1 "$work/banner")
    tracker=$(sed -E 's/.*tracker ([0-9.]+:[0-9]+);.*/\1/' <<<"$line")
    link=$(sed -E 's/.*link ([0-9.]+:[0-9]+)$/\1/' <<<"$line")
}

# figureFor N FILE: the pattern N robots drive in the benchmarks, written to
# FILE: with the swarm settings the shipped figures where one fits (12, 30,
# 100 robots; a circle of 100 points is 1.4 cm apart, closer than robots can
# stand), else a circle of N points (bench/circle_pattern.sh).
figureFor() {
    local n=$1 file=$2 shipped=""
    if [ "${SWARM:-on}" != off ]; then
        case $n in
        12) shipped=patterns/loop12.json ;;
        30) shipped=patterns/ring30.json ;;
        100) shipped=patterns/grid100.json ;;
        esac
    fi
    if [ -n "$shipped" ]; then cp "$shipped" "$file"; else bench/circle_pattern.sh "$n" >"$file"; fi
}

# awaitDriving NAME OUTPUT [PID]: until the controller writing OUTPUT says it
# drives; after 300 s, or once PID has gone, NAME says so with the
# controller's last words and the script ends.
awaitDriving() {
    local name=$1 out=$2 pid=${3:-} deadline=$((SECONDS + 300))
    until grep -aq "robots round \|speed factor" "$out"; do
        if [ "$SECONDS" -ge "$deadline" ] || { [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; }; then
            echo "$name: the controller did not start driving; its last words:" >&2
            tail -c 600 "$out" | tr '\033' ' ' >&2
            exit 1
        fi
        sleep 0.2
    done
}

# [ns] CPU time of every thread of process $1 so far.
cpuNs() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }

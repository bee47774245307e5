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

# [ns] CPU time of every thread of process $1 so far.
cpuNs() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }

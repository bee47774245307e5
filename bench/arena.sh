# Sourced by the benchmark scripts: starts arena-sim on free loopback ports.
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

#!/usr/bin/env bash
# What hostile recordings cost run-report and arena-sim --replay: each file
# below is made, given to both programs, and the exit status, the wall time
# [s] and the peak memory [MB] (/usr/bin/time) of each printed as a table.
# The cases: a snapshot both whole and a change without its seq; 420 KB of
# deltas adding robots without end; a zstd bomb (512 MiB of events in about
# 50 KB); 60 000 nested arrays in one line; /dev/zero, /dev/urandom,
# /dev/null; a FIFO whose writer never writes; an empty file; UTF-16 text;
# and, for comparison, a complete .zst whose text is 3 x 128 KiB (exit 0).
# Needs awk, zstd, iconv and /usr/bin/time. BIN (default build/release, else
# build/dev) names the build measured.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BIN:-build/release}
[ -x "$bin/report/run-report" ] || bin=build/dev
report=$bin/report/run-report
sim=$bin/sim/arena-sim
for tool in awk zstd iconv /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT

tracker='{"k":"tracker","t":0,"b64":"JFNURVBfU1RPUCoxMQ0K"}'
printf '%s\n' '{"k":"snapshot","t":1,"s":{"robots":[]},"d":{"kind":"delta"}}' >"$work/noseq.jsonl"
awk -v tracker="$tracker" 'BEGIN {
    print tracker; print "{\"k\":\"snapshot\",\"t\":0,\"seq\":1,\"s\":{\"robots\":[]}}"
    size = 0; a = 1
    for (seq = 2; size < 420000; seq++) {
        line = "{\"k\":\"snapshot\",\"t\":" seq / 100 ",\"d\":{\"kind\":\"delta\",\"seq\":" seq ",\"base\":" seq - 1 ",\"robots\":["
        for (k = 0; k < 50; k++) line = line (k ? "," : "") "{\"address\":" a++ ",\"x\":1}"
        line = line "]}}"; print line; size += length(line) + 1
    }
}' >"$work/deltas.jsonl"
{ echo "$tracker"; { yes '{"k":"event","t":1,"name":"step","data":{"step":1}}' || true; } | head -c 536870912; } |
    zstd -q -1 -o "$work/bomb.jsonl.zst"
awk 'BEGIN { s = ""; for (k = 0; k < 60000; k++) s = s "["; e = ""; for (k = 0; k < 60000; k++) e = e "]"
             print "{\"k\":\"event\",\"t\":0,\"name\":\"x\",\"data\":" s e "}" }' >"$work/nested.jsonl"
: >"$work/empty.jsonl"
{ echo '{"k":"header","t":0}'; echo "$tracker"; } | iconv -t UTF-16 >"$work/utf16.jsonl"
mkfifo "$work/fifo.jsonl"
exec 3<>"$work/fifo.jsonl"  # a writer that never writes
# 3 x 128 KiB of text exactly: the header, tracker reads, one padded event.
awk -v tracker="$tracker" 'BEGIN {
    head = "{\"k\":\"header\",\"t\":0,\"options\":{\"addresses\":[7]}}"; print head; n = length(head) + 1
    for (k = 0; k < 100; k++) { print tracker; n += length(tracker) + 1 }
    pad = 393216 - n - length("{\"k\":\"event\",\"t\":1,\"name\":\"pad\",\"data\":\"\"}") - 1
    s = ""; for (k = 0; k < pad; k++) s = s "a"
    print "{\"k\":\"event\",\"t\":1,\"name\":\"pad\",\"data\":\"" s "\"}"
}' | zstd -q -o "$work/whole.jsonl.zst"

# measure PROGRAM ARGS...: "status seconds MB"
measure() {
    local out=$work/time.txt status=0
    /usr/bin/time -o "$out" -f '%e %M' "$@" >"$work/said.txt" 2>&1 || status=$?
    awk -v s="$status" 'END { printf "%s %.3f %.1f", s, $1, $2 / 1024 }' "$out"
}

printf '%-40s | %-26s | %-26s\n' "recording" "run-report: exit, s, MB" "arena-sim --replay: exit, s, MB"
for name in noseq.jsonl:"a snapshot without seq" deltas.jsonl:"420 KB of deltas adding robots" \
    bomb.jsonl.zst:"zstd bomb (512 MiB of text)" nested.jsonl:"60 000 nested arrays" /dev/zero:/dev/zero \
    /dev/urandom:/dev/urandom /dev/null:/dev/null fifo.jsonl:"a FIFO, writer silent" empty.jsonl:"empty file" \
    utf16.jsonl:"UTF-16 text" whole.jsonl.zst:"complete .zst, 3 x 128 KiB"; do
    file=${name%%:*}
    label=${name#*:}
    [ "${file#/}" = "$file" ] && file=$work/$file
    r=$(measure "$report" "$file" -o "$work/page.html")
    s=$(measure "$sim" --replay "$file" --tracker-port 0 --link-port 0 --duration 0.2)
    printf '%-40s | %-26s | %-26s\n' "$label ($(stat -Lc %s "$file" 2>/dev/null || echo 0) B)" "$r" "$s"
    rm -f "$work/page.html"
done

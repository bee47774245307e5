#!/usr/bin/env bash
# Builds everything and runs every test: the Windows program and its unit
# tests under Wine, the unit and loopback tests (with the Windows program's
# end-to-end run), the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the robot link's and live view's tests under
# ThreadSanitizer, and bounded libFuzzer runs. Ends with one summary line
# over all of them.
set -uo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
    sed -n '2,/^set -uo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
    echo "Usage: scripts/test.sh (no options; FUZZ_SECONDS sets the tracker client's fuzzing time, default 20)"
    exit 0
fi
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" || {
    echo "test.sh: the packages above are needed, the Windows cross compiler and Wine among them" >&2
    exit 1
}
ensure_node_package build/node playwright-core || exit 1
# The MCAP export's test reads the file back with @mcap/core, its zstd chunks with fzstd.
ensure_node_package build/node @mcap/core || exit 1
ensure_node_package build/node fzstd || exit 1

JOBS=$(nproc)
# [s] The tracker client is fuzzed this long, the STATE decoder, the
# pattern loader and the recording reader half as long each.
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# run_ctest DIR LABEL [CTEST OPTIONS...]: runs ctest there and adds its
# counts to the totals.
run_ctest() {
    local dir=$1 label=$2
    shift 2
    echo "== $label"
    (cd "$dir" && ctest -j"$JOBS" --output-on-failure --timeout 300 "$@") 2>&1 | tee "$log" | grep -v "^ *Start \|Test *#.*Passed"
    local line
    line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" | tail -n 1)
    if [ -z "$line" ]; then
        echo "ctest gave no summary in $dir" >&2
        failed=$((failed + 1))
        return
    fi
    local total bad
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
}

# build DIR ARGS...: configures and builds; a failure counts as a failed test.
build() {
    local dir=$1
    shift
    echo "== configure and build $dir"
    if ! cmake -S . -B "$dir" -DPC_WERROR=ON "$@" >"$log" 2>&1 || ! cmake --build "$dir" -j"$JOBS" >>"$log" 2>&1; then
        cat "$log"
        echo "build of $dir failed" >&2
        failed=$((failed + 1))
        return 1
    fi
}

# The Windows program first: the release tests run it under Wine end to end.
windows_start=$SECONDS
echo "== configure and build build/windows (MinGW-w64)"
if cmake --preset windows >"$log" 2>&1 && cmake --build build/windows -j"$JOBS" >>"$log" 2>&1; then
    # Under a loaded machine a Wine process now and then dies before the
    # test's main (no output, 0.01 s); such a test runs once more.
    run_ctest build/windows "tests (Windows build, under Wine)" --repeat until-pass:2
    windows_build=(-DPC_WINDOWS_BUILD="$PWD/build/windows")
else
    cat "$log"
    echo "the Windows build failed" >&2
    failed=$((failed + 1))
    windows_build=(-DPC_WINDOWS_BUILD=)  # no stale program from an earlier build
fi
echo "(Windows build and its unit tests: $((SECONDS - windows_start)) s)"

if build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo "${windows_build[@]}"; then
    # The end-to-end tests drive real simulated robots in real time on a
    # shared machine; one that fails runs once more before it counts as failed.
    run_ctest build/release "tests (release build)" --repeat until-pass:2
fi
if build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DPC_SANITIZE=ON; then
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build/sanitize "tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
fi
# ThreadSanitizer over the code with threads of its own: the robot link (its
# refresh thread), the live view (its server threads) and the CSV log (its
# writer). Only their test folders (every target in them; of the controller's
# the log's test alone) and the programs their tests start are built; a
# report fails its test.
tsan_build() {
    cmake --preset tsan &&
        cmake --build build/tsan -j"$JOBS" --target arena-sim position-controller csv_log_test &&
        cmake --build build/tsan/tests/robotlink -j"$JOBS" &&
        cmake --build build/tsan/tests/view -j"$JOBS"
}
echo "== configure and build build/tsan (ThreadSanitizer)"
if tsan_build >"$log" 2>&1; then
    for dir in robotlink view; do
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            run_ctest "build/tsan/tests/$dir" "tests/$dir under ThreadSanitizer"
    done
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_ctest build/tsan/tests/controller "the CSV log's writer under ThreadSanitizer" -R '^CsvLogWriter\.'
else
    cat "$log"
    echo "the ThreadSanitizer build failed" >&2
    failed=$((failed + 1))
fi

# fuzz NAME SECONDS: runs build/fuzz/fuzz/NAME_fuzz from its seed corpus
# (fuzz/corpus/NAME) and what earlier runs kept (build/fuzz/corpus/NAME).
fuzz() {
    local name=$1 seconds=$2
    [ "$seconds" -ge 1 ] || seconds=1  # 0 would mean no limit to libFuzzer
    echo "== fuzz $name for $seconds s"
    local work=build/fuzz/corpus/$name
    mkdir -p "$work"
    if "build/fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=0 \
        -artifact_prefix="build/fuzz/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
        tail -n 2 "$log"
        passed=$((passed + 1))
    else
        tail -n 40 "$log"
        echo "the $name fuzzer found a crash; the input is in build/fuzz/$name-*" >&2
        failed=$((failed + 1))
    fi
}
if build build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DPC_FUZZ=ON \
    -DPC_SANITIZE=ON -DPC_TESTS=OFF -DPC_BENCH=OFF; then
    fuzz tracker_client "$FUZZ_SECONDS"
    fuzz state_decoder $((FUZZ_SECONDS / 2))
    fuzz pattern_file $((FUZZ_SECONDS / 2))
    fuzz recording_reader $((FUZZ_SECONDS / 2))
fi

echo
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

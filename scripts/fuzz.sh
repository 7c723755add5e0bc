#!/bin/sh
# Builds every libFuzzer target (clang; AddressSanitizer and UBSan; the
# libraries instrumented for coverage too) in build-fuzz/ and runs each for
# SECONDS (default 60) on a scratch copy of its seed corpus fuzz/corpus/<name>/.
# Fails when any target finds a crash, a leak or a hang; the input that did
# it is kept as build-fuzz/artifacts/<name>-crash-... .
#   scripts/fuzz.sh [SECONDS]
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh

seconds=${1:-60}
build=build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

# A build tree configured for another compiler cannot be switched over.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q "CMAKE_CXX_COMPILER:.*clang++" "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DZAN_BUILD_FUZZ=ON -DZAN_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" >/dev/null

targets=""
for source in fuzz/*_fuzz.cpp; do
    targets="$targets $(basename "$source" .cpp)"
done
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" --target $targets

artifacts="$PWD/$build/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=""
for target in $targets; do
    scratch=$(mktemp -d)
    log="$scratch.log"
    mkdir -p "fuzz/corpus/$target"
    if "./$build/fuzz/$target" "$scratch" "fuzz/corpus/$target" -max_total_time="$seconds" \
            -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$artifacts/$target-" >"$log" 2>&1; then
        echo "fuzz: $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tr -s ' ' | cut -d' ' -f2) runs, no fault"
    else
        echo "fuzz: $target FAILED"
        tail -n 40 "$log"
        failed="$failed $target"
    fi
    rm -rf "$scratch" "$log"
done
if [ -n "$failed" ]; then
    echo "fuzz: faults found in:$failed (inputs in $artifacts)"
    exit 1
fi

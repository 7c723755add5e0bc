#!/bin/sh
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh                 plain build in build/
#   scripts/test.sh --sanitize      AddressSanitizer + UBSan build in build-asan/
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh

build=build
flags=""
if [ "$1" = "--sanitize" ]; then
    build=build-asan
    flags="-DZAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
fi

jobs=$(nproc 2>/dev/null || echo 4)
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja $flags >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

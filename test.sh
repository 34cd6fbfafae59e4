#!/usr/bin/env bash
# Builds everything with the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

build=build/asan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DMODULART_SANITIZE=ON -DMODULART_TESTS=ON -DMODULART_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LC_ALL=C
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600

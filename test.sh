#!/usr/bin/env bash
# Builds everything with the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (the asan preset: warnings are errors) and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

cmake --preset asan -DMODULART_TESTS=ON -DMODULART_BENCH=ON >/dev/null
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)" --timeout 600

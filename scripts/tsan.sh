#!/usr/bin/env bash
# Runs the window's background-work test under ThreadSanitizer, in a build
# of its own (build/tsan): checksums and the signature check run on worker
# threads while the test opens other files and closes the window.
#   scripts/tsan.sh [TEST FUNCTION...]   (default: checksumsArriveInTheBackground)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/tsan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMODULART_SANITIZE_THREAD=ON -DMODULART_TESTS=ON \
  -DMODULART_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target modulart_gui_tests modulart

tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=(checksumsArriveInTheBackground)
# Qt's own libraries are not instrumented: reports inside them alone are
# not ours (tests/gui/tsan.supp names them).
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/gui/tsan.supp"
export QT_QPA_PLATFORM=offscreen LC_ALL=C
cd "$build"
./tests/gui/modulart_gui_tests "${tests[@]}"

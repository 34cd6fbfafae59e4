#!/usr/bin/env bash
# Builds the program (Release) and shows FILE: in the window when a display
# exists ($DISPLAY or $WAYLAND_DISPLAY), otherwise as the text report on
# standard output. Without FILE, a small sample executable made by the
# project itself is used.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

build=build/release
mkdir -p "$build"
log="$build/build.log"
# The build shows one line per step; the compiler's full output stays in the
# log, which is shown when the build fails.
if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMODULART_TESTS=OFF -DMODULART_BENCH=OFF >"$log" 2>&1 ||
   ! cmake --build "$build" -j"$(nproc)" 2>&1 | tee -a "$log" | { grep --line-buffered -E '^\[ *[0-9]+%\]' || true; }; then
  cat "$log" >&2
  echo "The build failed (its output above, and in $log)" >&2
  exit 1
fi

file="${1:-}"
if [ -z "$file" ]; then
  file="$build/sample.exe"
  "$build/modulart-sample" "$file"
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/kavex-modulart" "$file"
fi
exec "$build/modulart" report "$file"

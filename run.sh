#!/usr/bin/env bash
# Builds the program (Release) and shows FILE: in the window when a display
# exists ($DISPLAY or $WAYLAND_DISPLAY), otherwise as the text report on
# standard output. Without FILE, a small sample executable made by the
# project itself is used.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMODULART_TESTS=OFF -DMODULART_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

file="${1:-}"
if [ -z "$file" ]; then
  file="$build/sample.exe"
  "$build/modulart-sample" "$file"
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/kavex-modulart" "$file"
fi
exec "$build/modulart" report "$file"

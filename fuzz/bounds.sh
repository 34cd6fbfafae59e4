#!/usr/bin/env bash
# Memory and time of `modulart json` (Release build) on every file of the
# test corpus and every input of the fuzz corpora: the peak resident memory
# must stay under the file's size plus 256 MB and no file may take over 2 s.
# Inputs that the section and certificate targets wrap into an image are
# measured on that image (written by the target's replay program).
#
#   fuzz/bounds.sh [CORPUS_ROOT]   (default build/fuzz-corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
fuzz_root=${1:-build/fuzz-corpus}
corpus=${MODULART_CORPUS:-$root/../shared/corpus}

scripts/install-deps.sh time
release=build/release-bench
cmake -S . -B "$release" -DCMAKE_BUILD_TYPE=Release -DMODULART_TESTS=OFF -DMODULART_BENCH=OFF -DMODULART_GUI=OFF >/dev/null
cmake --build "$release" -j"$(nproc)" --target modulart >/dev/null
replay=build/asan/fuzz
modulart=$PWD/$release/modulart
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

limit_kb=$((256 * 1024))
worst_mem=0 worst_mem_file="" worst_time=0 worst_time_file="" count=0 over=0
measure() { # file to report on, name to show
  local size rss secs
  size=$(stat -c %s "$1" 2>/dev/null) || return 0 # gone: a running fuzzer merged it away
  /usr/bin/time -f "%M %e" -o "$work/t" "$modulart" json "$1" >/dev/null 2>&1 || true
  read -r rss secs < <(tail -1 "$work/t") # after "Command exited with non-zero status" when it failed
  count=$((count + 1))
  local extra=$((rss - size / 1024))
  if [ "$extra" -gt "$worst_mem" ]; then worst_mem=$extra worst_mem_file=$2; fi
  if awk -v a="$secs" -v b="$worst_time" 'BEGIN { exit !(a > b) }'; then worst_time=$secs worst_time_file=$2; fi
  if [ "$extra" -gt "$limit_kb" ] || awk -v a="$secs" 'BEGIN { exit !(a > 2) }'; then
    echo "OVER: $2: ${rss} kB peak for $size bytes, $secs s"
    over=$((over + 1))
  fi
}

[ -d "$corpus" ] && while IFS= read -r -d '' f; do measure "$f" "$f"; done < <(find "$corpus" -type f -print0)
for dir in "$fuzz_root"/*; do
  [ -d "$dir" ] || continue
  t=$(basename "$dir")
  while IFS= read -r -d '' f; do
    case "$t" in
      fuzz_resdir | fuzz_runtime | fuzz_authenticode)
        [ -x "$replay/${t}_replay" ] || continue
        rm -f "$work/image.exe"
        FUZZ_IMAGE="$work/image.exe" ASAN_OPTIONS=detect_leaks=0 "$replay/${t}_replay" "$f" >/dev/null 2>&1 || true
        [ -f "$work/image.exe" ] && measure "$work/image.exe" "$f"
        ;;
      *) measure "$f" "$f" ;;
    esac
  done < <(find "$dir" -type f -print0)
done
echo "files: $count; over the bounds: $over"
echo "most memory above the file's size: $((worst_mem / 1024)) MB ($worst_mem_file)"
echo "longest: $worst_time s ($worst_time_file)"
[ "$over" -eq 0 ]

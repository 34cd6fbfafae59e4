#!/usr/bin/env bash
# Fuzzes the library with libFuzzer, one target after another on one core.
#
#   ./fuzz.sh [SECONDS] [TARGET...]   run each target SECONDS (default 60)
#   ./fuzz.sh coverage                line coverage of src/ (per folder) over the kept corpora
#
# The targets are built with clang and the sanitizers in build/fuzz; their
# corpora grow in build/fuzz-corpus/<target> (seeded from the test corpus,
# the fixtures and the type-library fixtures); findings (crash, timeout over
# 2 s, out of memory over 2 GB) land in build/fuzz-findings/<target> with
# the command that replays them. FUZZ_TIMEOUT (seconds, default 2) raises the
# time limit of one input, for a machine shared with other work: the targets
# run under the sanitizers, several times slower than the Release build the
# 2 s are meant for. The fuzzers run at nice 19 (FUZZ_NICE sets another
# level), so that other work on the machine goes first.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

all_targets=(fuzz_load fuzz_report fuzz_resource fuzz_resdir fuzz_form fuzz_typelib fuzz_authenticode fuzz_runtime
  fuzz_picture fuzz_text)

# Largest input per target: whole files for the load, parts of files for the rest.
max_len() {
  case "$1" in
    fuzz_load|fuzz_indicators) echo 262144 ;;
    fuzz_report) echo 32768 ;;
    fuzz_signature) echo 12288 ;;
    *) echo 65536 ;;
  esac
}

configure() { # build folder, extra options
  local dir=$1
  shift
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMODULART_FUZZ=ON \
    -DMODULART_TESTS=OFF -DMODULART_BENCH=OFF -DMODULART_GUI=ON "$@" >/dev/null
}

scripts/install-deps.sh clang libclang-rt-dev llvm

corpus_root=build/fuzz-corpus
seed_dirs=("${MODULART_CORPUS:-$root/../shared/corpus}" tests/fixtures tests/typelib)

if [ "${1:-}" = "coverage" ]; then
  shift
  targets=("$@")
  [ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
  configure build/fuzz-cov -DMODULART_FUZZ_COVERAGE=ON
  cmake --build build/fuzz-cov -j1 --target "${targets[@]}"
  prof=build/fuzz-cov/profiles
  rm -rf "$prof" && mkdir -p "$prof"
  objects=()
  for t in "${targets[@]}"; do
    [ -d "$corpus_root/$t" ] || continue
    LLVM_PROFILE_FILE="$prof/$t.profraw" nice -n 19 "build/fuzz-cov/fuzz/$t" -runs=0 -rss_limit_mb=2048 \
      -max_len="$(max_len "$t")" "$corpus_root/$t" >/dev/null 2>&1 || true
    objects+=(-object "build/fuzz-cov/fuzz/$t")
  done
  llvm-profdata merge -sparse "$prof"/*.profraw -o "$prof/all.profdata"
  llvm-cov report "${objects[@]:1}" -instr-profile="$prof/all.profdata" >"$prof/report.txt"
  # Lines per src/ folder (the fuzz targets and test builders left out), from the per-file rows
  # (file, regions, missed, cover, functions, missed,
  # cover, lines, missed, cover, ...).
  echo "folder        lines   covered  cover"
  awk -v root="$root/src/" '
    $1 ~ /\.(cpp|h)$/ && NF >= 10 {
      rel = $1; if (index(rel, root) == 1) rel = "src/" substr(rel, length(root) + 1); sub(/^(\.\.\/)+/, "", rel)
      if (rel !~ /^src\//) next
      sub(/^src\//, "", rel)
      n = split(rel, p, "/"); f = n > 1 ? p[1] : "."
      lines[f] += $8; missed[f] += $9; tl += $8; tm += $9 }
    END {
      for (f in lines) printf "%-12s %7d %9d %5.1f%%\n", f, lines[f], lines[f] - missed[f], 100 * (lines[f] - missed[f]) / lines[f]
      printf "%-12s %7d %9d %5.1f%%\n", "all", tl, tl - tm, 100 * (tl - tm) / tl }' "$prof/report.txt" | sort
  echo "(per file: $prof/report.txt)"
  exit 0
fi

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

configure build/fuzz
cmake --build build/fuzz -j"${FUZZ_BUILD_JOBS:-2}" --target "${targets[@]}" modulart-fuzz-seeds

# Seeds: cut from the real files into the corpora (named by their bytes, so
# a seed already there is not added twice).
existing=()
for d in "${seed_dirs[@]}"; do [ -e "$d" ] && existing+=("$d"); done
[ ${#existing[@]} -eq 0 ] || nice -n 19 build/fuzz/fuzz/modulart-fuzz-seeds "$corpus_root" "${existing[@]}"

# A small quarantine and short allocation stacks keep the memory and the
# time spent per execution down; reports still show where memory came from.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1:quarantine_size_mb=16:malloc_context_size=8
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
table=()
status=0
for t in "${targets[@]}"; do
  corpus="$corpus_root/$t"
  findings=build/fuzz-findings/$t
  mkdir -p "$corpus" "$findings"
  log=build/fuzz-findings/$t.log
  echo "== $t: ${seconds}s"
  nice -n "${FUZZ_NICE:-19}" "build/fuzz/fuzz/$t" "$corpus" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-2}" -rss_limit_mb=2048 \
    -max_len="$(max_len "$t")" -dict="fuzz/dict/$t.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
    >"$log" 2>&1 || status=1
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 | awk '{print $2 "/" $4}')
  found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' -o -name 'slow-unit-*' \) | wc -l)
  table+=("$(printf '%-18s %12s %9s %14s %8s' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$found")")
done

echo
printf '%-18s %12s %9s %14s %8s\n' target executions exec/s "cov/features" findings
for row in "${table[@]}"; do echo "$row"; done
for t in "${targets[@]}"; do
  for f in build/fuzz-findings/$t/crash-* build/fuzz-findings/$t/timeout-* build/fuzz-findings/$t/oom-* build/fuzz-findings/$t/leak-*; do
    [ -e "$f" ] || continue
    echo "replay: build/fuzz/fuzz/$t $f   (log: build/fuzz-findings/$t.log)"
    status=1
  done
done
exit $status

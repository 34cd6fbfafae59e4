#!/usr/bin/env bash
# Times `modulart scan` over a folder with and without a rule set of a few
# hundred rules (`--yara`): the rules are compiled once per worker, so the
# batch with rules should keep at least half the files per second of the one
# without.
#
#   bench/yara-scan.sh [DIR] [RULES]
#
# Without DIR: the corpus beside the project (MODULART_CORPUS). Without RULES:
# 300 generated rules of text, hex and regular-expression strings and pe
# module conditions, with the built-in rule set.
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-${MODULART_CORPUS:-../shared/corpus}}"
work="build/bench-yara"
mkdir -p "$work"
scripts/install-deps.sh hyperfine

build=build/release-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMODULART_TESTS=OFF -DMODULART_BENCH=OFF -DMODULART_GUI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target modulart >/dev/null
modulart="$PWD/$build/modulart"

rules="${2:-}"
if [ -z "$rules" ]; then
  rules="$work/rules"
  rm -rf "$rules" && mkdir -p "$rules"
  cp rules/*.yar "$rules/"
  {
    echo 'import "pe"'
    for i in $(seq 1 300); do
      case $((i % 3)) in
        0) echo "rule text_$i { strings: \$a = \"marker-$i-text\" ascii wide \$b = \"other$i\" condition: any of them }" ;;
        1) printf 'rule hex_%d { strings: $h = { 4D 5A ?? 00 [2-8] %02X %02X } condition: $h and pe.number_of_sections > %d }\n' \
             "$i" $((i % 256)) $(((i * 7) % 256)) $((i % 5)) ;;
        2) echo "rule re_$i { strings: \$r = /kx$i[a-z]{3,8}\\.dll/ nocase condition: \$r or pe.imports(\"dll$i.dll\") }" ;;
      esac
    done
  } > "$rules/generated.yar"
fi
count=$(grep -c '^rule ' "$rules"/*.yar | awk -F: '{s+=$2} END {print s}')
echo "rules: $count, files: $(find "$dir" -type f | wc -l) in $dir"
hyperfine -N -w 1 -r "${BENCH_RUNS:-5}" \
  "$modulart scan $dir --jsonl $work/plain.jsonl" \
  "$modulart scan $dir --jsonl $work/yara.jsonl --yara $rules"

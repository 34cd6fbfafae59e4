#!/usr/bin/env bash
# Times modulart against the usual tools on the same files, in one run, and
# prints one table per file: the whole report against Python's pefile
# (parse + dump_info), the ANSI strings against GNU strings -n 5, the four
# checksums against md5sum + sha1sum + openssl md4 + cksum, the headers,
# sections, imports and exports as JSON (`json --fields`, only their stages
# run) against pev's readpe -A, the whole JSON document against our own report
# of the same file (the goal: no slower), and the signature check alone; then
# modulart scan against a pefile loop in a process pool over a folder of files.
#
#   bench/compare.sh [FILE...]
#
# Without FILE: Wine's mshtml.dll (from Debian's libwine package) and a
# generated 1 GB file. A peer that is missing is skipped with a note.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${BENCH_RUNS:-5}"
work="build/bench-compare"
mkdir -p "$work"

scripts/install-deps.sh hyperfine python3-pefile binutils pev

build=build/release-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMODULART_TESTS=OFF -DMODULART_BENCH=OFF -DMODULART_GUI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target modulart modulart-sample >/dev/null
modulart="$PWD/$build/modulart"

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mshtml="$work/mshtml.dll"
  if [ ! -f "$mshtml" ]; then
    (cd "$work" && apt-get download libwine >/dev/null 2>&1 && dpkg-deb -x libwine_*.deb wine \
      && cp wine/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/mshtml.dll . && rm -rf wine libwine_*.deb) ||
      echo "note: libwine could not be fetched; mshtml.dll left out"
  fi
  [ -f "$mshtml" ] && files+=("$mshtml")
  big="$work/big-1GB.exe"
  if [ ! -f "$big" ]; then
    # A PE file of 1 GB: the sample's headers, then text and random bytes.
    "$build/modulart-sample" "$big"
    python3 - "$big" <<'EOF'
import os, sys
with open(sys.argv[1], "ab") as f:
    chunk = (b"Some text in the big file\0" * 40 + os.urandom(2048)) * 256
    while f.tell() < (1 << 30):
        f.write(chunk)
EOF
  fi
  files+=("$big")
fi

# Median seconds of a command, from hyperfine's JSON.
median() {
  local json="$work/h.json"
  # (-i: a command that says "no" by its exit status, like verify of an unsigned file, still counts)
  hyperfine -N -i --runs "$runs" --warmup 1 --export-json "$json" "$1" >/dev/null 2>&1 || { echo "-"; return; }
  python3 -c 'import json,sys; print("%.4f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$json"
}
ratio() { python3 -c 'import sys; a,b=sys.argv[1:]; print("-" if "-" in (a,b) else "%.1fx" % (float(b)/float(a)))' "$1" "$2"; }
have() { command -v "$1" >/dev/null 2>&1; }

echo "machine: $(nproc) cores, $(uname -m); runs: $runs (medians)"
for f in "${files[@]}"; do
  size=$(stat -L -c %s "$f")
  echo
  echo "## $(basename "$f") ($((size / 1024 / 1024)) MB)"
  printf "| %-12s | %-9s | %-9s | %-7s | %s\n" "work" "ours (s)" "peer (s)" "ratio" "peer"
  ours=$(median "$modulart report $f")
  report=$ours
  if /usr/bin/python3 -c "import pefile" 2>/dev/null && [ "$size" -lt $((200 * 1024 * 1024)) ]; then
    peer=$(median "/usr/bin/python3 -c \"import pefile,sys; pefile.PE(sys.argv[1]).dump_info()\" $f")
  else
    peer="-"
  fi
  printf "| %-12s | %-9s | %-9s | %-7s | %s\n" report "$ours" "$peer" "$(ratio "$ours" "$peer")" "pefile parse + dump_info"
  ours=$(median "$modulart strings $f")
  peer=$(have strings && median "strings -n 5 $f" || echo "-")
  printf "| %-12s | %-9s | %-9s | %-7s | %s\n" strings "$ours" "$peer" "$(ratio "$ours" "$peer")" "GNU strings -n 5"
  ours=$(median "$modulart checksums $f")
  peer=$(median "sh -c 'md5sum $f; sha1sum $f; openssl md4 $f || openssl md4 -provider legacy $f; cksum $f'")
  printf "| %-12s | %-9s | %-9s | %-7s | %s\n" checksums "$ours" "$peer" "$(ratio "$ours" "$peer")" \
    "md5sum + sha1sum + openssl md4 + cksum"
  ours=$(median "$modulart json $f --fields headers,sections,imports,exports")
  peer=$(have readpe && median "readpe -A $f" || echo "-")
  printf "| %-12s | %-9s | %-9s | %-7s | %s\n" "json fields" "$ours" "$peer" "$(ratio "$ours" "$peer")" \
    "readpe -A (headers, sections, imports, exports)"
  # Ours against ours: the whole document against the text report.
  ours=$(median "$modulart json $f")
  printf "| %-12s | %-9s | %-9s | %-7s | %s\n" json "$ours" "$report" "$(ratio "$ours" "$report")" "modulart report (ours)"
  ours=$(median "$modulart verify $f")
  printf "| %-12s | %-9s | %-9s | %-7s | %s\n" verify "$ours" "-" "-" "(ours alone)"
done

# Many files: the scan's worker pool against a pefile process pool.
folder="$work/collection"
if [ ! -d "$folder" ]; then
  mkdir -p "$folder"
  for i in $(seq 1 200); do "$build/modulart-sample" "$folder/sample-$i.exe" >/dev/null; done
  for d in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows ../shared/corpus/real; do
    [ -d "$d" ] && find "$d" -maxdepth 1 -type f -size -2M | head -200 | xargs -r cp -t "$folder" 2>/dev/null || true
  done
fi
count=$(find "$folder" -type f | wc -l)
jobs=$(nproc)
echo
echo "## $count files in a folder, $jobs workers"
ours=$(median "$modulart scan $folder --jobs $jobs --jsonl $work/scan.jsonl")
peer="-"
if /usr/bin/python3 -c "import pefile" 2>/dev/null; then
  cat >"$work/pefile_pool.py" <<'EOF'
import json, multiprocessing, os, sys, pefile
def one(path):
    try:
        pe = pefile.PE(path)
        return json.dumps({"path": path, "dump": pe.dump_dict()}, default=str)
    except Exception as e:
        return json.dumps({"path": path, "error": str(e)})
if __name__ == "__main__":
    paths = [os.path.join(d, f) for d, _, fs in os.walk(sys.argv[1]) for f in fs]
    with multiprocessing.Pool(int(sys.argv[2])) as pool, open(sys.argv[3], "w") as out:
        for line in pool.imap_unordered(one, paths, chunksize=4):
            out.write(line + "\n")
EOF
  peer=$(median "/usr/bin/python3 $work/pefile_pool.py $folder $jobs $work/pefile.jsonl")
fi
rate() { python3 -c 'import sys; n,t=sys.argv[1:]; print("-" if t=="-" else "%.0f files/s" % (int(n)/float(t)))' "$1" "$2"; }
printf "| %-12s | %-9s | %-9s | %-7s | %s\n" "work" "ours (s)" "peer (s)" "ratio" "peer"
printf "| %-12s | %-9s | %-9s | %-7s | %s\n" scan "$ours" "$peer" "$(ratio "$ours" "$peer")" "pefile in a process pool"
echo "ours: $(rate "$count" "$ours"), peer: $(rate "$count" "$peer")"

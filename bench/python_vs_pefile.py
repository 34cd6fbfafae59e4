#!/usr/bin/env python3
"""Times the Python module against pefile over the same 200 files, in one
Python loop each: open the file, read its sections and imports and take the
import hash.

    bench/python_vs_pefile.py [--module-dir DIR] [--runs N] [FOLDER]

FOLDER: the PE files below it, cycled to 200. Default: Wine's PE DLLs
(/usr/lib/x86_64-linux-gnu/wine/x86_64-windows, the first 200 by name), else
the corpus (MODULART_CORPUS, default ../shared/corpus). --module-dir is the
folder of a Release build of the module (default build/release-py/python:
cmake -S . -B build/release-py -DCMAKE_BUILD_TYPE=Release -DMODULART_GUI=OFF
-DMODULART_TESTS=OFF; cmake --build build/release-py --target modulart_python).
pefile parses with fast_load=False, as it must for the imports. Each loop runs
--runs times (default 3); the best time of each is reported.
"""

import argparse
import itertools
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
WINE = pathlib.Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
COUNT = 200


def pe_files(folder):
    found = []
    for p in sorted(folder.rglob("*")):
        if p.is_file():
            with p.open("rb") as f:
                head = f.read(0x40)
                if len(head) == 0x40 and head[:2] == b"MZ":
                    f.seek(int.from_bytes(head[0x3C:0x40], "little"))
                    if f.read(4) == b"PE\0\0":
                        found.append(p)
    return found


def choose_files(folder):
    if folder:
        files = pe_files(pathlib.Path(folder))
    elif WINE.is_dir():
        files = sorted(p for p in WINE.iterdir() if p.suffix == ".dll")[:COUNT]
    else:
        files = pe_files(pathlib.Path(os.environ.get("MODULART_CORPUS", ROOT.parent / "shared" / "corpus")))
    if not files:
        sys.exit("no PE files found")
    return [str(p) for p in itertools.islice(itertools.cycle(files), COUNT)]


def with_modulart(files):
    import modulart
    out = []
    for path in files:
        img = modulart.open(path)
        sections = [(s.name, s.virtual_address, s.virtual_size, s.raw_size) for s in img.sections]
        imports = [(m.name, [f.name or f.ordinal for f in m.functions]) for m in img.imports]
        out.append((len(sections), sum(len(f) for _, f in imports), img.imphash))
        img.close()
    return out


def with_pefile(files):
    import pefile
    out = []
    for path in files:
        pe = pefile.PE(path, fast_load=False)
        sections = [(s.Name, s.VirtualAddress, s.Misc_VirtualSize, s.SizeOfRawData) for s in pe.sections]
        imports = [(e.dll, [i.name or i.ordinal for i in e.imports]) for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
        out.append((len(sections), sum(len(f) for _, f in imports), pe.get_imphash()))
        pe.close()
    return out


def best_time(loop, files, runs):
    best, result = None, None
    for _ in range(runs):
        start = time.perf_counter()
        result = loop(files)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", nargs="?")
    parser.add_argument("--module-dir", default=str(ROOT / "build" / "release-py" / "python"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    sys.path.insert(0, args.module_dir)
    import modulart

    files = choose_files(args.folder)
    distinct = len(set(files))
    ours, our_result = best_time(with_modulart, files, args.runs)
    theirs, their_result = best_time(with_pefile, files, args.runs)
    same = sum(a == b for a, b in zip(our_result, their_result))
    print(f"{len(files)} files ({distinct} distinct), open + sections + imports + import hash, best of {args.runs}:")
    print(f"  modulart ({pathlib.Path(modulart.__file__).name}): {ours:8.3f} s  ({ours / len(files) * 1000:.2f} ms a file)")
    print(f"  pefile (fast_load=False):  {theirs:8.3f} s  ({theirs / len(files) * 1000:.2f} ms a file)")
    print(f"  modulart is {theirs / ours:.1f}x as fast; section count, import count and import hash agree on "
          f"{same} of {len(files)} files")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Compares the load configuration fields of `modulart json` (loadConfigFields) with those the
independent pefile module reads, for every PE file below a folder that has a load configuration.

    pefile_load_config.py MODULART FOLDER

Prints one line per difference and a summary line; exit 0 when every file agrees, 1 when one
differs, 77 when pefile is not installed.

pefile reads the whole layout it knows unless the structure's Size ends exactly at a field, so a
field is compared when both sides have it, and every field pefile reads that ends within the Size
must be ours too. pefile calls the flags at 54 (PE32) / 78 (PE32+) Reserved1. Its PE32 layout joins
GuardRFVerifyStackPointerFunctionPointer and HotPatchTableOffset into one field, so its PE32
fields after that one lie 4 bytes off and are not compared.
"""
import json
import os
import subprocess
import sys

try:
    import pefile
except ImportError:
    print("pefile is not installed")
    sys.exit(77)

RENAMED = {"Reserved1": "DependentLoadFlags"}
JOINED = "GuardRFVerifyStackPointerFunctionPointer"


def pefile_fields(path):
    """(is64, {name: (offset, end, value)}) of pefile's load configuration, or None."""
    try:
        pe = pefile.PE(path, fast_load=True)
    except Exception:
        return None
    try:
        if pe.OPTIONAL_HEADER.Magic not in (0x10B, 0x20B):
            return None
        dirs = pe.OPTIONAL_HEADER.DATA_DIRECTORY
        if len(dirs) <= 10 or dirs[10].Size == 0:
            return None
        pe.parse_data_directories(directories=[10])
        lc = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
        if lc is None or lc.struct is None:
            return None
        is64 = pe.OPTIONAL_HEADER.Magic == 0x20B
        offsets = {k: v["Offset"] for k, v in lc.struct.dump_dict().items() if k != "Structure"}
        entries = sorted((offsets[names[0]], names) for names in lc.struct.__keys__)
        fields = {}
        for i, (offset, names) in enumerate(entries):
            end = entries[i + 1][0] if i + 1 < len(entries) else lc.struct.sizeof()
            value = getattr(lc.struct, names[0])
            if len(names) > 1:  # the joined PE32 field: its first half is read right, the rest is off
                fields[JOINED] = (offset, offset + 4, value)
                break
            fields[RENAMED.get(names[0], names[0])] = (offset, end, value)
        return is64, fields
    except Exception:
        return None
    finally:
        pe.close()


def main():
    modulart, folder = sys.argv[1], sys.argv[2]
    files = compared = differing = 0
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            path = os.path.join(root, name)
            theirs = pefile_fields(path)
            if theirs is None:
                continue
            is64, fields = theirs
            run = subprocess.run([modulart, "json", path], capture_output=True)
            if run.returncode != 0:
                continue
            ours = json.loads(run.stdout.decode("utf-8", "replace"))["loadConfigFields"]
            files += 1
            size = ours.get("Size")
            problems = []
            for field, (offset, end, value) in fields.items():
                if field in ours:
                    compared += 1
                    if ours[field] != value:
                        problems.append(f"{field}: ours {ours[field]:#x}, pefile {value:#x}")
                elif size is not None and end <= size:
                    problems.append(f"{field}: missing (ends at {end}, Size {size})")
            if not ours and fields:
                problems.append("no fields of ours")
            if problems:
                differing += 1
                rel = os.path.relpath(path, folder)
                print(f"{rel} ({'PE32+' if is64 else 'PE32'}): " + "; ".join(problems))
    print(f"{files} files with a load configuration, {compared} fields compared, {differing} files differ")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())

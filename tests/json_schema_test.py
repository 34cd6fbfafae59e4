#!/usr/bin/env python3
"""The document of `modulart json` against schema/modulart-json.schema.json.

Validates the documents of the programs the test builders make, the sample
program and the signed fixtures (plain, and with --fuzzy --part-hashes), the
same documents as `modulart scan` lines give them, a few altered documents the
schema must reject, and the document of every file of the corpus (through one
`modulart scan --jsonl` run; files that are no executable are left out).

Exit 0 when everything validates, 1 on a failure, 77 (skipped) without
python3-jsonschema.
"""
import argparse
import copy
import glob
import json
import os
import subprocess
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: python3-jsonschema is not installed")
    sys.exit(77)

# The members a scan line adds around the document.
SCAN_KEYS = ("path", "status", "error")
# At most this many schema errors are shown for one document.
SHOWN_ERRORS = 3
# The scan's limit of one file: the sanitizer build on a busy machine needs
# minutes for the largest corpus files; a hang still ends as a timeout line.
SCAN_TIMEOUT_SECONDS = 600


def run(args, **kw):
    env = dict(os.environ, LC_ALL="C")
    return subprocess.run(args, capture_output=True, env=env, **kw)


class Checker:
    def __init__(self, schema):
        jsonschema.Draft202012Validator.check_schema(schema)
        self.validator = jsonschema.Draft202012Validator(schema)
        self.failures = []
        self.checked = 0

    def errors(self, doc):
        found = sorted(self.validator.iter_errors(doc), key=lambda e: list(map(str, e.absolute_path)))
        return ["/" + "/".join(map(str, e.absolute_path)) + ": " + e.message[:300] for e in found]

    def check(self, doc, what):
        self.checked += 1
        errors = self.errors(doc)
        for e in errors[:SHOWN_ERRORS]:
            self.failures.append(f"{what}: {e}")
        if len(errors) > SHOWN_ERRORS:
            self.failures.append(f"{what}: ... and {len(errors) - SHOWN_ERRORS} more")

    def fail(self, message):
        self.failures.append(message)


def json_document(cli, path, extra=()):
    r = run([cli, "json", path, *extra])
    if r.returncode != 0:
        raise RuntimeError(f"modulart json {path} {' '.join(extra)}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
    return json.loads(r.stdout)


def scan_documents(cli, folder, out, jobs):
    """{path: (status, document)} of one `modulart scan --jsonl` run."""
    r = run([cli, "scan", folder, "--jsonl", out, "--jobs", str(jobs), "--timeout", str(SCAN_TIMEOUT_SECONDS)])
    if r.returncode != 0:
        raise RuntimeError(f"modulart scan {folder}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
    lines = {}
    with open(out, encoding="utf-8") as f:
        for line in f:
            j = json.loads(line)
            lines[j["path"]] = (j["status"], {k: v for k, v in j.items() if k not in SCAN_KEYS})
    return lines


def built_images(args):
    folder = os.path.join(args.work, "images")
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    subprocess.run([args.images_tool, folder], check=True)
    subprocess.run([args.sample_tool, os.path.join(folder, "sample.exe")], check=True, capture_output=True)
    images = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    return folder, images


# Documents the schema must reject: each alteration breaks one rule a drift
# in the writer would break.
def altered_documents(doc):
    def machine_as_text(d):
        d["headers"]["fileFields"]["Machine"] = "0x8664"

    def unknown_member(d):
        d["surprise"] = 1

    def unknown_severity(d):
        d["indicators"].append({"severity": "fatal", "category": "headers", "message": "m", "offset": 0, "size": 0})

    def section_without_name(d):
        del d["sections"][0]["name"]

    def unknown_section_member(d):
        d["sections"][0]["entropy"] = 1.5

    def negative_size(d):
        d["file"]["size"] = -1

    def version_as_text(d):
        d["headers"]["optionalFields"]["MajorLinkerVersion"] = "14"

    for alter in (machine_as_text, unknown_member, unknown_severity, section_without_name, unknown_section_member,
                  negative_size, version_as_text):
        d = copy.deepcopy(doc)
        alter(d)
        yield alter.__name__, d


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--images-tool", required=True)
    p.add_argument("--sample-tool", required=True)
    p.add_argument("--schema", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--corpus", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--jobs", type=int, default=2)
    args = p.parse_args()
    os.makedirs(args.work, exist_ok=True)

    with open(args.schema, encoding="utf-8") as f:
        checker = Checker(json.load(f))

    # The built images and the fixtures: every kind of file the reader tells apart.
    folder, images = built_images(args)
    images += sorted(glob.glob(os.path.join(args.source, "tests/fixtures/signing/*.exe")))
    documents = {}
    for path in images:
        documents[path] = json_document(args.cli, path)
        checker.check(documents[path], os.path.basename(path))
        asked = json_document(args.cli, path, ("--fuzzy", "--part-hashes"))
        checker.check(asked, os.path.basename(path) + " --fuzzy --part-hashes")
        if "SSDEEP" not in asked["checksums"] or any("hashes" not in s for s in asked["sections"]):
            checker.fail(f"{os.path.basename(path)}: --fuzzy --part-hashes added no SSDEEP or section hashes")

    # A scan line holds the same document beside its own members.
    scanned = scan_documents(args.cli, folder, os.path.join(args.work, "images.jsonl"), args.jobs)
    for path, doc in documents.items():
        if not path.startswith(folder + os.sep):
            continue
        status, line_doc = scanned.get(path, (None, None))
        if status != "ok" or line_doc != doc:
            checker.fail(f"{os.path.basename(path)}: the scan line ({status}) differs from `modulart json`")

    sample = documents[os.path.join(folder, "sample.exe")]
    for name, doc in altered_documents(sample):
        if not checker.errors(doc):
            checker.fail(f"the schema accepts an altered document: {name}")

    corpus = os.environ.get("MODULART_CORPUS") or args.corpus
    if not os.path.isdir(corpus) or not any(files for _, _, files in os.walk(corpus)):
        print(f"corpus part skipped: no corpus at {corpus} (set MODULART_CORPUS to a folder of real executables)")
    else:
        lines = scan_documents(args.cli, corpus, os.path.join(args.work, "corpus.jsonl"), args.jobs)
        ok = 0
        for path, (status, doc) in sorted(lines.items()):
            if status == "unusable":
                continue  # no executable
            if status != "ok":
                checker.fail(f"{path}: scan status {status}")
                continue
            ok += 1
            checker.check(doc, os.path.relpath(path, corpus))
        print(f"corpus: {ok} executables of {len(lines)} files")
        if ok == 0:
            checker.fail("the corpus holds no executable")

    print(f"{checker.checked} documents validated")
    for f in checker.failures:
        print(f)
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())

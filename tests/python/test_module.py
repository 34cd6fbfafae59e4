"""The Python module's own behaviour: headers, lazy stages, byte views and
their lifetime, errors, damaged files, threads and scan, the JSON text,
docstrings and type stubs."""

import gc
import hashlib
import json
import pathlib
import re
import threading

import pytest

import modulart


@pytest.fixture
def sample_bytes(sample):
    return sample.read_bytes()


def test_headers_by_field_name(sample):
    img = modulart.open(sample)
    assert (img.kind, img.is64, img.machine) == ("PE32+", True, 0x8664)
    assert img.dos_header.Magic == 0x5A4D
    assert img.file_header.Machine == img.machine
    assert img.file_header.NumberOfSections == len(img.sections)
    assert img.optional_header.Magic == 0x20B
    assert isinstance(img.optional_header, modulart.OptionalHeader64)
    assert len(img.optional_header.DataDirectory) == 16
    assert img.ne_header is None and img.le_header is None


def test_stages_load_on_first_use(sample):
    img = modulart.open(sample)
    assert not img.loaded("imports") and not img.loaded("resources")
    assert [m.name for m in img.imports][:1] == ["KERNEL32.dll"]
    assert img.loaded("imports") and img.loaded("exports")  # and what it builds on
    assert not img.loaded("resources")
    assert modulart.open(sample, stages=["resources"]).loaded("resources")
    assert all(modulart.open(sample, stages=["all"]).loaded(s) for s in modulart.stage_names)
    with pytest.raises(ValueError, match="unknown stage"):
        modulart.open(sample, stages=["everything"])


def test_views_are_the_files_bytes_without_a_copy(sample, sample_bytes):
    img = modulart.open(sample)
    assert img.data().tobytes() == sample_bytes
    for s in img.sections:
        view = s.data()
        assert view.readonly
        assert view.tobytes() == sample_bytes[s.raw_address:s.raw_address + s.raw_size], s.name
        assert s.md5 == hashlib.md5(view).hexdigest()
        assert s.sha256 == hashlib.sha256(view).hexdigest()
        assert 0 <= s.entropy <= 8
    for r in img.resources:
        assert r.data().tobytes() == sample_bytes[r.offset:r.offset + r.size], r
    with pytest.raises(TypeError):
        img.sections[0].data()[0] = 0


def test_views_outlive_close_and_the_image(sample, sample_bytes):
    # A view taken before close() keeps the mapping (as mmap's exports do not
    # let it go); new views are refused with a clear error.
    img = modulart.open(sample)
    section, resource = img.sections[0], img.resources[0]
    expected = [sample_bytes[section.raw_address:section.raw_address + section.raw_size],
                sample_bytes[resource.offset:resource.offset + resource.size], sample_bytes]
    views = [section.data(), resource.data(), img.data()]
    img.close()
    assert img.closed
    for call in (section.data, resource.data, img.data, lambda: img.sections, lambda: img.imports):
        with pytest.raises(ValueError, match="the image is closed"):
            call()
    del img, section, resource
    gc.collect()
    assert [v.tobytes() for v in views] == expected
    views.clear()
    gc.collect()


def test_load_keeps_its_own_bytes(sample_bytes):
    buffer = bytearray(sample_bytes)
    img = modulart.load(buffer, name="sample.exe")
    buffer[:] = bytes(len(buffer))  # the caller reuses its buffer
    assert img.kind == "PE32+" and img.data().tobytes() == sample_bytes
    assert img.path == "sample.exe"


@pytest.mark.parametrize("data, error, message", [
    (b"", modulart.Error, "File is not valid Portable Executable"),
    (b"not an executable", modulart.Error, "File is not valid Portable Executable"),
    (b"MZ", modulart.ReadError, "outside the image of 2 bytes"),
])
def test_errors_carry_the_readers_message(data, error, message):
    with pytest.raises(error, match=message):
        modulart.load(data)


def test_missing_file(tmp_path):
    with pytest.raises(modulart.Error, match=r'Cannot open ".*nothing.exe": No such file or directory'):
        modulart.open(tmp_path / "nothing.exe")
    assert issubclass(modulart.ReadError, modulart.Error)


def read_everything(img):
    """Every property and call of an image and its parts."""
    for name in ("kind", "is64", "machine", "size", "dos_header", "file_header", "optional_header", "ne_header",
                 "le_header", "version_info", "signature", "checksums", "imphash", "authentihash", "richhash",
                 "rich_header", "relocations", "dotnet", "diagnostics"):
        getattr(img, name)
    img.strings(), img.unicode_strings()
    for s in img.sections:
        s.data().tobytes(), s.entropy, s.md5
    for r in img.resources:
        r.data().tobytes(), r.text()
    [f.ordinal_name for m in img.imports for f in m.functions]
    [e.forwarder for e in img.exports]
    if img.overlay:
        img.overlay.data().tobytes()
    json.loads(img.to_json())


@pytest.mark.parametrize("cut, stage", [
    (0x400, "ReadImports64"),     # in the headers: every table beyond the file
    (0xA00, "ReadResources"),     # before the resource section
    (0x1000, "ReadResources"),    # inside the resource tree
    (0x7200, "ReadRelocations"),  # before the relocations
])
def test_damaged_files_open_and_keep_diagnostics(sample_bytes, cut, stage):
    img = modulart.load(sample_bytes[:cut])
    read_everything(img)
    stages = [d["stage"] for d in img.diagnostics]
    assert stage in stages
    assert all(d["message"] for d in img.diagnostics)


def test_threads_share_and_load_images(sample, sample_bytes):
    expected = [(m.name, len(m.functions)) for m in modulart.open(sample).imports]
    shared = modulart.open(sample)
    results, errors = [], []

    def work(i):
        try:
            img = shared if i % 2 else modulart.load(sample_bytes)
            read_everything(img)
            results.append([(m.name, len(m.functions)) for m in img.imports])
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and results == [expected] * 6


def test_scan_yields_one_result_per_file(sample, tmp_path):
    junk = tmp_path / "junk.bin"
    junk.write_bytes(b"junk")
    paths = [sample, tmp_path / "missing.exe", junk] * 3
    results = list(modulart.scan(paths, jobs=2, stages=["imports"]))
    assert sorted(r.path for r in results) == sorted(str(p) for p in paths)
    for r in results:
        if r.path == str(sample):
            assert r.ok and r.error is None and r.image.loaded("imports") and r.image.imphash
        else:
            assert not r.ok and r.image is None
            assert r.error == ("File is not valid Portable Executable" if r.path == str(junk)
                               else f'Cannot open "{r.path}": No such file or directory')
    # Leaving early stops the workers.
    scan = modulart.scan([sample] * 50, jobs=2)
    assert next(scan).ok
    scan.close()
    assert list(scan) == []


def test_parts_agree_with_the_library(sample, sample_bytes):
    img = modulart.open(sample)
    doc = json.loads(img.to_json())
    assert [s["name"] for s in doc["sections"]] == [s.name for s in img.sections]
    assert img.checksums["MD5"] == hashlib.md5(sample_bytes).hexdigest().upper()
    assert img.checksums["IMPHASH"] == img.imphash == doc["checksums"]["IMPHASH"]
    assert json.loads(img.to_json(fields=["imports"])).keys() == {"imports"}
    with pytest.raises(ValueError, match="unknown member"):
        img.to_json(fields=["nothing"])
    assert img.version_info["translations"][0]["values"][0] == {"name": "CompanyName", "value": "Kavex"}
    assert img.signature["verdict"] == "No signature"
    assert {e.name for e in img.exports} == {"ModulartSampleAdd", "ModulartSampleName", "ModulartSampleVersion"}
    assert [m.kind for m in img.imports] == ["normal", "delayLoad"]
    menus = [r for r in img.resources if r.type == 4]
    assert menus and "MENU" in menus[0].text()
    assert img.strings() and img.unicode_strings()
    assert img.relocations and img.overlay is None and img.dotnet is None and img.diagnostics == []


@pytest.mark.skipif(not hasattr(modulart.Resource, "image_png"), reason="built without the picture library")
def test_pictures_as_png(sample):
    img = modulart.open(sample)
    icons = [r for r in img.resources if r.type == 3]
    assert icons and icons[0].image_png().startswith(b"\x89PNG\r\n\x1a\n")
    assert [r for r in img.resources if r.type == 4][0].image_png() is None


def public_names(obj):
    return {n for n in dir(obj) if not n.startswith("_")}


def test_every_public_name_has_a_docstring():
    missing = []
    for name in public_names(modulart):
        value = getattr(modulart, name)
        if callable(value) and not (value.__doc__ or "").strip():
            missing.append(name)
        if isinstance(value, type):
            for member in public_names(value):
                attr = value.__dict__.get(member)
                if attr is not None and not (getattr(attr, "__doc__", None) or "").strip():
                    missing.append(f"{name}.{member}")
    # The header classes' fields are the file layout's own names.
    assert [m for m in missing if not re.match(r"(DosHeader|FileHeader|OptionalHeader\d+|NEHeader|LEHeader|DataDirectory)\.", m)] == []


def test_stubs_name_what_the_module_has():
    stub = (pathlib.Path(modulart.__file__).parent / "modulart.pyi").read_text()
    stubbed = set(re.findall(r"^(?:class|def) (\w+)", stub, re.M))
    ours = {n for n in public_names(modulart) if n != "stage_names"}
    assert ours <= stubbed


def test_every_corpus_file_reads_without_a_crash():
    from conftest import corpus_files, need_corpus
    need_corpus()
    opened = 0
    for path in corpus_files():
        try:
            img = modulart.open(path)
        except modulart.Error as e:
            assert str(e), path  # the reader's message
            continue
        read_everything(img)
        assert all(set(d) == {"stage", "offset", "message"} for d in img.diagnostics), path
        img.close()
        opened += 1
    assert opened > 0

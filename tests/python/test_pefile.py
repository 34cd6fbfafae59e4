"""The module's reading of sections, imports (with ordinal names), exports,
resources and the import hash against Python pefile's reading of the same
files: the images built here and the corpus."""

import pytest

import modulart
from conftest import CORPUS, corpus_files, need_corpus

pefile = pytest.importorskip("pefile", reason="python3-pefile is not installed")


def _text(b):
    return b.decode("utf-8", "replace") if isinstance(b, bytes) else b


def sections_of(img):
    return [(s.header[:8].split(b"\0", 1)[0], s.virtual_address, s.virtual_size, s.raw_address, s.raw_size, s.characteristics) for s in img.sections]


def pefile_sections(pe):
    return [(s.Name.split(b"\0", 1)[0], s.VirtualAddress, s.Misc_VirtualSize, s.PointerToRawData, s.SizeOfRawData,
             s.Characteristics) for s in pe.sections]


def imports_of(img, kinds):
    """(module, [(name or ordinal name, ordinal)]) per descriptor of the kinds (pefile leaves out those with no entries)."""
    out = []
    for m in img.imports:
        if m.kind not in kinds or not m.functions:
            continue
        out.append((m.name.lower(), [(f.name if f.ordinal is None else f.ordinal_name, f.ordinal) for f in m.functions]))
    return out


def pefile_imports(entries, ours):
    """pefile's descriptors; an ordinal's name as ours where pefile does not know it (comctl32)."""
    named = {(m, o): n for m, functions in ours for n, o in functions if o is not None}
    out = []
    for e in entries:
        dll = _text(e.dll).lower()
        out.append((dll, [(_text(i.name) if i.name is not None or not i.import_by_ordinal else named.get((dll, i.ordinal)),
                           i.ordinal if i.import_by_ordinal else None) for i in e.imports]))
    return out


def _export_key(e):
    return (e[0] or "", e[1], e[2])


def exports_of(img):
    return sorted(((n, e.ordinal, e.rva) for e in img.exports for n in (e.names or [None])), key=_export_key)


def pefile_exports(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        return []
    return sorted(((_text(s.name), s.ordinal, s.address) for s in pe.DIRECTORY_ENTRY_EXPORT.symbols), key=_export_key)


def resources_of(img):
    def key(text):
        return int(text) if text.isdigit() else text
    # Named types read as their text (REGISTRY, TYPELIB and AVI have ids of their own here).
    return [(key(r.type_name.strip('"')) if r.type_name.startswith('"') or not 0 < r.type <= 24 else r.type, key(r.name),
             key(r.language)) for r in img.resources]


def pefile_resources(pe):
    out = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return out
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in getattr(getattr(t, "directory", None), "entries", []):
            for lang in getattr(getattr(n, "directory", None), "entries", []):
                out.append((str(t.name) if t.name is not None else t.id, str(n.name) if n.name is not None else n.id,
                            str(lang.name) if lang.name is not None else lang.id))
    return out


def differences(path):
    """What the module and pefile read differently in the file, by part; None when pefile cannot parse it."""
    try:
        pe = pefile.PE(str(path), fast_load=False)
    except pefile.PEFormatError:
        return None
    img = modulart.open(path)
    imports, delayed = imports_of(img, ("normal", "bound")), imports_of(img, ("delayLoad",))
    found = {
        "sections": (sections_of(img), pefile_sections(pe)),
        "imports": (imports, pefile_imports(getattr(pe, "DIRECTORY_ENTRY_IMPORT", []), imports)),
        "delay imports": (delayed, pefile_imports(getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []), delayed)),
        "exports": (exports_of(img), pefile_exports(pe)),
        "resources": (resources_of(img), pefile_resources(pe)),
        "imphash": (img.imphash, pe.get_imphash()),
    }
    # The reader takes a data directory whose Size is 0 as empty; pefile (and
    # the loader, for imports) walk it from its address all the same.
    directories = img.optional_header.DataDirectory if img.optional_header else []
    for part, index in _DIRECTORY_OF.items():
        if index < len(directories) and directories[index].Size == 0 and directories[index].VirtualAddress != 0:
            found.pop(part)
    pe.close()
    img.close()
    return {part: pair for part, pair in found.items() if pair[0] != pair[1]}


_DIRECTORY_OF = {"exports": 0, "imports": 1, "imphash": 1, "resources": 2, "delay imports": 13}


def test_built_images_read_as_pefile_reads_them(built_images):
    for path in built_images:
        assert differences(path) == {}, path


def test_ordinal_imports_are_named(built_images):
    apps = [p for p in built_images if p.name == "app.exe"]
    if not apps:
        pytest.skip("mingw-w64 is not installed: no programs that import by ordinal")
    for path in apps:
        named = {(m.name.lower(), f.ordinal): f.ordinal_name for m in modulart.open(path).imports for f in m.functions
                 if f.ordinal is not None}
        assert named == {("ws2_32.dll", 3): "closesocket", ("ws2_32.dll", 23): "socket",
                         ("oleaut32.dll", 2): "SysAllocString"}, path


def test_ordinal_only_export(built_images):
    dlls = [p for p in built_images if p.name == "sample.dll"]
    if not dlls:
        pytest.skip("mingw-w64 is not installed: no DLL with an ordinal-only export")
    for path in dlls:
        exports = {e.ordinal: e.name for e in modulart.open(path).exports}
        assert exports == {1: "Add", 2: "Twice", 7: None}, path


# Files of the corpus where pefile and the module read differently, by part,
# and who is right.
KNOWN = {
    # The header's section count (the loader's reading); pefile stops at 2048
    # sections, and after a section header of zeros or beyond the file.
    "testbins/pe/65535sects.exe": {"sections"},
    "testbins/pe/d_resource.dll": {"sections", "resources"},
    "testbins/pe/maxsecXP.exe": {"sections"},
    # msvcrt's OriginalFirstThunk is 0xFFFFFFFF: the loader and pefile take the
    # names from the import address table, the reader lists none (pefile is right).
    "testbins/pe/maxvals.exe": {"imports", "imphash"},
    "testbins/pe/dllmaxvals.dll": {"imports", "imphash"},
    # Its import directory is moved by relocations when it is loaded; both read the file's bytes differently.
    "testbins/pe/lfanew_relocW7.exe": {"imports", "imphash"},
    # A function named "Unhan`!sleep 10`onFilter": pefile drops names it finds
    # invalid, the reader shows what the file says.
    "testbins/pe/notputty.exe": {"imports", "imphash"},
    # A crafted export table: names and addresses read differently.
    "testbins/pe/CoST.exe": {"exports"},
}


def test_corpus_reads_as_pefile_reads_it():
    need_corpus()
    compared, mismatched = 0, {}
    for path in corpus_files("testbins/pe", "testbins/cil", "testbins/efi", "real", "native-pascal"):
        name = str(path.relative_to(CORPUS))
        try:
            diff = differences(path)
        except modulart.Error:
            continue  # not an executable the reader can show; pefile's reading is not compared
        if diff is None:
            continue
        compared += 1
        expected = KNOWN.get(name, set())
        if set(diff) != expected:
            mismatched[name] = {part: diff.get(part) for part in set(diff) | expected}
    assert compared > 0
    assert mismatched == {}

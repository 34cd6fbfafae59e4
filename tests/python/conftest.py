"""Fixtures of the Python module's tests: images made here (the sample
program, and with mingw-w64 a DLL and programs that import by ordinal) and
the corpus of real files when it is present."""

import os
import pathlib
import shutil
import subprocess

import pytest

CORPUS = pathlib.Path(os.environ.get("MODULART_CORPUS", pathlib.Path(__file__).parents[3] / "shared" / "corpus"))

# Programs and a DLL for the comparison with pefile: imports by ordinal from
# ws2_32 and oleaut32 (through import libraries made from .def files), named
# and ordinal-only exports.
_APP_C = """
int socket(int, int, int);
int closesocket(int);
void* SysAllocString(const unsigned short*);
int Add(int, int);
int main(void) { int s = socket(2, 1, 6); closesocket(s); SysAllocString(0); return Add(s, 1); }
"""
_LIB_C = """
__declspec(dllexport) int Add(int a, int b) { return a + b; }
__declspec(dllexport) int Twice(int a) { return 2 * a; }
int Hidden(int a) { return a - 1; }
"""
_DEFS = {
    "ws2ord.def": "LIBRARY ws2_32.dll\nEXPORTS\nclosesocket @3 NONAME\nsocket @23 NONAME\n",
    "oleord.def": "LIBRARY oleaut32.dll\nEXPORTS\nSysAllocString @2 NONAME\n",
    "lib.def": "LIBRARY sample.dll\nEXPORTS\nAdd @1\nTwice @2\nHidden @7 NONAME\n",
}


@pytest.fixture(scope="session")
def sample(tmp_path_factory):
    """The sample program (PE32+ with imports, delay-load imports, exports, resources)."""
    tool = os.environ.get("MODULART_SAMPLE_TOOL")
    if not tool or not os.path.exists(tool):
        pytest.skip("MODULART_SAMPLE_TOOL (modulart-sample) is not set")
    out = tmp_path_factory.mktemp("sample") / "sample.exe"
    subprocess.run([tool, str(out)], check=True, stdout=subprocess.DEVNULL)
    return out


def _mingw_images(folder):
    images = []
    for arch in ("x86_64", "i686"):
        gcc, dlltool = f"{arch}-w64-mingw32-gcc", f"{arch}-w64-mingw32-dlltool"
        if not shutil.which(gcc) or not shutil.which(dlltool):
            continue
        d = folder / arch
        d.mkdir()
        for name, text in _DEFS.items():
            (d / name).write_text(text)
        (d / "app.c").write_text(_APP_C)
        (d / "lib.c").write_text(_LIB_C)
        # (without the sanitizer runtimes the tests' interpreter may have preloaded)
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        run = lambda *args: subprocess.run(args, cwd=d, env=env, check=True, capture_output=True)
        run(dlltool, "-d", "ws2ord.def", "-l", "libws2ord.a")
        run(dlltool, "-d", "oleord.def", "-l", "liboleord.a")
        run(gcc, "-O1", "-shared", "-s", "-o", "sample.dll", "lib.c", "lib.def", "-Wl,--out-implib,libsample.a")
        run(gcc, "-O1", "-s", "-o", "app.exe", "app.c", "-L.", "-lws2ord", "-loleord", "-lsample")
        images += [d / "app.exe", d / "sample.dll"]
    return images


@pytest.fixture(scope="session")
def built_images(sample, tmp_path_factory):
    """The sample and, where mingw-w64 is installed, the programs and DLLs built with it."""
    return [sample] + _mingw_images(tmp_path_factory.mktemp("mingw"))


def corpus_files(*folders):
    """The corpus's files below the folders (all of it without any), sorted; empty without the corpus."""
    if not CORPUS.is_dir():
        return []
    roots = [CORPUS / f for f in folders] or [CORPUS]
    return sorted(p for r in roots if r.is_dir() for p in r.rglob("*") if p.is_file() and p.suffix != ".md")


def need_corpus():
    if not CORPUS.is_dir():
        pytest.skip(f"corpus not found at {CORPUS} (set MODULART_CORPUS)")

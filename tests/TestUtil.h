// Helpers shared by the tests: loading built images, reading corpus files,
// running the command-line tool.
#pragma once

#include "reader/PEReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testutil {

// A reader over bytes the test owns; the bytes live as long as the reader.
struct Loaded {
    std::vector<uint8_t> Bytes;
    std::unique_ptr<modulart::TPEReader> Reader = std::make_unique<modulart::TPEReader>();
    modulart::TPEReader* operator->() { return Reader.get(); }
    modulart::TPEReader& operator*() { return *Reader; }
};

// Loads the bytes; header-stage errors propagate.
inline Loaded Load(std::vector<uint8_t> bytes, const std::string& name = "test.exe")
{
    Loaded l;
    l.Bytes = std::move(bytes);
    l.Reader->LoadFromMemory(l.Bytes, name);
    return l;
}

// The corpus of real files lives outside the repository: $MODULART_CORPUS, or
// ../shared/corpus beside the source tree. The type libraries with their
// expected texts: $MODULART_TYPELIBS, or typelib beside the corpus folder.
std::string CorpusDir();
std::string CorpusPath(const std::string& relative);
std::string TypeLibDir();
// True when the folder exists and holds at least one file.
bool HaveCorpus();
bool HaveTypeLibs();
// The one line a skipped corpus test prints.
std::string NoCorpusLine();
std::string NoTypeLibsLine();
// Every file of the corpus (regular files), sorted; empty without a corpus.
std::vector<std::string> CorpusFiles();
std::string ReadFile(const std::string& path);

struct CliResult {
    int Status = -1;
    std::string Out, Err;
};
// Runs the modulart tool with the arguments (no shell) and LC_ALL=C.
CliResult RunCli(const std::vector<std::string>& args);
// The same, run in the folder workDir.
CliResult RunCli(const std::vector<std::string>& args, const std::string& workDir);

// A fresh empty folder for the test, removed by the destructor.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string Path;
};

} // namespace testutil

// Skips the current GoogleTest case when the corpus (or the type libraries)
// is absent, with a line saying how to point the tests at one.
#define MODULART_REQUIRE_CORPUS()                                                                                     \
    do {                                                                                                              \
        if (!testutil::HaveCorpus()) GTEST_SKIP() << testutil::NoCorpusLine();                                        \
    } while (0)
#define MODULART_REQUIRE_TYPELIBS()                                                                                   \
    do {                                                                                                              \
        if (!testutil::HaveTypeLibs()) GTEST_SKIP() << testutil::NoTypeLibsLine();                                    \
    } while (0)

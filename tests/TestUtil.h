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

std::string CorpusDir();
std::string CorpusPath(const std::string& relative);
// Every file of the corpus (regular files), sorted.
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

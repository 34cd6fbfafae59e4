// overlay: the data after the last section, as raw bytes.
#include "cli/Cli.h"
#include "reader/FileParts.h"
#include "core/FileWriter.h"

#include <cstdio>
#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kOverlayUsage = "modulart overlay FILE [-o OUT]";

int RunOverlay(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kOverlayUsage, {"-o"}, {});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    TPEReader reader;
    reader.SetLoadStages(TStageSet::None()); // the headers and the section table are all it reads
    if (!OpenFile(reader, file)) return kExitUnusable;
    const auto overlay = FindOverlay(reader.ExeImage());
    if (!overlay) {
        std::cerr << "The file has no overlay\n";
        return kExitUnusable;
    }
    const std::span<const uint8_t> bytes = PartBytes(reader.ExeImage(), *overlay);
    if (auto out = args->Option("-o")) {
        WriteFileAtomic(*out, bytes);
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    }
    return kExitOk;
}

const TRegisterCommand kOverlay({"overlay", kOverlayUsage, "the data after the last section (the overlay), raw", RunOverlay});

} // namespace

} // namespace modulart::cli

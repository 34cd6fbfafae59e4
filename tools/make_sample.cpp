// modulart-sample OUT: writes the sample executable that ./run.sh shows when
// no file is given (see SampleImage.cpp for what it holds).
#include "core/FileWriter.h"
#include "core/OwnIdentity.h"
#include "tools/SampleImage.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: modulart-sample OUT\n");
        return 2;
    }
    try {
        const std::vector<uint8_t> image = modulart::sample::BuildSampleImage(modulart::OwnVersionInfo());
        modulart::WriteFileAtomic(argv[1], std::span<const uint8_t>(image.data(), image.size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "modulart-sample: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Writes the small sample executable that ./run.sh shows when no file is
// given: a PE32 console program built with the test image builder.
#include "../tests/PEBuilder.h"
#include "reader/FileWriter.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: modulart-sample OUT\n");
        return 2;
    }
    testpe::PEBuilder pe;
    pe.TimeStamp = 1798675200 + 3600 * 13 + 60 * 37; // 2027-01-01 13:37:00
    // xor eax, eax; ret
    pe.AddSection(".text", 0x1000, {0x31, 0xC0, 0xC3}, 0x60000020);
    testpe::Bytes rdata;
    rdata.PutStr(0, "Kavex Modulart sample program");
    rdata.PutWStr(0x40, "A wide string for the Unicode list");
    rdata.Fit(0x100);
    pe.AddSection(".rdata", 0x2000, rdata, 0x40000040);
    testpe::Bytes data;
    data.PutStr(0, "Hello from the data section");
    data.Fit(0x40);
    pe.AddSection(".data", 0x3000, data, 0xC0000040);
    pe.SetDirectory(12, 0x2000, 0x10);
    const testpe::Bytes image = pe.Build();
    try {
        modulart::WriteFileAtomic(argv[1], std::span<const uint8_t>(image.data(), image.size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

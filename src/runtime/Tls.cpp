// The thread-local storage directory as a name/value table.
#include "reader/PEReader.h"
#include "reader/Text.h"

namespace modulart {

namespace {
constexpr unsigned kTLSDirectory = 9;
} // namespace

void TPEReader::ReadTLS32()
{
    if (GetDataDirectory(kTLSDirectory).Size == 0) return;
    const uint64_t at = DirectoryPointer(kTLSDirectory);
    auto hex = [&](const char* name, uint64_t off) { FTLS.push_back(Format("%s=0x%8.8X", name, FImage.U32(at + off))); };
    hex("Start address of raw data", 0);
    hex("End address of raw data", 4);
    hex("Address of index", 8);
    hex("Address of callbacks", 12);
    FTLS.push_back(Format("%s=%d", "Size of zero fill", FImage.I32(at + 16)));
    hex("Characteristics", 20);
}

void TPEReader::ReadTLS64()
{
    if (GetDataDirectory(kTLSDirectory).Size == 0) return;
    const uint64_t at = DirectoryPointer(kTLSDirectory);
    auto hex64 = [&](const char* name, uint64_t off) {
        FTLS.push_back(Format("%s=0x%16.16llX", name, static_cast<unsigned long long>(FImage.U64(at + off))));
    };
    hex64("Start address of raw data", 0);
    hex64("End address of raw data", 8);
    hex64("Address of index", 16);
    hex64("Address of callbacks", 24);
    FTLS.push_back(Format("%s=%d", "Size of zero fill", FImage.I32(at + 32)));
    FTLS.push_back(Format("%s=0x%8.8X", "Characteristics", FImage.U32(at + 36)));
}

} // namespace modulart

// The string stage: runs of printable ASCII, as bytes and as UTF-16LE.
#include "reader/PEReader.h"

namespace modulart {

namespace {

inline bool Printable(unsigned c) { return c - 32u < 95u; }

inline void EndRun(const char* start, size_t len, std::vector<std::string>& out)
{
    if (len >= kMinStringLength && len <= kMaxStringLength) out.emplace_back(start, len);
}

} // namespace

void ScanAnsiStrings(std::span<const uint8_t> image, std::vector<std::string>& out)
{
    out.clear();
    const uint8_t* p = image.data();
    const size_t n = image.size();
    size_t i = 0;
    while (i < n) {
        // Skip bytes that cannot start a run, then measure the run.
        while (i < n && !Printable(p[i])) ++i;
        size_t start = i;
        while (i < n && Printable(p[i])) ++i;
        EndRun(reinterpret_cast<const char*>(p + start), i - start, out);
    }
}

void ScanUnicodeStrings(std::span<const uint8_t> image, std::vector<std::string>& out)
{
    out.clear();
    const uint8_t* p = image.data();
    const size_t units = image.size() / 2;
    std::string run;
    size_t i = 0;
    while (i < units) {
        while (i < units && !(p[2 * i + 1] == 0 && Printable(p[2 * i]))) ++i;
        size_t start = i;
        while (i < units && p[2 * i + 1] == 0 && Printable(p[2 * i])) ++i;
        size_t len = i - start;
        if (len >= kMinStringLength && len <= kMaxStringLength) {
            run.resize(len);
            for (size_t k = 0; k < len; ++k) run[k] = static_cast<char>(p[2 * (start + k)]);
            out.push_back(run);
        }
    }
}

void TPEReader::ReadStrings()
{
    auto all = FImage.Bytes(0, FImage.Size());
    ScanAnsiStrings(all, FStrings);
    ScanUnicodeStrings(all, FUniStrings);
}

} // namespace modulart

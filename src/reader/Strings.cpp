// The string stage: runs of printable ASCII, as bytes and as UTF-16LE.
#include "reader/PEReader.h"

#include <array>
#include <optional>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace modulart {

namespace {

// Images from this size on are scanned for both kinds of strings at once.
constexpr size_t kParallelScanSize = 1 << 20;

// 1 for the printable characters, blank to tilde.
constexpr std::array<uint8_t, 256> kPrintable = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned c = 32; c <= 126; ++c) t[c] = 1;
    return t;
}();

// Adds the run of `len` characters ending before character `end`, when it is
// not too long: ANSI runs as views into the image, UTF-16 runs copied as
// 8-bit text into the list's arena.
struct TAnsiKeep {
    void operator()(const uint8_t*, size_t end, size_t len, TStringList& out) const
    {
        if (len <= kMaxStringLength) out.AddView(end - len, static_cast<uint32_t>(len));
    }
};
struct TUnicodeKeep {
    void operator()(const uint8_t* p, size_t end, size_t len, TStringList& out) const
    {
        if (len > kMaxStringLength) return;
        for (size_t k = end - len; k < end; ++k) out.Append(static_cast<char>(p[2 * k]));
        out.EndString(static_cast<uint32_t>(len));
    }
};

// Character by character from `from` to `count`, continuing the current run:
// the run length drops to 0 at every character that is not printable,
// without a branch on the character itself.
template <typename Char, typename Keep>
void ScanTail(const uint8_t* p, size_t from, size_t count, size_t run, TStringList& out, Char charAt, Keep keep)
{
    for (size_t i = from; i < count; ++i) {
        const unsigned c = charAt(p, i);
        const size_t printable = kPrintable[c & 0xFF] & (c < 256);
        if (!printable & (run >= kMinStringLength)) [[unlikely]]
            keep(p, i, run, out);
        run = (run + 1) & (0 - printable);
    }
    if (run >= kMinStringLength) keep(p, count, run, out);
}

// Applies one block of 64 characters, given as a mask of the printable ones
// (bit i for character base + i), to the current run; calls emit(end, length)
// for every run of at least the minimum length that ends inside the block.
// Blocks of text-free code or padding take a few instructions.
template <typename Emit>
inline void ApplyBlock(uint64_t m, size_t base, size_t& run, Emit&& emit)
{
    if (m == 0) {
        if (run >= kMinStringLength) emit(base, run);
        run = 0;
        return;
    }
    if (m == ~0ull) {
        run += 64;
        return;
    }
    // The first printable characters continue the current run, which then ends.
    const unsigned head = static_cast<unsigned>(__builtin_ctzll(~m));
    if (run + head >= kMinStringLength) emit(base + head, run + head);
    // The last printable characters start the next run.
    const unsigned tail = static_cast<unsigned>(__builtin_clzll(~m));
    uint64_t inner = m & (~0ull << head);
    if (tail) inner &= ~(~0ull << (64 - tail));
    run = tail;
    // Runs wholly inside the block, when any is long enough to keep.
    if ((inner & (inner >> 1) & (inner >> 2) & (inner >> 3) & (inner >> 4)) == 0) return;
    while (inner) {
        const unsigned start = static_cast<unsigned>(__builtin_ctzll(inner));
        const unsigned len = static_cast<unsigned>(__builtin_ctzll(~(inner >> start)));
        if (len >= kMinStringLength) emit(base + start + len, len);
        inner &= ~(((1ull << len) - 1) << start);
    }
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 is printable.
inline uint32_t PrintableMask16(const uint8_t* p)
{
    const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(char(0x80)));
    const __m128i ge = _mm_cmpgt_epi8(x, _mm_set1_epi8(char(0x9F))); // byte >= 0x20
    const __m128i le = _mm_cmplt_epi8(x, _mm_set1_epi8(char(0xFF))); // byte <= 0x7E
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(ge, le)));
}
inline uint32_t ZeroMask16(const uint8_t* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}
// The 16 printable UTF-16 code units of 32 bytes: low byte printable, high byte zero.
inline uint64_t UnitMask16(const uint8_t* p)
{
    uint64_t printable = PrintableMask16(p) | (static_cast<uint64_t>(PrintableMask16(p + 16)) << 16);
    uint64_t zero = ZeroMask16(p) | (static_cast<uint64_t>(ZeroMask16(p + 16)) << 16);
    uint64_t x = printable & (zero >> 1) & 0x55555555u; // even bits: one per unit
    x = (x | (x >> 1)) & 0x33333333u;
    x = (x | (x >> 2)) & 0x0F0F0F0Fu;
    x = (x | (x >> 4)) & 0x00FF00FFu;
    x = (x | (x >> 8)) & 0x0000FFFFu;
    return x;
}
constexpr bool kBlockScan = true;
#else
constexpr bool kBlockScan = false;
#endif

} // namespace

void ScanAnsiStrings(std::span<const uint8_t> image, TStringList& out)
{
    out.ViewInto(image.data());
    // Code and data hold about one string in every 80 bytes: room for that
    // many (pages never touched cost nothing) keeps the list from regrowing.
    out.Reserve(image.size() / 64, 0);
    const uint8_t* p = image.data();
    const size_t n = image.size();
    auto charAt = [](const uint8_t* q, size_t i) -> unsigned { return q[i]; };
    size_t i = 0, run = 0;
#if defined(__SSE2__)
    auto emit = [&](size_t end, size_t len) { TAnsiKeep()(p, end, len, out); };
    for (; kBlockScan && i + 64 <= n; i += 64) {
        const uint64_t m = PrintableMask16(p + i) | (static_cast<uint64_t>(PrintableMask16(p + i + 16)) << 16) |
                           (static_cast<uint64_t>(PrintableMask16(p + i + 32)) << 32) |
                           (static_cast<uint64_t>(PrintableMask16(p + i + 48)) << 48);
        ApplyBlock(m, i, run, emit);
    }
#endif
    ScanTail(p, i, n, run, out, charAt, TAnsiKeep());
}

void ScanUnicodeStrings(std::span<const uint8_t> image, TStringList& out)
{
    // Whole code units at even offsets only.
    out.Clear();
    out.Reserve(image.size() / 1024, image.size() / 256);
    const uint8_t* p = image.data();
    const size_t units = image.size() / 2;
    auto charAt = [](const uint8_t* q, size_t i) -> unsigned { return q[2 * i] | (q[2 * i + 1] << 8); };
    size_t i = 0, run = 0;
#if defined(__SSE2__)
    auto emit = [&](size_t end, size_t len) { TUnicodeKeep()(p, end, len, out); };
    for (; kBlockScan && i + 64 <= units; i += 64) {
        const uint8_t* q = p + 2 * i;
        const uint64_t m = UnitMask16(q) | (UnitMask16(q + 32) << 16) | (UnitMask16(q + 64) << 32) |
                           (UnitMask16(q + 96) << 48);
        ApplyBlock(m, i, run, emit);
    }
#endif
    ScanTail(p, i, units, run, out, charAt, TUnicodeKeep());
}

void TPEReader::ReadStrings()
{
    // The two scans are independent: large images run them on two threads.
    auto all = FImage.Bytes(0, FImage.Size());
    std::optional<std::jthread> wide;
    if (all.size() >= kParallelScanSize) {
        try {
            wide.emplace([&] { ScanUnicodeStrings(all, FUniStrings); });
        } catch (const std::system_error&) {
        }
    }
    ScanAnsiStrings(all, FStrings);
    if (wide)
        wide->join();
    else
        ScanUnicodeStrings(all, FUniStrings);
}

} // namespace modulart

// The string stage: runs of printable ASCII, as bytes and as UTF-16LE.
#include "reader/Strings.h"

#include "reader/PEReader.h"

#include <array>
#include <cstdio>
#include <string>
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

// Character by character from `from` to `count`, continuing the current run:
// the run length drops to 0 at every character that is not printable,
// without a branch on the character itself. emit(end, length) for every run
// of at least the minimum length, ending before character `end`.
template <typename Char, typename Emit>
void ScanTail(const uint8_t* p, size_t from, size_t count, size_t run, Char charAt, Emit&& emit)
{
    for (size_t i = from; i < count; ++i) {
        const unsigned c = charAt(p, i);
        const size_t printable = kPrintable[c & 0xFF] & (c < 256);
        if (!printable & (run >= kMinStringLength)) [[unlikely]]
            emit(i, run);
        run = (run + 1) & (0 - printable);
    }
    if (run >= kMinStringLength) emit(count, run);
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
    // Runs wholly inside the block that are long enough to keep: bit i of
    // `starts` is set when characters i to i + 4 are all printable, so the
    // lowest bit left is where the next such run begins. Code is full of
    // short printable runs; only the long ones cost a step here.
    static_assert(kMinStringLength == 5);
    uint64_t starts = inner & (inner >> 1) & (inner >> 2) & (inner >> 3) & (inner >> 4);
    while (starts) {
        const unsigned start = static_cast<unsigned>(__builtin_ctzll(starts));
        // The run ends below the tail's characters (cleared from `inner`), so
        // it is shorter than the block.
        const unsigned len = static_cast<unsigned>(__builtin_ctzll(~(inner >> start)));
        emit(base + start + len, len);
        starts &= ~(((1ull << len) - 1) << start);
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

namespace {

// The ANSI runs of p[from, to): emit(end, length) with `end` in the whole
// image, for the runs that are not too long, in order.
template <typename Emit> void ScanAnsiRange(const uint8_t* p, size_t from, size_t to, Emit&& emit)
{
    auto keep = [&](size_t end, size_t len) {
        if (len <= kMaxStringLength) emit(end, len);
    };
    auto charAt = [](const uint8_t* q, size_t i) -> unsigned { return q[i]; };
    size_t i = from, run = 0;
#if defined(__SSE2__)
    for (; kBlockScan && i + 64 <= to; i += 64) {
        const uint64_t m = PrintableMask16(p + i) | (static_cast<uint64_t>(PrintableMask16(p + i + 16)) << 16) |
                           (static_cast<uint64_t>(PrintableMask16(p + i + 32)) << 32) |
                           (static_cast<uint64_t>(PrintableMask16(p + i + 48)) << 48);
        ApplyBlock(m, i, run, keep);
    }
#endif
    ScanTail(p, i, to, run, charAt, keep);
}

// The UTF-16LE runs (whole code units at even offsets) of the image, as
// emit(end, length) in code units.
template <typename Emit> void ScanUnicodeRuns(std::span<const uint8_t> image, Emit&& emit)
{
    const uint8_t* p = image.data();
    const size_t units = image.size() / 2;
    auto keep = [&](size_t end, size_t len) {
        if (len <= kMaxStringLength) emit(end, len);
    };
    auto charAt = [](const uint8_t* q, size_t i) -> unsigned { return q[2 * i] | (q[2 * i + 1] << 8); };
    size_t i = 0, run = 0;
#if defined(__SSE2__)
    for (; kBlockScan && i + 64 <= units; i += 64) {
        const uint8_t* q = p + 2 * i;
        const uint64_t m = UnitMask16(q) | (UnitMask16(q + 32) << 16) | (UnitMask16(q + 64) << 32) |
                           (UnitMask16(q + 96) << 48);
        ApplyBlock(m, i, run, keep);
    }
#endif
    ScanTail(p, i, units, run, charAt, keep);
}

// Where a large image is cut in two for the ANSI scan: at a byte that is no
// character, so no run crosses the cut; the image's size when it is not cut.
size_t AnsiCut(std::span<const uint8_t> image)
{
    const size_t n = image.size();
    if (n < kParallelScanSize || std::thread::hardware_concurrency() < 2) return n;
    size_t cut = n / 2;
    while (cut < n && kPrintable[image[cut]]) ++cut;
    return cut;
}

// Runs `here` on this thread and `beside` on a second one, both done on
// return; one after the other on this thread when no thread is to be had.
template <typename Here, typename Beside> void RunBeside(Here&& here, Beside&& beside)
{
    std::optional<std::jthread> worker;
    try {
        worker.emplace([&] { beside(); });
    } catch (const std::system_error&) {
    }
    here();
    if (!worker) beside();
}

} // namespace

void ScanAnsiStrings(std::span<const uint8_t> image, TStringList& out)
{
    out.ViewInto(image.data());
    const uint8_t* p = image.data();
    const size_t n = image.size();
    // Large images are cut in two and the halves scanned on two threads:
    // the same strings in the same order as one pass gives.
    const size_t cut = AnsiCut(image);
    // Code and data hold about one string in every 80 bytes: room for that
    // many in the whole image (pages never touched cost nothing) keeps the
    // list from regrowing, also when the tail's strings join it.
    out.Reserve(n / 64, 0);
    auto scan = [p](TStringList& list, size_t from, size_t to) {
        ScanAnsiRange(p, from, to, [&](size_t end, size_t len) { list.AddView(end - len, static_cast<uint32_t>(len)); });
    };
    if (cut == n) {
        scan(out, 0, n);
        return;
    }
    TStringList tail;
    tail.ViewInto(p);
    tail.Reserve((n - cut) / 64, 0);
    RunBeside([&] { scan(out, 0, cut); }, [&] { scan(tail, cut, n); });
    out.AppendViews(tail);
}

void ScanUnicodeStrings(std::span<const uint8_t> image, TStringList& out)
{
    out.Clear();
    out.Reserve(image.size() / 1024, image.size() / 256);
    const uint8_t* p = image.data();
    ScanUnicodeRuns(image, [&](size_t end, size_t len) {
        for (size_t k = end - len; k < end; ++k) out.Append(static_cast<char>(p[2 * k]));
        out.EndString(static_cast<uint32_t>(len));
    });
}

void WriteStringLines(std::span<const uint8_t> image, bool unicode, std::FILE* out)
{
    // Lines gather in a buffer that stays in the cache and goes out whenever
    // it is full, each string copied while its bytes are still in the cache.
    constexpr size_t kFlushAt = 1 << 20;
    std::string buffer;
    buffer.reserve(kFlushAt + kMaxStringLength + 1);
    auto flush = [&](std::string& text) {
        std::fwrite(text.data(), 1, text.size(), out);
        text.clear();
    };
    const uint8_t* p = image.data();
    if (unicode) {
        ScanUnicodeRuns(image, [&](size_t end, size_t len) {
            for (size_t k = end - len; k < end; ++k) buffer.push_back(static_cast<char>(p[2 * k]));
            buffer.push_back('\n');
            if (buffer.size() >= kFlushAt) flush(buffer);
        });
        flush(buffer);
        return;
    }
    // Lines of p[from, to) into text, which goes out whenever it is full
    // when `flushing`.
    auto lines = [&](std::string& text, bool flushing, size_t from, size_t to) {
        ScanAnsiRange(p, from, to, [&](size_t end, size_t len) {
            text.append(reinterpret_cast<const char*>(p) + end - len, len);
            text.push_back('\n');
            if (flushing && text.size() >= kFlushAt) flush(text);
        });
    };
    // The second half of a large image is written into text of its own on a
    // second thread, and goes out after the first.
    const size_t n = image.size();
    const size_t cut = AnsiCut(image);
    std::string tail;
    if (cut < n) {
        tail.reserve((n - cut) / 4);
        RunBeside([&] { lines(buffer, true, 0, cut); }, [&] { lines(tail, false, cut, n); });
    } else {
        lines(buffer, true, 0, n);
    }
    flush(buffer);
    flush(tail);
}

void TPEReader::WriteStrings(bool unicode, std::FILE* out) const
{
    if (StringStageRuns()) WriteStringLines(FImage.Bytes(0, FImage.Size()), unicode, out);
}

void ReadStrings(const TExeImage& image, TStringsResult& out)
{
    // The two scans are independent: large images run them on two threads.
    const TByteView& img = image.Bytes();
    auto all = img.Bytes(0, img.Size());
    auto ansi = [&] { ScanAnsiStrings(all, out.Ansi); };
    auto wide = [&] { ScanUnicodeStrings(all, out.Unicode); };
    if (all.size() >= kParallelScanSize) {
        RunBeside(ansi, wide);
    } else {
        ansi();
        wide();
    }
}

} // namespace modulart

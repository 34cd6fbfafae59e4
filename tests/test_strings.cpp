// The ANSI and UTF-16 string scans.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "reader/Strings.h"

#include <gtest/gtest.h>

#include <random>

using namespace modulart;

namespace {
// Copies the bytes as they are, so a zero byte gets in only when the string was built with an
// explicit length, as std::string("Hello\0", 6) gives six bytes.
std::vector<uint8_t> B(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
// Widens each char to a little-endian UTF-16 unit by following it with a zero byte, so "Hi"
// becomes 'H',0,'i',0. With odd set, one leading zero moves every unit to an odd offset. Pairs
// read from offset 0 then give 0x4800 and 0x6900, and neither is printable.
std::vector<uint8_t> W(const std::string& s, bool odd = false)
{
    std::vector<uint8_t> b;
    if (odd) b.push_back(0);
    for (char c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    return b;
}
} // namespace

TEST(StringScan, AnsiCases)
{
    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
        std::vector<std::string> Expected;
    };
    // Together these pin the ANSI rule: bytes 32 to 126 make a run, any other byte ends it, and a
    // run is kept only with 5 to 1024 characters. So "Hell" is too short, and 1025 'x' is dropped
    // whole rather than cut to 1024. W("Hello") breaks into one-letter runs at its zero bytes.
    const Case cases[] = {
        {"five then zero", B(std::string("Hello\0", 6)), {"Hello"}},
        {"four then zero", B(std::string("Hell\0", 5)), {}},
        {"run at end of file", B("\x01World"), {"World"}},
        {"CR LF splits", B("abcdefgh\r\nijklmnop"), {"abcdefgh", "ijklmnop"}},
        {"tab splits", B("abcde\tfghij"), {"abcde", "fghij"}},
        {"high byte splits", B("abcde\xE9" "fghij"), {"abcde", "fghij"}},
        {"1024 kept", B(std::string(1024, 'x')), {std::string(1024, 'x')}},
        {"1025 dropped whole", B(std::string(1025, 'x') + '\0' + "after"), {"after"}},
        {"UTF-16 is not ANSI", W("Hello"), {}},
        {"duplicates kept in order", B(std::string("alpha\0beta1\0alpha", 17)), {"alpha", "beta1", "alpha"}},
        {"blank and tilde printable", B(" ~ ~ "), {" ~ ~ "}},
    };
    for (const auto& c : cases) {
        TStringList out;
        out.Append('x');
        out.EndString(1); // a stale entry the scan drops
        ScanAnsiStrings(c.Bytes, out);
        EXPECT_EQ(out.ToVector(), c.Expected) << c.What;
    }
}

TEST(StringScan, UnicodeCases)
{
    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
        std::vector<std::string> Expected;
    };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Units are read from even offsets only. Here 0xE9,0x00 forms unit 0x00E9, which is outside 32
    // to 126 and so ends "abcde". W("World") plus 'x' is 11 bytes, and the unpaired last byte is
    // never read.
    const Case cases[] = {
        {"even offset", W("Hello"), {"Hello"}},
        {"odd offset never seen", W("Hello", true), {}},
        {"four letters", W("Hell"), {}},
        {"non-ASCII unit splits", cat(cat(W("abcde"), {0xE9, 0x00}), W("fghij")), {"abcde", "fghij"}},
        {"odd trailing byte ignored", cat(W("World"), {'x'}), {"World"}},
        {"1025 dropped", W(std::string(1025, 'y')), {}},
        {"1024 kept", W(std::string(1024, 'y')), {std::string(1024, 'y')}},
    };
    for (const auto& c : cases) {
        TStringList out;
        out.ViewInto(c.Bytes.data());
        out.AddView(0, 1); // a stale entry the scan drops
        ScanUnicodeStrings(c.Bytes, out);
        EXPECT_EQ(out.ToVector(), c.Expected) << c.What;
    }
}

TEST(StringScan, StageFillsBothListsOfAPEFile)
{
    testpe::PEBuilder pe;
    // The section holds the wide text first and then the ANSI text with its zero. The checks only
    // ask that each list contains its own text, so other runs in the built image do not matter.
    auto data = W("UnicodeText");
    const std::string ansi = std::string("AnsiText!") + '\0';
    data.insert(data.end(), ansi.begin(), ansi.end());
    pe.AddSection(".data", 0x1000, data);
    auto l = testutil::Load(pe.Build());
    EXPECT_NE(std::find(l->Strings().begin(), l->Strings().end(), "AnsiText!"), l->Strings().end());
    EXPECT_NE(std::find(l->UnicodeStrings().begin(), l->UnicodeStrings().end(), "UnicodeText"),
              l->UnicodeStrings().end());
}

// The ANSI strings are views into the mapped file: releasing the file keeps
// them readable, and they are the same texts; large images are scanned on two
// threads with the same result.
TEST(StringScan, StringsOutliveTheReleasedFileAndLargeImages)
{
    testpe::PEBuilder pe;
    testpe::Bytes data(3u << 20, 0);
    // Every 4096 bytes an ANSI text naming its own offset is written, with the four-letter wide
    // "wide" 40 bytes later, below the five-character minimum. 3 << 20 is 3145728 bytes, or 768
    // such pages, hence more than 700 ANSI strings are asserted.
    for (size_t at = 0; at + 64 < data.size(); at += 4096) data.PutStr(at, "ansi text " + std::to_string(at)).PutWStr(at + 40, "wide");
    data.PutWStr(0x2000 + 48, "widetext");
    pe.AddSection(".data", 0x1000, data);
    const auto bytes = pe.Build();
    testutil::TempDir dir;
    const std::string path = dir.Path + "/big.exe";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    TStringList ansi, wide;
    ScanAnsiStrings(bytes, ansi);
    ScanUnicodeStrings(bytes, wide);
    TPEReader r;
    r.SetFileName(path);
    ASSERT_GT(r.Strings().size(), 700u);
    EXPECT_EQ(r.Strings().ToVector(), ansi.ToVector());
    EXPECT_EQ(r.UnicodeStrings().ToVector(), wide.ToVector());
    r.ReleaseFile();
    EXPECT_EQ(r.Strings().ToVector(), ansi.ToVector());
    // What reads the image after the release finds nothing, not the unmapped pages.
    EXPECT_EQ(r.ExeImage().Bytes().Size(), 0u);
    TStringsResult again;
    ReadStrings(r.ExeImage(), again);
    EXPECT_TRUE(again.Ansi.empty());
}

TEST(StringScan, NotRunForFilesWithoutPESignature)
{
    // The text is 28 characters and would pass the ANSI rule, so empty lists show that the scan is
    // skipped for a file without a PE signature.
    auto b = testpe::MakeNE();
    b.PutStr(0x100, "Some long text in an NE file");
    auto l = testutil::Load(b);
    EXPECT_TRUE(l->Strings().empty());
    EXPECT_TRUE(l->UnicodeStrings().empty());
}

namespace {

// The scans as written in words: a run of printable characters enters the
// list when it has 5 to 1024 characters.
std::vector<std::string> NaiveScan(const std::vector<uint8_t>& b, bool wide)
{
    std::vector<std::string> out;
    std::string run;
    auto end = [&] {
        if (run.size() >= 5 && run.size() <= 1024) out.push_back(run);
        run.clear();
    };
    // In wide mode n counts whole 16-bit units, b.size() / 2 rounded down, so an odd trailing byte
    // is never read.
    const size_t n = wide ? b.size() / 2 : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Little-endian: the bytes 'A',0 give 0x0041, which is printable, while 'A',1 give 0x0141,
        // which ends a run.
        unsigned c = wide ? (b[2 * i] | (b[2 * i + 1] << 8)) : b[i];
        if (c >= 32 && c <= 126)
            run.push_back(static_cast<char>(c));
        else
            end();
    }
    end();
    return out;
}

} // namespace

namespace {

// Noise, text of every length around the limits and wide text, mixed.
std::vector<uint8_t> RandomImage(std::mt19937& rng, size_t target)
{
    std::vector<uint8_t> b;
    while (b.size() < target) {
        switch (rng() % 4) {
        case 0:
            for (unsigned k = rng() % 100; k; --k) b.push_back(static_cast<uint8_t>(rng()));
            break;
        case 1: {
            // One run in three takes its length from this list, around 5, 64 and 1024; the others
            // take 0 to 79 characters.
            static const size_t kLens[] = {4, 5, 6, 63, 64, 65, 1023, 1024, 1025, 2000};
            size_t len = (rng() % 3 == 0) ? kLens[rng() % 10] : rng() % 80;
            for (size_t k = 0; k < len; ++k) b.push_back(static_cast<uint8_t>(32 + rng() % 95));
            break;
        }
        case 2:
            for (unsigned k = rng() % 70; k; --k) {
                b.push_back(static_cast<uint8_t>(32 + rng() % 95));
                // One unit in twenty gets a high byte of 1, so wide runs are broken at random
                // points as well as by the zero blocks of the default branch.
                b.push_back(rng() % 20 ? 0 : 1);
            }
            break;
        default: b.insert(b.end(), rng() % 130, 0); break;
        }
    }
    return b;
}

// What WriteStringLines prints, as lines.
std::vector<std::string> WrittenLines(const std::vector<uint8_t>& b, bool unicode)
{
    char* text = nullptr;
    size_t size = 0;
    // The stream grows a buffer that malloc owns, and text and size are valid only after fclose.
    // That is why the string is built after it and the buffer is released with free.
    FILE* f = open_memstream(&text, &size);
    WriteStringLines(b, unicode, f);
    std::fclose(f);
    std::vector<std::string> lines;
    std::string all(text, size);
    std::free(text);
    // Each '\n' closes one line, so the output "ab\ncd\n" gives "ab" and "cd" with no empty line
    // after them.
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\n', at);
        lines.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace

TEST(StringScan, AgreesWithTheRuleOnRandomImages)
{
    // Buffers at every alignment to the scanner's blocks.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const std::vector<uint8_t> b = RandomImage(rng, rng() % 5000);
        TStringList ansi, wide;
        ScanAnsiStrings(b, ansi);
        ScanUnicodeStrings(b, wide);
        ASSERT_EQ(ansi.ToVector(), NaiveScan(b, false)) << "round " << round;
        ASSERT_EQ(wide.ToVector(), NaiveScan(b, true)) << "round " << round;
    }
}

// Large images are scanned in two parts on two threads, cut where no run
// crosses: the lists and the written lines are those of one pass, also with
// runs (kept and too long) over the middle of the image.
TEST(StringScan, LargeImagesScannedInPartsGiveOnePassResult)
{
    std::mt19937 rng(11);
    // An over of 0 leaves the generated image as it is. 900 letters fit under the 1024 limit and
    // 3000 exceed it, though printable bytes next to the block can lengthen either run.
    for (const size_t over : {0, 900, 3000}) {
        std::vector<uint8_t> b = RandomImage(rng, 3u << 20);
        const size_t mid = b.size() / 2;
        // The letters cycle from a to z by position. Read as wide, each pair such as 'a','b' is
        // the unit 0x6261, outside 32 to 126, so the block is text only to the ANSI scan.
        for (size_t k = mid - over / 2; k < mid + over / 2; ++k) b[k] = static_cast<uint8_t>('a' + k % 26);
        TStringList ansi, wide;
        ScanAnsiStrings(b, ansi);
        ScanUnicodeStrings(b, wide);
        const auto expectAnsi = NaiveScan(b, false), expectWide = NaiveScan(b, true);
        ASSERT_EQ(ansi.ToVector(), expectAnsi) << over;
        ASSERT_EQ(wide.ToVector(), expectWide) << over;
        EXPECT_EQ(WrittenLines(b, false), expectAnsi) << over;
        EXPECT_EQ(WrittenLines(b, true), expectWide) << over;
    }
}

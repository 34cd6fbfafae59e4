// The text report's layout.
#include "FixtureImages.h"
#include "PEBuilder.h"
#include "TestUtil.h"
#include "core/OwnIdentity.h"
#include "core/FileWriter.h"
#include "report/Report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>

using namespace modulart;

namespace {
// The vector is seeded with "stale", so each test also checks that BuildReport replaces the lines
// instead of appending.
std::vector<std::string> Report(const TPEReader& r)
{
    std::vector<std::string> lines{"stale"};
    BuildReport(r, lines);
    return lines;
}
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    // The match is on whole lines only.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

TEST(Report, DosOnlyFile)
{
    // The MZ image is loaded under an explicit path, which becomes the "Dump of file" line.
    auto l = testutil::Load(testpe::MakeMZ(0), "/tmp/dos.exe");
    auto lines = Report(*l);
    // A DOS-only file still gets the whole version block, filled with zeros and "Unknown".
    const std::vector<std::string> head = {
        "Dump of file /tmp/dos.exe",
        "Created by Kavex Modulart " + OwnVersionInfo().Version + " - Copyright (C) 2026 Kavex",
        "",
        "VERSION INFORMATION",
        "",
        "  Product Version Number: 0.0.0.0",
        "  File Version Number: 0.0.0.0",
        "  Debug:     No",
        "  Patched:   No",
        "  Private:   No",
        "  Prelease:  No",
        "  Special:   No",
        "  File Type: Unknown",
        "  File OS:   Unknown",
        "  Language:  0",
        "  Code Page: 0",
        "",
        "DOS HEADER",
        "  Magic number: 0x5A4D",
    };
    ASSERT_GE(lines.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
    // 31 DOS rows, an empty FILE HEADER section, the four checksum rows and
    // the SHA-256, and nothing more.
    ASSERT_EQ(lines.size(), 18u + 31u + 2u + 7u);
    EXPECT_EQ(lines[18 + 30], "  File address of new exe header: 0x00000000");
    EXPECT_EQ(lines[18 + 31], "");
    EXPECT_EQ(lines[18 + 32], "FILE HEADER");
    EXPECT_EQ(lines[18 + 33], "");
    EXPECT_EQ(lines[18 + 34], "CHECKSUMS");
    EXPECT_EQ(lines[18 + 35].substr(0, 13), "  CRC32:     ");
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 13), "  SHA1:      ");
    EXPECT_EQ(lines.back().substr(0, 13), "  SHA256:    ");
}

TEST(Report, SectionAndDirectoryLines)
{
    testpe::PEBuilder pe;
    // VirtualSize is set to 4096 apart from the 0x200 raw bytes, so the two sizes print different
    // values. The raw offset 0x200 is where the builder places the section.
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0x90)).VirtualSize = 4096;
    // Directory 12 prints as "Import Address Table". Its section is resolved to .text, the section
    // holding RVA 0x1000, and its size prints in decimal.
    pe.SetDirectory(12, 0x1000, 0x20);
    auto l = testutil::Load(pe.Build());
    auto lines = Report(*l);
    auto at = std::find(lines.begin(), lines.end(), "SECTIONS");
    ASSERT_NE(at, lines.end());
    const std::vector<std::string> expected = {
        "SECTIONS",
        "  .text",
        "    Virtual address:     0x00001000",
        "    Virtual size:        4096",
        "    Raw data offset:     0x00000200",
        "    Raw data size:       512",
        "    Characteristics:     0x60000020",
        "    Relocations:         0",
        "    Line numbers:        0",
        "",
        "DIRECTORIES",
        "  Import Address Table",
        "    Section:   .text",
        "    RVA:       0x00001000",
        "    Size:      32",
    };
    EXPECT_EQ(std::vector<std::string>(at, at + expected.size()), expected);
    // 224 is the optional-header size of this default 32-bit image.
    EXPECT_TRUE(Contains(lines, "  Size of optional header:       224"));
    EXPECT_TRUE(Contains(lines, "OPTIONAL HEADER"));
    EXPECT_FALSE(Contains(lines, "CLR HEADER"));
}

TEST(Report, TextEndsEveryLineWithCRLF)
{
    // Every line ends with CRLF, including the last. An empty list gives an empty string, not a
    // lone CRLF.
    EXPECT_EQ(ReportText({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(ReportText({}), "");
}

// The report file is written straight from the reader; its text is the
// lines' text, byte for byte.
TEST(Report, SaveWritesTheWholeReport)
{
    // The three fixtures are DOS-only, one with a Rich header and a managed one. Each report needs
    // over 20 lines and must match the saved file byte for byte.
    for (const auto& [bytes, name] : {std::pair{testpe::Bytes(testpe::MakeMZ(0)), "dos.exe"},
                                      std::pair{testpe::RichProgram(false), "rich.dll"},
                                      std::pair{testpe::ManagedProgram(), "managed.dll"}}) {
        auto l = testutil::Load(bytes, name);
        testutil::TempDir dir;
        SaveReport(*l, dir.Path + "/r.txt");
        std::vector<std::string> lines;
        BuildReport(*l, lines);
        EXPECT_GT(lines.size(), 20u) << name;
        EXPECT_EQ(testutil::ReadFile(dir.Path + "/r.txt"), ReportText(lines)) << name;
    }
}

namespace {

std::string StreamText(std::FILE* f)
{
    // Writing has left the file position at the end, so it is rewound first. Then it reads until
    // fread returns 0.
    std::rewind(f);
    std::string text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
}

} // namespace

// The report of a named file sums the file beside the load and is the same
// text as the report of the loaded file; a file that does not load writes
// nothing, with the sums stopped before the reader lets the file go.
TEST(Report, ReportOfFileSumsBesideTheLoad)
{
    testutil::TempDir dir;
    testpe::PEBuilder big;
    // The 3 MiB section makes the file large enough to take the two-thread summing path.
    big.AddSection(".data", 0x1000, testpe::Bytes(3u << 20, 0x41)); // over the size summed on two threads
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteFileAtomic(dir.Path + "/" + name, std::string(bytes.begin(), bytes.end()));
    };
    write("rich.dll", testpe::RichProgram(false));
    write("big.exe", big.Build());
    // This file is mapped and summed, but the loader lambda returns false for it because the
    // reader is not valid.
    write("notpe.exe", std::vector<uint8_t>(3u << 20, 0x90)); // mapped and summed, but no executable
    for (const std::string name : {"rich.dll", "big.exe", "notpe.exe", "missing.exe"}) {
        const std::string path = dir.Path + "/" + name;
        TPEReader reader;
        std::string text = "stale";
        // The lambda decides whether the load succeeded: a throw or an invalid reader is failure.
        // ReportOfFile then returns false and leaves text as it was.
        const bool ok = ReportOfFile(
            reader, path,
            [&](TPEReader& r) {
                try {
                    r.SetFileName(path);
                } catch (const std::exception&) {
                    return false;
                }
                return r.Valid();
            },
            text);
        const bool loads = name == "rich.dll" || name == "big.exe";
        EXPECT_EQ(ok, loads) << name;
        if (!loads) {
            // "stale" surviving shows that a failed load writes no text, including for the missing
            // file.
            EXPECT_EQ(text, "stale") << name;
            continue;
        }
        TPEReader again;
        again.SetFileName(path);
        // A second reader loading the same path gives the text to compare, so the sums made beside
        // the load must equal those made by ReportFileText.
        EXPECT_EQ(text, ReportFileText(again)) << name;
        // Streamed as it is made, the text is the same.
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        {
            // The inner block ends the streamed reader and the stream before the file is read
            // back.
            TPEReader streamed;
            TReportStream out(f);
            ASSERT_TRUE(ReportOfFile(streamed, path, [&](TPEReader& r) { r.SetFileName(path); return r.Valid(); }, out));
            // Flush must report success after the whole report has passed through the stream.
            EXPECT_TRUE(out.Flush());
        }
        EXPECT_EQ(StreamText(f), text) << name;
        std::fclose(f);
    }
}

// The stream's buffer is written out whole, also around lines longer than it.
TEST(Report, StreamWritesEveryLineInOrder)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string expected;
    {
        // There is no Flush here. The test relies on the stream writing out what it still buffers
        // when it goes out of scope at the end of the block.
        TReportStream out(f);
        // The 300000- and 200000-byte lines are meant to exceed the buffer, per the test's
        // comment. The zero-length line still writes "!" and CRLF.
        for (size_t n : {10u, 300000u, 5u, 200000u, 70000u, 0u}) {
            // Each line's letter comes from n mod 26, so neighbouring lines differ and any
            // misordering shows in the comparison.
            const std::string line(n, static_cast<char>('a' + n % 26));
            out.Line(line, "!");
            expected += line + "!\r\n";
        }
    }
    EXPECT_EQ(StreamText(f), expected);
    std::fclose(f);
}

// The command-line contract: subcommands, exit statuses, messages, -o.
#include "FixtureImages.h"
#include "PEBuilder.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "reader/PEReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using testutil::RunCli;

namespace {

// Sample builds a PE image with one .data section at RVA 0x1000 and writes it to sample.exe inside
// its own temporary directory. The section holds a narrow string followed by a UTF-16 string, so
// the strings command has one result in each mode.
struct Sample {
    testutil::TempDir Dir;
    std::string Path;
    Sample()
    {
        testpe::PEBuilder pe;
        // "Hello, report!" is 14 bytes, and the two NULs bring the total to 16. The first wide
        // character therefore lands at offset 16.
        std::string data = std::string("Hello, report!") + '\0' + '\0'; // the wide text at an even offset
        std::vector<uint8_t> bytes(data.begin(), data.end());
        // Each character is written as its byte followed by a zero byte. That is little-endian
        // UTF-16 for ASCII, which the --unicode listing should report as "WideText".
        for (char c : std::string("WideText")) {
            bytes.push_back(static_cast<uint8_t>(c));
            bytes.push_back(0);
        }
        pe.AddSection(".data", 0x1000, bytes);
        auto b = pe.Build();
        Path = Dir.Path + "/sample.exe";
        modulart::WriteFileAtomic(Path, std::span<const uint8_t>(b.data(), b.size()));
    }
};

} // namespace

// Every malformed invocation must exit with 2 and mention the program name on stderr. Every
// subcommand's --help must exit with 0 and print a usage starting "modulart <command>".
TEST(Cli, UsageErrors)
{
    // The cases are: no arguments at all, an unknown subcommand, report with no file, an unknown
    // option, and -o with nothing after it.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"nosuchcommand", "x"}, {"report"}, {"report", "f", "--bogus"}, {"report", "f", "-o"}};
    for (const auto& args : cases) {
        auto r = RunCli(args);
        // The first argument labels a failing case; the empty case is labelled with an empty
        // string.
        EXPECT_EQ(r.Status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.Err.find("modulart"), std::string::npos);
    }
    for (const char* cmd : {"report", "json", "strings"}) {
        auto r = RunCli({cmd, "--help"});
        EXPECT_EQ(r.Status, 0);
        EXPECT_NE(r.Out.find(std::string("modulart ") + cmd), std::string::npos);
    }
    EXPECT_EQ(RunCli({"--help"}).Status, 0);
}

// Each file the reader cannot use ends with status 1. The error is a single exact line on stderr,
// and stdout stays empty.
TEST(Cli, UnusableFilesExitWithOne)
{
    testutil::TempDir dir;
    const std::string text = dir.Path + "/text.txt", truncated = dir.Path + "/short.exe";
    modulart::WriteFileAtomic(text, std::string_view("just some text"));
    // Only four bytes are written: the MZ signature and two more. Reading the 4-byte field at 0x3C
    // would need at least 0x40 bytes.
    modulart::WriteFileAtomic(truncated, std::string_view("MZ\x90\0", 4));
    // The missing file and the directory both fail at open. Their messages quote the path and then
    // give the system's error text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {text, "File is not valid Portable Executable\n"},
        {dir.Path + "/missing.exe", "Cannot open \"" + dir.Path + "/missing.exe\": No such file or directory\n"},
        {dir.Path, "Cannot open \"" + dir.Path + "\": Is a directory\n"},
    };
    for (const auto& [f, message] : cases) {
        auto r = RunCli({"report", f});
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, message);
        EXPECT_EQ(r.Out, "");
    }
    // The truncated file passes the signature check but fails the first bounds check, so its
    // message names the offset and the image size.
    auto r = RunCli({"json", truncated});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "Read of 4 bytes at offset 0x3C lies outside the image of 4 bytes\n");
}

TEST(Cli, ReportToStdoutAndToFile)
{
    Sample s;
    auto r = RunCli({"report", s.Path});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // rfind starting at position 0 returns 0 only when Out begins with the heading, so this is a
    // prefix test.
    EXPECT_EQ(r.Out.rfind("Dump of file " + s.Path + "\r\n", 0), 0u);
    // The STRINGS heading must follow a blank line. Its position then anchors the next search, so
    // the string must appear after the heading.
    const size_t strings = r.Out.find("\r\n\r\nSTRINGS\r\n");
    ASSERT_NE(strings, std::string::npos);
    EXPECT_NE(r.Out.find("\r\n  Hello, report!\r\n", strings), std::string::npos);
    // The report is written with CRLF line ends throughout, including after its last line.
    EXPECT_EQ(r.Out.substr(r.Out.size() - 2), "\r\n");

    const std::string out = s.Dir.Path + "/report.txt";
    // With -o, the file must receive exactly the text printed to stdout above, and stdout itself
    // stays empty.
    auto w = RunCli({"report", s.Path, "-o", out});
    EXPECT_EQ(w.Status, 0);
    EXPECT_EQ(w.Out, "");
    EXPECT_EQ(testutil::ReadFile(out), r.Out);

    // A path under a directory that does not exist makes the write fail, which gives status 1
    // rather than a usage error.
    auto bad = RunCli({"report", s.Path, "-o", s.Dir.Path + "/no/such/dir/r.txt"});
    EXPECT_EQ(bad.Status, 1);
    EXPECT_NE(bad.Err.find("Cannot write"), std::string::npos);
}

TEST(Cli, StringsAndJson)
{
    Sample s;
    auto a = RunCli({"strings", s.Path});
    EXPECT_EQ(a.Status, 0);
    EXPECT_NE(a.Out.find("Hello, report!\n"), std::string::npos);
    auto u = RunCli({"strings", s.Path, "--unicode"});
    EXPECT_NE(u.Out.find("WideText\n"), std::string::npos);
    // The lines are the reader's lists; a DOS program (no string stage) has none.
    modulart::TPEReader reader;
    reader.SetFileName(s.Path);
    std::string ansi, wide;
    for (std::string_view t : reader.Strings()) ansi.append(t).append("\n");
    for (std::string_view t : reader.UnicodeStrings()) wide.append(t).append("\n");
    EXPECT_EQ(a.Out, ansi);
    EXPECT_EQ(u.Out, wide);
    // The appended printable text must still produce status 0 and no output.
    testpe::Bytes dos = testpe::MakeMZ(0);
    for (char c : std::string("Text of a DOS program")) dos.push_back(static_cast<uint8_t>(c));
    const std::string dosPath = s.Dir.Path + "/dos.exe";
    modulart::WriteFileAtomic(dosPath, std::span<const uint8_t>(dos.data(), dos.size()));
    auto d = RunCli({"strings", dosPath});
    EXPECT_EQ(d.Status, 0);
    EXPECT_EQ(d.Out, "");

    auto j = RunCli({"json", s.Path});
    ASSERT_EQ(j.Status, 0);
    auto doc = nlohmann::json::parse(j.Out);
    // 0x4550 is "PE\0\0" read as a little-endian 32-bit number.
    EXPECT_EQ(doc["file"]["signature"], 0x4550);
    EXPECT_EQ(doc["headers"]["dos"].size(), 31u);
    // The first optional-header row is its magic; 0x010B marks PE32.
    EXPECT_EQ(doc["headers"]["optional"][0]["value"], "0x010B (PE32)");
    EXPECT_EQ(doc["sections"][0]["name"], ".data");
    EXPECT_EQ(doc["sections"][0]["virtualAddress"], 0x1000);
    // All 16 data directory slots are listed, even unused ones.
    EXPECT_EQ(doc["directories"].size(), 16u);
    EXPECT_TRUE(doc["diagnostics"].is_array());

    // --fields: the chosen members alone, in document order; an unknown one is a usage error.
    auto some = RunCli({"json", s.Path, "--fields", "sections,headers"});
    ASSERT_EQ(some.Status, 0) << some.Err;
    // ordered_json keeps the printed key order. Its first key shows the members follow the
    // document's order (headers before sections), not the order given to --fields.
    EXPECT_EQ(nlohmann::ordered_json::parse(some.Out).begin().key(), "headers");
    auto part = nlohmann::json::parse(some.Out);
    // Only the two named members are present, and each equals its counterpart in the full
    // document.
    ASSERT_EQ(part.size(), 2u);
    EXPECT_EQ(part["headers"], doc["headers"]);
    EXPECT_EQ(part["sections"], doc["sections"]);
    // A single unknown name fails the whole command with status 2, even alongside a valid one.
    auto unknown = RunCli({"json", s.Path, "--fields", "headers,everything"});
    EXPECT_EQ(unknown.Status, 2);
    EXPECT_NE(unknown.Err.find("Unknown member in --fields: everything"), std::string::npos);
}

TEST(Cli, FormCommand)
{
    const auto usage = testutil::RunCli({"form"});
    EXPECT_EQ(usage.Status, 2);
    EXPECT_NE(usage.Err.find("missing FILE"), std::string::npos);
    testutil::TempDir dir;
    const auto bytes = testpe::NativeProgram();
    const std::string exe = dir.Path + "/native.exe";
    modulart::WriteFileAtomic(exe, std::span<const uint8_t>(bytes.data(), bytes.size()));
    // A file with no form name is a usage error (2). A name the file does not contain is status 1
    // with an exact message.
    const auto noName = testutil::RunCli({"form", exe});
    EXPECT_EQ(noName.Status, 2);
    const auto missing = testutil::RunCli({"form", exe, "TNOFORM"});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err, "modulart form: no form named \"TNOFORM\"\n");
}

TEST(Cli, JsonCarriesTheDiagnosticsOfStagesThatEndedEarly)
{
    // An export directory whose table lies past the end of the file: the
    // export stage ends, the load goes on, the fault is in the JSON only.
    testpe::PEBuilder pe;
    pe.AddSection(".data", 0x1000, std::vector<uint8_t>(0x40, 0));
    // Directory slot 0 is the export table. Its RVA 0x7FFF0000 lies far past both the section and
    // the file.
    pe.SetDirectory(0, 0x7FFF0000, 0x28);
    auto b = pe.Build();
    testutil::TempDir dir;
    const std::string path = dir.Path + "/broken.dll";
    modulart::WriteFileAtomic(path, std::span<const uint8_t>(b.data(), b.size()));
    auto j = RunCli({"json", path});
    ASSERT_EQ(j.Status, 0) << j.Err;
    auto doc = nlohmann::json::parse(j.Out);
    // Exactly one diagnostic is expected: the stages after the export stage run without fault.
    ASSERT_EQ(doc["diagnostics"].size(), 1u) << doc["diagnostics"].dump();
    EXPECT_EQ(doc["diagnostics"][0]["stage"], "ReadExports");
    const uint64_t offset = doc["diagnostics"][0]["offset"];
    EXPECT_GE(offset, 0x7FFF0000u); // a field of the export directory
    EXPECT_LT(offset, 0x7FFF0028u);
    EXPECT_NE(doc["diagnostics"][0]["message"].get<std::string>().find("outside the image"), std::string::npos);
    // The text report leaves diagnostics out, so the stage name appears nowhere in it.
    auto report = RunCli({"report", path});
    EXPECT_EQ(report.Status, 0);
    EXPECT_EQ(report.Out.find("ReadExports"), std::string::npos);
}

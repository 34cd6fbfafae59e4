// modulart resources, modulart resource and the JSON of exports, imports and resources.
#include "ResBuilder.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "core/Text.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using testpe::ResNode;
using testutil::RunCli;

namespace {

// ResSample holds two resources. The first is RCDATA (type 10) named PACKAGEINFO, language 1033,
// code page 1252, with 20 bytes. The second is a named type MYDATA with id 7, language 0, and the
// three bytes 0, 1, 2.
struct ResSample {
    testutil::TempDir Dir;
    std::string Path;
    ResSample()
    {
        std::vector<uint8_t> big(20);
        // 'a' + i for i from 0 to 19 gives "abcdefghijklmnopqrst", the text the hex dump below
        // shows.
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>('a' + i);
        auto b = testpe::ImageWithResources({
            ResNode::Dir(10, {ResNode::Dir("PACKAGEINFO", {ResNode::Data_(1033, big, 1252)})}),
            ResNode::Dir("MYDATA", {ResNode::Dir(7, {ResNode::Data_(0, {0, 1, 2})})}),
        });
        Path = Dir.Path + "/res.exe";
        modulart::WriteFileAtomic(Path, std::span<const uint8_t>(b.data(), b.size()));
    }
};

} // namespace

TEST(CliResources, ListDumpAndRawBytes)
{
    ResSample s;
    auto list = RunCli({"resources", s.Path});
    ASSERT_EQ(list.Status, 0) << list.Err;
    // The list has one tab-separated line per resource: index, type, name, language, code page, a
    // hex offset and the size.
    const auto lines = modulart::SplitLines(list.Out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 30), "0\tRCDATA\tPACKAGEINFO\t1033\t1252");
    // A named type is shown in quotes while numeric type 10 is shown as RCDATA. The line ends with
    // a tab and the size, 3.
    EXPECT_EQ(lines[1].substr(0, 19), "1\t\"MYDATA\"\t7\t0\t0\t0x");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "\t3");

    // --as raw writes the bytes unchanged, NULs included.
    auto raw = RunCli({"resource", s.Path, "1", "--as", "raw"});
    ASSERT_EQ(raw.Status, 0);
    EXPECT_EQ(raw.Out, std::string("\0\1\2", 3));

    auto hex = RunCli({"resource", s.Path, "0"});
    ASSERT_EQ(hex.Status, 0);
    // Each row is an 8-digit offset, 16 bytes and then the text. The second row has 4 bytes, and
    // the 12 missing bytes are padded with 3 spaces each (36) so the text column lines up.
    EXPECT_EQ(hex.Out, "00000000  61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70   abcdefghijklmnop\n"
                       "00000010  " + std::string("71 72 73 74 ") + std::string(36, ' ') + "  qrst\n");
    const std::string out = s.Dir.Path + "/dump.txt";
    EXPECT_EQ(RunCli({"resource", s.Path, "0", "--as", "hex", "-o", out}).Status, 0);
    EXPECT_EQ(testutil::ReadFile(out), hex.Out);

    // These are usage errors (2): index 2 past the last resource, a non-numeric index, an unknown
    // --as format, and no index at all.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"resource", s.Path, "2"}, {"resource", s.Path, "x"}, {"resource", s.Path, "0", "--as", "gif"}, {"resource", s.Path}}) {
        auto r = RunCli(bad);
        EXPECT_EQ(r.Status, 2) << bad.back();
    }
    // A missing file is status 1, not a usage error.
    EXPECT_EQ(RunCli({"resources", s.Dir.Path + "/none.exe"}).Status, 1);
    for (const char* cmd : {"resources", "resource"}) {
        auto help = RunCli({cmd, "--help"});
        EXPECT_EQ(help.Status, 0);
        EXPECT_NE(help.Out.find(std::string("modulart ") + cmd + " FILE"), std::string::npos);
    }
}

TEST(CliResources, JsonCarriesNumbersAsNumbers)
{
    ResSample s;
    auto r = RunCli({"json", s.Path});
    ASSERT_EQ(r.Status, 0);
    const auto doc = nlohmann::json::parse(r.Out);
    ASSERT_EQ(doc["resources"].size(), 2u);
    const auto& first = doc["resources"][0];
    // The type and code page are numbers, while lang stays the string "1033".
    EXPECT_EQ(first["typ"], 10);
    EXPECT_EQ(first["typeName"], "RCDATA");
    EXPECT_EQ(first["name"], "PACKAGEINFO");
    EXPECT_EQ(first["lang"], "1033");
    EXPECT_EQ(first["codePage"], 1252);
    EXPECT_EQ(first["size"], 20);
    EXPECT_TRUE(first["offset"].is_number());
    // The type given by name has a negative typ.
    EXPECT_LT(doc["resources"][1]["typ"].get<int>(), 0);
    // This image, which holds an RCDATA named PACKAGEINFO, is reported with isPackageInfo true.
    EXPECT_EQ(doc["isPackageInfo"], true);
    EXPECT_TRUE(doc["exports"].is_array());
    EXPECT_TRUE(doc["imports"].is_array());
}

TEST(CliResources, NamesFromTheFileStayOnOneLine)
{
    // A tab, a line break and a backslash in resource names: one line per
    // resource, the fields apart, written as search writes them.
    auto b = testpe::ImageWithResources({
        ResNode::Dir("TAB\tTYPE", {ResNode::Dir("LINE\r\nBREAK", {ResNode::Data_(0, {1})})}),
        ResNode::Dir(10, {ResNode::Dir("BACK\\SLASH", {ResNode::Data_(0, {2})})}),
    });
    testutil::TempDir dir;
    const std::string path = dir.Path + "/names.exe";
    modulart::WriteFileAtomic(path, std::span<const uint8_t>(b.data(), b.size()));
    auto list = RunCli({"resources", path});
    ASSERT_EQ(list.Status, 0) << list.Err;
    const auto lines = modulart::SplitLines(list.Out);
    ASSERT_EQ(lines.size(), 2u) << list.Out;
    // head keeps each line up to the "\t0x" that starts the offset field.
    auto head = [](const std::string& l) { return l.substr(0, l.find("\t0x")); };
    // The tab and line break become backslash escapes, and the quoted type name keeps its quotes.
    EXPECT_EQ(head(lines[0]), "0\t\"TAB\\tTYPE\"\tLINE\\r\\nBREAK\t0\t0");
    // A backslash in a name is written doubled.
    EXPECT_EQ(head(lines[1]), "1\tRCDATA\tBACK\\\\SLASH\t0\t0");
    // Exactly six tabs means seven fields, so no character from a name added or split a field.
    for (const auto& l : lines) EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 6) << l;
}

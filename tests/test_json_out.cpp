// The JSON writer: its text against nlohmann's dump of the same document, and
// the streamed document of whole files against the one ReaderToJson builds.
#include "FixtureImages.h"
#include "NeBuilder.h"
#include "TestUtil.h"
#include "core/OwnIdentity.h"
#include "reader/Open.h"
#include "report/Json.h"
#include "report/JsonOut.h"
#include "tools/SampleImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>

using namespace modulart;
using json = nlohmann::ordered_json;

namespace {

std::string Dumped(const json& doc, int indent)
{
    return doc.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::string Streamed(const json& doc, EJsonStyle style)
{
    std::string text;
    auto out = JsonTextOut(text, style);
    out->Value(doc);
    out->Flush();
    return text;
}

std::string Escaped(std::string_view s)
{
    std::string out;
    AppendJsonString(s, out);
    return out;
}

} // namespace

// Texts come out as nlohmann writes them with invalid UTF-8 replaced: one
// U+FFFD per invalid sequence, the byte that broke a sequence read again,
// control characters as \u00xx.
TEST(JsonOut, TextsAsNlohmannWritesThem)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xC3(", "\"\xEF\xBF\xBD(\""},                             // the breaking byte read again
        {"\xE2\x82" "A", "\"\xEF\xBF\xBD" "A\""},                     // one mark for the broken sequence
        {"x\xE2\x82", "\"x\xEF\xBF\xBD\""},                           // cut at the end
        {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // overlong: each byte on its own
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // a surrogate
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // above U+10FFFF
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF0\x9F\x98" "\"", "\"\xEF\xBF\xBD\\\"\""},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(json(text).dump(-1, ' ', true, json::error_handler_t::replace));
        EXPECT_EQ(Escaped(text), want);
        EXPECT_EQ(Escaped(text), Dumped(json(text), -1));
    }
    // Random bytes, weighted towards the ones that start and continue sequences.
    std::mt19937 random(7);
    const uint8_t kBytes[] = {'a', '"', '\\', 0x01, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                              0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 9, '\0');
        for (char& c : text) c = static_cast<char>(kBytes[random() % std::size(kBytes)]);
        ASSERT_EQ(Escaped(text), Dumped(json(text), -1)) << json(std::vector<uint8_t>(text.begin(), text.end())).dump();
    }
}

// Structure, indentation and numbers: the pretty text is dump(2), the compact
// one dump(); the document sink gives the document back.
TEST(JsonOut, LayoutAndNumbersAsDump)
{
    json doc = json::object();
    doc["empty"] = json::object();
    doc["none"] = json::array();
    doc["flags"] = {true, false, nullptr};
    doc["numbers"] = {0,
                      -1,
                      std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<uint64_t>::max(),
                      uint32_t{0xFFFFFFFF},
                      0.0,
                      7.999,
                      0.5,
                      3.0,
                      1e20};
    doc["nested"] = {{"list", {json::object(), json::array(), {{"k", "v"}}}}, {"x\x01y", "\xFF"}};
    for (const json& value : {doc, json(nullptr), json(5), json("top"), json::array()}) {
        EXPECT_EQ(Streamed(value, EJsonStyle::Pretty), Dumped(value, 2));
        EXPECT_EQ(Streamed(value, EJsonStyle::Compact), Dumped(value, -1));
        TJsonDocumentOut built;
        built.Value(value);
        EXPECT_EQ(built.Take(), value);
    }

    // The same values written one at a time, numbers typed as nlohmann types them.
    TJsonDocumentOut built;
    built.StartObject();
    built.Member("u16", uint16_t{7});
    built.Member("i32", int32_t{-7});
    built.Member("text", std::string("t"));
    built.Member("none", std::optional<std::string>());
    built.Member("some", std::optional<uint16_t>(3));
    built.Member("list", std::vector<std::string>{"a", "b"});
    built.EndObject();
    const json made = built.Take();
    EXPECT_EQ(made, (json{{"u16", 7}, {"i32", -7}, {"text", "t"}, {"none", nullptr}, {"some", 3}, {"list", {"a", "b"}}}));
    EXPECT_TRUE(made["u16"].is_number_unsigned());
    EXPECT_TRUE(made["i32"].is_number_integer() && !made["i32"].is_number_unsigned());
}

// A text larger than the pieces the file sink writes comes out whole.
TEST(JsonOut, FileSinkWritesEverything)
{
    json doc = json::array();
    for (int i = 0; i < 40000; ++i) doc.push_back({{"index", i}, {"text", std::string(i % 50, 'a' + i % 26)}});
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        auto out = JsonFileOut(file, EJsonStyle::Pretty);
        out->Value(doc);
    } // the rest goes out when the writer goes
    std::string text(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    ASSERT_EQ(std::fread(text.data(), 1, text.size(), file), text.size());
    std::fclose(file);
    EXPECT_GT(text.size(), 1u << 20);
    EXPECT_EQ(text, Dumped(doc, 2));
}

namespace {

// The streamed text of a reader's document is the dump of the document
// ReaderToJson builds, byte for byte, for the whole document and for a few
// member lists (a row's members alone, the additions asked for).
void ExpectStreamedAsBuilt(const TPEReader& reader)
{
    const std::vector<std::string> sets[] = {{"sections", "resources", "overlay", "checksums"},
                                             {"layout"},
                                             {"importRecords", "signature", "mitigations", "indicators"},
                                             {}};
    const TJsonOptions asked[] = {{}, {true, true, nullptr}};
    const std::vector<std::string>* lists[] = {nullptr, &sets[0], &sets[1], &sets[2], &sets[3]};
    for (const TJsonOptions& options : asked) {
        for (const std::vector<std::string>* list : lists) {
            SCOPED_TRACE(list ? json(*list).dump() : "whole");
            const json doc = ReaderToJson(reader, list, options);
            std::string text;
            {
                auto out = JsonTextOut(text, EJsonStyle::Pretty);
                WriteJson(reader, list, options, *out);
            }
            ASSERT_EQ(text, Dumped(doc, 2));
            EXPECT_EQ(json::parse(text), doc);
            std::string line;
            {
                auto out = JsonTextOut(line, EJsonStyle::Compact);
                WriteJson(reader, list, options, *out);
            }
            ASSERT_EQ(line, Dumped(doc, -1));
        }
    }
}

} // namespace

TEST(JsonOut, StreamedDocumentsOfBuiltImages)
{
    TVersionInfo identity = OwnVersionInfo();
    identity.Major = identity.ProductMajor = 1;
    const std::pair<const char*, std::vector<uint8_t>> images[] = {
        {"sample.exe", sample::BuildSampleImage(identity)},
        {"rich32.exe", testpe::RichProgram(false)},
        {"rich64.exe", testpe::RichProgram(true)},
        {"native.exe", testpe::NativeProgram()},
        {"managed.exe", testpe::ManagedProgram()},
        {"ne.exe", testne::MakeNe(testne::StandardResources())},
    };
    for (const auto& [name, bytes] : images) {
        SCOPED_TRACE(name);
        auto loaded = testutil::Load(bytes, name);
        ExpectStreamedAsBuilt(*loaded);
    }
    // A list whose members the file does not have (or none at all) is null.
    auto loaded = testutil::Load(images[0].second, "sample.exe");
    for (const std::vector<std::string>& absent : {std::vector<std::string>{}, std::vector<std::string>{"entries", "objects"}}) {
        EXPECT_TRUE(ReaderToJson(*loaded, absent).is_null());
        std::string streamed;
        {
            auto out = JsonTextOut(streamed, EJsonStyle::Compact);
            WriteJson(*loaded, &absent, TJsonOptions{}, *out);
        }
        EXPECT_EQ(streamed, "null");
    }
}

TEST(JsonOut, StreamedDocumentsOfCorpusFiles)
{
    const auto files = testutil::CorpusFiles();
    MODULART_REQUIRE_CORPUS();
    size_t compared = 0;
    for (const std::string& path : files) {
        TPEReader reader;
        if (!OpenExecutable(reader, path)) continue;
        SCOPED_TRACE(path);
        const json doc = ReaderToJson(reader);
        std::string text;
        {
            auto out = JsonTextOut(text, EJsonStyle::Pretty);
            WriteJson(reader, nullptr, TJsonOptions{}, *out);
        }
        ASSERT_EQ(text, Dumped(doc, 2));
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

// The command's text is the document's dump; --fields keeps the document's
// order, --part-hashes and --fuzzy add to the streamed members.
TEST(JsonOut, JsonCommandStreams)
{
    testutil::TempDir dir;
    TVersionInfo identity = OwnVersionInfo();
    const std::string file = dir.Path + "/sample.exe";
    {
        const std::vector<uint8_t> bytes = sample::BuildSampleImage(identity);
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    TPEReader reader;
    ASSERT_TRUE(OpenExecutable(reader, file));
    const std::vector<std::string> fields = {"checksums", "sections", "overlay"};
    const std::pair<std::vector<std::string>, json> runs[] = {
        {{"json", file}, ReaderToJson(reader)},
        {{"json", file, "--fields", "overlay,sections,checksums", "--fuzzy", "--part-hashes"},
         ReaderToJson(reader, &fields, TJsonOptions{true, true, nullptr})},
    };
    for (const auto& [args, doc] : runs) {
        const auto r = testutil::RunCli(args);
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out, Dumped(doc, 2) + "\n");
    }
}

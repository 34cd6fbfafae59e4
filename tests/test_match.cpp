// Rules over the bytes: the engine's string kinds, the pe module and our
// external variables against images of known layout, compile errors and a
// time limit; the built-in detections, each against a file made to carry what
// it looks for, and none of the packer kinds on clean programs; the yara
// program's matches over the corpus.
#include "FixtureImages.h"
#include "PEBuilder.h"
#include "TestUtil.h"
#include "integrity/Hashes.h"
#include "match/Detections.h"
#include "report/Json.h"
#include "tools/SampleImage.h"
#include "core/OwnIdentity.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;

namespace {

// .text at 0x1000 (file 0x200) holding "Kavex marker" at its offset 0x10, and .data.
constexpr uint64_t kMarkerOffset = 0x210;

Bytes MarkerImage()
{
    // The .text data is 0x40 bytes of 0x90 with the marker at 0x10, and .data is 0x20 zeros. The
    // two sections make pe.number_of_sections 2.
    PEBuilder pe;
    Bytes text(0x40, 0x90);
    text.PutStr(0x10, "Kavex marker");
    pe.AddSection(".text", 0x1000, text);
    pe.AddSection(".data", 0x2000, Bytes(0x20, 0));
    return pe.Build();
}

// Compiles the rule under the namespace "case" and scans a freshly loaded image with the given
// time limit. A compile error is reported, but the scan still runs.
TRuleScan ScanText(const std::string& rule, const Bytes& image, int timeout = 10)
{
    const auto rules = CompileRuleTexts({{"case", rule}});
    // Only the first compile message is streamed.
    EXPECT_FALSE(rules->HasErrors()) << (rules->Messages().empty() ? "" : RuleMessageText(rules->Messages()[0]));
    auto l = testutil::Load(image);
    return ScanReader(*rules, *l, timeout);
}

struct TRuleCase {
    const char* Name;
    std::string Rule;
    bool Matches;
    // Expected strings are compared in order against the match's string list.
    std::vector<std::pair<std::string, uint64_t>> Strings; // identifier, offset
};

} // namespace

TEST(RuleEngine, StringKindsModuleAndExternals)
{
    const Bytes marker = MarkerImage();
    // The imphash comes from the same built program the rule is scanned against. So the rule text
    // needs no fixed value, only its 32-character length.
    const std::string imphash = [] {
        auto l = testutil::Load(testpe::RichProgram(false));
        return ImportHash(*l);
    }();
    // "hex with a jump" lets any one to three bytes sit between the fixed parts. Its match still
    // begins at the marker. The PE32 externals expect the x86 machine value 0x14C, no .NET and no
    // verified signature for the plain built image.
    const std::vector<std::pair<TRuleCase, Bytes>> cases = {
        {{"text", R"(rule t { strings: $a = "Kavex marker" condition: $a })", true, {{"$a", kMarkerOffset}}}, marker},
        {{"absent", R"(rule t { strings: $a = "not in the file" condition: $a })", false, {}}, marker},
        {{"hex with a jump", "rule t { strings: $h = { 4B 61 [1-3] 78 20 6D } condition: $h }", true, {{"$h", kMarkerOffset}}},
         marker},
        {{"regular expression", R"(rule t { strings: $r = /Kav[a-z]+ mar/ condition: $r })", true, {{"$r", kMarkerOffset}}},
         marker},
        {{"pe sections", "import \"pe\"\nrule t { condition: pe.number_of_sections == 2 and pe.sections[1].name == \".data\" }",
          true, {}},
         marker},
        {{"pe imports", "import \"pe\"\nrule t { condition: pe.imports(\"kernel32.dll\", \"CreateFileA\") }", true, {}},
         testpe::RichProgram(false)},
        {{"externals of a PE32", "rule t { condition: modulart_file_type == \"PE32\" and modulart_machine == 0x14C and "
                                 "not modulart_is_dotnet and not modulart_signature_verified }",
          true, {}},
         marker},
        {{"imphash external", "rule t { condition: modulart_imphash == \"" + imphash + "\" }", true, {}},
         testpe::RichProgram(false)},
        {{"dotnet external", "rule t { condition: modulart_is_dotnet and modulart_file_type == \"PE32\" }", true, {}},
         testpe::ManagedProgram()},
    };
    ASSERT_EQ(imphash.size(), 32u);
    for (const auto& [c, image] : cases) {
        SCOPED_TRACE(c.Name);
        const TRuleScan scan = ScanText(c.Rule, image);
        EXPECT_FALSE(scan.TimedOut);
        EXPECT_EQ(scan.Error, "");
        // A matching case must give exactly one rule match, and a non-matching case none.
        ASSERT_EQ(scan.Matches.size(), c.Matches ? 1u : 0u);
        if (!c.Matches) continue;
        EXPECT_EQ(scan.Matches[0].Rule, "t");
        EXPECT_EQ(scan.Matches[0].Namespace, "case");
        ASSERT_EQ(scan.Matches[0].Strings.size(), c.Strings.size());
        for (size_t i = 0; i < c.Strings.size(); ++i) {
            EXPECT_EQ(scan.Matches[0].Strings[i].Identifier, c.Strings[i].first);
            EXPECT_EQ(scan.Matches[0].Strings[i].Offset, c.Strings[i].second);
        }
    }
}

TEST(RuleEngine, TagsMetaAndMatchedBytes)
{
    // Meta values of every kind are read back as text: the integer 3 as "3" and true as "true".
    const TRuleScan scan = ScanText(R"(rule tagged : alpha beta {
        meta: kind = "packer" count = 3 flag = true
        strings: $a = "marker"
        condition: $a })",
                                    MarkerImage());
    ASSERT_EQ(scan.Matches.size(), 1u);
    const TRuleMatch& m = scan.Matches[0];
    EXPECT_EQ(m.Tags, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(m.MetaValue("kind"), "packer");
    EXPECT_EQ(m.MetaValue("count"), "3");
    EXPECT_EQ(m.MetaValue("flag"), "true");
    ASSERT_EQ(m.Strings.size(), 1u);
    // "marker" begins 6 bytes into "Kavex marker" (five letters and a blank), so at 0x216. The
    // match carries its 6 bytes.
    EXPECT_EQ(m.Strings[0].Offset, kMarkerOffset + 6);
    EXPECT_EQ(m.Strings[0].Length, 6u);
    EXPECT_EQ(std::string(m.Strings[0].Data.begin(), m.Strings[0].Data.end()), "marker");
}

TEST(RuleEngine, CompileErrorKeepsTheOtherSources)
{
    const auto rules = CompileRuleTexts({{"bad.yar", "rule bad\n{\n  condition: nonsense +\n}\n"},
                                         {"good.yar", "rule good { strings: $a = \"Kavex\" condition: $a }"}});
    EXPECT_TRUE(rules->HasErrors());
    ASSERT_FALSE(rules->Messages().empty());
    const TRuleMessage& m = rules->Messages()[0];
    EXPECT_EQ(m.File, "bad.yar");
    EXPECT_GE(m.Line, 3);
    EXPECT_FALSE(m.Warning);
    EXPECT_NE(RuleMessageText(m).find("bad.yar:"), std::string::npos);
    EXPECT_EQ(rules->RuleCount(), 1u);
    auto l = testutil::Load(MarkerImage());
    const TRuleScan scan = ScanReader(*rules, *l, 10);
    ASSERT_EQ(scan.Matches.size(), 1u);
    EXPECT_EQ(scan.Matches[0].Rule, "good");

    // A folder without rule files, and a file that is missing, are errors too.
    testutil::TempDir dir;
    // The empty folder and the missing file each give one message. Neither contributes a rule.
    const auto none = CompileRuleFiles({dir.Path, dir.Path + "/missing.yar"});
    EXPECT_TRUE(none->HasErrors());
    EXPECT_EQ(none->Messages().size(), 2u);
    EXPECT_EQ(none->RuleCount(), 0u);
}

TEST(RuleEngine, YaraHexStringCompilesAndMatchesItsBytes)
{
    // Each byte is written as two uppercase hex digits, separated by blanks inside braces. Empty
    // input gives "{ }".
    const std::vector<uint8_t> bytes{0x4D, 0x5A, 0x90, 0x00, 0xAB, 0x0F};
    const std::string hex = YaraHexString(bytes);
    EXPECT_EQ(hex, "{ 4D 5A 90 00 AB 0F }");
    EXPECT_EQ(YaraHexString({}), "{ }");
    // The text is a hex string the engine takes: it finds the marker's bytes.
    const auto image = MarkerImage();
    // The 16 bytes are the 12 of "Kavex marker" followed by 4 filler bytes.
    const std::span<const uint8_t> marker(image.data() + kMarkerOffset, 16);
    const auto rules = CompileRuleTexts({{"hex.yar", "rule hex { strings: $h = " + YaraHexString(marker) +
                                                         " condition: $h }"}});
    ASSERT_FALSE(rules->HasErrors());
    // Rules are scanned over the raw bytes here rather than through a loaded reader.
    const TRuleScan scan = rules->Scan(image, {}, 10);
    ASSERT_EQ(scan.Matches.size(), 1u);
    ASSERT_FALSE(scan.Matches[0].Strings.empty());
    EXPECT_EQ(scan.Matches[0].Strings[0].Offset, kMarkerOffset);
}

TEST(RuleEngine, TimeLimitStopsALongCondition)
{
    Bytes image = MarkerImage();
    // Growing the image to 0x20000 bytes makes the nested loops run about 131073 squared, nearly
    // 1.7e10, reads. The limit of 1 stops the scan, and no partial match is reported.
    image.resize(0x20000, 0);
    const TRuleScan scan = ScanText(
        "rule slow { condition: for all i in (0..filesize) : (for all j in (0..filesize) : (uint8(j) >= 0)) }",
        image, 1);
    EXPECT_TRUE(scan.TimedOut);
    EXPECT_TRUE(scan.Matches.empty());
}

namespace {

// An image whose section table, section text or overlay carries what a rule
// looks for.
Bytes WithSections(std::vector<std::string> names)
{
    PEBuilder pe;
    // Sections are placed 0x1000 apart from 0x1000 upward, each with 0x20 bytes of 0x90. Any match
    // therefore comes from the names in the section table.
    uint32_t va = 0x1000;
    for (const std::string& n : names) {
        pe.AddSection(n, va, Bytes(0x20, 0x90), 0xE0000060);
        va += 0x1000;
    }
    return pe.Build();
}

Bytes WithText(const std::string& text)
{
    PEBuilder pe;
    Bytes data(0x20, 0x90);
    // The text is written at 0x20, right after the filler bytes.
    data.PutStr(0x20, text);
    pe.AddSection(".text", 0x1000, data);
    return pe.Build();
}

Bytes WithOverlay(const std::vector<uint8_t>& overlay, const std::string& text = "")
{
    // The overlay is appended after the built image, past every section. With no text, a single
    // .text section is used.
    Bytes b = text.empty() ? WithSections({".text"}) : WithText(text);
    b.insert(b.end(), overlay.begin(), overlay.end());
    return b;
}

std::vector<uint8_t> Raw(std::string_view s) { return {s.begin(), s.end()}; }

Bytes WithImport(const std::string& module, const std::string& function)
{
    PEBuilder pe;
    pe.AddSection(".text", 0x1000, Bytes(0x20, 0xC3));
    testpe::SymbolTables t;
    // One module with one function, with the tables placed at 0x3000.
    t.Imports = {{module, {{function}}}};
    t.Place(pe, 0x3000);
    return pe.Build();
}

// A Rich header of one linker entry in the DOS stub.
Bytes WithRichLinker(uint16_t productId, uint16_t build)
{
    PEBuilder pe;
    // Moving the PE header to 0x100 leaves room in the DOS stub for the header written from 0x80
    // to 0xA0.
    pe.Lfanew = 0x100;
    pe.AddSection(".text", 0x1000, Bytes(0x10, 0xC3));
    Bytes b = pe.Build();
    const uint32_t key = 0x1234ABCD;
    // Each dword before "Rich" is XORed with the key. The three following the opening value are
    // zero once unmasked, so they equal the key itself.
    b.Put32(0x80, 0x536E6144u ^ key).Put32(0x84, key).Put32(0x88, key).Put32(0x8C, key);
    // One entry holds the product id in the high 16 bits and the build in the low 16. For 0x0102
    // and 24215 that is 0x01025E97, and its count of 1 follows, both masked.
    b.Put32(0x90, ((uint32_t{productId} << 16) | build) ^ key).Put32(0x94, 1u ^ key);
    // "Rich" and the key itself are written unmasked.
    b.PutStr(0x98, "Rich").Put32(0x9C, key);
    return b;
}

// Collects only the rule names, so several matches of one rule count once.
std::set<std::string> DetectedRules(const Bytes& image)
{
    auto l = testutil::Load(image);
    std::set<std::string> out;
    for (const TDetection& d : Detections(*l)) out.insert(d.Rule);
    return out;
}

bool IsPackerKind(const std::string& kind) { return kind == "packer" || kind == "protector" || kind == "installer"; }

} // namespace

TEST(Detections, EachRuleMatchesItsOwnFile)
{
    // The built-in rule set must compile without errors before any case is checked.
    ASSERT_FALSE(OwnRules().HasErrors())
        << (OwnRules().Messages().empty() ? "" : RuleMessageText(OwnRules().Messages()[0]));
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"packer_upx", WithSections({"UPX0", "UPX1"})},
        {"packer_aspack", WithSections({".text", ".aspack", ".adata"})},
        {"packer_mpress", WithSections({".MPRESS1", ".MPRESS2"})},
        {"packer_pecompact", WithSections({"PEC2TO", ".rsrc"})},
        {"packer_petite", WithSections({".petite"})},
        {"packer_nspack", WithSections({".nsp0", ".nsp1"})},
        {"protector_themida", WithSections({".text", ".themida"})},
        {"protector_vmprotect", WithSections({".text", ".vmp0", ".vmp1"})},
        {"protector_enigma", WithSections({".text", ".enigma1"})},
        {"installer_nsis", WithOverlay({0, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l', 's', 'o', 'f', 't', 'I', 'n', 's', 't'})},
        {"installer_inno_setup", WithOverlay(Raw("Inno Setup Setup Data (5.5.7)"))},
        {"installer_7zip_sfx", WithOverlay({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4})},
        {"installer_winrar_sfx", WithOverlay({'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00})},
        {"installer_msi_wrapper", WithOverlay({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, "msiexec.exe /i")},
        {"installer_pyinstaller", WithOverlay({'M', 'E', 'I', 0x0C, 0x0B, 0x0A, 0x0B, 0x0E})},
        {"installer_py2exe", WithText("PY2EXE_VERBOSE")},
        {"runtime_dotnet", testpe::ManagedProgram()},
        {"runtime_go", WithText("Go build ID: \"abc/def\"")},
        {"compiler_rust", WithText("/rustc/90b35a6239c3d8bdabc530a6a0816f7ff89a0aaf/library/std/src/rt.rs")},
        {"runtime_visual_basic", WithImport("MSVBVM60.DLL", "ThunRTMain")},
        {"compiler_mingw", WithText("Mingw-w64 runtime failure:\n")},
        {"compiler_pascal_native", testpe::NativeProgram()},
        {"runtime_autoit", WithOverlay(Raw("AU3!EA06"))},
        {"compiler_nim", WithText(std::string("NimMainModule\0fatal.nim", 23))},
        {"linker_msvc_2008", WithRichLinker(0x0091, 30729)},
        {"linker_msvc_2015", WithRichLinker(0x0102, 24215)},
        {"linker_msvc_2017", WithRichLinker(0x0102, 27412)},
        {"linker_msvc_2019", WithRichLinker(0x0102, 29913)},
        {"linker_msvc_2022", WithRichLinker(0x0102, 33135)},
    };
    std::set<std::string> covered;
    for (const auto& [rule, image] : cases) {
        SCOPED_TRACE(rule);
        const std::set<std::string> found = DetectedRules(image);
        // On failure, only the number of rules found is printed.
        EXPECT_EQ(found.count(rule), 1u) << "found: " << found.size();
        // The file trips its own rule and no packer, protector or installer rule but its own.
        auto l = testutil::Load(image);
        for (const TDetection& d : Detections(*l))
            if (d.Rule != rule) EXPECT_FALSE(IsPackerKind(d.Kind)) << d.Rule;
        covered.insert(rule);
    }
    // Every rule of the built-in set has its case above.
    EXPECT_EQ(covered.size(), OwnRules().RuleCount());
}

TEST(Detections, CleanProgramsTripNoPackerRule)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> programs = {
        {"sample", sample::BuildSampleImage(OwnVersionInfo())},
        {"rich program 32", testpe::RichProgram(false)},
        {"rich program 64", testpe::RichProgram(true)},
    };
    if (testutil::HaveCorpus())
        for (const char* f : {"real/wine-notepad.exe", "real/wine-clock.exe", "real/wine-msxml2.dll", "real/wine-winver.exe"}) {
            const std::string text = testutil::ReadFile(testutil::CorpusPath(f));
            if (!text.empty()) programs.push_back({f, std::vector<uint8_t>(text.begin(), text.end())});
        }
    for (const auto& [name, image] : programs) {
        auto l = testutil::Load(image);
        for (const TDetection& d : Detections(*l)) EXPECT_FALSE(IsPackerKind(d.Kind)) << name << ": " << d.Rule;
    }
}

TEST(Detections, CorpusAndJsonMember)
{
    MODULART_REQUIRE_CORPUS();
    size_t scanned = 0;
    for (const std::string& path : testutil::CorpusFiles()) {
        const std::string text = testutil::ReadFile(path);
        TPEReader reader;
        try {
            reader.LoadFromMemory({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, path);
        } catch (const std::exception&) {
            continue;
        }
        (void)Detections(reader);
        ++scanned;
    }
    EXPECT_GT(scanned, 20u);
    // A program of the native compiler family: the JSON member and the report name it.
    const auto json = testutil::RunCli({"json", "--fields", "detections", testutil::CorpusPath("native-pascal/launcher-win32.exe")});
    ASSERT_EQ(json.Status, 0) << json.Err;
    EXPECT_NE(json.Out.find("\"compiler_pascal_native\""), std::string::npos) << json.Out;
}

namespace {

// The shell's command -v exits with 0 only when the tool is found.
bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string Output(const std::string& command)
{
    std::string all;
    // Reads the whole standard output until fread returns 0. If popen fails, the result is an
    // empty string.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return all;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) all.append(buf, n);
    pclose(p);
    return all;
}

std::set<std::string> LinesOf(const std::string& text)
{
    // A set drops order, duplicates and empty lines. This lets the two programs list their matches
    // in any order.
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

} // namespace

TEST(RuleEngine, CommandLineAgreesWithTheYaraProgram)
{
    MODULART_REQUIRE_CORPUS();
    if (!Have("yara")) GTEST_SKIP() << "the yara program is not installed";
    testutil::TempDir dir;
    const std::string rules = dir.Path + "/corpus.yar";
    {
        // The rules cover leading bytes, a plain string, and a hex string with a jump and a
        // wildcard placed at the offset read from 0x3C. They also cover wide nocase counts, a
        // regular expression, PE fields and an import.
        std::ofstream out(rules);
        out << "import \"pe\"\n"
               "rule mz_start { condition: uint16(0) == 0x5A4D }\n"
               "rule dos_text { strings: $a = \"This program cannot be run in DOS mode\" condition: $a }\n"
               "rule hex_jump { strings: $h = { 50 45 00 00 [2] ?? 00 } condition: $h at uint32(0x3C) }\n"
               "rule wide_text { strings: $w = \"Microsoft\" wide nocase condition: #w > 1 }\n"
               "rule regex { strings: $r = /[A-Za-z]{4,}\\.dll/ nocase condition: #r > 2 }\n"
               "rule pe_dll { condition: pe.is_pe and pe.characteristics & pe.DLL }\n"
               "rule pe_kernel32 { condition: pe.imports(\"kernel32.dll\") }\n";
    }
    const std::string corpus = testutil::CorpusDir();
    const auto ours = testutil::RunCli({"yara", rules, corpus});
    // Either status is accepted. Only the printed matches are compared.
    EXPECT_TRUE(ours.Status == 0 || ours.Status == 1) << ours.Err;
    // -r walks the folder, and stderr is dropped. Both programs get the same corpus path, so their
    // "rule path" lines can compare equal.
    const std::string theirs = Output("yara -r '" + rules + "' '" + corpus + "' 2>/dev/null");
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(LinesOf(ours.Out), LinesOf(theirs));
}

TEST(RuleEngine, CommandLineYaraAndDetect)
{
    testutil::TempDir dir;
    const std::string image = dir.Path + "/packed.exe", rules = dir.Path + "/r.yar", bad = dir.Path + "/bad.yar";
    {
        const Bytes b = WithSections({"UPX0", "UPX1"});
        // Writes the image, a rule with a tag and meta, and a rule whose condition does not
        // compile.
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        std::ofstream(rules) << "rule upx_names : packed { meta: note = \"x\" strings: $a = \"UPX0\" condition: $a }\n";
        std::ofstream(bad) << "rule broken {\n condition: what\n}\n";
    }
    const auto text = testutil::RunCli({"yara", rules, image, "--strings"});
    EXPECT_EQ(text.Status, 0) << text.Err;
    // The section data is 0x90 filler, so the only "UPX0" bytes are the section name in the
    // header, at file offset 0x178.
    EXPECT_EQ(text.Out, "upx_names " + image + "\n0x178:$a: UPX0\n");
    // "--" ends the options, so the image path after it is taken as a file.
    const auto json = testutil::RunCli({"yara", "--json", rules, "--", image});
    EXPECT_EQ(json.Status, 0) << json.Err;
    EXPECT_NE(json.Out.find("\"rule\": \"upx_names\""), std::string::npos);
    EXPECT_NE(json.Out.find("\"tags\": [\n"), std::string::npos);
    // A rule file that does not compile: its message with file and line, exit status 1.
    const auto broken = testutil::RunCli({"yara", bad, image});
    EXPECT_EQ(broken.Status, 1);
    EXPECT_NE(broken.Err.find(bad + ":2: error:"), std::string::npos) << broken.Err;
    const auto detect = testutil::RunCli({"detect", image});
    EXPECT_EQ(detect.Status, 0) << detect.Err;
    // detect prints one tab-separated line per detection: kind, name and rule.
    EXPECT_EQ(detect.Out, "packer\tUPX\tpacker_upx\n");
    const auto scan = testutil::RunCli({"scan", image, "--fields", "file", "--yara", rules, "--jobs", "1"});
    EXPECT_EQ(scan.Status, 0) << scan.Err;
    // With --yara, the scan's JSON carries a "yara" array holding the rule's match.
    EXPECT_NE(scan.Out.find("\"yara\":[{\"rule\":\"upx_names\""), std::string::npos) << scan.Out;
}

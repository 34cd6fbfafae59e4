// The whole corpus through the reader, the report and the JSON output, and
// golden header and section lines of a few files.
#include "Golden.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "reader/Open.h"
#include "report/Json.h"
#include "report/Report.h"
#include "runtime/Forms.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

using namespace modulart;

namespace {

// Files that are not usable, with the message the tool gives for them.
const std::map<std::string, std::string> kUnusable = {
    {"testbins/pe/d_tiny.dll", "Read of 4 bytes at offset 0x3C lies outside the image of 61 bytes"},
    {"testbins/pe/bin.sha", "File is not valid Portable Executable"},
    {"testbins/pe/microsoft_seh_tests/LICENCE", "File is not valid Portable Executable"},
    {"testbins/pe/dosZMXP.exe", "File is not valid Portable Executable"},
    {"testbins/pe/hello.obj", "File is not valid Portable Executable"},
    {"testbins/efi/freepascal_test_dwarf", "File is not valid Portable Executable"},
    // AVI clips as resources hold them; the resources page plays them.
    {"media/wine-shell32-avi-150.avi", "File is not valid Portable Executable"},
    {"media/wine-shell32-avi-160.avi", "File is not valid Portable Executable"},
};

// Runtime-directory stages that end early, by file: each of these files points
// its CLI header, debug, exception, load configuration or TLS directory
// outside itself.
const std::set<std::pair<std::string, std::string>> kRuntimeStageFaults = {
    {"testbins/pe/CoST.exe", "ReadCLR"},
    {"testbins/pe/CoST.exe", "ReadExceptions32"},
    {"testbins/pe/d_resource.dll", "ReadCLR"},
    {"testbins/pe/d_resource.dll", "ReadDebug"},
    {"testbins/pe/d_resource.dll", "ReadExceptions32"},
    {"testbins/pe/d_resource.dll", "ReadLoadConfig32"},
    {"testbins/pe/d_resource.dll", "ReadTLS32"},
    {"testbins/pe/dllmaxvals.dll", "ReadCLR"},
    {"testbins/pe/dllmaxvals.dll", "ReadExceptions32"},
    {"testbins/pe/foldedhdr.exe", "ReadCLR"},
    {"testbins/pe/foldedhdr.exe", "ReadDebug"},
    {"testbins/pe/foldedhdr.exe", "ReadExceptions32"},
    {"testbins/pe/foldedhdr.exe", "ReadLoadConfig32"},
    {"testbins/pe/foldedhdr.exe", "ReadTLS32"},
    {"testbins/pe/foldedhdrW7.exe", "ReadCLR"},
    {"testbins/pe/foldedhdrW7.exe", "ReadDebug"},
    {"testbins/pe/foldedhdrW7.exe", "ReadExceptions32"},
    {"testbins/pe/foldedhdrW7.exe", "ReadLoadConfig32"},
    {"testbins/pe/foldedhdrW7.exe", "ReadTLS32"},
    {"testbins/pe/lfanew_relocW7.exe", "ReadDebug"},
    {"testbins/pe/lfanew_relocW7.exe", "ReadExceptions32"},
    {"testbins/pe/lfanew_relocW7.exe", "ReadTLS32"},
    {"testbins/pe/maxvals.exe", "ReadCLR"},
    {"testbins/pe/maxvals.exe", "ReadExceptions32"},
    {"testbins/pe/tinygui.exe", "ReadExceptions32"},
};

// Matches by prefix, so a stage name with a bitness suffix such as ReadExceptions32 or ReadTLS32
// counts as a runtime-directory stage. Stages such as ReadImports32 or ReadResources do not.
bool IsRuntimeStage(const std::string& stage)
{
    for (const char* s : {"ReadCLR", "ReadDebug", "ReadExceptions", "ReadLoadConfig", "ReadTLS"})
        if (stage.rfind(s, 0) == 0) return true;
    return false;
}

// Skips corpus notes (.md) and form sources (.dfm). Every other file goes through the reader and
// must either load or appear in kUnusable, including a file with no extension such as LICENCE.
bool IsCorpusDataFile(const std::string& path)
{
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext != ".md" && ext != ".dfm";
}

// Cuts the corpus folder and the separator after it, so a path from CorpusFiles becomes a key of
// kUnusable and kRuntimeStageFaults. It assumes the path starts with CorpusDir().
std::string Relative(const std::string& path) { return path.substr(testutil::CorpusDir().size() + 1); }

} // namespace

// One pass over the corpus checks each file and gathers two sets: the unusable files met, and the
// runtime stages that ended early. Both are compared with the tables only after the loop, so a
// table entry that is no longer met also fails.
TEST(Corpus, EveryFileLoadsReportsAndConverts)
{
    const auto files = testutil::CorpusFiles();
    MODULART_REQUIRE_CORPUS();
    // Pins the C locale for the process, so locale-dependent number formatting in the report and
    // JSON does not vary with the environment.
    std::setlocale(LC_ALL, "C");
    std::set<std::string> unusableSeen;
    std::set<std::pair<std::string, std::string>> runtimeFaults;
    for (const auto& path : files) {
        if (!IsCorpusDataFile(path)) continue;
        SCOPED_TRACE(path);
        TPEReader reader;
        // Only the Error text of the open result is used; an empty text means the reader holds a
        // loaded image.
        const std::string error = OpenExecutable(reader, path).Error;
        const auto known = kUnusable.find(Relative(path));
        if (!error.empty()) {
            // The ASSERT ends the whole test at the first unlisted failure, not just this file.
            ASSERT_NE(known, kUnusable.end()) << "unexpected failure: " << error;
            EXPECT_EQ(error, known->second);
            // Recorded so the size check after the loop proves every kUnusable entry is still met
            // in the corpus.
            unusableSeen.insert(known->first);
            continue;
        }
        // A file that loads but is still listed fails here, which keeps the table exact in both
        // directions.
        EXPECT_EQ(known, kUnusable.end()) << "listed as unusable but loads now";
        // Gathers (file, stage) pairs. The set equality after the loop fails on a fault absent
        // from kRuntimeStageFaults and also on a listed fault that no longer happens.
        for (const auto& d : reader.Diagnostics())
            if (IsRuntimeStage(d.Stage)) runtimeFaults.insert({Relative(path), d.Stage});
        // Class items must come in strictly rising address order. With zero or one class the loop
        // body never runs.
        for (uint32_t i = 1; i < reader.ClassCount(); ++i)
            EXPECT_LT(reader.GetClassItem(i - 1).Address, reader.GetClassItem(i).Address);
        // Each form is converted once. EFormError is an allowed outcome; any other exception
        // escapes and fails the test.
        for (uint32_t i = 0; i < reader.FormCount(); ++i) {
            std::vector<std::string> form;
            try {
                reader.GetFormSource(i, form);
            } catch (const EFormError&) {
            }
        }
        std::vector<std::string> lines;
        BuildReport(reader, lines);
        EXPECT_GE(lines.size(), 20u);
        // Strict: every text of the document is valid UTF-8 (dump raises otherwise), and the
        // document holds what the reader holds.
        const auto doc = ReaderToJson(reader);
        // dump with the strict handler throws on any string that is not valid UTF-8, so this one
        // check covers every text in the document.
        EXPECT_NO_THROW(doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict));
        EXPECT_EQ(doc.at("sections").size(), reader.SectionCount());
        EXPECT_EQ(doc.at("resources").size(), reader.ResourceCount());
        EXPECT_EQ(doc.at("diagnostics").size(), reader.Diagnostics().size());
        // The corpus's resources and version blocks are whole: a text said to
        // stop early here would be a renderer misreading padding or a real layout.
        for (const auto& r : doc.at("resources")) EXPECT_FALSE(r.contains("textComplete")) << r.at("index");
        if (doc.contains("versionInfo")) EXPECT_FALSE(doc.at("versionInfo").contains("complete"));
    }
    // unusableSeen only ever holds keys of kUnusable, so equal sizes mean each listed file was
    // met.
    EXPECT_EQ(unusableSeen.size(), kUnusable.size());
    EXPECT_EQ(runtimeFaults, kRuntimeStageFaults);
}

// An unusable file must exit with status 1 and print exactly its kUnusable message plus a newline
// on stderr. Any other file must exit with 0, and its stdout must start with the 13 characters
// "Dump of file ".
TEST(Corpus, CommandLineReportOfEveryFile)
{
    const auto files = testutil::CorpusFiles();
    MODULART_REQUIRE_CORPUS();
    for (const auto& path : files) {
        if (!IsCorpusDataFile(path)) continue;
        SCOPED_TRACE(path);
        auto r = testutil::RunCli({"report", path});
        const bool unusable = kUnusable.count(Relative(path)) != 0;
        EXPECT_EQ(r.Status, unusable ? 1 : 0) << r.Err;
        if (unusable)
            EXPECT_EQ(r.Err, kUnusable.at(Relative(path)) + "\n");
        else
            EXPECT_EQ(r.Out.substr(0, 13), "Dump of file ");
    }
}

// Golden lines; MODULART_UPDATE_GOLDEN=1 writes them anew.
TEST(Corpus, GoldenHeaderAndSectionLines)
{
    const std::pair<const char*, const char*> files[] = {
        {"real/mono-Accessibility.dll", "mono-Accessibility.headers.txt"},
        {"real/wine-winver.exe", "wine-winver.headers.txt"},
        {"testbins/ne/CHIPS.EXE", "CHIPS.headers.txt"},
    };
    MODULART_REQUIRE_CORPUS();
    // Only the five named report sections are compared, so other parts of the report can change
    // without touching the golden files.
    for (const auto& [file, golden] : files)
        testutil::ExpectGolden(golden, testutil::ReportSectionsOf(file, {"DOS HEADER", "FILE HEADER", "OPTIONAL HEADER",
                                                                         "SECTIONS", "DIRECTORIES"}));
}

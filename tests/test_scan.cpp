// modulart scan: worker processes, faults of single files recorded while the
// batch goes on, fields, resuming, the file list from standard input.
#include "FixtureImages.h"
#include "TestUtil.h"
#include "core/FileWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace {

using json = nlohmann::json;

// Lines of a JSON Lines text by their "path".
std::map<std::string, json> ByPath(const std::string& text)
{
    // A later line whose path was already seen replaces the earlier one, so the map's size counts
    // distinct paths rather than lines; an empty line in the middle of the text makes json::parse
    // throw and fails the test.
    std::map<std::string, json> out;
    size_t at = 0;
    while (at < text.size()) {
        // With no newline left, nl is npos and substr takes the rest of the text, so a last line
        // without its newline is still parsed.
        const size_t nl = text.find('\n', at);
        const json j = json::parse(text.substr(at, nl - at));
        out[j.at("path").get<std::string>()] = j;
        if (nl == std::string::npos) break;
        // A trailing newline leaves at equal to the size, so the loop ends without parsing an
        // empty line.
        at = nl + 1;
    }
    return out;
}

// Two of the three files sit under sub, so the scan must walk into a subfolder to report all
// three; the stored paths are the keys the tests look up, so the scan must print each path spelled
// exactly as written here.
struct Collection {
    testutil::TempDir Dir;
    std::string Rich, Native, Text;
    Collection()
    {
        auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
            const std::string path = Dir.Path + "/" + name;
            modulart::WriteFileAtomic(path, std::span<const uint8_t>(bytes.data(), bytes.size()));
            return path;
        };
        std::filesystem::create_directory(Dir.Path + "/sub");
        Rich = write("rich.dll", testpe::RichProgram(true));
        Native = write("sub/native.exe", testpe::NativeProgram());
        const std::string t = "no executable";
        // The plain text file is the one the scan must report as unusable rather than skip.
        Text = write("sub/notes.txt", std::vector<uint8_t>(t.begin(), t.end()));
    }
};

} // namespace

TEST(Scan, OneLinePerFileWithTheJsonDocument)
{
    Collection c;
    const auto r = testutil::RunCli({"scan", c.Dir.Path, "--jobs", "2"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto lines = ByPath(r.Out);
    // One line per file, the unusable text file included.
    ASSERT_EQ(lines.size(), 3u);
    const json& rich = lines.at(c.Rich);
    EXPECT_EQ(rich["status"], "ok");
    EXPECT_EQ(rich["imports"].size(), 2u);
    EXPECT_EQ(rich["file"]["is64bit"], true);
    EXPECT_EQ(lines.at(c.Native)["forms"], json::array({"TFORM1", "TFORMWIDE"}));
    EXPECT_EQ(lines.at(c.Text)["status"], "unusable");
    EXPECT_EQ(lines.at(c.Text)["error"], "File is not valid Portable Executable");
    // The same document as `modulart json`, with the path and status first.
    json alone = json::parse(testutil::RunCli({"json", c.Rich}).Out);
    json scanned = rich;
    scanned.erase("path");
    scanned.erase("status");
    EXPECT_EQ(scanned, alone);
    // The summary goes to standard error, and its counts add up: 3 files are 2 ok plus 1 unusable.
    EXPECT_NE(r.Err.find("scan: 3 files: 2 ok, 1 unusable, 0 crashed, 0 timed out"), std::string::npos) << r.Err;
}

TEST(Scan, FieldsStdinAndResuming)
{
    Collection c;
    testutil::TempDir outDir;
    const std::string out = outDir.Path + "/out.jsonl";
    // With --jsonl the lines go to the file, so standard output must stay empty.
    const auto first = testutil::RunCli({"scan", c.Rich, "--fields", "file,checksums", "--jsonl", out});
    ASSERT_EQ(first.Status, 0) << first.Err;
    EXPECT_EQ(first.Out, "");
    auto lines = ByPath(testutil::ReadFile(out));
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> keys;
    const std::string text = testutil::ReadFile(out);
    // ordered_json keeps the keys in the order they were written, whereas json sorts them, so only
    // this parse can show that path and status come first, then the fields in the order asked.
    const auto firstLine = nlohmann::ordered_json::parse(text.substr(0, text.find('\n')));
    for (auto& [k, v] : firstLine.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "status", "file", "checksums"}));

    // The whole folder again, resuming: only the two new files are read, and
    // the file keeps the earlier line.
    const auto second = testutil::RunCli({"scan", c.Dir.Path, "--jsonl", out, "--skip-done", out});
    ASSERT_EQ(second.Status, 0) << second.Err;
    // The summary counts only the files read this time: rich.dll is already in out, which is also
    // the file named by --skip-done.
    EXPECT_NE(second.Err.find("scan: 2 files"), std::string::npos) << second.Err;
    EXPECT_NE(second.Err.find("1 skipped"), std::string::npos) << second.Err;
    lines = ByPath(testutil::ReadFile(out));
    EXPECT_EQ(lines.size(), 3u);
    // Had rich.dll been read again without --fields, its line would hold imports.
    EXPECT_FALSE(lines.at(c.Rich).contains("imports")); // the earlier, filtered line
    // The output folder must hold no file whose name contains ".partial-" once the scan has
    // finished.
    for (const auto& e : std::filesystem::directory_iterator(outDir.Path))
        EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();

    // The list from standard input.
    const std::string fromStdin = outDir.Path + "/stdin.jsonl";
    // MODULART_CLI_PATH is a string literal that joins the literals beside it; printf puts each
    // path on its own line for --stdin, and standard error is dropped so the output file holds
    // only the JSON lines.
    const std::string command = "printf '%s\\n' " + c.Native + " " + c.Text + " | " MODULART_CLI_PATH " scan --stdin --fields forms > " + fromStdin + " 2>/dev/null";
    // The pipeline's status is that of its last command, the scan.
    ASSERT_EQ(std::system(command.c_str()), 0);
    lines = ByPath(testutil::ReadFile(fromStdin));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.at(c.Native)["forms"].size(), 2u);

    // A scan with no paths and a job count of 0 both end with status 2, not 0.
    EXPECT_EQ(testutil::RunCli({"scan"}).Status, 2);
    EXPECT_EQ(testutil::RunCli({"scan", c.Rich, "--jobs", "0"}).Status, 2);
}

// A stand-in worker that crashes on one file and hangs on another: every
// other file is written and both faults are recorded.
TEST(Scan, CrashingAndHangingWorkersDoNotStopTheBatch)
{
    testutil::TempDir dir;
    const std::string worker = dir.Path + "/worker.sh";
    // The script reads paths one per line from standard input, so one process can serve several
    // files; it kills itself with SIGSEGV on a name holding "crash", sleeps 600 seconds on "hang",
    // and otherwise prints an ok line.
    modulart::WriteFileAtomic(worker, std::string_view("#!/bin/sh\n"
                                                       "while IFS= read -r p; do\n"
                                                       "  case \"$p\" in\n"
                                                       "    *crash*) kill -SEGV $$ ;;\n"
                                                       "    *hang*) sleep 600 ;;\n"
                                                       "  esac\n"
                                                       "  printf '{\"path\":\"%s\",\"status\":\"ok\"}\\n' \"$p\"\n"
                                                       "done\n"));
    ::chmod(worker.c_str(), 0755);
    std::vector<std::string> files;
    // crash and hang sit in the middle of the list, so the files after them are only handled if
    // the batch goes on past both faults.
    for (const char* name : {"a", "b", "crash", "c", "hang", "d", "e", "f"}) {
        files.push_back(dir.Path + "/" + name);
        modulart::WriteFileAtomic(files.back(), std::string_view("x"));
    }
    std::vector<std::string> args{"scan", "--worker", worker, "--timeout", "1", "--jobs", "2"};
    args.insert(args.end(), files.begin(), files.end());
    const auto r = testutil::RunCli(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto lines = ByPath(r.Out);
    // The script prints nothing for crash and hang, so their lines must come from the scan itself.
    ASSERT_EQ(lines.size(), files.size());
    for (const auto& f : files) {
        const std::string want = f.ends_with("crash") ? "crashed" : f.ends_with("hang") ? "timeout" : "ok";
        EXPECT_EQ(lines.at(f)["status"], want) << f;
    }
    // Signal 11 is SIGSEGV, the signal the script sends itself.
    EXPECT_NE(lines.at(dir.Path + "/crash")["error"].get<std::string>().find("signal 11"), std::string::npos);
    EXPECT_NE(r.Err.find("1 crashed, 1 timed out"), std::string::npos) << r.Err;
}

// The corpus through real workers: every file gets one line.
TEST(Scan, CorpusFiles)
{
    MODULART_REQUIRE_CORPUS();
    const auto r = testutil::RunCli({"scan", testutil::CorpusDir(), "--fields", "file"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto lines = ByPath(r.Out);
    // Because ByPath keeps one line per path, equal counts also mean no corpus file was reported
    // twice.
    EXPECT_EQ(lines.size(), testutil::CorpusFiles().size());
    for (const auto& [path, line] : lines) {
        // An unusable status is allowed here; only crashes and timeouts fail the test.
        EXPECT_NE(line["status"], "crashed") << path;
        EXPECT_NE(line["status"], "timeout") << path;
    }
}

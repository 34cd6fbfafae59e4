/*
 * Finds the test corpus and the type libraries from environment variables or built-in defaults,
 * tells whether those folders hold any files, and runs the command-line tool as a child process.
 * TypeLibDir is derived from CorpusDir unless its own variable is set, and both Have functions
 * check their folder once per process and keep the answer. RunCli makes a TempDir, sends the
 * child's stdout and stderr to files in it, waits for the child, then reads the files back before
 * the TempDir removes the folder.
 */
#include "TestUtil.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testutil {

namespace fs = std::filesystem;

namespace {

std::string FromEnv(const char* name)
{
    const char* v = std::getenv(name);
    // An unset and an empty variable both give an empty string, which the callers take as "use the
    // default".
    return v && *v ? std::string(v) : std::string();
}

bool HoldsFiles(const std::string& dir)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    // An error ends the walk and counts as no files, unless a regular file was already seen.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) return true;
    return false;
}

} // namespace

std::string CorpusDir()
{
    const std::string env = FromEnv("MODULART_CORPUS");
    return env.empty() ? std::string(MODULART_CORPUS_DIR) : env;
}

std::string CorpusPath(const std::string& relative) { return CorpusDir() + "/" + relative; }

std::string TypeLibDir()
{
    const std::string env = FromEnv("MODULART_TYPELIBS");
    if (!env.empty()) return env;
    // A trailing separator leaves an empty filename, so it is stripped first: "/c/corpus/" becomes
    // "/c/corpus", and the result is "/c/typelib".
    fs::path corpus = fs::path(CorpusDir()).lexically_normal();
    if (!corpus.has_filename()) corpus = corpus.parent_path();
    return (corpus.parent_path() / "typelib").string();
}

bool HaveCorpus()
{
    // The answer is kept from the first call; later changes to the variable or the folder are not
    // seen.
    static const bool have = HoldsFiles(CorpusDir());
    return have;
}

bool HaveTypeLibs()
{
    static const bool have = HoldsFiles(TypeLibDir());
    return have;
}

std::string NoCorpusLine()
{
    return "no corpus at " + CorpusDir() + " (set MODULART_CORPUS to a folder of real executables to run this test)";
}

std::string NoTypeLibsLine()
{
    return "no type libraries at " + TypeLibDir() +
           " (set MODULART_TYPELIBS, or MODULART_CORPUS with typelib beside it, to run this test)";
}

std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> files;
    if (!HaveCorpus()) return files;
    // This iterator throws on errors, and is only reached once HaveCorpus has seen a readable
    // folder.
    for (const auto& e : fs::recursive_directory_iterator(CorpusDir()))
        if (e.is_regular_file()) files.push_back(e.path().string());
    // Sorted so that tests see the same order whatever order the filesystem lists.
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

CliResult RunCli(const std::vector<std::string>& args) { return RunCli(args, std::string()); }

CliResult RunCli(const std::vector<std::string>& args, const std::string& workDir)
{
    TempDir dir;
    const std::string outPath = dir.Path + "/out", errPath = dir.Path + "/err";
    std::vector<std::string> all{MODULART_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into the strings of `all`, which must not change until the spawn is done.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // LC_ALL=C comes first, and every inherited LC_ or LANG variable is dropped, so the child's
    // locale comes only from LC_ALL=C.
    std::vector<std::string> env{"LC_ALL=C"};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("LC_", 0) != 0 && std::string(*e).rfind("LANG", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
    // stdin comes from /dev/null so the tool can never wait for input.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    CliResult r;
    // posix_spawn does not search PATH, so argv[0] must be a usable path; if the spawn fails,
    // Status stays -1 and Out and Err are read from files that may not exist, giving empty
    // strings.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal reports 128 plus the signal number, as shells do; e.g. signal
        // 11 gives 139.
        r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    // The files are read only after waitpid, so the child has finished writing them.
    r.Out = ReadFile(outPath);
    r.Err = ReadFile(errPath);
    return r;
}

TempDir::TempDir()
{
    // mkdtemp replaces the XXXXXX in place; if it fails, Path stays empty and the destructor
    // removes nothing.
    std::string tmpl = (fs::temp_directory_path() / "modulart-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) Path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    if (!Path.empty()) fs::remove_all(Path, ec);
}

} // namespace testutil

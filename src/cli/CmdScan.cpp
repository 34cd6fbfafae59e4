// scan: the reader over a collection of files, one JSON line per file.
//
// The files are handed to a pool of worker processes (this program again, in
// its worker mode). A worker reads one path a line on its standard input and
// answers each with one JSON line on its standard output. A hostile file can
// crash or hang only its own worker: the parent watches each worker's time on
// the current file and its resident memory, kills a worker that exceeds
// either, records the fault as that file's line and starts a new worker; the
// batch goes on.
#include "cli/Cli.h"
#include "match/Detections.h"
#include "reader/Open.h"
#include "report/Json.h"
#include "report/JsonOut.h"
#include "report/MatchJson.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace modulart::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr const char* kScanUsage =
    "modulart scan PATH... [--jobs N] [--jsonl OUT] [--fields LIST] [--skip-done OUT] [--stdin] "
    "[--timeout SECONDS] [--memory MB] [--fuzzy] [--yara RULES]";

// Defaults of the per-file limits: far above what any file needs (the reader
// bounds every walk), low enough that a runaway worker cannot take the machine.
constexpr double kDefaultTimeoutSeconds = 60;
constexpr long kDefaultMemoryMB = 2048;
// How often the parent looks at its workers when nothing is said.
constexpr int kPollMilliseconds = 100;

// ---- The worker: paths in, JSON lines out.

json FilterFields(const json& doc, const std::vector<std::string>& fields)
{
    if (fields.empty()) return doc;
    json out = json::object();
    for (const auto& f : fields)
        if (doc.contains(f)) out[f] = doc[f];
    return out;
}

// Time limit of one file's rule scan in a worker (the parent's own limit for
// the whole file is above it).
constexpr int kWorkerRuleTimeout = 30;

std::string FaultLine(const std::string& path, const char* status, const std::string& error);

std::string WorkerLine(const std::string& path, const std::vector<std::string>& fields, bool fuzzy,
                       const TCompiledRules* rules)
{
    std::string text;
    try {
        // Only the stages the chosen members need run.
        TPEReader reader;
        if (!fields.empty()) reader.SetLoadStages(JsonStagesFor(fields) | (rules ? ScanFactStages() : TStageSet()));
        const std::vector<std::string>* names = fields.empty() ? nullptr : &fields;
        // The digests are summed over the mapped file while the reader loads it.
        std::optional<TDigestsBesideLoad> beside;
        if (JsonNeedsDigests(names)) beside.emplace(reader);
        const TOpenResult opened = OpenExecutable(reader, path);
        if (!opened) throw std::runtime_error(opened.Error);
        const TJsonOptions options{fuzzy, false, beside ? &*beside : nullptr};
        const std::unique_ptr<TJsonOut> out = JsonTextOut(text, EJsonStyle::Compact);
        out->StartObject();
        out->Member("path", path);
        out->Member("status", "ok");
        if (!names || JsonWritesInOrder(fields)) {
            WriteJsonMembers(reader, names, options, *out);
        } else {
            // The members in the order the list names them.
            const json doc = FilterFields(ReaderToJson(reader, names, options), fields);
            for (const auto& [key, value] : doc.items()) out->Member(key, value);
        }
        if (rules) {
            // The user's rules, after the document's members.
            const TRuleScan scan = ScanReader(*rules, reader, kWorkerRuleTimeout);
            out->Key("yara");
            out->StartArray();
            for (const TRuleMatch& m : scan.Matches) out->Value(RuleMatchJson(m));
            out->EndArray();
            if (scan.TimedOut) out->Member("yaraError", "the rule scan timed out");
            else if (!scan.Error.empty()) out->Member("yaraError", scan.Error);
        }
        out->EndObject();
        out->Flush();
    } catch (const std::exception& e) {
        return FaultLine(path, "unusable", e.what());
    }
    text += "\n";
    return text;
}

int RunWorker(const std::vector<std::string>& fields, bool fuzzy, const std::vector<std::string>& rulePaths)
{
    // The rules are compiled once per worker, not per file.
    std::shared_ptr<const TCompiledRules> rules;
    if (!rulePaths.empty()) rules = CompileRuleFiles(rulePaths);
    std::string path;
    while (std::getline(std::cin, path)) {
        const std::string line = WorkerLine(path, fields, fuzzy, rules.get());
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    return kExitOk;
}

// ---- The parent.

// The paths already written to a JSON Lines file (its "path" members).
std::set<std::string> DonePaths(const std::string& file)
{
    std::set<std::string> done;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const json j = json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("path") && j["path"].is_string()) done.insert(j["path"].get<std::string>());
    }
    return done;
}

std::string FaultLine(const std::string& path, const char* status, const std::string& error)
{
    json line = json::object();
    line["path"] = path;
    line["status"] = status;
    line["error"] = error;
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

struct TWorker {
    pid_t Pid = -1;
    int In = -1, Out = -1; // its standard input (we write) and output (we read)
    std::string Buffer;    // what it said after its last complete line
    std::optional<std::string> File;
    Clock::time_point Since;
};

class TScan {
public:
    TScan(std::vector<std::string> command, double timeout, long memoryMB)
        : FCommand(std::move(command)), FTimeout(timeout), FMemoryBytes(memoryMB * 1024 * 1024)
    {
    }

    // Runs every file through the pool; each result line goes to emit.
    template <typename Emit>
    void Run(std::deque<std::string> files, unsigned jobs, Emit&& emit, const std::function<void()>& progress)
    {
        std::vector<TWorker> workers(std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size()))));
        auto last = Clock::now();
        while (true) {
            for (auto& w : workers) {
                if (w.File || files.empty()) continue;
                if (w.Pid < 0 && !Start(w)) {
                    emit(FaultLine(files.front(), "failed", "cannot start a worker"));
                    files.pop_front();
                    continue;
                }
                const std::string line = files.front() + "\n";
                if (!WriteAll(w.In, line)) {
                    Stop(w);
                    continue; // the next round starts a new worker for it
                }
                w.File = files.front();
                w.Since = Clock::now();
                files.pop_front();
            }
            std::vector<pollfd> fds;
            std::vector<TWorker*> busy;
            for (auto& w : workers)
                if (w.File) {
                    fds.push_back({w.Out, POLLIN, 0});
                    busy.push_back(&w);
                }
            if (busy.empty()) break;
            ::poll(fds.data(), fds.size(), kPollMilliseconds);
            for (size_t i = 0; i < busy.size(); ++i) {
                TWorker& w = *busy[i];
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Read(w, emit);
                if (!w.File) continue;
                const double seconds = std::chrono::duration<double>(Clock::now() - w.Since).count();
                if (seconds > FTimeout) {
                    Kill(w);
                    emit(FaultLine(*w.File, "timeout", "no answer within " + std::to_string(static_cast<long>(FTimeout)) + " s"));
                    ++FTimeouts;
                    w.File.reset();
                } else if (ResidentBytes(w.Pid) > FMemoryBytes) {
                    Kill(w);
                    emit(FaultLine(*w.File, "memory", "more than " + std::to_string(FMemoryBytes / (1024 * 1024)) + " MB"));
                    ++FMemory;
                    w.File.reset();
                }
            }
            if (Clock::now() - last > std::chrono::milliseconds(200)) {
                progress();
                last = Clock::now();
            }
        }
        for (auto& w : workers) Stop(w);
    }

    unsigned Crashes() const { return FCrashes; }
    unsigned Timeouts() const { return FTimeouts; }
    unsigned MemoryFaults() const { return FMemory; }

private:
    bool Start(TWorker& w)
    {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return false;
        }
        std::vector<char*> argv;
        for (auto& a : FCommand) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0); // its own group: a kill reaches whatever it started
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (pid < 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            return false;
        }
        w.Pid = pid;
        w.In = toChild[1];
        w.Out = fromChild[0];
        w.Buffer.clear();
        return true;
    }

    static bool WriteAll(int fd, const std::string& s)
    {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    template <typename Emit>
    void Read(TWorker& w, Emit&& emit)
    {
        char buf[65536];
        const ssize_t n = ::read(w.Out, buf, sizeof buf);
        if (n > 0) {
            w.Buffer.append(buf, static_cast<size_t>(n));
            const size_t nl = w.Buffer.find('\n');
            if (nl != std::string::npos && w.File) {
                emit(w.Buffer.substr(0, nl + 1));
                w.Buffer.erase(0, nl + 1);
                w.File.reset();
            }
            return;
        }
        if (n < 0 && errno == EINTR) return;
        // The worker is gone: its file is the one that ended it.
        int status = 0;
        ::waitpid(w.Pid, &status, 0);
        std::string why = "the worker ended without an answer";
        if (WIFSIGNALED(status))
            why = "the worker ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
        else if (WIFEXITED(status))
            why = "the worker ended with status " + std::to_string(WEXITSTATUS(status));
        if (w.File) {
            emit(FaultLine(*w.File, "crashed", why));
            ++FCrashes;
            w.File.reset();
        }
        w.Pid = -1;
        Close(w);
    }

    static long ResidentBytes(pid_t pid)
    {
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        return resident * ::sysconf(_SC_PAGESIZE);
    }

    void Kill(TWorker& w)
    {
        if (w.Pid > 0) {
            ::kill(-w.Pid, SIGKILL);
            ::kill(w.Pid, SIGKILL);
            ::waitpid(w.Pid, nullptr, 0);
        }
        w.Pid = -1;
        Close(w);
    }

    void Stop(TWorker& w)
    {
        if (w.In >= 0) ::close(w.In); // end of input: the worker ends
        w.In = -1;
        if (w.Pid > 0) {
            int status = 0;
            // A worker that does not end at end of input is killed.
            for (int i = 0; i < 50 && ::waitpid(w.Pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::waitpid(w.Pid, &status, WNOHANG) == 0) Kill(w);
        }
        w.Pid = -1;
        Close(w);
    }

    static void Close(TWorker& w)
    {
        if (w.In >= 0) ::close(w.In);
        if (w.Out >= 0) ::close(w.Out);
        w.In = w.Out = -1;
    }

    std::vector<std::string> FCommand;
    double FTimeout;
    long FMemoryBytes;
    unsigned FCrashes = 0, FTimeouts = 0, FMemory = 0;
};

volatile std::sig_atomic_t gStop = 0;
void OnStopSignal(int) { gStop = 1; }

int RunScan(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kScanUsage,
                          {"--jobs", "--jsonl", "--fields", "--skip-done", "--timeout", "--memory", "--worker", "--yara"},
                          {"--stdin", "--worker-mode", "--fuzzy"});
    if (!args) return kExitOk;
    const std::vector<std::string> fields = SplitList(args->Option("--fields").value_or(""));
    for (const std::string& f : fields)
        if (!IsJsonMember(f)) throw EUsage("Unknown member in --fields: " + f);
    const bool fuzzy = args->Flag("--fuzzy");
    const std::vector<std::string> rulePaths = SplitList(args->Option("--yara").value_or(""));
    if (args->Flag("--worker-mode")) return RunWorker(fields, fuzzy, rulePaths);
    if (!rulePaths.empty()) {
        // Compile errors are told once, here, before any worker starts.
        const auto rules = CompileRuleFiles(rulePaths);
        for (const TRuleMessage& m : rules->Messages()) std::cerr << RuleMessageText(m) << "\n";
        if (rules->HasErrors()) return kExitUnusable;
    }

    auto number = [&](const char* name, double fallback, double least) {
        const auto v = args->Option(name);
        if (!v) return fallback;
        char* end = nullptr;
        const double d = std::strtod(v->c_str(), &end);
        if (end == v->c_str() || *end || !(d >= least)) throw EUsage(std::string("bad value for ") + name);
        return d;
    };
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned jobs = static_cast<unsigned>(number("--jobs", hw, 1));
    const double timeout = number("--timeout", kDefaultTimeoutSeconds, 0.1);
    const long memoryMB = static_cast<long>(number("--memory", kDefaultMemoryMB, 16));

    std::vector<std::string> paths;
    for (const auto& p : args->Positional()) CollectFiles(p, paths);
    if (args->Flag("--stdin"))
        for (std::string line; std::getline(std::cin, line);)
            if (!line.empty()) CollectFiles(line, paths);
    if (paths.empty()) throw EUsage("missing PATH (or --stdin)");

    std::set<std::string> done;
    if (auto skip = args->Option("--skip-done")) done = DonePaths(*skip);
    std::deque<std::string> files;
    for (auto& p : paths)
        if (!done.count(p)) files.push_back(p);
    const size_t skipped = paths.size() - files.size();

    // The worker: this program in its worker mode, or a stand-in (tests).
    std::vector<std::string> command;
    if (auto w = args->Option("--worker")) {
        command = {*w};
    } else {
        std::error_code ec;
        command = {fs::read_symlink("/proc/self/exe", ec).string(), "scan", "--worker-mode"};
        if (!fields.empty()) command.insert(command.end(), {"--fields", *args->Option("--fields")});
        if (fuzzy) command.push_back("--fuzzy");
        if (!rulePaths.empty()) command.insert(command.end(), {"--yara", *args->Option("--yara")});
    }

    // Output: standard output, or a temporary file beside OUT renamed over it
    // at the end (also after Ctrl+C: what is written is complete lines). When
    // OUT is also the --skip-done file, its lines come first.
    const auto out = args->Option("--jsonl");
    std::string tempPath;
    std::FILE* sink = stdout;
    if (out) {
        tempPath = *out + ".partial-XXXXXX";
        const int fd = ::mkstemp(tempPath.data());
        if (fd < 0) throw std::runtime_error("Cannot create \"" + tempPath + "\". " + std::strerror(errno));
        sink = ::fdopen(fd, "w");
        const auto skip = args->Option("--skip-done");
        if (skip && fs::exists(*out) && fs::equivalent(*skip, *out)) {
            std::ifstream in(*out, std::ios::binary);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) std::fprintf(sink, "%s\n", line.c_str());
        }
    }

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    const bool terminal = ::isatty(2);
    const auto start = Clock::now();
    size_t written = 0, ok = 0, unusable = 0;
    TScan scan(command, timeout, memoryMB);
    auto emit = [&](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), sink);
        std::fflush(sink);
        ++written;
        if (line.find("\"status\":\"ok\"") != std::string::npos) ++ok;
        else if (line.find("\"status\":\"unusable\"") != std::string::npos) ++unusable;
    };
    const size_t total = files.size();
    auto progress = [&] {
        if (!terminal) return;
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        std::fprintf(stderr, "\r%zu/%zu files, %.1f files/s   ", written, total, s > 0 ? written / s : 0.0);
    };
    // Files are handed out in rounds so that Ctrl+C ends the batch soon.
    while (!files.empty() && !gStop) {
        std::deque<std::string> round;
        for (size_t i = 0; i < 64 * jobs && !files.empty(); ++i) {
            round.push_back(std::move(files.front()));
            files.pop_front();
        }
        scan.Run(std::move(round), jobs, emit, progress);
    }
    if (sink != stdout) {
        std::fclose(sink);
        if (std::rename(tempPath.c_str(), out->c_str()) != 0)
            throw std::runtime_error("Cannot write \"" + *out + "\". " + std::strerror(errno));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (terminal) std::fprintf(stderr, "\r");
    std::fprintf(stderr,
                 "scan: %zu files: %zu ok, %zu unusable, %u crashed, %u timed out, %u over the memory limit, "
                 "%zu skipped, %zu left; %.2f s (%.1f files/s)\n",
                 written, ok, unusable, scan.Crashes(), scan.Timeouts(), scan.MemoryFaults(), skipped, files.size(),
                 seconds, seconds > 0 ? written / seconds : 0.0);
    return gStop ? kExitUnusable : kExitOk;
}

const TRegisterCommand kScan({"scan", kScanUsage,
                              "the reader over files and folders in worker processes, one JSON line per file", RunScan});

} // namespace

} // namespace modulart::cli

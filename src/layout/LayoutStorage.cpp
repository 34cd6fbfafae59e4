/*
 * Converts layout values to and from text and keeps a layout file as a TIniDocument that is loaded
 * on first use and written back atomically. Reads load lazily, moving the storage from Closed to
 * ReadOnly. Writes go through EnsureWritable, which creates the folder and moves to Write, and
 * then Changed, which saves at once unless an Open(false) bracket defers the save to Close. A file
 * that exists but cannot be read blocks every write, so its contents are never replaced.
 */
#include "layout/LayoutStorage.h"

#include "core/FileWriter.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace modulart {

// --- encodings

bool TLayoutDateTime::Valid() const
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12) return false;
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    const int inMonth = days[Month - 1] + (Month == 2 && leap ? 1 : 0);
    return Day >= 1 && Day <= inMonth && Hour >= 0 && Hour < 24 && Minute >= 0 && Minute < 60 && Second >= 0 &&
           Second < 60;
}

std::optional<int32_t> LayoutTextToInt(std::string_view text)
{
    // A "0x" prefix needs at least one more character; "0x" alone falls through to the decimal
    // parse and fails there.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t v = 0;
        const char* end = text.data() + text.size();
        auto [p, ec] = std::from_chars(text.data() + 2, end, v, 16);
        // The hexadecimal text is the 32-bit pattern: 0xFFFFFFFF reads as -1.
        if (ec != std::errc() || p != end || v > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    // One leading "+" is accepted, so "+5" reads 5, while "++5" and "+" are rejected.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text[0] == '+') return std::nullopt;
    int32_t v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v, 10);
    // Trailing text, or a value outside int32_t such as "2147483648", fails rather than being cut.
    if (ec != std::errc() || p != end) return std::nullopt;
    return v;
}

std::optional<double> LayoutTextToFloat(std::string_view text)
{
    double v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
    // Infinities and NaN are rejected, and WriteFloat refuses them too, so reads and writes agree.
    if (text.empty() || ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string LayoutFloatToText(double value)
{
    char buf[64];
    // std::to_chars without a precision gives the shortest text that reads back to the same
    // double.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

std::optional<TLayoutDateTime> LayoutTextToDateTime(std::string_view text)
{
    // "YYYY-MM-DD HH:MM:SS", or the date alone for midnight.
    auto digits = [&](size_t at, size_t n, int& out) {
        if (at + n > text.size()) return false;
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            v = v * 10 + (text[i] - '0');
        }
        out = v;
        return true;
    };
    TLayoutDateTime t;
    if (text.size() != 10 && text.size() != 19) return std::nullopt;
    if (!digits(0, 4, t.Year) || text[4] != '-' || !digits(5, 2, t.Month) || text[7] != '-' || !digits(8, 2, t.Day))
        return std::nullopt;
    // A 10-character text leaves the time fields as a default TLayoutDateTime holds them.
    if (text.size() == 19 && (text[10] != ' ' || !digits(11, 2, t.Hour) || text[13] != ':' ||
                              !digits(14, 2, t.Minute) || text[16] != ':' || !digits(17, 2, t.Second)))
        return std::nullopt;
    // Digit-shaped but impossible values, such as month 13 or day 30 of month 2, are rejected
    // here.
    if (!t.Valid()) return std::nullopt;
    return t;
}

std::string LayoutDateTimeToText(const TLayoutDateTime& t)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second);
    return buf;
}

// --- the storage

namespace {

enum class TRead { Ok, Missing, Failed };

// Reads a regular file of at most `limit` bytes without blocking on
// special files (a FIFO or a device at the file's place is not read).
TRead ReadSmallFile(const std::string& path, size_t limit, std::string& out, std::string& error)
{
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer; the type check below then
    // refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            struct stat st;
            // A dangling link counts as missing; anything else that exists is unreadable.
            if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return TRead::Missing;
        }
        error = "Cannot read \"" + path + "\": " + std::strerror(errno);
        return TRead::Failed;
    }
    struct stat st;
    TRead result = TRead::Ok;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "Cannot read \"" + path + "\": not a regular file";
        result = TRead::Failed;
    } else if (static_cast<uint64_t>(st.st_size) > limit) {
        error = "Cannot read \"" + path + "\": the file is too large";
        result = TRead::Failed;
    } else {
        out.assign(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        // Loops over short reads and EINTR; an end of file before st_size bytes shrinks the text
        // to what was read.
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
    }
    ::close(fd);
    return result;
}

// True when the file is missing or can be opened for reading.
bool Readable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    struct stat st;
    // Save waits on this while a file exists but cannot be opened; a missing file passes.
    return errno == ENOENT && (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode));
}

} // namespace

TLayoutManagerINIStorage::TLayoutManagerINIStorage(std::string fileName) : FFileName(std::move(fileName)) {}

TLayoutManagerINIStorage::~TLayoutManagerINIStorage() { Close(); }

bool TLayoutManagerINIStorage::Fail(std::string message)
{
    FLastError = std::move(message);
    return false;
}

bool TLayoutManagerINIStorage::Load()
{
    // The storage is reset to an empty document first, so a missing or unreadable file reads as
    // having no values.
    FStorage.emplace();
    FUnreadable = false;
    FDirty = false;
    if (FFileName.empty()) {
        FUnreadable = true;
        return Fail("No layout file name");
    }
    std::string text, error;
    switch (ReadSmallFile(FFileName, kMaxFileSize, text, error)) {
    case TRead::Ok: FStorage->Parse(text); return true;
    // A missing file is not an error; the first save creates it.
    case TRead::Missing: return true;
    case TRead::Failed: break;
    }
    FUnreadable = true;
    return Fail(error);
}

bool TLayoutManagerINIStorage::Open(bool readOnly)
{
    // Open(false) starts a bracket in which changes stay in memory until Close saves them.
    if (!readOnly) FBracket = true;
    if (FMode == TMode::Closed) {
        FMode = TMode::ReadOnly;
        Load();
    }
    if (!readOnly && !EnsureWritable()) return false;
    // Returns false for an unreadable file even when read-only, with the reason in FLastError.
    return !FUnreadable;
}

bool TLayoutManagerINIStorage::EnsureWritable()
{
    if (FMode == TMode::Closed) {
        FMode = TMode::ReadOnly;
        Load();
    }
    // A file that could not be read is never replaced: its other sections would be lost.
    if (FUnreadable) return Fail(FLastError.empty() ? "Cannot read \"" + FFileName + "\"" : FLastError);
    if (FMode == TMode::Write) return true;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(FFileName).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) return Fail("Cannot create the folder \"" + folder.string() + "\": " + ec.message());
    FMode = TMode::Write;
    return true;
}

bool TLayoutManagerINIStorage::Close()
{
    bool ok = true;
    // Pending changes are saved first; the storage is then dropped, so the next access reloads the
    // file.
    if (FDirty) ok = Save();
    FStorage.reset();
    FMode = TMode::Closed;
    FBracket = false;
    FDirty = false;
    FUnreadable = false;
    return ok;
}

bool TLayoutManagerINIStorage::Save()
{
    if (!FStorage || !FDirty) return true;
    // The file may be held by someone replacing it: wait a little, not forever.
    for (int waited = 0; !Readable(FFileName); waited += 100) {
        if (waited >= SaveWaitMs) return Fail("Cannot read \"" + FFileName + "\": the layout is not saved");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    try {
        WriteFileAtomic(FFileName, FStorage->Text());
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // FDirty stays set on every failure path, so a later Save or Close tries again.
    FDirty = false;
    return true;
}

bool TLayoutManagerINIStorage::Changed(bool changed)
{
    // Even a call reporting no change saves outside a bracket when earlier changes are still
    // pending.
    FDirty = FDirty || changed;
    // Outside an Open(false) bracket every value goes to the file at once.
    if (!FBracket && FDirty) return Save();
    return true;
}

bool TLayoutManagerINIStorage::Opened() const
{
    struct stat st;
    // False for a storage loaded from a missing file until that file has been written.
    return FStorage.has_value() && ::stat(FFileName.c_str(), &st) == 0;
}

void TLayoutManagerINIStorage::SetFileName(const std::string& fileName)
{
    if (fileName == FFileName) return;
    const TMode mode = FMode;
    const bool bracket = FBracket;
    // Close saves pending changes to the old file before the name changes.
    Close();
    FFileName = fileName;
    // A Write storage outside a bracket reopens read-only and becomes writable again on its next
    // write; the bracket flag is restored below.
    if (mode != TMode::Closed) Open(mode == TMode::ReadOnly || !bracket);
    FBracket = bracket;
}

const std::string* TLayoutManagerINIStorage::Value(const std::string& section, const std::string& name)
{
    if (FMode == TMode::Closed) {
        FMode = TMode::ReadOnly;
        Load();
    }
    // Load always leaves FStorage set, so this holds even when loading failed.
    return FStorage->Find(section, name);
}

bool TLayoutManagerINIStorage::SectionExists(const std::string& section)
{
    // No key is empty, so this finds nothing; it only triggers the lazy load.
    Value(section, std::string());
    return FStorage->SectionExists(section);
}

bool TLayoutManagerINIStorage::ValueExists(const std::string& section, const std::string& name)
{
    return Value(section, name) != nullptr;
}

std::string TLayoutManagerINIStorage::ReadString(const std::string& section, const std::string& name,
                                                 const std::string& def)
{
    const std::string* v = Value(section, name);
    return v ? *v : def;
}

int32_t TLayoutManagerINIStorage::ReadInteger(const std::string& section, const std::string& name, int32_t def)
{
    const std::string* v = Value(section, name);
    return v ? LayoutTextToInt(*v).value_or(def) : def;
}

double TLayoutManagerINIStorage::ReadFloat(const std::string& section, const std::string& name, double def)
{
    const std::string* v = Value(section, name);
    return v ? LayoutTextToFloat(*v).value_or(def) : def;
}

TLayoutDateTime TLayoutManagerINIStorage::ReadDatetime(const std::string& section, const std::string& name,
                                                       const TLayoutDateTime& def)
{
    const std::string* v = Value(section, name);
    return v ? LayoutTextToDateTime(*v).value_or(def) : def;
}

bool TLayoutManagerINIStorage::ReadBoolean(const std::string& section, const std::string& name, bool def)
{
    const std::string* v = Value(section, name);
    if (!v) return def;
    const std::optional<int32_t> i = LayoutTextToInt(*v);
    // Any non-zero integer reads as true; text such as "true" is not a number and gives def.
    return i ? *i != 0 : def;
}

bool TLayoutManagerINIStorage::WriteString(const std::string& section, const std::string& name,
                                           const std::string& value)
{
    // Checked here because TIniDocument::Set would throw for these names; the failure goes to
    // FLastError instead.
    if (!TIniDocument::ValidSection(section) || !TIniDocument::ValidKey(name))
        return Fail("Not a usable layout key: [" + section + "] " + name);
    if (!EnsureWritable()) return false;
    return Changed(FStorage->Set(section, name, value));
}

bool TLayoutManagerINIStorage::WriteInteger(const std::string& section, const std::string& name, int32_t value)
{
    return WriteString(section, name, std::to_string(value));
}

bool TLayoutManagerINIStorage::WriteFloat(const std::string& section, const std::string& name, double value)
{
    if (!std::isfinite(value)) return Fail("Not a finite number: " + name);
    return WriteString(section, name, LayoutFloatToText(value));
}

bool TLayoutManagerINIStorage::WriteDatetime(const std::string& section, const std::string& name,
                                             const TLayoutDateTime& value)
{
    if (!value.Valid()) return Fail("Not a valid date and time: " + name);
    return WriteString(section, name, LayoutDateTimeToText(value));
}

bool TLayoutManagerINIStorage::WriteBoolean(const std::string& section, const std::string& name, bool value)
{
    return WriteString(section, name, value ? "1" : "0");
}

void TLayoutManagerINIStorage::ReadSection(const std::string& section, std::vector<std::string>& list)
{
    Value(section, std::string());
    list = FStorage->Keys(section);
}

bool TLayoutManagerINIStorage::DeleteSection(const std::string& section)
{
    if (!EnsureWritable()) return false;
    // Changed(false) still saves earlier pending changes when outside a bracket.
    return Changed(FStorage->EraseSection(section));
}

bool TLayoutManagerINIStorage::DeleteValue(const std::string& section, const std::string& name)
{
    if (!EnsureWritable()) return false;
    return Changed(FStorage->EraseKey(section, name));
}

} // namespace modulart

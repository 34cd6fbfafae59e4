#include "core/FileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace modulart {

namespace {

// Names tried for the temporary file before giving up; each is random, so
// a clash means another writer is busy beside the same target.
constexpr int kTemporaryNameTries = 100;

[[noreturn]] void Fail(const std::string& path, const char* what, int err)
{
    throw std::runtime_error("Cannot write \"" + path + "\": " + what + ": " + std::strerror(err));
}

// Creates "<path>.tmpXXXXXX" exclusively with the given creation mode (the
// kernel applies the process's umask to it; the umask is never changed, as
// other threads may be creating files at the same time).
int CreateTemporary(const std::string& path, mode_t mode, std::string& tmp)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ seed() ^ static_cast<uint64_t>(::getpid()));
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        tmp = path + ".tmp";
        for (int i = 0; i < 6; ++i) tmp += kChars[rng() % (sizeof kChars - 1)];
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Writes all bytes; 0, or the error number of the write that failed.
int WriteAll(int fd, std::span<const uint8_t> data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

void WriteToDevice(const std::string& path, std::span<const uint8_t> data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) Fail(path, "cannot open", errno);
    if (const int err = WriteAll(fd, data)) {
        ::close(fd);
        Fail(path, "write failed", err);
    }
    if (::close(fd) != 0) Fail(path, "write failed", errno);
}

} // namespace

void WriteFileAtomic(const std::string& path, std::span<const uint8_t> data)
{
    // A file that is replaced keeps its permissions: the temporary file is
    // made private and given them before the rename. A new file gets the
    // usual permissions (0666 less the umask), as any created file does.
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
        // A device or a pipe (/dev/null, /dev/stdout, a FIFO) is no file to
        // replace: renaming over it would put a plain file in its place.
        // The bytes go to it directly.
        WriteToDevice(path, data);
        return;
    }
    const bool replacing = exists && S_ISREG(old.st_mode);
    std::string tmp;
    const int fd = CreateTemporary(path, replacing ? 0600 : 0666, tmp);
    if (fd < 0) Fail(path, "cannot create a temporary file", errno);
    auto abandon = [&](const char* what, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        Fail(path, what, err);
    };
    if (const int err = WriteAll(fd, data)) abandon("write failed", err);
    if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) abandon("cannot keep the file's permissions", errno);
    if (::fsync(fd) != 0) abandon("write failed", errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        Fail(path, "write failed", err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        Fail(path, "rename failed", err);
    }
}

void WriteFileAtomic(const std::string& path, std::string_view data)
{
    WriteFileAtomic(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

} // namespace modulart

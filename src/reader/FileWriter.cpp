/*
 * Writes a buffer to a path so that the path holds either its old content or all of the new bytes.
 * The bytes go to a temporary file made beside the path, from the path plus a suffix. They are
 * written in full, flushed with fsync and then renamed over the path. A failure after the
 * temporary file exists removes it, and every failure throws std::runtime_error naming the path,
 * the step and the system error text.
 */
#include "reader/FileWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace modulart {

namespace {
[[noreturn]] void Fail(const std::string& path, const char* what, int err)
{
    throw std::runtime_error("Cannot write \"" + path + "\": " + what + ": " + std::strerror(err));
}
} // namespace

void WriteFileAtomic(const std::string& path, std::span<const uint8_t> data)
{
    std::vector<char> tmpl(path.begin(), path.end());
    const char suffix[] = ".tmpXXXXXX";
    // sizeof counts the terminating zero, so the buffer is a C string whose six X's mkstemp
    // replaces in place.
    tmpl.insert(tmpl.end(), suffix, suffix + sizeof suffix);
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) Fail(path, "cannot create a temporary file", errno);
    const std::string tmp(tmpl.data());
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            // A write interrupted by a signal is retried, and a short write loops on for the rest.
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            Fail(path, "write failed", err);
        }
        done += static_cast<size_t>(n);
    }
    // The new file gets the usual permissions, not the temporary file's 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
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

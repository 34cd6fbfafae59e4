#include "core/MappedFile.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace modulart {

namespace {

constexpr uint64_t kPopulateLimit = 1ull << 30;

// "Cannot open "x": No such file or directory" (the system's text of the error number).
std::string FailureText(const char* what, const std::string& fileName, int error)
{
    return std::string(what) + " \"" + fileName + "\": " + std::error_code(error, std::generic_category()).message();
}

} // namespace

bool TMappedFile::Map(const std::string& fileName, bool whole)
{
    Unmap();
    // Without blocking: a named pipe is refused below instead of waiting for a writer.
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        FError = FailureText("Cannot open", fileName, errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        if (::fstat(fd, &st) != 0) FError = FailureText("Cannot open", fileName, errno);
        else if (S_ISDIR(st.st_mode)) FError = FailureText("Cannot open", fileName, EISDIR);
        else if (!S_ISREG(st.st_mode)) FError = "Cannot open \"" + fileName + "\": not a regular file";
        ::close(fd);
        return false;
    }
    // A reader of every byte (the string scans, the checksums) has the pages
    // mapped in one go rather than one fault at a time; one that reads a few
    // tables only touches their pages. Files beyond kPopulateLimit are left to
    // fault in as they are read.
    const int populate = whole && static_cast<uint64_t>(st.st_size) <= kPopulateLimit ? MAP_POPULATE : 0;
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | populate, fd, 0);
    const int mapError = errno;
    ::close(fd);
    if (p == MAP_FAILED) {
        FError = FailureText("Cannot read", fileName, mapError);
        return false;
    }
    FData = static_cast<const uint8_t*>(p);
    FSize = static_cast<uint64_t>(st.st_size);
    FMTime = st.st_mtime;
    FATime = st.st_atime;
    FCTime = st.st_ctime;
    return true;
}

void TMappedFile::Unmap()
{
    if (FData) ::munmap(const_cast<uint8_t*>(FData), static_cast<size_t>(FSize));
    FData = nullptr;
    FSize = 0;
    FError.clear();
}

} // namespace modulart

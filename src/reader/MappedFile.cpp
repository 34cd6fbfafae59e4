#include "reader/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace modulart {

namespace {
constexpr uint64_t kPopulateLimit = 1ull << 30;
}

bool TMappedFile::Map(const std::string& fileName)
{
    Unmap();
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    // The load reads every byte (the string scans, the checksums): the pages
    // are mapped in one go rather than one fault at a time. Files beyond
    // kPopulateLimit are left to fault in as they are read.
    const int populate = static_cast<uint64_t>(st.st_size) <= kPopulateLimit ? MAP_POPULATE : 0;
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | populate, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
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
}

} // namespace modulart

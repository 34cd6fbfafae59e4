// A read-only memory map of a whole file.
#pragma once

#include <cstdint>
#include <string>

namespace modulart {

class TMappedFile {
public:
    TMappedFile() = default;
    ~TMappedFile() { Unmap(); }
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    // Maps the named file read-only. False when it cannot be opened, is empty
    // or cannot be mapped; the object is then empty and Error() says why.
    // `whole`: the caller will read every byte, so the pages are mapped at
    // once; otherwise they come in as they are touched.
    bool Map(const std::string& fileName, bool whole = true);
    // Unmaps the file and forgets the last failure.
    void Unmap();
    // What the last Map could not do, in the program's words ("Cannot open
    // \"x\": No such file or directory"); empty after a success and for an
    // empty file, which is simply no executable.
    const std::string& Error() const { return FError; }

    const uint8_t* Data() const { return FData; }
    uint64_t Size() const { return FSize; }
    // Times of the file (seconds since 1970), as the file system reports them.
    int64_t ModifiedTime() const { return FMTime; }
    int64_t AccessedTime() const { return FATime; }
    int64_t ChangedTime() const { return FCTime; }

private:
    const uint8_t* FData = nullptr;
    uint64_t FSize = 0;
    int64_t FMTime = 0, FATime = 0, FCTime = 0;
    std::string FError;
};

} // namespace modulart

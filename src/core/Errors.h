// Error types of the reader.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace modulart {

// The reader's own error type: raised by the resource lookup by name and the
// base of every other error the reader raises.
class EPEException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read that would fall outside the image. Names the offset and the number
// of bytes wanted.
class EReadError : public EPEException {
public:
    EReadError(uint64_t offset, uint64_t wanted, uint64_t size);
    uint64_t Offset() const { return FOffset; }
    uint64_t Wanted() const { return FWanted; }

private:
    uint64_t FOffset;
    uint64_t FWanted;
};

} // namespace modulart

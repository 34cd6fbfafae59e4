// The fuzzy hash of a file (ssdeep's context-triggered piecewise hash), which
// tells files that share much of their bytes; computed by libfuzzy, asked for
// on its own (it is a pass of its own over the bytes, slower than the others).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

namespace modulart {

// The hash text "blocksize:hash1:hash2", as the ssdeep program prints it;
// empty when it cannot be computed (libfuzzy takes at most 4 GiB at once).
// With cancel, the bytes are fed a piece at a time and the work stops (empty
// result) soon after *cancel turns true; the hash is the same.
std::string FuzzyHash(std::span<const uint8_t> bytes, const std::atomic<bool>* cancel = nullptr);
// The same of the named file (an empty file gives that of empty input).
// Raises EPEException when the file cannot be read.
std::string FileFuzzyHash(const std::string& fileName);

} // namespace modulart

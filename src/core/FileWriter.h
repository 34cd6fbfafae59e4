// Files the program writes go to a temporary file beside the target, which is
// then renamed over it: a failure never leaves a half-written file behind nor
// destroys the old one. A device or a pipe named as the target (/dev/null,
// /dev/stdout, a FIFO) is written to directly instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace modulart {

// Throws std::runtime_error with a message naming the file when it fails.
void WriteFileAtomic(const std::string& path, std::span<const uint8_t> data);
void WriteFileAtomic(const std::string& path, std::string_view data);

} // namespace modulart

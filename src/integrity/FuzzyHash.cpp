/*
 * Computes the ssdeep fuzzy hash with libfuzzy. Without a cancel flag the whole buffer goes to one
 * call. With one, a streaming state is fed in 1 MiB pieces, and the flag is checked between them.
 * The file version hashes the mapped file.
 */
#include "integrity/FuzzyHash.h"

#include "core/MappedFile.h"
#include "core/Errors.h"
#include "core/Text.h"

#include <fuzzy.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <system_error>

namespace modulart {

std::string FuzzyHash(std::span<const uint8_t> bytes, const std::atomic<bool>* cancel)
{
    char out[FUZZY_MAX_RESULT] = {};
    if (!cancel) {
        if (bytes.size() > UINT32_MAX) return {}; // fuzzy_hash_buf takes a 32-bit length
        if (fuzzy_hash_buf(bytes.data(), static_cast<uint32_t>(bytes.size()), out) != 0) return {};
        return out;
    }
    // What fuzzy_hash_buf does, a piece at a time.
    std::unique_ptr<fuzzy_state, decltype(&fuzzy_free)> state(fuzzy_new(), fuzzy_free);
    // The total length is set before the first piece; a failure here or in any later libfuzzy call
    // gives an empty result.
    if (!state || fuzzy_set_total_input_length(state.get(), bytes.size()) != 0) return {};
    constexpr size_t kPiece = 1 << 20;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        // The check comes before each piece, so at most one more MiB is hashed after cancellation.
        if (cancel->load(std::memory_order_relaxed)) return {};
        if (fuzzy_update(state.get(), bytes.data() + at, std::min(kPiece, bytes.size() - at)) != 0) return {};
    }
    if (fuzzy_digest(state.get(), out, 0) != 0) return {};
    return out;
}

std::string FileFuzzyHash(const std::string& fileName)
{
    TMappedFile map;
    if (map.Map(fileName)) return FuzzyHash({map.Data(), static_cast<size_t>(map.Size())});
    std::error_code ec;
    // A failed mapping of a zero-length regular file still yields the hash of empty input;
    // anything else raises.
    if (std::filesystem::is_regular_file(fileName, ec) && std::filesystem::file_size(fileName, ec) == 0 && !ec) return FuzzyHash({});
    throw EPEException(Format("Cannot open file \"%s\".", fileName.c_str()));
}

} // namespace modulart

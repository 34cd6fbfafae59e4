// Names as 16-bit and linear executables store them: 8-bit texts in the
// file's ANSI code page, counted by a length byte, in tables of name and
// ordinal up to a zero length byte.
#pragma once

#include "core/ByteView.h"
#include "core/Errors.h"
#include "core/Text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

// `length` bytes of 8-bit text at off, as UTF-8.
inline std::string AnsiTextAt(const TByteView& image, uint64_t off, uint64_t length)
{
    const auto bytes = image.Bytes(off, length);
    return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A length-prefixed 8-bit name at off (its length byte given), as UTF-8.
inline std::string CountedName(const TByteView& image, uint64_t off, uint8_t length)
{
    return AnsiTextAt(image, off + 1, length);
}

// A name table (length byte, name, ordinal word) from off up to a zero length
// byte, `end` or `maxNames` names; TName has Name, Ordinal and Resident.
template <typename TName>
void ReadNameTable(const TByteView& image, uint64_t off, uint64_t end, bool resident, uint64_t maxNames,
                   std::vector<TName>& out)
{
    for (uint64_t n = 0; off < end && n < maxNames; ++n) {
        const uint8_t length = image.U8(off);
        if (length == 0) break;
        if (off + 1 + length + 2 > end) throw EPEException("Name table runs past its end");
        TName name;
        name.Name = CountedName(image, off, length);
        name.Ordinal = image.U16(off + 1 + length);
        name.Resident = resident;
        out.push_back(std::move(name));
        off += 1 + length + 2;
    }
}

} // namespace modulart

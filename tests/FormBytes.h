// Builds binary form streams byte by byte for the form tests.
#pragma once

#include "core/ByteView.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace testutil {

// The buffer starts with the four bytes 'T', 'P', 'F', '0', so every stream built begins with them
// and each later write appends after them.
struct FormBytes {
    std::vector<uint8_t> B{'T', 'P', 'F', '0'};

    FormBytes& Byte(uint8_t v)
    {
        B.push_back(v);
        return *this;
    }
    // Writes little-endian, low byte first: U16(0x1234) appends 0x34 then 0x12, and U32 and U64
    // split into halves the same way, low half first.
    FormBytes& U16(uint16_t v) { return Byte(v & 0xFF).Byte(v >> 8); }
    FormBytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    FormBytes& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
    FormBytes& Raw(std::string_view s)
    {
        B.insert(B.end(), s.begin(), s.end());
        return *this;
    }
    // Length byte and text.
    FormBytes& Str(std::string_view s) { return Byte(static_cast<uint8_t>(s.size())).Raw(s); }
    FormBytes& Object(std::string_view cls, std::string_view name) { return Str(cls).Str(name); }
    // A property name and its type byte.
    FormBytes& Prop(std::string_view name, uint8_t type) { return Str(name).Byte(type); }
    FormBytes& Double(double d)
    {
        uint64_t bits;
        // Copies the double's IEEE bits without conversion: 1.0 is 0x3FF0000000000000, appended as
        // 00 00 00 00 00 00 F0 3F.
        std::memcpy(&bits, &d, 8);
        return U64(bits);
    }
    FormBytes& Single(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return U32(bits);
    }
    // The view points into B's storage, so it is usable only while this object lives and B does
    // not grow.
    modulart::TByteView View() const { return modulart::TByteView(B.data(), B.size()); }
};

} // namespace testutil

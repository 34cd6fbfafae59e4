// The one bounds-checked way to read the file image: typed little-endian
// reads at explicit offsets over bytes owned by someone else (the mapped file).
#pragma once

#include "core/Errors.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace modulart {

class TByteView {
public:
    TByteView() = default;
    TByteView(const uint8_t* data, uint64_t size) : FData(data), FSize(data ? size : 0) {}
    explicit TByteView(std::span<const uint8_t> bytes) : TByteView(bytes.data(), bytes.size()) {}

    const uint8_t* Data() const { return FData; }
    uint64_t Size() const { return FSize; }
    bool Empty() const { return FSize == 0; }

    // True when n bytes from off lie inside the view; cannot overflow.
    bool Has(uint64_t off, uint64_t n) const { return off <= FSize && FSize - off >= n; }
    void Check(uint64_t off, uint64_t n) const
    {
        if (!Has(off, n)) throw EReadError(FBase + off, n, FBase + FSize);
    }

    uint8_t U8(uint64_t off) const
    {
        Check(off, 1);
        return FData[off];
    }
    uint16_t U16(uint64_t off) const
    {
        Check(off, 2);
        return Le16(FData + off);
    }
    uint32_t U32(uint64_t off) const
    {
        Check(off, 4);
        return Le32(FData + off);
    }
    uint64_t U64(uint64_t off) const
    {
        Check(off, 8);
        return static_cast<uint64_t>(Le32(FData + off)) | (static_cast<uint64_t>(Le32(FData + off + 4)) << 32);
    }
    int32_t I32(uint64_t off) const { return static_cast<int32_t>(U32(off)); }

    // Zero-filled reads: the bytes of the field that lie past the end read as
    // 0, as in the loader's zero-filled header page. Only the PE file header,
    // the optional header and the data directories are read this way.
    uint64_t ZeroFilled(uint64_t off, unsigned width) const;
    uint8_t Z8(uint64_t off) const { return static_cast<uint8_t>(ZeroFilled(off, 1)); }
    uint16_t Z16(uint64_t off) const { return static_cast<uint16_t>(ZeroFilled(off, 2)); }
    uint32_t Z32(uint64_t off) const { return static_cast<uint32_t>(ZeroFilled(off, 4)); }
    uint64_t Z64(uint64_t off) const { return ZeroFilled(off, 8); }

    std::span<const uint8_t> Bytes(uint64_t off, uint64_t n) const
    {
        Check(off, n);
        return {FData + off, static_cast<size_t>(n)};
    }

    // A view of n bytes from off; offsets in its errors stay those of the whole image.
    TByteView Sub(uint64_t off, uint64_t n) const
    {
        Check(off, n);
        TByteView v(FData + off, n);
        v.FBase = FBase + off;
        return v;
    }
    // Offset of this view's first byte in the image it was cut from.
    uint64_t Base() const { return FBase; }

    // 8-bit text from off up to a zero byte, at most maxLen bytes; a text
    // without a zero before maxLen or the end of the view is cut there. The
    // first byte must lie inside the view.
    std::string_view CStr(uint64_t off, uint64_t maxLen) const;

    // UTF-16LE code units from off up to a zero unit (at most maxUnits), as UTF-8.
    std::string WStr(uint64_t off, uint64_t maxUnits) const;

    static uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
    static uint32_t Le32(const uint8_t* p)
    {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
    }

private:
    const uint8_t* FData = nullptr;
    uint64_t FSize = 0;
    uint64_t FBase = 0;
};

// A read position over a view: reads at the position move it on and raise
// EReadError past the end; skips may move past the end.
struct TByteCursor {
    const TByteView& Data;
    uint64_t Pos = 0;
    bool AtEnd() const { return Pos >= Data.Size(); }
    uint8_t U8() { return Data.U8(Advance(1)); }
    uint16_t U16() { return Data.U16(Advance(2)); }
    uint32_t U32() { return Data.U32(Advance(4)); }
    uint64_t U64() { return Data.U64(Advance(8)); }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    std::span<const uint8_t> Bytes(uint64_t n) { return Data.Bytes(Advance(n), n); }
    void Skip(uint64_t n) { Pos += n; }

private:
    uint64_t Advance(uint64_t n)
    {
        const uint64_t at = Pos;
        Data.Check(at, n);
        Pos += n;
        return at;
    }
};

} // namespace modulart

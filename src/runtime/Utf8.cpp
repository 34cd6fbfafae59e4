/*
 * Decodes UTF-8 one sequence at a time with DecodeUtf8, which the two converters drive in a loop
 * from the start of the string. Utf8OrAnsi copies the bytes of each well-formed sequence unchanged
 * and passes every other single byte through AnsiToUtf8. Utf8ToUtf16 emits one UTF-16 unit per
 * code point below 0x10000, a surrogate pair above it, and U+FFFD for each bad byte.
 */
#include "runtime/Utf8.h"

#include "core/Text.h"

namespace modulart {

bool DecodeUtf8(std::string_view s, size_t& i, uint32_t& cp)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b = byte(i);
    if (b < 0x80) {
        cp = b;
        ++i;
        return true;
    }
    size_t n;
    uint32_t min;
    if ((b & 0xE0) == 0xC0) {
        n = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 3, cp = b & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // The lead byte plus n continuation bytes must all lie in the string: with "E2 82" at the end,
    // two bytes remain and n is 2, so the cut sequence fails.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The per-length minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
    return true;
}

std::string Utf8OrAnsi(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        uint32_t cp;
        if (DecodeUtf8(s, i, cp)) {
            out.append(s.substr(start, i - start));
        } else {
            out += AnsiToUtf8(s.substr(i, 1));
            ++i;
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp;
        if (!DecodeUtf8(s, i, cp)) {
            cp = 0xFFFD;
            ++i;
        }
        // U+1F600 less 0x10000 is 0xF600, giving the high unit 0xD800 + 0x3D = 0xD83D and the low
        // unit 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

} // namespace modulart

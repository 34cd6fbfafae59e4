// UTF-8 checks and conversions used by the form, package and class readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace modulart {

// Decodes one UTF-8 sequence at s[i]; on success advances i past it and sets
// cp. A byte that does not start a well-formed sequence (overlong forms and
// surrogates included) is not consumed and the result is false.
bool DecodeUtf8(std::string_view s, size_t& i, uint32_t& cp);

// Well-formed UTF-8 sequences as they are; every other byte taken as a
// Windows-1252 character.
std::string Utf8OrAnsi(std::string_view s);

// UTF-8 as UTF-16 code units; bytes that are not well-formed UTF-8 become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);

} // namespace modulart

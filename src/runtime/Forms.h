// Forms: the binary form streams ("TPF0...") that programs of the native
// compiler family keep as RCDATA resources, and their conversion into the
// readable form text (one line per object header, property and object end).
#pragma once

#include "core/ByteView.h"
#include "core/Errors.h"

#include <string>
#include <string_view>
#include <vector>

namespace modulart {

// A form stream that cannot be converted: "Error reading %s%s%s: %s" for a
// value type above 21, "Stream read error" for data that ends early.
class EFormError : public EPEException {
public:
    using EPEException::EPEException;
};

// Limits against hostile streams: nesting of objects, lists, collections and
// string continuation lines, and the size of the text produced.
constexpr int kMaxFormNesting = 48;
constexpr size_t kMaxFormTextSize = 64u << 20;

// True when the bytes start with the signature "TPF0".
bool IsFormStream(const TByteView& data);

// Converts a binary form stream into form text: CR LF line ends, two blanks
// per nesting level. Identifiers are written as UTF-8 and, when any of them
// holds a non-ASCII letter, the text starts with the UTF-8 byte-order mark;
// ANSI strings are written as their Windows-1252 bytes. Raises EFormError.
std::string FormBinaryToText(const TByteView& data);

// The text of FormBinaryToText as UTF-8 lines: decoded as UTF-8 when it starts
// with the byte-order mark (bytes that are not UTF-8 are taken as
// Windows-1252), otherwise as Windows-1252.
std::vector<std::string> FormTextLines(std::string_view text);

// Empties ADest; when the data is a form stream, fills it with the form text,
// one entry per line. Conversion errors reach the caller.
void RenderForm(const TByteView& data, std::vector<std::string>& ADest);

} // namespace modulart

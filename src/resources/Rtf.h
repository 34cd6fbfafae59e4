// Rich text (RTF) as HTML for a rich-text view: the common subset that
// resources hold. Paragraphs and line breaks, bold, italic, underline, font
// size, colours from the colour table, paragraph alignment, \uN and \'hh
// escapes and the usual symbol words; destination groups that carry no text
// (font table, style sheet, information, pictures, every \* group) are
// skipped. Group nesting and the output are bounded.
#pragma once

#include <string>
#include <string_view>

namespace modulart {

// Deepest group nesting followed; deeper groups are skipped whole.
constexpr int kMaxRtfDepth = 128;

// True when the text starts as rich text does ("{\rtf").
bool LooksLikeRtf(std::string_view text);

// The text as an HTML document of one <p> per paragraph. Text that is not
// rich text comes out as plain paragraphs, one per line.
std::string RtfToHtml(std::string_view rtf);

} // namespace modulart

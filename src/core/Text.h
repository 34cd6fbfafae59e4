// Text helpers shared by the whole reader: printf-like formatting, code-page
// conversion to UTF-8, ASCII case-insensitive comparison, date and time texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

// printf-like formatting into a std::string. Hexadecimal digits are written
// upper case by the callers' patterns ("0x%8.8X").
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// 8-bit text in the Windows ANSI code page (Windows-1252) as UTF-8.
std::string AnsiToUtf8(std::string_view ansi);
// UTF-16 code units as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);
// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, uint32_t cp);

// ASCII letters compare equal regardless of case; other bytes must match.
bool SameText(std::string_view a, std::string_view b);
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);

// Seconds since 1970-01-01 00:00:00, shown as stored (UTC, no zone shift).
// The text follows the locale of LC_TIME: in the C/POSIX locale the date is
// YYYY-MM-DD and the time HH:MM:SS; otherwise the locale's short date and
// long time. The time is left out when the value falls exactly on midnight.
std::string DateTimeText(int64_t unixSeconds);
// The date alone, by the same rule.
std::string DateText(int64_t unixSeconds);
// A file-system time in the local time zone: date and time by the same
// locale rule, the time always written.
std::string LocalDateTimeText(int64_t unixSeconds);

// One field of a tab-separated line: carriage returns, line feeds, tabs and
// backslashes inside the text are written as \r, \n, \t and \\, so each
// record stays on one line with its fields apart.
std::string OneLineField(std::string_view text);

// Splits text into lines at CR LF, LF or CR. A break at the very end does not
// start another, empty line; an empty text has no lines.
std::vector<std::string> SplitLines(std::string_view text);
// An offset typed by the user: hexadecimal with "0x" or "$" or a trailing
// "h", else decimal; blanks around it ignored. None when it is not a number
// or does not fit 64 bits.
std::optional<uint64_t> ParseOffset(std::string_view text);

} // namespace modulart

/*
 * Implements the shared text helpers: printf-style formatting into a std::string, Windows-1252 and
 * UTF-16 conversion to UTF-8 through one shared encoder, ASCII-only case folding and comparison,
 * and UTC or local date texts. The date pattern depends on whether LC_TIME is a plain C locale. It
 * also splits lines, escapes fields for tab-separated output and parses offsets typed by the user.
 * The functions keep no state of their own; the only thing they share is the process locale, read
 * through setlocale.
 */
#include "core/Text.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace modulart {

std::string Format(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // The first attempt goes into a stack buffer. vsnprintf returns the full length the text needs
    // even when it was cut short, so a 600-character result is recognized here and written again
    // below.
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A negative return means the format could not be applied, and an empty string is returned.
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    // One extra byte makes room for the terminator vsnprintf always writes. A 600-character text
    // gets a 601-byte string, which is trimmed back to 600 afterwards.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf call used up the argument list, so it is started over for the second
    // pass.
    va_start(ap, fmt);
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    va_end(ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    // The number of bytes follows the code point's range. U+20AC is below 0x10000 and becomes the
    // three bytes E2 82 AC: 0xE0|2, then 0x80|0x02, then 0x80|0x2C.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string AnsiToUtf8(std::string_view ansi)
{
    // Windows-1252 positions 0x80..0x9F; the five unassigned ones map to the
    // C1 control of the same value, as the platform's conversion does.
    static const uint16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    // The reserve is only a lower bound, because every byte from 0x80 upward grows to two or three
    // bytes.
    out.reserve(ansi.size());
    // Bytes below 0x80 are ASCII and are copied as they are. 0x80 to 0x9F go through the table.
    // 0xA0 to 0xFF equal their own code points, so 0xE9 becomes U+00E9, written as C3 A9.
    for (unsigned char c : ansi) {
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else if (c < 0xA0)
            AppendUtf8(out, k80[c - 0x80]);
        else
            AppendUtf8(out, c);
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        // A high surrogate followed by a low one forms a single code point. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit is skipped.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// Only A to Z are folded. Bytes of multi-byte UTF-8 sequences pass through unchanged, so non-ASCII
// letters must match byte for byte.
static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string UpperAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string LowerAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

namespace {

bool IsPlainLocale()
{
    // The C locale in any of its encodings (C.UTF-8 is many systems' default).
    const char* loc = std::setlocale(LC_TIME, nullptr);
    // Passing null to setlocale only queries the locale and changes nothing. A null answer counts
    // as plain, and the "C." prefix covers forms such as C.UTF-8.
    return loc == nullptr || std::strcmp(loc, "C") == 0 || std::strcmp(loc, "POSIX") == 0 || std::strncmp(loc, "C.", 2) == 0;
}

std::tm ToTm(int64_t unixSeconds)
{
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // UTC breakdown with no time-zone shift. If the conversion fails, the zero-initialized tm is
    // used as it is.
    gmtime_r(&t, &tm);
    return tm;
}

std::string Strftime(const char* fmt, const std::tm& tm)
{
    char buf[128];
    // strftime returns 0 when the text does not fit in 128 bytes, and the result is then empty.
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

} // namespace

std::string DateText(int64_t unixSeconds)
{
    std::tm tm = ToTm(unixSeconds);
    return Strftime(IsPlainLocale() ? "%Y-%m-%d" : "%x", tm);
}

std::string DateTimeText(int64_t unixSeconds)
{
    std::tm tm = ToTm(unixSeconds);
    bool plain = IsPlainLocale();
    std::string date = Strftime(plain ? "%Y-%m-%d" : "%x", tm);
    // A value that falls exactly on a midnight drops its time. In the C locale, 86400 gives
    // "1970-01-02" and 86401 gives "1970-01-02 00:00:01".
    if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0) return date;
    return date + " " + Strftime(plain ? "%H:%M:%S" : "%X", tm);
}

std::string LocalDateTimeText(int64_t unixSeconds)
{
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // The process's time zone applies here. When the conversion fails, the whole text is empty
    // rather than a partial date.
    if (!localtime_r(&t, &tm)) return {};
    const bool plain = IsPlainLocale();
    return Strftime(plain ? "%Y-%m-%d" : "%x", tm) + " " + Strftime(plain ? "%H:%M:%S" : "%X", tm);
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // CR LF counts as a single break, while CR CR or LF LF leave an empty line between
            // them. So "a\r\nb\n" gives {"a", "b"} and "a\n\nb" gives {"a", "", "b"}.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // Text after the last break still forms a line even without a terminator. A trailing break
    // adds nothing more.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string OneLineField(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        // The backslash is doubled so that a literal backslash-n in the text stays distinct from
        // an escaped line feed.
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

std::optional<uint64_t> ParseOffset(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    unsigned base = 10;
    // Each hex marker needs at least one more character, so "0x", "$" or "h" alone are read as
    // decimal and then fail on their letter. "1Ah" gives 26 and "$FF" gives 255.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
        base = 16;
        text.remove_suffix(1);
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        // This checks that value * base + digit stays within 64 bits before computing it.
        // "18446744073709551615" is accepted, because the value before the last digit equals
        // (UINT64_MAX - 5) / 10. "...616" fails at its last digit.
        if (value > (UINT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

} // namespace modulart

/*
 * Holds an INI file as sections, each a list of lines that are either parsed key/value entries or
 * raw text kept verbatim, so Text() writes back everything Parse() read. Section 0 is always a
 * header-less one holding the lines before any header. Lookups and edits match names
 * case-insensitively for ASCII letters and act on the first match. Values are quoted on write and
 * unquoted on read, so surrounding blanks survive a round trip.
 */
#include "layout/IniDocument.h"

#include <stdexcept>

namespace modulart {

namespace {

// Only space and tab count as blanks; other whitespace stays part of names and values.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive for A to Z only; every other byte must match exactly.
bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A value with blanks at either end, or one that is itself quoted, is
// written in double quotes so that reading gives it back unchanged. Line
// breaks cannot be held by a line: they become blanks.
std::string EncodeValue(std::string_view value)
{
    // For example, "  x" is written with quotes around it. A value already wrapped in quotes gets
    // a second pair, which DecodeValue strips back off.
    std::string v(value);
    for (char& c : v)
        if (c == '\r' || c == '\n') c = ' ';
    const bool quote = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) ||
                                      (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
    return quote ? "\"" + v + "\"" : v;
}

std::string DecodeValue(std::string_view raw)
{
    // Blanks around an unquoted value are lost, and only one pair of enclosing quotes is removed
    // after trimming.
    raw = Trim(raw);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
    return std::string(raw);
}

} // namespace

bool TIniDocument::ValidSection(std::string_view section)
{
    // These are the names Parse would read back differently: blanks are trimmed from a header and
    // "]" ends its name.
    return !section.empty() && Trim(section) == section && !HasLineBreak(section) &&
           section.find(']') == std::string_view::npos;
}

bool TIniDocument::ValidKey(std::string_view key)
{
    // A key starting with "[", ";" or "#" would read back as a header or a comment, and "=" would
    // split it.
    return !key.empty() && Trim(key) == key && !HasLineBreak(key) && key.find('=') == std::string_view::npos &&
           key.front() != '[' && key.front() != ';' && key.front() != '#';
}

void TIniDocument::Parse(std::string_view text)
{
    FSections.clear();
    // The header-less section at index 0 keeps FSections.back() valid for every line read before a
    // header.
    FSections.push_back({std::string(), false, {}});
    if (text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1); // CR LF, and stray CRs before it
        const std::string_view t = Trim(line);
        if (!t.empty() && t.front() == '[') {
            std::string_view name = t.substr(1);
            // The last "]" closes the name, so "[a]b]" names section "a]b"; a header with no "]"
            // takes the rest of the line.
            const size_t close = name.rfind(']');
            if (close != std::string_view::npos) name = name.substr(0, close);
            // Duplicate headers become separate sections, and lookups only ever reach the first of
            // them.
            FSections.push_back({std::string(Trim(name)), true, {}});
            continue;
        }
        TLine l;
        const size_t eq = t.find('=');
        // Comments and lines whose "=" comes first (an empty key) are kept raw, with their blanks
        // but without trailing CRs.
        if (!t.empty() && t.front() != ';' && t.front() != '#' && eq != std::string_view::npos && eq > 0) {
            l.Entry = true;
            l.Key = std::string(Trim(t.substr(0, eq)));
            l.Value = DecodeValue(t.substr(eq + 1));
        } else {
            l.Raw = std::string(line);
        }
        FSections.back().Lines.push_back(std::move(l));
    }
}

std::string TIniDocument::Text() const
{
    std::string out;
    for (const TSection& s : FSections) {
        // The header-less first section writes no header line.
        if (s.Header) out += "[" + s.Name + "]\n";
        for (const TLine& l : s.Lines) out += (l.Entry ? l.Key + "=" + EncodeValue(l.Value) : l.Raw) + "\n";
    }
    // Text that starts with the bytes of a byte-order mark (a key or a junk
    // line did) gets one more in front, which the next Parse takes away.
    if (std::string_view(out).substr(0, 3) == kByteOrderMark) out.insert(0, kByteOrderMark);
    return out;
}

TIniDocument::TSection* TIniDocument::FindSection(std::string_view name)
{
    for (TSection& s : FSections)
        if (s.Header && SameText(s.Name, name)) return &s;
    return nullptr;
}

const TIniDocument::TSection* TIniDocument::FindSection(std::string_view name) const
{
    return const_cast<TIniDocument*>(this)->FindSection(name);
}

bool TIniDocument::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

const std::string* TIniDocument::Find(std::string_view section, std::string_view key) const
{
    const TSection* s = FindSection(section);
    if (!s) return nullptr;
    for (const TLine& l : s->Lines)
        if (l.Entry && SameText(l.Key, key)) return &l.Value;
    return nullptr;
}

bool TIniDocument::Set(std::string_view section, std::string_view key, std::string_view value)
{
    if (!ValidSection(section)) throw std::invalid_argument("not a usable section name: " + std::string(section));
    if (!ValidKey(key)) throw std::invalid_argument("not a usable key: " + std::string(key));
    // What a later read gives back: line breaks become blanks.
    std::string stored(value);
    for (char& c : stored)
        if (c == '\r' || c == '\n') c = ' ';
    TSection* s = FindSection(section);
    if (!s) {
        // Only a document never parsed has no sections; adding the header-less one restores the
        // index-0 rule.
        if (FSections.empty()) FSections.push_back({std::string(), false, {}});
        // A blank line before a new section keeps the file readable.
        TSection& last = FSections.back();
        // A blank separator line is added unless the document is empty or already ends in a blank
        // line.
        if (last.Header || !last.Lines.empty())
            if (last.Lines.empty() || last.Lines.back().Entry || !Trim(last.Lines.back().Raw).empty())
                last.Lines.push_back(TLine());
        FSections.push_back({std::string(section), true, {}});
        s = &FSections.back();
    }
    for (TLine& l : s->Lines)
        if (l.Entry && SameText(l.Key, key)) {
            // Returns false when the value is already the same after line breaks became blanks, so
            // the caller sees no change.
            if (l.Value == stored) return false;
            l.Value = std::move(stored);
            return true;
        }
    // New keys go after the section's last entry, before trailing blank lines.
    size_t at = s->Lines.size();
    while (at > 0 && !s->Lines[at - 1].Entry && Trim(s->Lines[at - 1].Raw).empty()) --at;
    TLine l;
    l.Entry = true;
    l.Key = std::string(key);
    l.Value = std::move(stored);
    s->Lines.insert(s->Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
    return true;
}

bool TIniDocument::EraseSection(std::string_view section)
{
    bool erased = false;
    // Removes every section of that name, duplicates included.
    for (auto it = FSections.begin(); it != FSections.end();)
        if (it->Header && SameText(it->Name, section)) {
            it = FSections.erase(it);
            erased = true;
        } else {
            ++it;
        }
    return erased;
}

bool TIniDocument::EraseKey(std::string_view section, std::string_view key)
{
    TSection* s = FindSection(section);
    if (!s) return false;
    bool erased = false;
    // Only the first section of that name is searched, but every entry with that key in it is
    // removed.
    for (auto it = s->Lines.begin(); it != s->Lines.end();)
        if (it->Entry && SameText(it->Key, key)) {
            it = s->Lines.erase(it);
            erased = true;
        } else {
            ++it;
        }
    return erased;
}

std::vector<std::string> TIniDocument::Keys(std::string_view section) const
{
    std::vector<std::string> keys;
    if (const TSection* s = FindSection(section))
        for (const TLine& l : s->Lines)
            if (l.Entry) keys.push_back(l.Key);
    return keys;
}

} // namespace modulart

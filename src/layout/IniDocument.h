// An INI document held in memory: "[section]" lines, "key=value" lines below
// them. Key and section texts are kept exactly as written ("Pos(1920x1080)",
// "Twnd_TLBView\Tree"); lookups ignore the letter case of A to Z, as the
// platform's INI files do. Lines the reader does not understand (comments,
// junk) are kept as they are and written back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace modulart {

class TIniDocument {
public:
    // Parses the text; never fails. A byte-order mark at the start is
    // skipped, CR LF and LF line ends are both read.
    void Parse(std::string_view text);
    // The document as text, LF line ends; Parse of it gives the same document.
    std::string Text() const;

    bool SectionExists(std::string_view section) const;
    // The value of the first key of that name in the first section of that
    // name; nullptr when there is none.
    const std::string* Find(std::string_view section, std::string_view key) const;
    // Sets a value, adding the section and the key when missing. Returns
    // true when the document changed. Throws std::invalid_argument for a
    // section or key that the format cannot hold (empty, line breaks, "]" in
    // a section name, "=" in a key, blanks around a key).
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    bool EraseSection(std::string_view section);
    bool EraseKey(std::string_view section, std::string_view key);
    // The keys of a section in file order.
    std::vector<std::string> Keys(std::string_view section) const;

    static bool ValidSection(std::string_view section);
    static bool ValidKey(std::string_view key);

private:
    struct TLine {
        bool Entry = false;
        std::string Key, Value; // an entry
        std::string Raw;        // anything else, kept verbatim
    };
    struct TSection {
        std::string Name;
        bool Header = true; // false for the lines before the first section
        std::vector<TLine> Lines;
    };
    TSection* FindSection(std::string_view name);
    const TSection* FindSection(std::string_view name) const;
    std::vector<TSection> FSections;
};

} // namespace modulart

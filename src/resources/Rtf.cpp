/*
 * Turns rich text into an HTML document, or plain text into one paragraph per line.
 * TRtfConverter::Run scans the text once, byte by byte. On each '{' it saves a copy of the current
 * character state and restores it on the matching '}', so formatting set inside a group ends with
 * the group. Control words either change that state or send characters through Text to Emit. Emit
 * opens a paragraph and a styled span only when needed, and closes the span when the formatting
 * changes. Colour table entries are collected in FColours as each ';' or closing brace is met, and
 * later spans look up their colour there.
 */
#include "resources/Rtf.h"

#include "core/Text.h"

#include <cctype>
#include <cstdint>
#include <vector>

namespace modulart {

namespace {

// A colour table entry. Auto stays true until a \red, \green or \blue word sets a component, and
// an Auto entry adds no colour to a span.
struct TRgb {
    int R = 0, G = 0, B = 0;
    bool Auto = true;
};

struct TCharState {
    bool Bold = false, Italic = false, Underline = false;
    int HalfPoints = 24; // \fs: half points, 12 pt by default
    int Colour = 0;      // index into the colour table; 0 is "auto"
    int Align = 0;       // 0 left, 1 centre, 2 right, 3 justified
    int UnicodeSkip = 1; // \ucN
    bool Skip = false;   // inside a destination that carries no text
    bool ColourTable = false;
    bool operator==(const TCharState&) const = default;
};

bool SameRun(const TCharState& a, const TCharState& b)
{
    return a.Bold == b.Bold && a.Italic == b.Italic && a.Underline == b.Underline && a.HalfPoints == b.HalfPoints &&
           a.Colour == b.Colour;
}

void AppendEscaped(std::string& out, uint32_t cp)
{
    switch (cp) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\t': out += "&#9;"; break;
    default: AppendUtf8(out, cp);
    }
}

class TRtfConverter {
public:
    explicit TRtfConverter(std::string_view text) : FText(text) {}

    std::string Run()
    {
        std::vector<TCharState> stack;
        TCharState st;
        // Counts the braces open inside a group that is skipped for depth. Reaching zero means its
        // closing brace was eaten and the state is unchanged. Escapes are stepped over in pairs,
        // so \{ and \} don't count.
        int skipDepth = 0; // groups entered beyond the depth limit
        while (FPos < FText.size()) {
            const char c = FText[FPos];
            if (skipDepth > 0) {
                // A group too deep to follow: skip to its end.
                if (c == '\\' && FPos + 1 < FText.size()) FPos += 2;
                else {
                    if (c == '{') ++skipDepth;
                    else if (c == '}') --skipDepth;
                    ++FPos;
                }
                continue;
            }
            if (c == '{') {
                ++FPos;
                // With kMaxRtfDepth saved states, the next '{' starts a skip instead of a push, so
                // the stack never grows past the limit.
                if (static_cast<int>(stack.size()) >= kMaxRtfDepth) {
                    skipDepth = 1;
                    continue;
                }
                stack.push_back(st);
                // A nested group starts outside the colour table, so its closing brace ends no
                // entry; Skip is still inherited and hides its text.
                st.ColourTable = false;
                // {\* ...}: an optional destination we do not know.
                if (FPos + 1 < FText.size() && FText[FPos] == '\\' && FText[FPos + 1] == '*') st.Skip = true;
                FGroupStart = true;
                continue;
            }
            if (c == '}') {
                ++FPos;
                // The table's closing brace stores the entry being built, which is an auto entry
                // when nothing followed the last ';'.
                if (st.ColourTable) EndColour();
                // An unmatched '}' leaves the state as it is.
                if (!stack.empty()) {
                    st = stack.back();
                    stack.pop_back();
                }
                FGroupStart = false;
                continue;
            }
            if (c == '\\') {
                ControlWord(st);
                FGroupStart = false;
                continue;
            }
            ++FPos;
            FGroupStart = false;
            // Raw line breaks are not text; paragraphs come only from \par or a backslash before a
            // line break.
            if (c == '\r' || c == '\n') continue;
            // Each ';' closes one entry. For example, "{\colortbl;\red255\green0\blue0;}" gives
            // entry 0 as auto and entry 1 as red, so \cf1 yields color:#ff0000.
            if (st.ColourTable) {
                if (c == ';') EndColour();
                continue;
            }
            if (st.Skip) continue;
            if (FPendingSkip > 0) {
                --FPendingSkip;
                continue;
            }
            Emit(st, static_cast<uint8_t>(c) < 0x80 ? static_cast<uint32_t>(static_cast<uint8_t>(c)) : Ansi(static_cast<uint8_t>(c)));
        }
        // Closes any paragraph still open at the end, even when the braces were unbalanced.
        EndParagraph(st);
        return "<html><body>" + FBody + "</body></html>";
    }

private:
    // Converts the byte through AnsiToUtf8 and rebuilds the code point from one to three UTF-8
    // bytes. For example, C3 A9 gives (0x03<<6)|0x29 = 0xE9. A longer result gives U+FFFD.
    uint32_t Ansi(uint8_t b)
    {
        const std::string s = AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(&b), 1));
        // Decode the one UTF-8 sequence back into a code point.
        uint32_t cp = 0;
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        if (s.size() == 1) cp = p[0];
        else if (s.size() == 2) cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        else if (s.size() == 3) cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        else cp = 0xFFFD;
        return cp;
    }

    void ControlWord(TCharState& st)
    {
        ++FPos; // the backslash
        if (FPos >= FText.size()) return;
        const char c = FText[FPos];
        // A non-letter after the backslash is a control symbol, and exactly one character is
        // consumed.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++FPos;
            switch (c) {
            case '\\': case '{': case '}': Text(st, static_cast<uint8_t>(c)); break;
            case '~': Text(st, 0xA0); break;
            case '_': Text(st, 0x2011); break;
            case '-': break; // optional hyphen
            case '*': st.Skip = true; break;
            case '\'': {
                int v = 0, n = 0;
                // Reads at most two hex digits, so \'e9 gives 14*16+9 = 233. With no digits
                // nothing is emitted, and the next byte is read as text.
                while (n < 2 && FPos < FText.size() && std::isxdigit(static_cast<unsigned char>(FText[FPos]))) {
                    const char h = FText[FPos++];
                    v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                    ++n;
                }
                if (n > 0) Text(st, Ansi(static_cast<uint8_t>(v)));
                break;
            }
            case '\r': case '\n': Paragraph(st); break;
            default: break;
            }
            return;
        }
        std::string word;
        // The name is cut at 32 letters; any letters beyond that are read afterwards as ordinary
        // text.
        while (FPos < FText.size() && std::isalpha(static_cast<unsigned char>(FText[FPos])) && word.size() < 32)
            word += FText[FPos++];
        bool hasParam = false, negative = false;
        long param = 0;
        if (FPos < FText.size() && FText[FPos] == '-') {
            negative = true;
            ++FPos;
        }
        int digits = 0;
        while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) {
            // Digits past the tenth are still consumed but no longer change the value.
            if (digits < 10) param = param * 10 + (FText[FPos] - '0');
            ++digits;
            ++FPos;
            hasParam = true;
        }
        if (negative) param = -param;
        // One space after a control word is its delimiter, not text.
        if (FPos < FText.size() && FText[FPos] == ' ') ++FPos;
        Word(st, word, hasParam, static_cast<int>(param));
    }

    void Word(TCharState& st, const std::string& w, bool hasParam, int p)
    {
        // These destinations carry no visible text. Setting Skip in the current group's state
        // hides everything until that group's '}' restores the parent state.
        static const char* const kSkipped[] = {"fonttbl", "stylesheet", "info", "pict", "header", "footer", "headerl",
                                               "headerr", "footerl", "footerr", "object", "filetbl", "listtable",
                                               "listoverridetable", "rsidtbl", "revtbl", "themedata", "datastore",
                                               "colorschememapping", "latentstyles", "xmlnstbl", "generator", "fldinst",
                                               "bkmkstart", "bkmkend", "footnote", "annotation", "nonshppict"};
        for (const char* s : kSkipped)
            if (w == s) {
                st.Skip = true;
                return;
            }
        // Each \colortbl starts a fresh table, and Skip keeps any stray text in it out of the
        // output.
        if (w == "colortbl") {
            st.ColourTable = true;
            st.Skip = true;
            FColours.clear();
            FCurrent = {};
            return;
        }
        // Inside the table only the component words matter; every other word is ignored.
        if (st.ColourTable) {
            if (w == "red") FCurrent.R = p, FCurrent.Auto = false;
            else if (w == "green") FCurrent.G = p, FCurrent.Auto = false;
            else if (w == "blue") FCurrent.B = p, FCurrent.Auto = false;
            return;
        }
        if (w == "par") Paragraph(st);
        else if (w == "line") Text(st, '\n');
        else if (w == "tab") Text(st, '\t');
        else if (w == "b") st.Bold = !hasParam || p != 0;
        else if (w == "i") st.Italic = !hasParam || p != 0;
        else if (w == "ul") st.Underline = !hasParam || p != 0;
        else if (w == "ulnone") st.Underline = false;
        else if (w == "fs") st.HalfPoints = hasParam && p > 0 && p < 2000 ? p : 24;
        else if (w == "cf") st.Colour = hasParam && p >= 0 ? p : 0;
        else if (w == "plain") {
            st.Bold = st.Italic = st.Underline = false;
            st.HalfPoints = 24;
            st.Colour = 0;
        } else if (w == "pard") st.Align = 0;
        else if (w == "ql") st.Align = 0;
        else if (w == "qc") st.Align = 1;
        else if (w == "qr") st.Align = 2;
        else if (w == "qj") st.Align = 3;
        else if (w == "uc") st.UnicodeSkip = hasParam && p >= 0 && p < 16 ? p : 1;
        else if (w == "u" && hasParam) {
            Text(st, static_cast<uint32_t>(p < 0 ? p + 65536 : p) & 0xFFFF);
            FPendingSkip = st.UnicodeSkip;
            return;
        } else if (w == "emdash") Text(st, 0x2014);
        else if (w == "endash") Text(st, 0x2013);
        else if (w == "bullet") Text(st, 0x2022);
        else if (w == "lquote") Text(st, 0x2018);
        else if (w == "rquote") Text(st, 0x2019);
        else if (w == "ldblquote") Text(st, 0x201C);
        else if (w == "rdblquote") Text(st, 0x201D);
        else if (w == "emspace" || w == "enspace") Text(st, ' ');
    }

    void EndColour()
    {
        // The table holds at most 4096 entries; a \cf beyond them gets no colour.
        if (FColours.size() < 4096) FColours.push_back(FCurrent);
        FCurrent = {};
    }

    // A character that escapes or words produce; it counts against \uN's skip.
    void Text(const TCharState& st, uint32_t cp)
    {
        // Characters in skipped groups or in the colour table produce nothing and don't use up the
        // pending skip.
        if (st.Skip || st.ColourTable) return;
        if (FPendingSkip > 0) {
            --FPendingSkip;
            return;
        }
        Emit(st, cp);
    }

    // Opens a paragraph lazily with the alignment in force at its first character. A new span
    // starts only when SameRun differs from the open run. The size is HalfPoints/2 in whole
    // points, so \fs21 gives 10pt.
    void Emit(const TCharState& st, uint32_t cp)
    {
        if (!FInParagraph) {
            static const char* const kAlign[] = {"left", "center", "right", "justify"};
            FBody += "<p style=\"margin:0; white-space:pre-wrap; text-align:";
            FBody += kAlign[st.Align & 3];
            FBody += "\">";
            FInParagraph = true;
            FRunOpen = false;
        }
        if (!FRunOpen || !SameRun(FRun, st)) {
            if (FRunOpen) FBody += "</span>";
            FBody += "<span style=\"";
            FBody += Format("font-size:%dpt;", st.HalfPoints / 2);
            if (st.Bold) FBody += "font-weight:bold;";
            if (st.Italic) FBody += "font-style:italic;";
            if (st.Underline) FBody += "text-decoration:underline;";
            // Only an index inside the table that names a non-auto entry sets a colour; \cf0 or an
            // unknown index keeps the default.
            if (st.Colour > 0 && static_cast<size_t>(st.Colour) < FColours.size() && !FColours[st.Colour].Auto) {
                const TRgb& c = FColours[st.Colour];
                FBody += Format("color:#%02x%02x%02x;", c.R & 0xFF, c.G & 0xFF, c.B & 0xFF);
            }
            FBody += "\">";
            FRun = st;
            FRunOpen = true;
        }
        // \line arrives as '\n' and becomes a line break inside the paragraph.
        if (cp == '\n') FBody += "<br>";
        else AppendEscaped(FBody, cp);
    }

    void Paragraph(const TCharState& st)
    {
        if (st.Skip || st.ColourTable) return;
        // Emitting U+200B opens the paragraph and its span. Cutting its three UTF-8 bytes then
        // leaves an empty span, so the paragraph is not skipped.
        if (!FInParagraph) Emit(st, 0x200B), FBody.resize(FBody.size() - 3); // an empty paragraph keeps its line
        EndParagraph(st);
    }

    // Does nothing when no paragraph is open, so calling it twice is harmless.
    void EndParagraph(const TCharState&)
    {
        if (!FInParagraph) return;
        if (FRunOpen) FBody += "</span>";
        FBody += "</p>";
        FInParagraph = false;
        FRunOpen = false;
    }

    std::string_view FText;
    size_t FPos = 0;
    std::string FBody;
    bool FInParagraph = false;
    bool FRunOpen = false;
    bool FGroupStart = false;
    TCharState FRun;
    int FPendingSkip = 0;
    std::vector<TRgb> FColours;
    TRgb FCurrent;
};

} // namespace

// Accepts a UTF-8 byte-order mark and spaces, tabs or line breaks before the "{\rtf" prefix;
// substr keeps short input in range.
bool LooksLikeRtf(std::string_view text)
{
    // A byte-order mark or blanks may come first.
    size_t i = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t')) ++i;
    return text.substr(i, 5) == "{\\rtf";
}

std::string RtfToHtml(std::string_view rtf)
{
    // Other text becomes one paragraph per line from SplitLines, converted from ANSI, with only &,
    // < and > escaped.
    if (LooksLikeRtf(rtf)) return TRtfConverter(rtf).Run();
    std::string body;
    for (const std::string& line : SplitLines(rtf)) {
        body += "<p style=\"margin:0; white-space:pre-wrap\">";
        const std::string utf8 = AnsiToUtf8(line);
        for (char c : utf8) {
            if (c == '&') body += "&amp;";
            else if (c == '<') body += "&lt;";
            else if (c == '>') body += "&gt;";
            else body += c;
        }
        body += "</p>";
    }
    return "<html><body>" + body + "</body></html>";
}

} // namespace modulart

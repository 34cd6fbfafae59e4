/*
 * Colours Object Pascal text one line at a time for a QSyntaxHighlighter. highlightBlock scans
 * each line from left to right and picks the token kind from its first one or two characters. It
 * formats comments, strings and numbers, and gives reserved words the Keyword format, which
 * FormStyle leaves empty and DeclarationStyle makes bold. Brace and (* *) comments carry over to
 * the next line through the block state, while // comments end with their line. SetStyle swaps the
 * formats and recolours the whole document.
 */
#include "gui/PascalHighlighter.h"

#include <QTextDocument>

#include <algorithm>

namespace {

// ASCII digits only, unlike QChar::isDigit, which also accepts digits of other scripts.
bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
// ASCII hex digits, used both for $ numbers and for the digits after # in character codes.
bool IsHex(QChar c)
{
    return IsDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
// Identifiers start with a letter or underscore and may go on with digits, so "x1" is one word but
// "1x" is a number followed by a word.
bool IsIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool IsIdent(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

} // namespace

TPascalHighlighter::TStyle TPascalHighlighter::FormStyle()
{
    TStyle s;
    s.Comment.setForeground(Qt::darkGreen);
    s.Number.setForeground(Qt::blue);
    s.String.setForeground(Qt::red);
    return s;
}

// Builds on FormStyle, so the two styles differ only in the Keyword format.
TPascalHighlighter::TStyle TPascalHighlighter::DeclarationStyle()
{
    TStyle s = FormStyle();
    s.Keyword.setFontWeight(QFont::Bold);
    return s;
}

TPascalHighlighter::TPascalHighlighter(QTextDocument* document, const TStyle& style)
    : QSyntaxHighlighter(document), FStyle(style)
{
}

// rehighlight is needed so that text already in the document takes the new formats; without it,
// lines would change only when next edited.
void TPascalHighlighter::SetStyle(const TStyle& style)
{
    FStyle = style;
    rehighlight();
}

// Linear search with case-insensitive comparison, so "Begin" and "BEGIN" both match "begin".
bool TPascalHighlighter::IsReservedWord(QStringView word)
{
    static const char* const words[] = {
        "and",       "array",          "as",         "asm",      "begin",     "case",       "class",
        "const",     "constructor",    "destructor", "dispinterface", "div",  "do",         "downto",
        "else",      "end",            "except",     "exports",  "file",      "finalization", "finally",
        "for",       "function",       "goto",       "if",       "implementation", "in",  "inherited",
        "initialization", "inline",    "interface",  "is",       "label",     "library",    "mod",
        "nil",       "not",            "object",     "of",       "or",        "out",        "packed",
        "procedure", "program",        "property",   "raise",    "record",    "repeat",     "resourcestring",
        "set",       "shl",            "shr",        "string",   "then",      "threadvar",  "to",
        "try",       "type",           "unit",       "until",    "uses",      "var",        "while",
        "with",      "xor",            "dispid",     "safecall"};
    for (const char* w : words)
        if (word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0) return true;
    return false;
}

void TPascalHighlighter::highlightBlock(const QString& text)
{
    const int n = static_cast<int>(text.size());
    // Qt gives -1 for the first block, and clamping it to 0 makes the first line start in code.
    int state = std::max(previousBlockState(), 0);
    int i = 0;
    while (i < n) {
        // Inside a comment that began on this or an earlier line.
        if (state == bsBraceComment || state == bsParenComment) {
            const bool brace = state == bsBraceComment;
            const int close = static_cast<int>(brace ? text.indexOf(QLatin1Char('}'), i) : text.indexOf(QLatin1String("*)"), i));
            // end takes in the closing delimiter; for example, "ab}x" in a brace comment from i =
            // 0 has close = 2 and end = 3, so only "x" is scanned as code.
            const int end = close < 0 ? n : close + (brace ? 1 : 2);
            setFormat(i, end - i, FStyle.Comment);
            i = end;
            // With no close on this line, state stays a comment state and is stored below, so the
            // next line starts inside the comment.
            if (close >= 0) state = bsCode;
            continue;
        }
        const QChar c = text[i];
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        // Only the opening brace is formatted here; the next pass of the loop takes the comment
        // branch above and formats the rest.
        if (c == QLatin1Char('{')) {
            state = bsBraceComment;
            setFormat(i, 1, FStyle.Comment);
            ++i;
        } else if (c == QLatin1Char('(') && next == QLatin1Char('*')) {
            state = bsParenComment;
            setFormat(i, 2, FStyle.Comment);
            i += 2;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            setFormat(i, n - i, FStyle.Comment);
            i = n;
        } else if (c == QLatin1Char('\'') || (c == QLatin1Char('#') && (IsDigit(next) || next == QLatin1Char('$')))) {
            // A string: quoted runs ('' inside) and #nn character codes, joined.
            const int start = i;
            // Joins quoted runs and #nn codes that touch, so 'a'#13#10'b' is one string; a space
            // between them ends it.
            while (i < n) {
                if (text[i] == QLatin1Char('\'')) {
                    ++i;
                    // A doubled quote stays inside the run; a quote with no closing quote runs to
                    // the end of the line.
                    while (i < n) {
                        if (text[i] == QLatin1Char('\'')) {
                            if (i + 1 < n && text[i + 1] == QLatin1Char('\'')) {
                                i += 2;
                                continue;
                            }
                            ++i;
                            break;
                        }
                        ++i;
                    }
                } else if (text[i] == QLatin1Char('#') && i + 1 < n &&
                           (IsDigit(text[i + 1]) || text[i + 1] == QLatin1Char('$'))) {
                    // Skips the # and the first digit or $, then takes hex digits, which also
                    // covers decimal codes such as #13.
                    i += 2;
                    while (i < n && IsHex(text[i])) ++i;
                } else {
                    break;
                }
            }
            setFormat(start, i - start, FStyle.String);
        } else if (c == QLatin1Char('$') && IsHex(next)) {
            // A $ followed by a hex digit starts a hex number, for example $FF; a lone $ is
            // skipped.
            const int start = i++;
            while (i < n && IsHex(text[i])) ++i;
            setFormat(start, i - start, FStyle.Number);
        } else if (IsDigit(c)) {
            const int start = i;
            while (i < n && IsDigit(text[i])) ++i;
            // A fraction is taken only when a digit follows the dot, so in the range "1..5" only
            // "1" and "5" are numbers.
            if (i + 1 < n && text[i] == QLatin1Char('.') && IsDigit(text[i + 1])) {
                ++i;
                while (i < n && IsDigit(text[i])) ++i;
            }
            // An exponent is taken only when digits follow the e (after an optional sign): "2e+5"
            // is one number, but in "2e" only "2" is, and "e" is then read as a word.
            if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
                int j = i + 1;
                if (j < n && (text[j] == QLatin1Char('+') || text[j] == QLatin1Char('-'))) ++j;
                if (j < n && IsDigit(text[j])) {
                    i = j;
                    while (i < n && IsDigit(text[i])) ++i;
                }
            }
            setFormat(start, i - start, FStyle.Number);
        } else if (IsIdentStart(c)) {
            const int start = i;
            while (i < n && IsIdent(text[i])) ++i;
            // Identifiers that are not reserved words keep the default format.
            if (IsReservedWord(QStringView(text).mid(start, i - start)))
                setFormat(start, i - start, FStyle.Keyword);
        } else {
            // Any other character, such as an operator or a space, is passed over unformatted.
            ++i;
        }
    }
    // Qt highlights the next line again when this state differs from the one stored before, which
    // is how opening or closing a comment spreads downward.
    setCurrentBlockState(state);
}

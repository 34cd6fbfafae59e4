/*
 * Converts a binary form stream that starts with "TPF0" into indented form text made of object
 * headers, "name = value" lines, nested children and "end" lines. TFormConverter reads the stream
 * with one cursor, recursing from ConvertObject into ConvertProperty and ConvertValue, and from
 * there into lists and collections. It appends everything to one output string whose size is
 * capped by kMaxFormTextSize, and it caps nesting at kMaxFormNesting. Floating values go through
 * RoundedDigits and then GeneralText or FixedText. RenderForm splits the text into lines, decoding
 * it as UTF-8 when the converter put a BOM in front and as ANSI otherwise.
 */
#include "runtime/Forms.h"

#include "core/Text.h"
#include "runtime/Utf8.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace modulart {

namespace {

// Value types of the binary form stream.
enum TValueType : uint8_t {
    // The type byte is masked with 0x7F before every comparison, so its high bit never selects a
    // different value type.
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,
    vaDate = 17,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
    vaDouble = 21,
};

// Object prefix flags.
constexpr uint8_t kFlagInherited = 0x1;
// When this flag is set, a typed integer follows the prefix byte, and it is written as " [n]"
// after the class name.
constexpr uint8_t kFlagChildPos = 0x2;
constexpr uint8_t kFlagInline = 0x4;

// Characters per line part of a quoted string, bytes per line of a binary block.
constexpr size_t kStringLineLength = 64;
// A block of 32 bytes or more puts each line of hex on its own indented line, while a shorter
// block stays on the property line.
constexpr uint64_t kBinaryLineBytes = 32;

// For example, 123.45 at 15 digits gives Digits "123450000000000" and Exponent 2; the trailing
// zeros are kept here and trimmed by the callers.
struct TDigits {
    bool Negative = false;
    std::string Digits; // significant digits, the first not 0
    int Exponent = 0;   // value = 0.Digits... * 10^(Exponent + 1)
};

// The value rounded to `precision` significant digits.
TDigits RoundedDigits(long double v, int precision)
{
    char buf[96];
    // %e with precision-1 decimals yields exactly `precision` significant digits, as in
    // "1.23450000000000e+02". The loop keeps only the digits and skips the point, and atoi reads
    // the exponent. Callers rule out NaN, infinity and zero first.
    std::snprintf(buf, sizeof buf, "%.*Le", precision - 1, v);
    TDigits d;
    const char* p = buf;
    if (*p == '-') {
        d.Negative = true;
        ++p;
    }
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') d.Digits += *p;
    if (*p == 'e') d.Exponent = std::atoi(p + 1);
    return d;
}

// Returns nullptr for finite values, so callers can test and return in a single if.
const char* SpecialText(long double v)
{
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    return nullptr;
}

// Trailing zeros are dropped and one digit goes before the point, with no '+' sign: digits "123"
// with exponent 17 give "1.23E17", and exponent -6 gives "E-6".
std::string ScientificText(TDigits d)
{
    while (d.Digits.size() > 1 && d.Digits.back() == '0') d.Digits.pop_back();
    std::string s = d.Negative ? "-" : "";
    s += d.Digits[0];
    if (d.Digits.size() > 1) {
        s += '.';
        s.append(d.Digits, 1);
    }
    s += 'E';
    s += std::to_string(d.Exponent);
    return s;
}

// The shortest text with up to 15 significant digits; exponent notation for
// values of 1E15 and above or below 1E-5.
std::string GeneralText(long double v)
{
    constexpr int kPrecision = 15;
    if (const char* s = SpecialText(v)) return s;
    if (v == 0) return "0";
    TDigits d = RoundedDigits(v, kPrecision);
    // Exponent notation applies at 1E15 and above or below 1E-5. For example, 0.00001 (exponent
    // -5) stays "0.00001", while 0.000001 (exponent -6) becomes "1E-6".
    if (d.Exponent >= kPrecision || d.Exponent < -5) return ScientificText(d);
    while (d.Digits.size() > 1 && d.Digits.back() == '0') d.Digits.pop_back();
    std::string s = d.Negative ? "-" : "";
    if (d.Exponent >= 0) {
        // For 1500, the digits are "15" and whole is 4, so zeros pad it to "1500". For 123.45,
        // whole is 3 and the point goes after "123".
        const size_t whole = static_cast<size_t>(d.Exponent) + 1;
        if (d.Digits.size() <= whole) return s + d.Digits + std::string(whole - d.Digits.size(), '0');
        s.append(d.Digits, 0, whole);
        s += '.';
        s.append(d.Digits, whole);
        return s;
    }
    // For 0.0012, the digits are "12" and the exponent is -3, so two zeros follow "0." and the
    // result is "0.0012".
    s += "0.";
    s.append(static_cast<size_t>(-d.Exponent - 1), '0');
    s += d.Digits;
    return s;
}

// Fixed notation with 18 decimals and at most 16 significant digits; values of
// 1E16 and above in exponent notation.
std::string FixedText(long double v)
{
    constexpr int kPrecision = 16;
    constexpr int kDecimals = 18;
    if (const char* s = SpecialText(v)) return s;
    // Zero prints as "0." followed by 18 zeros.
    if (v == 0) return std::string("0.").append(kDecimals, '0');
    const TDigits d = RoundedDigits(v, kPrecision);
    if (d.Exponent >= kPrecision) return ScientificText(d);
    // The threshold is -3. Below it, the 16 significant digits would run past the 18th decimal, so
    // printf rounds at that place instead. A result with no nonzero digit loses its minus sign, so
    // -1E-20 prints without "-".
    if (d.Exponent < kPrecision - kDecimals - 1) {
        // Every significant digit lies within the decimals: round there.
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.*Lf", kDecimals, v);
        std::string s = buf;
        if (s.find_first_of("123456789") == std::string::npos && s[0] == '-') s.erase(0, 1);
        return s;
    }
    // Decimal place k holds digit index Exponent + k, and any place outside the 16 digits is
    // filled with '0'. For example, 2.5 gives "2.5" followed by 17 zeros.
    std::string s = d.Negative ? "-" : "";
    if (d.Exponent >= 0)
        s += d.Digits.substr(0, static_cast<size_t>(d.Exponent) + 1);
    else
        s += "0";
    s += '.';
    for (int k = 1; k <= kDecimals; ++k) {
        const int idx = d.Exponent + k;
        s += (idx >= 0 && idx < static_cast<int>(d.Digits.size())) ? d.Digits[static_cast<size_t>(idx)] : '0';
    }
    return s;
}

// Decodes the 80-bit extended format: a 64-bit mantissa with an explicit integer bit, a 15-bit
// exponent biased by 16383, and a sign bit. Mantissa 0x8000000000000000 with exponent 16383 gives
// 2^63 * 2^-63 = 1. Exponent 0 is treated as 1, and the all-ones exponent gives INF only when the
// 63 fraction bits are zero.
long double ExtendedValue(uint64_t mantissa, uint16_t signExp)
{
    const bool negative = (signExp & 0x8000) != 0;
    const int exp = signExp & 0x7FFF;
    long double v;
    if (exp == 0x7FFF) {
        v = (mantissa & 0x7FFFFFFFFFFFFFFFull) == 0 ? INFINITY : NAN;
    } else {
        v = std::ldexp(static_cast<long double>(mantissa), (exp == 0 ? 1 : exp) - 16383 - 63);
    }
    return negative ? -v : v;
}

class TFormConverter {
public:
    explicit TFormConverter(const TByteView& data) : FData(data) {}

    // Run converts the single root object after the 4-byte magic. The BOM is inserted only at the
    // end, because any identifier met along the way may set FUtf8Bom. FOut is moved out, so Run
    // serves one call.
    std::string Run()
    {
        if (!IsFormStream(FData)) throw EFormError("Invalid stream format");
        FIn.Pos = 4;
        ConvertObject();
        if (FUtf8Bom) FOut.insert(0, "\xEF\xBB\xBF");
        return std::move(FOut);
    }

private:
    // A 0 byte ends a list of properties, children, values or items.
    bool EndOfList()
    {
        // Peeks at the next byte and consumes it only when it is the 0 terminator.
        if (FData.U8(FIn.Pos) != 0) return false;
        ++FIn.Pos;
        return true;
    }

    // Every write passes through here, so the size cap is checked after each append and throws as
    // soon as it is exceeded.
    void Put(std::string_view s)
    {
        FOut.append(s);
        if (FOut.size() > kMaxFormTextSize) throw EFormError("Form text too large");
    }
    void Indent() { Put(std::string(static_cast<size_t>(FLevel) * 2, ' ')); }
    void NewLine()
    {
        Put("\r\n");
        Indent();
    }
    void Enter()
    {
        // Enter and Leave bracket each nested level, and the level also sets the indentation at 2
        // spaces per level.
        if (++FLevel > kMaxFormNesting) throw EFormError("Form nesting too deep");
    }
    void Leave() { --FLevel; }

    // Short string of UTF-8 text: class, object, property and set member
    // names and identifier values.
    std::string Ident()
    {
        // Reads a length byte and then the bytes. Any decoded byte of 0x80 or more marks the
        // output as needing a UTF-8 BOM. A length of 0 gives an empty name, which ends a set and
        // leaves an object unnamed.
        const uint8_t n = FIn.U8();
        auto b = FIn.Bytes(n);
        std::string s = Utf8OrAnsi(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        for (char c : s)
            if (static_cast<uint8_t>(c) >= 0x80) FUtf8Bom = true;
        return s;
    }

    // The typed integer of a child position or a collection index.
    std::string IntegerText()
    {
        // Only the three signed integer types are accepted, and each is sign-extended to text.
        switch (FIn.U8() & 0x7F) {
        case vaInt8: return std::to_string(static_cast<int8_t>(FIn.U8()));
        case vaInt16: return std::to_string(static_cast<int16_t>(FIn.U16()));
        case vaInt32: return std::to_string(static_cast<int32_t>(FIn.U32()));
        default: throw EFormError("Invalid property value");
        }
    }

    void ConvertObject()
    {
        uint8_t flags = 0;
        std::string position;
        // A first byte of 0xF0 or more is a prefix whose low nibble holds the flags. In the
        // header, "inherited" wins over "inline".
        if (FData.U8(FIn.Pos) >= 0xF0) {
            flags = FIn.U8() & 0x0F;
            if (flags & kFlagChildPos) position = IntegerText();
        }
        const std::string className = Ident();
        const std::string name = Ident();
        Indent();
        Put((flags & kFlagInherited) ? "inherited " : (flags & kFlagInline) ? "inline " : "object ");
        if (!name.empty()) {
            Put(name);
            Put(": ");
        }
        Put(className);
        if (flags & kFlagChildPos) {
            Put(" [");
            Put(position);
            Put("]");
        }
        Put("\r\n");
        Enter();
        // Properties run up to one 0 byte and children up to the next. FObjectName names the
        // object in the error text that ConvertValue throws.
        while (!EndOfList()) {
            FObjectName = name.empty() ? className : name;
            ConvertProperty();
        }
        while (!EndOfList()) ConvertObject();
        Leave();
        Indent();
        Put("end\r\n");
    }

    void ConvertProperty()
    {
        FPropName = Ident();
        Indent();
        Put(FPropName);
        Put(" = ");
        ConvertValue();
        Put("\r\n");
    }

    // Writes a quoted string of n characters. code(i) is the character's
    // code; raw(j, i) writes characters j..i-1 inside the apostrophes.
    template <typename Code, typename Raw>
    void WriteQuoted(size_t n, bool wide, Code code, Raw raw)
    {
        // Plain characters are grouped in quoted runs and the others are written as #code, so
        // "it's" becomes 'it'#39's'. A string longer than 64 characters starts on a new line.
        if (n == 0) {
            Put("''");
            return;
        }
        const auto plain = [&](size_t i) {
            const uint32_t c = code(i);
            return c >= 32 && c != '\'' && (!wide || c < 128);
        };
        Enter();
        if (n > kStringLineLength) NewLine();
        size_t i = 0, lineStart = 0;
        while (i < n) {
            if (plain(i)) {
                const size_t j = i;
                do ++i;
                while (i < n && plain(i) && i - lineStart < kStringLineLength);
                Put("'");
                raw(j, i);
                Put("'");
            } else {
                Put("#");
                Put(std::to_string(code(i)));
                ++i;
            }
            // The " +" break is written only when characters remain, so no string ends with a
            // dangling plus.
            if (i - lineStart >= kStringLineLength && i < n) {
                Put(" +");
                NewLine();
                lineStart = i;
            }
        }
        Leave();
    }

    void AnsiString(std::span<const uint8_t> b)
    {
        // Windows-1252 maps no byte below 32 or the apostrophe elsewhere, so
        // the byte decides; the stored bytes are written as they are.
        WriteQuoted(
            b.size(), false, [&](size_t i) { return static_cast<uint32_t>(b[i]); },
            [&](size_t j, size_t i) { Put(std::string_view(reinterpret_cast<const char*>(b.data() + j), i - j)); });
    }

    // Each UTF-16 unit is handled separately, so a surrogate pair becomes two #codes. The raw
    // writer only narrows units already known to be below 128.
    void WideString(const std::u16string& s)
    {
        // Only characters below 128 stay inside the apostrophes.
        WriteQuoted(
            s.size(), true, [&](size_t i) { return static_cast<uint32_t>(s[i]); },
            [&](size_t j, size_t i) {
                std::string part(i - j, ' ');
                for (size_t k = j; k < i; ++k) part[k - j] = static_cast<char>(s[k]);
                Put(part);
            });
    }

    // Bytes are written as uppercase hex pairs. Forty bytes give one indented line of 32 bytes and
    // one of 8, while 10 bytes stay inline as "{0A0B...}". The closing brace follows the last hex
    // directly.
    void Binary(std::span<const uint8_t> b)
    {
        static const char kHex[] = "0123456789ABCDEF";
        Put("{");
        Enter();
        const bool multiLine = b.size() >= kBinaryLineBytes;
        for (size_t off = 0; off < b.size(); off += kBinaryLineBytes) {
            if (multiLine) NewLine();
            const size_t n = std::min<size_t>(kBinaryLineBytes, b.size() - off);
            std::string hex(n * 2, '0');
            for (size_t k = 0; k < n; ++k) {
                hex[2 * k] = kHex[b[off + k] >> 4];
                hex[2 * k + 1] = kHex[b[off + k] & 0xF];
            }
            Put(hex);
        }
        Leave();
        Put("}");
    }

    void ConvertValue()
    {
        // An unknown type throws an error naming object.property and the type number.
        const uint8_t type = FIn.U8() & 0x7F;
        switch (type) {
        case vaNull: Put("Null"); break;
        case vaList:
            Put("(");
            Enter();
            while (!EndOfList()) {
                NewLine();
                ConvertValue();
            }
            Leave();
            Put(")");
            break;
        case vaInt8: Put(std::to_string(static_cast<int8_t>(FIn.U8()))); break;
        case vaInt16: Put(std::to_string(static_cast<int16_t>(FIn.U16()))); break;
        case vaInt32: Put(std::to_string(static_cast<int32_t>(FIn.U32()))); break;
        case vaExtended: {
            // The 8 mantissa bytes precede the 2 sign and exponent bytes. Reading the mantissa in
            // its own statement fixes that order, since function arguments have no set evaluation
            // order.
            const uint64_t mantissa = FIn.U64();
            Put(FixedText(ExtendedValue(mantissa, FIn.U16())));
            break;
        }
        case vaString: AnsiString(FIn.Bytes(FIn.U8())); break;
        case vaIdent: Put(Ident()); break;
        case vaFalse: Put("False"); break;
        case vaTrue: Put("True"); break;
        case vaBinary: Binary(FIn.Bytes(FIn.U32())); break;
        // Set members are read until an empty name.
        case vaSet: {
            Put("[");
            for (bool first = true;; first = false) {
                const std::string member = Ident();
                if (member.empty()) break;
                if (!first) Put(", ");
                Put(member);
            }
            Put("]");
            break;
        }
        case vaLString: AnsiString(FIn.Bytes(FIn.U32())); break;
        case vaNil: Put("nil"); break;
        case vaCollection: Collection(); break;
        case vaSingle: {
            float f;
            const uint32_t bits = FIn.U32();
            std::memcpy(&f, &bits, 4);
            Put(GeneralText(f) + "s");
            break;
        }
        case vaCurrency:
            // Currency is an int64 scaled by 10000, so 12345 prints as "1.2345c". Single uses the
            // "s" suffix and date, a double, uses "d".
            Put(GeneralText(static_cast<long double>(static_cast<int64_t>(FIn.U64())) / 10000) + "c");
            break;
        case vaDate: Put(GeneralText(Double()) + "d"); break;
        case vaWString: {
            // The count is in UTF-16 units of two little-endian bytes each.
            const uint64_t units = FIn.U32();
            auto b = FIn.Bytes(units * 2);
            std::u16string s(units, u'\0');
            for (size_t k = 0; k < units; ++k) s[k] = static_cast<char16_t>(b[2 * k] | (b[2 * k + 1] << 8));
            WideString(s);
            break;
        }
        case vaInt64: Put(std::to_string(static_cast<int64_t>(FIn.U64()))); break;
        case vaUTF8String: {
            auto b = FIn.Bytes(FIn.U32());
            // UTF-8 text is converted to UTF-16 and written like a wide string.
            WideString(Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
            break;
        }
        case vaDouble: Put(FixedText(Double())); break;
        default:
            throw EFormError(Format("Error reading %s%s%s: %s", FObjectName.c_str(), ".", FPropName.c_str(),
                                    std::to_string(type).c_str()));
        }
    }

    double Double()
    {
        double d;
        const uint64_t bits = FIn.U64();
        std::memcpy(&d, &bits, 8);
        return d;
    }

    // Each item may carry an index, found by peeking without consuming, and then must hold a list
    // of properties that runs to its 0 byte.
    void Collection()
    {
        Put("<");
        Enter();
        while (!EndOfList()) {
            NewLine();
            Put("item");
            const uint8_t next = FData.U8(FIn.Pos) & 0x7F;
            if (next == vaInt8 || next == vaInt16 || next == vaInt32) {
                Put(" [");
                Put(IntegerText());
                Put("]");
            }
            if ((FIn.U8() & 0x7F) != vaList) throw EFormError("Invalid property value");
            Put("\r\n");
            Enter();
            while (!EndOfList()) ConvertProperty();
            Leave();
            Indent();
            Put("end");
        }
        Leave();
        Put(">");
    }

    TByteView FData;
    TByteCursor FIn{FData};
    std::string FOut;
    int FLevel = 0;
    bool FUtf8Bom = false;
    std::string FObjectName, FPropName;
};

} // namespace

// True only when at least 4 bytes exist and they read "TPF0".
bool IsFormStream(const TByteView& data) { return data.Has(0, 4) && std::memcmp(data.Data(), "TPF0", 4) == 0; }

std::string FormBinaryToText(const TByteView& data)
{
    // Cursor read errors are rethrown as EFormError, while EFormError itself passes through
    // unchanged.
    try {
        return TFormConverter(data).Run();
    } catch (const EReadError&) {
        throw EFormError("Stream read error");
    }
}

std::vector<std::string> FormTextLines(std::string_view text)
{
    // With a BOM the rest is decoded as UTF-8 (or ANSI); without one, the text is converted from
    // ANSI.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return SplitLines(Utf8OrAnsi(text.substr(3)));
    return SplitLines(AnsiToUtf8(text));
}

void RenderForm(const TByteView& data, std::vector<std::string>& ADest)
{
    ADest.clear();
    // A stream that is not a form leaves the destination empty and raises no error.
    if (!IsFormStream(data)) return;
    ADest = FormTextLines(FormBinaryToText(data));
}

} // namespace modulart

// The system's message texts for the type-library HRESULTs, and the
// conversion of stored values to text.
#include "typelib/TypeLib.h"

#include "core/Text.h"

#include <charconv>
#include <cinttypes>
#include <cmath>

namespace modulart::typelib {

// Joins the known message with the code in hex, e.g. 0x8002802B gives "Element not found. (Error
// code: 0x8002802B)"; an unlisted code has an empty message, so its text starts with a space.
std::string TypeLibErrorText(HRESULT hr)
{
    return Format("%s (Error code: 0x%X)", HResultMessage(hr).c_str(), static_cast<uint32_t>(hr));
}

std::string HResultMessage(HRESULT hr)
{
    struct TEntry {
        uint32_t Code;
        const char* Text;
    };
    static constexpr TEntry kMessages[] = {
        {0x80004001, "Not implemented."},
        {0x80004005, "Unspecified error"},
        {0x8007000E, "Not enough memory resources are available to complete this operation."},
        {0x80070057, "The parameter is incorrect."},
        {0x80020005, "Type mismatch."},
        {0x80028016, "Buffer too small."},
        {0x80028017, "Field name not defined in the record."},
        {0x80028018, "Old format or invalid type library."},
        {0x80028019, "Old format or invalid type library."},
        {0x8002801C, "Error accessing the OLE registry."},
        {0x8002801D, "Library not registered."},
        {0x80028027, "Bound to unknown type."},
        {0x80028028, "Qualified name disallowed."},
        {0x80028029, "Invalid forward reference, or reference to uncompiled type."},
        {0x8002802A, "Type mismatch."},
        {0x8002802B, "Element not found."},
        {0x8002802C, "Ambiguous name."},
        {0x8002802D, "Name already exists in the library."},
        {0x8002802E, "Unknown language code identifier."},
        {0x8002802F, "Function not defined in specified DLL."},
        {0x800288BD, "Wrong module kind for the operation."},
        {0x800288C5, "Size may not exceed 64K."},
        {0x800288C6, "Duplicate ID in inheritance hierarchy."},
        {0x800288CF, "Incorrect inheritance depth in standard OLE hmember."},
        {0x80028CA0, "Type mismatch."},
        {0x80028CA1, "Invalid number of arguments."},
        {0x80028CA2, "I/O Error."},
        {0x80028CA3, "Error creating unique tmp file."},
        {0x80029C4A, "Error loading type library/DLL."},
        {0x80029C83, "Inconsistent property functions."},
        {0x80029C84, "Circular dependency between types/modules."},
    };
    // Linear search comparing the code as unsigned 32 bits; several codes share a text, and a code
    // not listed yields an empty string rather than a generic message.
    for (const auto& e : kMessages)
        if (e.Code == static_cast<uint32_t>(hr)) return e.Text;
    return {};
}

namespace {

// Shortest general form with at most `digits` significant digits, "." as the
// decimal mark whatever the locale, upper-case exponent.
std::optional<std::string> RealText(double value, int digits)
{
    // Infinities and NaN produce no text, and callers treat nullopt as an unconvertible value.
    if (!std::isfinite(value)) return std::nullopt;
    char buf[64];
    // std::to_chars ignores the locale, which keeps "." as the decimal mark; a conversion error
    // also returns nullopt.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    if (r.ec != std::errc()) return std::nullopt;
    std::string s(buf, r.ptr);
    // Only the exponent letter changes: 1e20 at 15 digits comes out as "1e+20" and is returned as
    // "1E+20".
    for (char& c : s)
        if (c == 'e') c = 'E';
    return s;
}

} // namespace

std::optional<std::string> VariantToText(const TVariant& v)
{
    // Any variant type not listed returns nullopt, while VT_EMPTY returns an empty string, so
    // callers can tell an unconvertible value from an empty one.
    switch (v.Vt) {
    case VT_EMPTY:
        return std::string();
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8:
        return Format("%" PRId64, v.Int);
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_UI8:
        return Format("%" PRIu64, static_cast<uint64_t>(v.Int));
    case VT_BOOL:
        // Any nonzero boolean is written as -1, the automation value for true.
        return std::string(v.Int ? "-1" : "0");
    case VT_R4:
        // Single precision gets 7 significant digits; double and DATE, both stored as doubles, get
        // 15.
        return RealText(v.Real, 7);
    case VT_R8: case VT_DATE:
        return RealText(v.Real, 15);
    case VT_CY: {
        // Four decimal places, trailing zeros dropped.
        std::string s = Format("%" PRId64 ".%04" PRId64, v.Int / 10000, (v.Int < 0 ? -v.Int : v.Int) % 10000);
        // For amounts between -0.9999 and -0.0001 the integer part is 0, which prints no sign, so
        // the minus is added here: -5000 becomes "-0.5000" and then "-0.5".
        if (v.Int < 0 && v.Int / 10000 == 0) s = "-" + s;
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        return s;
    }
    case VT_BSTR:
        return v.Str;
    default:
        return std::nullopt;
    }
}

} // namespace modulart::typelib

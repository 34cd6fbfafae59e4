// Type names and signature blobs (ECMA-335 II.23.2) as C#-like text.
#include "runtime/ClrSignatures.h"

#include "core/Text.h"

#include <algorithm>
#include <cstring>

namespace modulart {

namespace {

// Raw keeps the stored name with its arity suffix and always shows "+" between nested types and
// the namespace. Bare strips the arity and adds no generic list. Display strips the arity, and
// DefName then appends the TypeDef's own generic parameter names.
enum class EForm { Raw, Bare, Display };

// "List`1" -> "List".
std::string StripArity(std::string name)
{
    // Only a run of digits after the last backtick is cut. "List`1" gives "List", while "A`"
    // (nothing after the tick) and "A`x" come back unchanged.
    const size_t tick = name.rfind('`');
    if (tick == std::string::npos || tick + 1 == name.size()) return name;
    for (size_t i = tick + 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return name;
    name.resize(tick);
    return name;
}

// The separator goes only between parts, so an empty list gives an empty string and one part gives
// that part alone.
std::string Join(const std::vector<std::string>& parts, const char* sep = ", ")
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Indexed directly by element type code. Code 0 has no name, and codes 0x01 through 0x0E give void
// through string, so 0x08 reads "int".
constexpr const char* kPrimitive[] = {nullptr, "void", "bool", "char",  "sbyte", "byte",   "short", "ushort",
                                      "int",   "uint", "long", "ulong", "float", "double", "string"};

} // namespace

// Codes below the table's size are answered from it, and a few higher codes by name. Every other
// code, and 0 itself, gives nullptr, which TypeAt takes as "not a primitive" before trying its own
// switch.
const char* PrimitiveTypeName(uint8_t e)
{
    if (e < std::size(kPrimitive)) return kPrimitive[e];
    switch (e) {
    case 0x16: return "TypedReference";
    case 0x18: return "IntPtr";
    case 0x19: return "UIntPtr";
    case 0x1C: return "object";
    default: return nullptr;
    }
}

// A cursor over one signature blob. A read past its end or a bad element
// marks it failed; the texts then end with a marked part.
class TSigReader {
public:
    // Each reader starts at blob position 0 with the depth it is given. A reader made for a
    // TypeSpec or a function pointer therefore carries on the caller's depth count, and the
    // nesting limit holds across all of them.
    TSigReader(const TClrNames& names, std::span<const uint8_t> blob, const TSigContext& ctx, unsigned depth)
        : FNames(names), FBlob(blob), FCtx(ctx), FDepth(depth)
    {}
    bool Failed() const { return FFailed; }
    bool AtEnd() const { return FPos >= FBlob.size(); }
    // Gives 0 rather than wrapping once the position has run past the end.
    size_t Left() const { return FPos < FBlob.size() ? FBlob.size() - FPos : 0; }

    // Reading past the end fails the reader and yields 0. Since 0 is also a legal byte, callers
    // must test Failed, not the value.
    uint8_t Peek()
    {
        if (FPos >= FBlob.size()) return Fail(), 0;
        return FBlob[FPos];
    }
    // A failed reader never advances, so every later read keeps failing and the recursive readers
    // unwind without going further into the blob.
    uint8_t U8()
    {
        const uint8_t b = Peek();
        if (!FFailed) ++FPos;
        return b;
    }
    // ReadCompressed returns the value and how many bytes encoded it. A missing or truncated
    // encoding fails the reader and gives 0.
    uint32_t Compressed()
    {
        const auto c = ReadCompressed(FBlob, FPos);
        if (!c) return Fail(), 0;
        FPos += c->Size;
        return c->Value;
    }
    // A count of items that each take at least one byte.
    uint32_t Count()
    {
        const uint32_t n = Compressed();
        if (n > Left()) return Fail(), 0;
        return n;
    }
    void Fail() { FFailed = true; }

    // Reads one type at the reader's own starting depth.
    std::string Type() { return TypeAt(FDepth); }

    // Reads in blob order: the convention byte, an optional generic count, the parameter count,
    // the return type, then the parameters. The low nibble is the calling convention, 0x20 means
    // has-this, 0x40 explicit-this, and 0x10 means a generic count comes before the parameter
    // count.
    TMethodSig Method()
    {
        TMethodSig m;
        const uint8_t cc = U8();
        m.CallingConvention = cc & 0x0F;
        m.HasThis = (cc & 0x20) != 0;
        m.ExplicitThis = (cc & 0x40) != 0;
        if (cc & 0x10) m.GenericCount = Compressed();
        const uint32_t n = Count();
        m.Return = Type();
        for (uint32_t i = 0; i < n && !FFailed; ++i) {
            // A 0x41 byte before parameter i is skipped and recorded as Sentinel = i, and
            // parameter i is still read as a type. ParamList later prints "..." in front of it.
            if (Peek() == 0x41) { // the vararg parameters follow
                ++FPos;
                m.Sentinel = static_cast<int>(i);
            }
            m.Params.push_back(Type());
        }
        // A truncated parameter list still returns the types read so far, with Ok false.
        m.Ok = !FFailed;
        return m;
    }

private:
    // The depth test runs before any byte is read, so a signature that refers to itself stops with
    // "<too deep>" and a single failure. The diagnostic points at the blob heap's base, since the
    // reader holds only a span and no offset.
    std::string TypeAt(unsigned depth)
    {
        if (depth >= kMaxSignatureDepth) {
            Fail();
            FNames.Md().Diagnose(FNames.Md().BlobHeap().Bytes.Base(),
                                 "A signature nests deeper than 64 levels (it may refer to itself)");
            return "<too deep>";
        }
        const uint8_t e = U8();
        if (FFailed) return "<bad signature>";
        if (const char* p = PrimitiveTypeName(e)) return p;
        switch (e) {
        // Pointer and byref wrap the next type one level deeper: bytes 0x0F 0x08 read "int*", and
        // 0x10 0x08 read "ref int".
        case 0x0F: return TypeAt(depth + 1) + "*";
        case 0x10: return "ref " + TypeAt(depth + 1);
        // Both codes name a type through a TypeDefOrRef coded index. Display form is used, so a
        // type defined here shows its generic parameter names.
        case 0x11:
        case 0x12: return TypeRef(Compressed(), EForm::Display, depth);
        // 0x13 indexes the generic parameters of the context's type (TypeRow), and 0x1E those of
        // its method (MethodRow). With type names {"T"}, index 0 gives "T" and index 2 gives "!2".
        // A method index with no names gives "!!n".
        case 0x13:
        case 0x1E: {
            const uint32_t n = Compressed();
            const bool method = e == 0x1E;
            const auto& names = method ? FNames.GenericParams(ETable::MethodDef, FCtx.MethodRow)
                                       : FNames.GenericParams(ETable::TypeDef, FCtx.TypeRow);
            if (n < names.size()) return names[n];
            return Format("%s%u", method ? "!!" : "!", n);
        }
        // A general array has an element type, a rank, and then sizes and lower bounds that are
        // read only to get past them. Rank 3 prints "[,,]", and a rank of 0 or above 32 fails the
        // reader.
        case 0x14: {
            std::string elem = TypeAt(depth + 1);
            const uint32_t rank = Compressed();
            // Count bounds both skip loops by the bytes left, so a corrupt size count cannot spin.
            const uint32_t sizes = Count();
            for (uint32_t i = 0; i < sizes && !FFailed; ++i) Compressed();
            const uint32_t bounds = Count();
            for (uint32_t i = 0; i < bounds && !FFailed; ++i) Compressed();
            if (rank == 0 || rank > 32) {
                Fail();
                return elem + "[<bad rank>]";
            }
            return elem + "[" + std::string(rank - 1, ',') + "]";
        }
        // The byte after 0x15 must be 0x11 or 0x12. The base is named in Bare form so that its own
        // parameter names are not added before the arguments: List`1 with the argument byte 0x08
        // gives "List<int>".
        case 0x15: {
            const uint8_t kind = U8();
            if (kind != 0x11 && kind != 0x12) Fail();
            std::string base = TypeRef(Compressed(), EForm::Bare, depth);
            const uint32_t n = Count();
            std::vector<std::string> args;
            for (uint32_t i = 0; i < n && !FFailed; ++i) args.push_back(TypeAt(depth + 1));
            return base + "<" + Join(args) + ">";
        }
        // A nested reader one level deeper starts at this reader's position in the same blob and
        // reads a whole method signature. Its position and any failure are then copied back. The
        // parameters are listed first and the return type last, so int f(string) with convention 0
        // prints "delegate*<string, int>".
        case 0x1B: {
            TSigReader inner(FNames, FBlob, FCtx, depth + 1);
            inner.FPos = FPos;
            const TMethodSig m = inner.Method();
            FPos = inner.FPos;
            if (inner.Failed()) Fail();
            // Conventions 1 to 4 get an unmanaged label, while 0 and anything from 5 up get none.
            static const char* const kUnmanaged[] = {"", " unmanaged[Cdecl]", " unmanaged[Stdcall]",
                                                     " unmanaged[Thiscall]", " unmanaged[Fastcall]"};
            std::vector<std::string> parts = m.Params;
            parts.push_back(m.Return);
            return std::string("delegate*") + (m.CallingConvention < 5 ? kUnmanaged[m.CallingConvention] : "") + "<" +
                   Join(parts) + ">";
        }
        case 0x1D: return TypeAt(depth + 1) + "[]";
        // The modifier's type comes first in the blob and the modified type after it, but the text
        // puts the modified type first, e.g. "int modreq(IsVolatile)" with the modifier named in
        // Bare form.
        case 0x1F:
        case 0x20: {
            const std::string mod = TypeRef(Compressed(), EForm::Bare, depth);
            return TypeAt(depth + 1) + (e == 0x1F ? " modreq(" : " modopt(") + mod + ")";
        }
        case 0x45: return TypeAt(depth + 1) + " pinned";
        // Any other byte fails the reader and shows its value in hex. This includes a 0x41 that
        // turns up outside a method's parameter list.
        default: Fail(); return Format("<bad element 0x%2.2X>", e);
        }
    }

    // Defined after TClrNames' members, which it calls to name TypeDefs, TypeRefs and TypeSpecs.
    std::string TypeRef(uint32_t coded, EForm form, unsigned depth);

    // Borrowed, so a reader must not outlive the TClrNames that made it.
    const TClrNames& FNames;
    std::span<const uint8_t> FBlob;
    TSigContext FCtx;
    // The depth that Type starts from, not the current depth of the recursion.
    unsigned FDepth;
    size_t FPos = 0;
    // Sticky: once set, no read clears it.
    bool FFailed = false;
};

// Builds the lookups once: the enclosing type of each nested TypeDef, the generic parameter names
// of each owner token, and the owning TypeDef of each Field and MethodDef row. Every later naming
// call reads these maps instead of scanning tables again.
TClrNames::TClrNames(const TMetadata& md) : FMd(md)
{
    for (uint32_t r = 1; r <= md.Rows(ETable::NestedClass); ++r) {
        const uint32_t nested = md.Cell(ETable::NestedClass, r, 0), outer = md.Cell(ETable::NestedClass, r, 1);
        // NestedClass rows that name a TypeDef outside the table are dropped. emplace keeps the
        // first entry when a nested type is listed twice.
        if (md.HasRow(ETable::TypeDef, nested) && md.HasRow(ETable::TypeDef, outer)) FEnclosing.emplace(nested, outer);
    }
    // Generic parameters by owner, in the order of their numbers.
    std::unordered_map<uint32_t, std::vector<std::pair<uint16_t, std::string>>> byOwner;
    for (uint32_t r = 1; r <= md.Rows(ETable::GenericParam); ++r) {
        // Owners are keyed by token, so a TypeDef and a MethodDef with the same row number keep
        // separate lists. Rows with a bad or null owner are skipped.
        const TCodedRef owner = md.Decode(ECoded::TypeOrMethodDef, md.Cell(ETable::GenericParam, r, 2));
        if (!owner.Valid || owner.Null()) continue;
        byOwner[owner.Token()].emplace_back(static_cast<uint16_t>(md.Cell(ETable::GenericParam, r, 0)),
                                            md.String(md.Cell(ETable::GenericParam, r, 3)));
    }
    for (auto& [owner, list] : byOwner) {
        // Sorted by the stored parameter number, and stable for duplicates. Lookups use the
        // position in this list, so numbers 0 and 2 with no 1 put the second name at index 1.
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto& names = FGeneric[owner];
        for (auto& p : list) names.push_back(std::move(p.second));
    }
    // Owners of fields and methods: the lists never overlap (see ListRange).
    FFieldOwner.assign(static_cast<size_t>(md.Rows(ETable::Field)) + 1, 0);
    FMethodOwner.assign(static_cast<size_t>(md.Rows(ETable::MethodDef)) + 1, 0);
    for (uint32_t t = 1; t <= md.Rows(ETable::TypeDef); ++t) {
        const auto f = md.ListRange(ETable::TypeDef, t, ETable::Field);
        // ListRow gives the row at list position p. Rows past the table are ignored rather than
        // written out of bounds.
        for (uint32_t p = f.First; p < f.End; ++p)
            if (const uint32_t row = md.ListRow(ETable::Field, p); row < FFieldOwner.size()) FFieldOwner[row] = t;
        const auto m = md.ListRange(ETable::TypeDef, t, ETable::MethodDef);
        for (uint32_t p = m.First; p < m.End; ++p)
            if (const uint32_t row = md.ListRow(ETable::MethodDef, p); row < FMethodOwner.size()) FMethodOwner[row] = t;
    }
}

// Row 0 and rows past the table give 0, the same as a member whose owner was never found.
uint32_t TClrNames::FieldOwner(uint32_t row) const { return row < FFieldOwner.size() ? FFieldOwner[row] : 0; }
uint32_t TClrNames::MethodOwner(uint32_t row) const { return row < FMethodOwner.size() ? FMethodOwner[row] : 0; }

uint32_t TClrNames::EnclosingType(uint32_t row) const
{
    const auto it = FEnclosing.find(row);
    return it == FEnclosing.end() ? 0 : it->second;
}

// A static empty vector is returned by reference for row 0 and for owners without parameters, so
// the reference stays valid for callers.
const std::vector<std::string>& TClrNames::GenericParams(ETable owner, uint32_t row) const
{
    static const std::vector<std::string> kNone;
    if (row == 0) return kNone;
    const auto it = FGeneric.find(Token(owner, row));
    return it == FGeneric.end() ? kNone : it->second;
}

// Walks EnclosingType up to the outermost type and returns that type's namespace column. A nesting
// loop uses up the depth limit and gives an empty string.
std::string TClrNames::TypeDefNamespace(uint32_t row) const
{
    // A nested type's namespace is its outermost type's.
    for (unsigned depth = 0; depth < kMaxSignatureDepth; ++depth) {
        const uint32_t outer = EnclosingType(row);
        if (outer == 0) return FMd.String(FMd.Cell(ETable::TypeDef, row, 2));
        row = outer;
    }
    return {};
}

namespace {

// Builds a TypeDef's name recursively through its enclosing types. Qualified or Raw output joins
// nesting with "+" and adds the outermost namespace, and other output uses ".". Enclosing types
// are printed in Bare form, so only the innermost type gets a generic list: namespace N, Outer`1
// containing Inner that declares T gives "N.Outer+Inner<T>" when qualified.
std::string DefName(const TClrNames& n, uint32_t row, bool qualified, EForm form, unsigned depth)
{
    const TMetadata& md = n.Md();
    if (!md.HasRow(ETable::TypeDef, row)) {
        md.Diagnose(md.Table(ETable::TypeDef).Offset,
                    Format("A reference to TypeDef[%u] lies past the table's %u rows", row, md.Rows(ETable::TypeDef)));
        return Format("<bad TypeDef[%u]>", row);
    }
    std::string name = md.String(md.Cell(ETable::TypeDef, row, 1));
    if (form != EForm::Raw) name = StripArity(std::move(name));
    std::string full;
    const uint32_t outer = n.EnclosingType(row);
    if (outer != 0) {
        // A type listed as its own enclosing type, or a chain that reaches the depth limit, is
        // reported and marked "<nested in itself>" instead of recursing further.
        if (depth + 1 >= kMaxSignatureDepth || outer == row) {
            md.Diagnose(md.RowOffset(ETable::TypeDef, row), Format("TypeDef[%u] is nested in itself", row));
            full = "<nested in itself>+" + name;
        } else {
            const bool plus = form == EForm::Raw || qualified;
            full = DefName(n, outer, qualified, form == EForm::Display ? EForm::Bare : form, depth + 1) +
                   (plus ? "+" : ".") + name;
        }
    } else {
        const std::string ns = md.String(md.Cell(ETable::TypeDef, row, 2));
        full = (qualified || form == EForm::Raw) && !ns.empty() ? ns + "." + name : name;
    }
    if (form == EForm::Display) {
        const auto& params = n.GenericParams(ETable::TypeDef, row);
        if (!params.empty()) full += "<" + Join(params) + ">";
    }
    return full;
}

// Same scheme for TypeRefs, where nesting comes from a ResolutionScope naming another TypeRef. No
// form ever appends generic parameter names here.
std::string RefName(const TClrNames& n, uint32_t row, bool qualified, EForm form, unsigned depth)
{
    const TMetadata& md = n.Md();
    if (!md.HasRow(ETable::TypeRef, row)) {
        md.Diagnose(md.Table(ETable::TypeRef).Offset,
                    Format("A reference to TypeRef[%u] lies past the table's %u rows", row, md.Rows(ETable::TypeRef)));
        return Format("<bad TypeRef[%u]>", row);
    }
    std::string name = md.String(md.Cell(ETable::TypeRef, row, 1));
    if (form != EForm::Raw) name = StripArity(std::move(name));
    const TCodedRef scope = md.Decode(ECoded::ResolutionScope, md.Cell(ETable::TypeRef, row, 0));
    // Only a TypeRef scope means nesting. Any other scope, or a null one, falls through to
    // namespace plus name.
    if (scope.Valid && !scope.Null() && scope.Table == ETable::TypeRef) {
        if (depth + 1 >= kMaxSignatureDepth || scope.Row == row) {
            md.Diagnose(md.RowOffset(ETable::TypeRef, row), Format("TypeRef[%u] is nested in itself", row));
            return "<nested in itself>+" + name;
        }
        const bool plus = form == EForm::Raw || qualified;
        return RefName(n, scope.Row, qualified, form, depth + 1) + (plus ? "+" : ".") + name;
    }
    const std::string ns = md.String(md.Cell(ETable::TypeRef, row, 2));
    return (qualified || form == EForm::Raw) && !ns.empty() ? ns + "." + name : name;
}

} // namespace

// Raw output keeps the arity and uses "+", e.g. "N.Outer`1+Inner".
std::string TClrNames::TypeDefRawName(uint32_t row) const { return DefName(*this, row, true, EForm::Raw, 0); }
std::string TClrNames::TypeDefName(uint32_t row, bool qualified) const
{
    return DefName(*this, row, qualified, EForm::Display, 0);
}
std::string TClrNames::TypeRefName(uint32_t row, bool qualified) const
{
    return RefName(*this, row, qualified, EForm::Display, 0);
}

std::string TClrNames::TypeNameAt(ETable table, uint32_t row, const TSigContext& ctx, unsigned depth) const
{
    switch (table) {
    case ETable::TypeDef: return DefName(*this, row, ctx.Qualified, EForm::Display, depth);
    case ETable::TypeRef: return RefName(*this, row, ctx.Qualified, EForm::Display, depth);
    // Each hop through a TypeSpec adds a level, so a spec whose blob names itself ends at the
    // depth limit instead of looping.
    case ETable::TypeSpec: {
        if (!FMd.HasRow(ETable::TypeSpec, row)) return Format("<bad TypeSpec[%u]>", row);
        TSigReader r(*this, FMd.Blob(FMd.Cell(ETable::TypeSpec, row, 0)), ctx, depth + 1);
        return r.Type();
    }
    default: return Format("<bad type 0x%8.8X>", Token(table, row));
    }
}

// A failed reader answers without decoding. TypeDefs and TypeRefs keep the form the caller asked
// for (Bare inside an instantiation), while a TypeSpec is read through TypeNameAt, which always
// uses Display form.
std::string TSigReader::TypeRef(uint32_t coded, EForm form, unsigned depth)
{
    if (FFailed) return "<bad signature>";
    const TCodedRef r = FNames.Md().Decode(ECoded::TypeDefOrRef, coded);
    if (!r.Valid || r.Null()) {
        FNames.Md().Diagnose(FNames.Md().BlobHeap().Bytes.Base(), Format("A signature names no type (0x%X)", coded));
        return Format("<bad type 0x%X>", coded);
    }
    if (r.Table == ETable::TypeDef) return DefName(FNames, r.Row, FCtx.Qualified, form, depth + 1);
    if (r.Table == ETable::TypeRef) return RefName(FNames, r.Row, FCtx.Qualified, form, depth + 1);
    return FNames.TypeNameAt(r.Table, r.Row, FCtx, depth + 1);
}

std::string TClrNames::TypeName(ETable table, uint32_t row, const TSigContext& ctx) const
{
    return TypeNameAt(table, row, ctx, 0);
}

// A null index gives an empty string with no diagnostic. Only an index that cannot be decoded is
// reported.
std::string TClrNames::TypeDefOrRefName(uint32_t coded, const TSigContext& ctx) const
{
    const TCodedRef r = FMd.Decode(ECoded::TypeDefOrRef, coded);
    if (!r.Valid) {
        FMd.Diagnose(FMd.Table(ETable::TypeDef).Offset, Format("A TypeDefOrRef index (0x%X) names no row", coded));
        return Format("<bad TypeDefOrRef 0x%X>", coded);
    }
    if (r.Null()) return {};
    return TypeNameAt(r.Table, r.Row, ctx, 0);
}

std::string TClrNames::TypeSig(std::span<const uint8_t> blob, const TSigContext& ctx) const
{
    TSigReader r(*this, blob, ctx, 0);
    return r.Type();
}

TMethodSig TClrNames::MethodSig(std::span<const uint8_t> blob, const TSigContext& ctx) const
{
    TSigReader r(*this, blob, ctx, 0);
    return r.Method();
}

// The low nibble of the first byte must be 6. Otherwise the fixed marker is returned without
// reading the type.
std::string TClrNames::FieldSig(std::span<const uint8_t> blob, const TSigContext& ctx) const
{
    TSigReader r(*this, blob, ctx, 0);
    if ((r.U8() & 0x0F) != 0x06) return "<bad field signature>";
    return r.Type();
}

// Needs low nibble 8, or p comes back as default-built. The type comes before the index
// parameters, and a failure keeps the parameters read so far with Ok false.
TPropertySig TClrNames::PropertySig(std::span<const uint8_t> blob, const TSigContext& ctx) const
{
    TSigReader r(*this, blob, ctx, 0);
    TPropertySig p;
    const uint8_t b = r.U8();
    if ((b & 0x0F) != 0x08) return p;
    p.HasThis = (b & 0x20) != 0;
    const uint32_t n = r.Count();
    p.Type = r.Type();
    for (uint32_t i = 0; i < n && !r.Failed(); ++i) p.Params.push_back(r.Type());
    p.Ok = !r.Failed();
    return p;
}

// The first byte must be exactly 0x07. On failure the list ends with the failing entry's marker
// text.
std::vector<std::string> TClrNames::LocalsSig(std::span<const uint8_t> blob, const TSigContext& ctx) const
{
    TSigReader r(*this, blob, ctx, 0);
    std::vector<std::string> out;
    if (r.U8() != 0x07) return out;
    const uint32_t n = r.Count();
    for (uint32_t i = 0; i < n && !r.Failed(); ++i) out.push_back(r.Type());
    return out;
}

std::vector<std::string> TClrNames::MethodSpecSig(std::span<const uint8_t> blob, const TSigContext& ctx) const
{
    TSigReader r(*this, blob, ctx, 0);
    std::vector<std::string> out;
    // The first byte must be exactly 0x0A. The arguments are then read like locals.
    if (r.U8() != 0x0A) return out;
    const uint32_t n = r.Count();
    for (uint32_t i = 0; i < n && !r.Failed(); ++i) out.push_back(r.Type());
    return out;
}

namespace {

// Names run parallel to the parameters, and empty names are left out. Params {int, string} with
// Sentinel 1 and names {"a", "b"} give "int a, ..., string b". A vararg convention (5) with no
// sentinel adds "__arglist", preceded by ", " only when there are parameters.
std::string ParamList(const TMethodSig& m, const std::vector<std::string>& names)
{
    std::string out;
    for (size_t i = 0; i < m.Params.size(); ++i) {
        if (i) out += ", ";
        if (static_cast<int>(i) == m.Sentinel) out += "..., ";
        out += m.Params[i];
        if (i < names.size() && !names[i].empty()) out += " " + names[i];
    }
    if (m.CallingConvention == 5 && m.Sentinel < 0) out += m.Params.empty() ? "__arglist" : ", __arglist";
    return out;
}

} // namespace

// Passing the owner and the row lets both type-level and method-level generic references resolve.
// Param sequence 0 and sequences past the parameter count are ignored. Abstract wins over virtual,
// and a virtual method prints "virtual" only with 0x0100 set: flags 0x0146 give "virtual", while
// 0x0046 gives "override".
std::string TClrNames::MethodDefText(uint32_t row, bool qualified) const
{
    if (!FMd.HasRow(ETable::MethodDef, row)) return Format("<bad MethodDef[%u]>", row);
    const uint16_t flags = static_cast<uint16_t>(FMd.Cell(ETable::MethodDef, row, 2));
    const std::string name = FMd.String(FMd.Cell(ETable::MethodDef, row, 3));
    TSigContext ctx{MethodOwner(row), row, qualified};
    const TMethodSig m = MethodSig(FMd.Blob(FMd.Cell(ETable::MethodDef, row, 4)), ctx);
    // Parameter names by sequence (1 = the first parameter).
    std::vector<std::string> names(m.Params.size());
    const auto range = FMd.ListRange(ETable::MethodDef, row, ETable::Param);
    for (uint32_t p = range.First; p < range.End; ++p) {
        const uint32_t prow = FMd.ListRow(ETable::Param, p);
        const uint32_t seq = FMd.Cell(ETable::Param, prow, 1);
        if (seq >= 1 && seq <= names.size()) names[seq - 1] = FMd.String(FMd.Cell(ETable::Param, prow, 2));
    }
    std::string out;
    if (flags & 0x0010) out += "static ";
    if (flags & 0x0400)
        out += "abstract ";
    else if (flags & 0x0040)
        out += (flags & 0x0100) ? "virtual " : "override ";
    if (flags & 0x2000) out += "extern ";
    out += m.Ok ? m.Return : "<bad signature>";
    out += " " + name;
    const auto& gen = GenericParams(ETable::MethodDef, row);
    if (!gen.empty()) out += "<" + Join(gen) + ">";
    out += "(" + ParamList(m, names) + ")";
    return out;
}

namespace {

// Without type arguments, a generic count adds placeholders, at most 64: a count of 2 gives "<!!0,
// !!1>". The MethodSpec case later swaps this list for the real arguments.
std::string MethodRefText(const TMethodSig& m, const std::string& owner, const std::string& name,
                          const std::vector<std::string>& typeArgs = {})
{
    std::string out = (m.Ok ? m.Return : std::string("<bad signature>")) + " ";
    if (!owner.empty()) out += owner + "::";
    out += name;
    if (!typeArgs.empty())
        out += "<" + Join(typeArgs) + ">";
    else if (m.GenericCount) {
        std::vector<std::string> g;
        for (uint32_t i = 0; i < m.GenericCount && i < 64; ++i) g.push_back(Format("!!%u", i));
        out += "<" + Join(g) + ">";
    }
    return out + "(" + ParamList(m, {}) + ")";
}

} // namespace

// Always uses qualified names. A row outside its table, or a table that is not handled, ends at
// the "<bad token>" text at the bottom.
std::string TClrNames::MemberText(uint32_t token, const TSigContext& where) const
{
    const TSigContext ctx{where.TypeRow, where.MethodRow, true};
    const ETable t = TokenTable(token);
    const uint32_t row = TokenRow(token);
    switch (t) {
    case ETable::TypeDef:
    case ETable::TypeRef:
    case ETable::TypeSpec:
        if (!FMd.HasRow(t, row)) break;
        return TypeName(t, row, ctx);
    case ETable::MethodDef: {
        if (!FMd.HasRow(t, row)) break;
        const uint32_t owner = MethodOwner(row);
        const TMethodSig m = MethodSig(FMd.Blob(FMd.Cell(t, row, 4)), {owner, row, true});
        return MethodRefText(m, owner ? DefName(*this, owner, true, EForm::Display, 0) : std::string(),
                             FMd.String(FMd.Cell(t, row, 3)));
    }
    case ETable::Field: {
        if (!FMd.HasRow(t, row)) break;
        const uint32_t owner = FieldOwner(row);
        return FieldSig(FMd.Blob(FMd.Cell(t, row, 2)), {owner, 0, true}) + " " +
               (owner ? DefName(*this, owner, true, EForm::Display, 0) + "::" : std::string()) +
               FMd.String(FMd.Cell(t, row, 1));
    }
    // A ModuleRef parent is shown in brackets, and a MethodDef parent returns that method's own
    // text. Any other parent is named as a type. Field and method signatures here get an empty
    // context, so generic references print as "!0" or "!!0".
    case ETable::MemberRef: {
        if (!FMd.HasRow(t, row)) break;
        const TCodedRef parent = FMd.Decode(ECoded::MemberRefParent, FMd.Cell(t, row, 0));
        std::string owner;
        if (!parent.Valid)
            owner = Format("<bad parent 0x%X>", FMd.Cell(t, row, 0));
        else if (parent.Null())
            owner.clear();
        else if (parent.Table == ETable::ModuleRef)
            owner = "[" + FMd.String(FMd.Cell(ETable::ModuleRef, parent.Row, 0)) + "]";
        else if (parent.Table == ETable::MethodDef)
            return MemberText(Token(ETable::MethodDef, parent.Row));
        else
            owner = TypeName(parent.Table, parent.Row, ctx);
        const auto blob = FMd.Blob(FMd.Cell(t, row, 2));
        const std::string name = FMd.String(FMd.Cell(t, row, 1));
        if (!blob.empty() && (blob[0] & 0x0F) == 0x06)
            return FieldSig(blob, {0, 0, true}) + " " + (owner.empty() ? "" : owner + "::") + name;
        return MethodRefText(MethodSig(blob, {0, 0, true}), owner, name);
    }
    // The arguments are read in the caller's context. The instantiation replaces the '<...>' only
    // when it ends right before the first '(': "void C::M<!!0>(int)" with {string} becomes "void
    // C::M<string>(int)". A method text with no such list is returned unchanged.
    case ETable::MethodSpec: {
        if (!FMd.HasRow(t, row)) break;
        const TCodedRef method = FMd.Decode(ECoded::MethodDefOrRef, FMd.Cell(t, row, 0));
        const auto args = MethodSpecSig(FMd.Blob(FMd.Cell(t, row, 1)), ctx);
        if (!method.Valid || method.Null()) return Format("<bad MethodSpec[%u]>", row);
        std::string text = MemberText(method.Token(), where);
        // The instantiation in place of the generic parameters' placeholders.
        const size_t open = text.find('(');
        const size_t lt = text.rfind('<', open);
        if (open != std::string::npos && lt != std::string::npos && lt < open && text[open - 1] == '>')
            text = text.substr(0, lt) + "<" + Join(args) + ">" + text.substr(open);
        return text;
    }
    // Printed as an unnamed method with no owner: "int f(string)" reads "int (string)".
    case ETable::StandAloneSig: {
        if (!FMd.HasRow(t, row)) break;
        const TMethodSig m = MethodSig(FMd.Blob(FMd.Cell(t, row, 0)), {0, 0, true});
        return MethodRefText(m, {}, "");
    }
    case ETable::ModuleRef:
        if (!FMd.HasRow(t, row)) break;
        return FMd.String(FMd.Cell(t, row, 0));
    default: break;
    }
    return Format("<bad token 0x%8.8X>", token);
}

// The attribute's type is the type that owns its constructor. For a MethodDef that is its owning
// TypeDef, and for a MemberRef it is the MemberRef's parent, a MethodDef parent again going
// through MethodOwner.
std::string TClrNames::AttributeTypeName(uint32_t coded) const
{
    const TCodedRef ctor = FMd.Decode(ECoded::CustomAttributeType, coded);
    if (!ctor.Valid || ctor.Null()) return Format("<bad constructor 0x%X>", coded);
    if (ctor.Table == ETable::MethodDef) {
        const uint32_t owner = MethodOwner(ctor.Row);
        return owner ? TypeDefName(owner) : Format("<MethodDef[%u] without a type>", ctor.Row);
    }
    const TCodedRef parent = FMd.Decode(ECoded::MemberRefParent, FMd.Cell(ETable::MemberRef, ctor.Row, 0));
    if (!parent.Valid || parent.Null()) return Format("<bad parent of MemberRef[%u]>", ctor.Row);
    if (parent.Table == ETable::MethodDef) {
        const uint32_t owner = MethodOwner(parent.Row);
        return owner ? TypeDefName(owner) : std::string("<bad parent>");
    }
    if (parent.Table == ETable::ModuleRef) return FMd.String(FMd.Cell(ETable::ModuleRef, parent.Row, 0));
    return TypeName(parent.Table, parent.Row, {0, 0, true});
}

// --- custom attribute values (ECMA-335 II.23.3)

namespace {

struct TCaType {
    // 0x51 means the value's own type byte comes first in the blob. 0x55 is read as its Underlying
    // integer kind.
    uint8_t Kind = 0; // element type: 0x02-0x0E, 0x50 type, 0x51 boxed, 0x55 enum, 0x1D array
    uint8_t Elem = 0; // of an array: the element's kind (enums by their underlying type)
    // Defaults to 0x08, int in kPrimitive.
    uint8_t Underlying = 0x08;
    std::string EnumName;
};

// Reads custom attribute values little-endian and renders them as C#-like literals. Failure is
// sticky, and a failed read yields "?" or 0.
class TCaReader {
public:
    TCaReader(std::span<const uint8_t> b) : FB(b) {}
    bool Failed() const { return FFailed; }
    size_t Left() const { return FPos < FB.size() ? FB.size() - FPos : 0; }
    // Fails when fewer than n bytes remain, and also reports false once any earlier read has
    // failed.
    bool Has(size_t n)
    {
        if (Left() < n) FFailed = true;
        return !FFailed;
    }
    // Little-endian: bytes 0x34 0x12 with n = 2 give 0x1234. A short read gives 0 and fails the
    // reader.
    uint64_t Fixed(unsigned n)
    {
        if (!Has(n)) return 0;
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(FB[FPos + i]) << (8 * i);
        FPos += n;
        return v;
    }
    // SerString: 0xFF for null, else a compressed length and UTF-8.
    std::optional<std::string> SerString()
    {
        if (!Has(1)) return std::nullopt;
        if (FB[FPos] == 0xFF) {
            ++FPos;
            return std::nullopt;
        }
        const auto len = ReadCompressed(FB, FPos);
        if (!len || FB.size() - FPos - len->Size < len->Value) {
            FFailed = true;
            return std::nullopt;
        }
        std::string s(reinterpret_cast<const char*>(FB.data() + FPos + len->Size), len->Value);
        FPos += len->Size + len->Value;
        return s;
    }

    std::string Value(const TCaType& t, unsigned depth)
    {
        // Past depth 8, for example a boxed value that boxes another, the reader fails.
        if (FFailed || depth > 8) return FFailed = true, "?";
        switch (t.Kind) {
        // Any nonzero byte reads "true".
        case 0x02: return Fixed(1) ? "true" : "false";
        case 0x03: {
            // A two-byte UTF-16 unit is turned into UTF-8 through AppendUtf8.
            const uint32_t c = static_cast<uint32_t>(Fixed(2));
            std::string s = "'";
            AppendUtf8(s, c);
            return s + "'";
        }
        case 0x04: return std::to_string(static_cast<int8_t>(Fixed(1)));
        case 0x05: return std::to_string(static_cast<uint8_t>(Fixed(1)));
        case 0x06: return std::to_string(static_cast<int16_t>(Fixed(2)));
        case 0x07: return std::to_string(static_cast<uint16_t>(Fixed(2)));
        case 0x08: return std::to_string(static_cast<int32_t>(Fixed(4)));
        case 0x09: return std::to_string(static_cast<uint32_t>(Fixed(4)));
        case 0x0A: return std::to_string(static_cast<int64_t>(Fixed(8)));
        case 0x0B: return std::to_string(Fixed(8));
        case 0x0C: {
            const uint32_t bits = static_cast<uint32_t>(Fixed(4));
            float f;
            std::memcpy(&f, &bits, 4);
            return Format("%g", static_cast<double>(f));
        }
        case 0x0D: {
            const uint64_t bits = Fixed(8);
            double d;
            std::memcpy(&d, &bits, 8);
            return Format("%g", d);
        }
        case 0x0E: {
            const auto s = SerString();
            return s ? QuotedLiteral(*s) : "null";
        }
        case 0x50: {
            const auto s = SerString();
            return s ? "typeof(" + *s + ")" : "null";
        }
        // Printed as a cast in front of the underlying value, e.g. "(N.Color)2".
        case 0x55: {
            TCaType u;
            u.Kind = t.Underlying;
            return "(" + t.EnumName + ")" + Value(u, depth + 1);
        }
        // The boxed value's type is spelled in the blob just before the value.
        case 0x51: {
            const TCaType inner = FieldOrPropType();
            return Value(inner, depth + 1);
        }
        // A count of 0xFFFFFFFF means a null array. A count above the bytes left fails, since each
        // element takes at least one byte. Ints 1 and 2 print "new[] { 1, 2 }".
        case 0x1D: {
            const uint32_t n = static_cast<uint32_t>(Fixed(4));
            if (n == 0xFFFFFFFF) return "null";
            if (n > Left()) return FFailed = true, "?";
            TCaType e;
            e.Kind = t.Elem;
            e.Underlying = t.Underlying;
            e.EnumName = t.EnumName;
            std::string out = "new[] { ";
            for (uint32_t i = 0; i < n && !FFailed; ++i) out += (i ? ", " : "") + Value(e, depth + 1);
            return out + " }";
        }
        default: FFailed = true; return "?";
        }
    }

    // The type of a named argument or a boxed value, as the blob spells it.
    TCaType FieldOrPropType()
    {
        TCaType t;
        t.Kind = static_cast<uint8_t>(Fixed(1));
        if (t.Kind == 0x1D) {
            const TCaType e = FieldOrPropType();
            t.Elem = e.Kind;
            t.Underlying = e.Underlying;
            t.EnumName = e.EnumName;
        } else if (t.Kind == 0x55) {
            t.EnumName = SerString().value_or("?");
            t.Underlying = 0x08; // an enum of another assembly: its underlying type is taken to be int
        }
        return t;
    }

    size_t FPos = 0;

private:
    std::span<const uint8_t> FB;
    bool FFailed = false;
};

} // namespace

// Works in two passes. The constructor signature becomes a list of value kinds, then the value
// blob is read against it: a prolog of 1, the fixed arguments in order, a 16-bit count of named
// arguments, and for each one 0x53 or 0x54, its type, its name and its value. A failure returns
// what was read so far, and Ok is set only at the end.
TCustomAttributeArgs TClrNames::AttributeArgs(uint32_t caRow) const
{
    TCustomAttributeArgs out;
    if (!FMd.HasRow(ETable::CustomAttribute, caRow)) return out;
    const TCodedRef ctor = FMd.Decode(ECoded::CustomAttributeType, FMd.Cell(ETable::CustomAttribute, caRow, 1));
    if (!ctor.Valid || ctor.Null()) return out;
    const auto sigBlob = ctor.Table == ETable::MethodDef ? FMd.Blob(FMd.Cell(ETable::MethodDef, ctor.Row, 4))
                                                         : FMd.Blob(FMd.Cell(ETable::MemberRef, ctor.Row, 2));
    // The constructor's parameter types, as far as values can be read by them.
    std::vector<TCaType> types;
    {
        // An empty context is used because generic parameters are not needed to pick value kinds.
        // The generic count and the void return are read only to get past them.
        TSigReader sig(*this, sigBlob, {}, 0);
        const uint8_t cc = sig.U8();
        if (cc & 0x10) sig.Compressed();
        const uint32_t n = sig.Count();
        sig.Type(); // void
        // Primitives keep their code, object becomes boxed, and an array takes its element's kind.
        // A class type is accepted only when it is System.Type, and a value type is taken as an
        // enum. Array nesting past depth 2 fails.
        auto one = [&](auto&& self, unsigned depth) -> TCaType {
            TCaType t;
            const uint8_t e = sig.U8();
            if (sig.Failed() || depth > 2) {
                sig.Fail();
                return t;
            }
            if ((e >= 0x02 && e <= 0x0E))
                t.Kind = e;
            else if (e == 0x1C)
                t.Kind = 0x51;
            else if (e == 0x1D) {
                const TCaType inner = self(self, depth + 1);
                t.Kind = 0x1D;
                t.Elem = inner.Kind;
                t.Underlying = inner.Underlying;
                t.EnumName = inner.EnumName;
            } else if (e == 0x11 || e == 0x12) {
                const uint32_t coded = sig.Compressed();
                const TCodedRef r = FMd.Decode(ECoded::TypeDefOrRef, coded);
                const std::string name = r.Valid && !r.Null() ? TypeName(r.Table, r.Row, {0, 0, true}) : std::string();
                if (e == 0x12) {
                    if (name == "System.Type")
                        t.Kind = 0x50;
                    else
                        sig.Fail();
                } else {
                    t.Kind = 0x55;
                    t.EnumName = name;
                    // An enum of this module: the type of its instance field.
                    if (r.Valid && r.Table == ETable::TypeDef && FMd.HasRow(ETable::TypeDef, r.Row)) {
                        const auto f = FMd.ListRange(ETable::TypeDef, r.Row, ETable::Field);
                        for (uint32_t p = f.First; p < f.End; ++p) {
                            const uint32_t row = FMd.ListRow(ETable::Field, p);
                            if (FMd.Cell(ETable::Field, row, 0) & 0x10) continue;
                            const auto fs = FMd.Blob(FMd.Cell(ETable::Field, row, 2));
                            if (fs.size() >= 2 && fs[1] >= 0x02 && fs[1] <= 0x0B) t.Underlying = fs[1];
                            break;
                        }
                    }
                }
            } else {
                sig.Fail();
            }
            return t;
        };
        for (uint32_t i = 0; i < n && !sig.Failed(); ++i) types.push_back(one(one, 0));
        if (sig.Failed()) return out;
    }
    TCaReader r(FMd.Blob(FMd.Cell(ETable::CustomAttribute, caRow, 2)));
    // The two-byte prolog must read 1, i.e. bytes 01 00, or nothing is returned.
    if (r.Fixed(2) != 1) return out;
    for (const TCaType& t : types) {
        out.Fixed.push_back(r.Value(t, 0));
        if (r.Failed()) return out;
    }
    const uint32_t named = static_cast<uint32_t>(r.Fixed(2));
    // Each named argument takes several bytes, so a count above the bytes left cannot be true.
    if (named > r.Left()) return out;
    for (uint32_t i = 0; i < named && !r.Failed(); ++i) {
        const uint8_t kind = static_cast<uint8_t>(r.Fixed(1));
        if (kind != 0x53 && kind != 0x54) return out;
        const TCaType t = r.FieldOrPropType();
        const std::string name = r.SerString().value_or("?");
        std::string value = r.Value(t, 0);
        if (r.Failed()) return out;
        out.Named.emplace_back(name, std::move(value));
    }
    out.Ok = !r.Failed();
    return out;
}

// Escapes the quote, the backslash, newline, carriage return, tab and NUL. All other bytes,
// including UTF-8 sequences, pass through, so a"b becomes "a\"b".
std::string QuotedLiteral(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

} // namespace modulart

// The MSFT reader and the ITypeLib/ITypeInfo answers over what it read.
//
// Layout of an MSFT file: a fixed header, one offset per type, a directory of
// fifteen segments (type infos, import infos, import files, references, GUID
// hash, GUIDs, name hash, names, strings, type descriptions, array
// descriptions, custom data, ...), then the member blocks of the types.
#include "typelib/TypeLib.h"

#include "core/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace modulart::typelib {

namespace {

constexpr uint32_t kMagicMsft = 0x5446534D; // "MSFT"
constexpr uint32_t kMagicSltg = 0x47544C53; // "SLTG"
constexpr uint64_t kHeaderSize = 0x54;
constexpr uint32_t kHelpDllFlag = 0x100;
constexpr uint32_t kSegmentCount = 15;
constexpr uint32_t kTypeInfoSize = 0x64;
constexpr uint32_t kFuncRecordHelpString = 28;
constexpr uint32_t kVarRecordHelpString = 24;
constexpr uint32_t kParamInfoSize = 12;
constexpr uint32_t kFuncHasDefaults = 0x1000;
constexpr uint32_t kImpInfoGuidFlag = 0x10000;
constexpr uint16_t TYPEFLAG_FOLEAUTOMATION = 0x100;

// The enumerators index FSeg in directory order, so entry i of the segment directory becomes
// FSeg[i]. Only the first twelve of the fifteen entries have a name here, and the rest are loaded
// but never looked up.
enum ESegment { sTypeInfo, sImpInfo, sImpFiles, sRefTab, sGuidHash, sGuid, sNameHash, sName, sString, sTypeDesc, sArrayDesc, sCustData };

// Keeps the bytes before the first NUL, so a padded "Foo\0\0\0" yields "Foo", then converts the
// ANSI bytes to UTF-8. A view with no NUL is converted whole.
std::string CutAtNul(std::string_view s)
{
    const size_t nul = s.find('\0');
    return AnsiToUtf8(nul == std::string_view::npos ? s : s.substr(0, nul));
}

// Nodes of a type description (its depth is bounded when it is built).
uint64_t NodeCount(const TTypeDesc& t)
{
    // Counts this node plus every node beneath it; for example, a pointer to a pointer to a plain
    // type gives 3. BuildDualDispatch uses the count to charge copied descriptions against the
    // library-wide limit.
    uint64_t n = 1;
    for (const auto& e : t.Element) n += NodeCount(e);
    return n;
}

// True for the three property invoke kinds and false for a plain method. ReadMembers uses it so
// that a nameless accessor can take the name of the accessor just before it.
bool IsPropAccessor(uint32_t invKind)
{
    return invKind == INVOKE_PROPERTYGET || invKind == INVOKE_PROPERTYPUT || invKind == INVOKE_PROPERTYPUTREF;
}

} // namespace

// Reads one MSFT image into a TTypeLib. Every read goes through TByteView;
// a damaged part ends only the item being read.
class TMsftReader {
public:
    // The member budget is fixed once, from the file size. FMembers then counts against it across
    // every type, so one large type can use up what later types would have had.
    TMsftReader(TByteView file, TTypeLib& lib) : F(file), L(lib), FMemberBudget(LibraryMemberBudget(file.Size())) {}

    // Returns TYPE_E_UNSUPFORMAT only for an SLTG image and TYPE_E_CANTLOADLIBRARY for a short
    // file, an unknown magic or a bad directory. Otherwise it returns S_OK, even when single types
    // failed; those failures stay in each type's Status. Read errors thrown outside the guarded
    // spots reach LoadTypeLibFromBytes.
    HRESULT Read()
    {
        if (!F.Has(0, 4)) return TYPE_E_CANTLOADLIBRARY;
        const uint32_t magic = F.U32(0);
        if (magic == kMagicSltg) return TYPE_E_UNSUPFORMAT;
        if (magic != kMagicMsft || !F.Has(0, kHeaderSize)) return TYPE_E_CANTLOADLIBRARY;
        // The GUID, name, help string and help file fields are offsets into segments, so they are
        // resolved only after the directory has filled FSeg.
        const int32_t posGuid = F.I32(0x08);
        L.FLcid = F.U32(0x0C);
        const uint32_t varFlags = F.U32(0x14);
        const uint32_t version = F.U32(0x18);
        // The version word packs the major version in its low half and the minor in its high half;
        // 0x00020001 gives major 1, minor 2.
        L.FMajor = static_cast<uint16_t>(version & 0xFFFF);
        L.FMinor = static_cast<uint16_t>(version >> 16);
        const uint32_t typeCount = F.U32(0x20);
        const int32_t helpString = F.I32(0x24);
        const int32_t nameOffset = F.I32(0x38);
        const int32_t helpFile = F.I32(0x3C);

        // The directory follows the header, one four-byte offset per type, and one extra word when
        // the help-DLL flag is set. For 3 types without the flag it starts at 0x54 + 12 = 0x60.
        const uint64_t segDir = kHeaderSize + uint64_t{typeCount} * 4 + ((varFlags & kHelpDllFlag) ? 4 : 0);
        if (!F.Has(segDir, kSegmentCount * 16)) return TYPE_E_CANTLOADLIBRARY;
        // The fourth word of every directory entry is 0x0F.
        if (F.U32(segDir + 12) != 0x0F || F.U32(segDir + 16 + 12) != 0x0F) return TYPE_E_CANTLOADLIBRARY;
        for (uint32_t i = 0; i < kSegmentCount && i < FSeg.size(); ++i) {
            // Each directory entry takes sixteen bytes, offset first and length second. A negative
            // offset, a length of zero or less, or an offset at or past the file end leaves that
            // segment an empty view, so every later lookup in it fails its bounds check.
            const int32_t off = F.I32(segDir + i * 16);
            const int32_t len = F.I32(segDir + i * 16 + 4);
            // A segment that runs past the end keeps the part inside the file.
            if (off >= 0 && len > 0 && static_cast<uint64_t>(off) < F.Size())
                FSeg[i] = F.Sub(static_cast<uint64_t>(off),
                                std::min<uint64_t>(static_cast<uint64_t>(len), F.Size() - static_cast<uint64_t>(off)));
        }

        // An unreadable library name becomes an empty string rather than failing the load. Help
        // strings likewise fall back to empty, and an unreadable GUID leaves FGuid unchanged.
        L.FName = Name(nameOffset).value_or("");
        L.FHelpString = String(helpString);
        L.FHelpFile = String(helpFile);
        if (auto g = Guid(posGuid)) L.FGuid = *g;

        // The header's type count is capped at kMaxTypeInfos before any vector is sized.
        // FTypeCount keeps the capped value for NoteRef's range check.
        const uint32_t count = std::min(typeCount, kMaxTypeInfos);
        FTypeCount = count;
        L.FTypes.resize(count);
        FOwnFuncs.resize(count);
        FOwnFuncInfo.resize(count);
        // The three passes must run in this order. Every type is read first, because
        // BuildDualDispatch copies other types' FOwnFuncs. IndexMembers runs last so that its maps
        // index the final Funcs, including the merged dual methods.
        for (uint32_t i = 0; i < count; ++i) ReadType(i);
        for (uint32_t i = 0; i < count; ++i) BuildDualDispatch(i);
        for (auto& t : L.FTypes) t.IndexMembers();
        return S_OK;
    }

private:
    TByteView F;
    TTypeLib& L;
    // One view per directory entry; a missing or invalid entry stays an empty view.
    std::array<TByteView, kSegmentCount> FSeg{};
    uint32_t FTypeCount = 0;
    const uint64_t FMemberBudget;
    uint64_t FMembers = 0;   // members read so far, against FMemberBudget
    uint64_t FTypeDescs = 0; // type descriptions built, against kMaxLibraryTypeDescs
    // The functions of each type as read from its own records. They are kept apart from
    // TTypeData::Funcs because BuildDualDispatch replaces a dispatch type's Funcs while it still
    // needs the untouched functions of the other types in its chain.
    std::vector<std::vector<TFuncDesc>> FOwnFuncs;
    std::vector<std::vector<TMember>> FOwnFuncInfo;

    // Names and strings are looked up often in damaged files: checked, not thrown.
    std::optional<std::string> Name(int32_t off) const
    {
        // A name entry has a twelve-byte head whose third word holds the length in its low byte,
        // and the text follows. A negative offset, a head past the segment end or text running
        // past it gives nullopt, so callers can tell a missing name from an empty one.
        const TByteView& v = FSeg[sName];
        const uint64_t o = static_cast<uint64_t>(off);
        if (off < 0 || !v.Has(o, 12)) return std::nullopt;
        const uint32_t len = v.U32(o + 8) & 0xFF;
        if (!v.Has(o + 12, len)) return std::nullopt;
        auto b = v.Bytes(o + 12, len);
        return CutAtNul({reinterpret_cast<const char*>(b.data()), b.size()});
    }

    // A string entry is a 16-bit length followed by its bytes. Any failure yields an empty string,
    // which callers cannot tell apart from a real empty one.
    std::string String(int32_t off) const
    {
        const TByteView& v = FSeg[sString];
        const uint64_t o = static_cast<uint64_t>(off);
        if (off < 0 || !v.Has(o, 2)) return {};
        const uint16_t len = v.U16(o);
        if (!v.Has(o + 2, len)) return {};
        auto b = v.Bytes(o + 2, len);
        return CutAtNul({reinterpret_cast<const char*>(b.data()), b.size()});
    }

    // Reads Data1, Data2, Data3 and the eight Data4 bytes from the sixteen bytes at off. A
    // negative or truncated offset gives nullopt.
    std::optional<TGuid> Guid(int32_t off) const
    {
        if (off < 0) return std::nullopt;
        const TByteView& v = FSeg[sGuid];
        if (!v.Has(static_cast<uint64_t>(off), 16)) return std::nullopt;
        TGuid g;
        g.Data1 = v.U32(off);
        g.Data2 = v.U16(off + 4);
        g.Data3 = v.U16(off + 6);
        for (int i = 0; i < 8; ++i) g.Data4[i] = v.U8(off + 8 + i);
        return g;
    }

    // A type description: negative values hold a plain VARTYPE, others an
    // offset in the type description table.
    TTypeDesc TypeDesc(int32_t type, uint32_t depth)
    {
        // Every call counts against kMaxLibraryTypeDescs, plain VARTYPEs included. Once the limit
        // is passed, each further description comes back default-constructed.
        TTypeDesc td;
        if (++FTypeDescs > kMaxLibraryTypeDescs) return td;
        if (type < 0) {
            // Only the VARTYPE bits survive the mask; a word such as 0x80000008 gives Vt 8.
            td.Vt = static_cast<uint16_t>(type & VT_TYPEMASK);
            return td;
        }
        // The depth guard ends recursion on deeply nested or cyclic pointer chains. The node
        // returned at that point is empty.
        if (depth >= kMaxTypeDescDepth) return td;
        try {
            const TByteView& v = FSeg[sTypeDesc];
            // Entries are eight bytes long, so an offset that is not a multiple of eight is
            // rounded down to its entry's start; offset 13 reads the entry at 8.
            const uint64_t e = static_cast<uint64_t>(type) / 8 * 8;
            td.Vt = v.U16(e) & VT_TYPEMASK;
            const int32_t value = v.I32(e + 4);
            if (td.Vt == VT_PTR || td.Vt == VT_SAFEARRAY) {
                // A negative inner value is an inline VARTYPE. Setting the sign bit keeps it
                // negative through the recursive call, so it takes the plain path: 0xFFFF0009
                // becomes 0x80000009.
                td.Element.push_back(value < 0 ? TypeDesc(static_cast<int32_t>(0x80000000u | (value & VT_TYPEMASK)), depth + 1)
                                               : TypeDesc(value, depth + 1));
            } else if (td.Vt == VT_CARRAY) {
                const TByteView& a = FSeg[sArrayDesc];
                // An array description holds its element type at +0, a dimension count at +4, and
                // eight-byte bound pairs from +8. The count is capped at kMaxArrayDims.
                const uint64_t off = static_cast<uint32_t>(value);
                const int32_t elem = a.I32(off);
                td.Element.push_back(elem < 0 ? TypeDesc(static_cast<int32_t>(0x80000000u | (elem & VT_TYPEMASK)), depth + 1)
                                              : TypeDesc(elem, depth + 1));
                const uint32_t dims = std::min<uint32_t>(a.U16(off + 4), kMaxArrayDims);
                for (uint32_t j = 0; j < dims; ++j)
                    td.Bounds.push_back({a.U32(off + 8 + j * 8), a.I32(off + 12 + j * 8)});
            } else if (td.Vt == VT_USERDEFINED) {
                // A user-defined type keeps the raw HREFTYPE and registers it with NoteRef, so
                // FRefs can resolve it when the viewer asks.
                td.Ref.Value = static_cast<uint32_t>(value);
                NoteRef(td.Ref.Value);
            }
        } catch (const EReadError&) {
            // What was read stays; a missing inner type reads as unknown.
        }
        return td;
    }

    // Sign- or zero-extends the low bits by VARTYPE: bits 0xFFFF give -1 for VT_I2 and 65535 for
    // VT_UI2. VT_R4, VT_R8 and VT_DATE reinterpret the bits as floating point. Any other type
    // keeps only Vt.
    static TVariant FromBits(uint16_t vt, uint64_t bits)
    {
        TVariant v;
        v.Vt = vt;
        switch (vt) {
        case VT_I1: v.Int = static_cast<int8_t>(bits); break;
        case VT_UI1: v.Int = static_cast<uint8_t>(bits); break;
        case VT_I2: case VT_BOOL: v.Int = static_cast<int16_t>(bits); break;
        case VT_UI2: v.Int = static_cast<uint16_t>(bits); break;
        case VT_I4: case VT_INT: case VT_ERROR: case VT_HRESULT: v.Int = static_cast<int32_t>(bits); break;
        case VT_UI4: case VT_UINT: v.Int = static_cast<uint32_t>(bits); break;
        case VT_I8: case VT_CY: v.Int = static_cast<int64_t>(bits); break;
        case VT_UI8: v.Int = static_cast<int64_t>(bits); break;
        case VT_R4: {
            float f;
            const uint32_t b32 = static_cast<uint32_t>(bits);
            std::memcpy(&f, &b32, 4);
            v.Real = f;
            break;
        }
        case VT_R8: case VT_DATE: std::memcpy(&v.Real, &bits, 8); break;
        default: break;
        }
        return v;
    }

    // A constant or default value: packed into the offset itself when
    // negative, else a VARTYPE and its data in the custom data segment.
    std::optional<TVariant> Value(int32_t off) const
    {
        // In the inline form, bits 26 to 30 hold the VARTYPE and the low 26 bits hold the value.
        // For example, 0x8C000005 gives VARTYPE 3 with value 5.
        if (off < 0) {
            const uint32_t u = static_cast<uint32_t>(off);
            return FromBits(static_cast<uint16_t>((u & 0x7C000000) >> 26), u & 0x03FFFFFF);
        }
        try {
            const TByteView& v = FSeg[sCustData];
            const uint64_t o = static_cast<uint64_t>(off);
            const uint16_t vt = v.U16(o);
            // Small types carry a four-byte payload after the VARTYPE and wide ones an eight-byte
            // payload. VT_BSTR carries a 32-bit size and then its bytes. Any other VARTYPE returns
            // a variant with only its type set.
            switch (vt) {
            case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_ERROR: case VT_BOOL:
            case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT: case VT_UINT: case VT_VOID:
            case VT_HRESULT:
                return FromBits(vt, v.U32(o + 2));
            case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8:
                return FromBits(vt, v.U64(o + 2));
            case VT_BSTR: {
                TVariant r;
                r.Vt = VT_BSTR;
                const int32_t size = v.I32(o + 2);
                // A size of zero or less leaves the string empty.
                if (size > 0) {
                    auto b = v.Bytes(o + 6, static_cast<uint32_t>(size));
                    r.Str = CutAtNul({reinterpret_cast<const char*>(b.data()), b.size()});
                }
                return r;
            }
            default: {
                TVariant r;
                r.Vt = vt;
                return r;
            }
            }
        } catch (const EReadError&) {
            // A read past the segment yields nullopt, so the caller's Value or Default stays
            // unset.
            return std::nullopt;
        }
    }

    // Each record is kTypeInfoSize bytes at index*kTypeInfoSize, so type 2 starts at 0xC8. A
    // record outside the segment, or a kind of kTypeKindCount or more, sets TYPE_E_INVDATAREAD and
    // leaves the type empty; GetTypeInfo later returns that status.
    void ReadType(uint32_t index)
    {
        TTypeData& t = L.FTypes[index];
        const uint64_t base = uint64_t{index} * kTypeInfoSize;
        const TByteView& tab = FSeg[sTypeInfo];
        if (!tab.Has(base, kTypeInfoSize)) {
            t.Status = TYPE_E_INVDATAREAD;
            return;
        }
        const TByteView b = tab.Sub(base, kTypeInfoSize);
        const uint32_t kindWord = b.U32(0x00);
        if ((kindWord & 0xF) >= kTypeKindCount) {
            t.Status = TYPE_E_INVDATAREAD;
            return;
        }
        TTypeAttr& a = t.Attr;
        a.TypeKind = static_cast<TTypeKind>(kindWord & 0xF);
        a.Alignment = static_cast<uint16_t>((kindWord >> 11) & 0x1F);
        const int32_t memOffset = b.I32(0x04);
        const uint32_t elements = b.U32(0x18);
        if (auto g = Guid(b.I32(0x2C))) a.Guid = *g;
        a.TypeFlags = static_cast<uint16_t>(b.U32(0x30));
        t.Name = Name(b.I32(0x34)).value_or("");
        const uint32_t version = b.U32(0x38);
        a.MajorVer = static_cast<uint16_t>(version & 0xFFFF);
        a.MinorVer = static_cast<uint16_t>(version >> 16);
        t.HelpString = String(b.I32(0x3C));
        // Read as signed, so a count above 0x7FFF becomes negative and no implemented types are
        // read for it.
        const int16_t implCount = static_cast<int16_t>(b.U16(0x4C));
        a.SizeVft = b.U16(0x4E);
        a.SizeInstance = b.U32(0x50);
        const int32_t dataType1 = b.I32(0x54);

        // The dispatch half of a dual interface does not report the
        // automation flag (the interface half carries it).
        if (a.TypeKind == TKIND_DISPATCH && (a.TypeFlags & TYPEFLAG_FDUAL)) a.TypeFlags &= ~TYPEFLAG_FOLEAUTOMATION;

        // dataType1 means something different per kind. It is the aliased type description, the
        // first reference-table entry of a coclass, the dual base of a dispinterface, or the base
        // of an interface.
        switch (a.TypeKind) {
        case TKIND_ALIAS:
            a.Alias = TypeDesc(dataType1, 0);
            break;
        case TKIND_COCLASS: {
            // The entries are chained by their next offsets: an entry met
            // again ends the list, and every entry counts against the
            // library's member budget (coclasses may share one long chain).
            int32_t off = dataType1;
            // Reference-table offsets already visited, so a cyclic chain ends instead of looping.
            std::set<int32_t> visited;
            // Stops after implCount entries, at a negative next offset, at a revisited entry or
            // when the budget runs out. A chain 0 to 16 to 0 yields two entries.
            for (int32_t j = 0; j < implCount && off >= 0 && ++FMembers <= FMemberBudget; ++j) {
                const TByteView& refs = FSeg[sRefTab];
                if (!refs.Has(static_cast<uint64_t>(off), 16) || !visited.insert(off).second) break;
                // A Std of -1 marks a reference to be resolved through FRefs rather than the
                // standard table.
                t.ImplTypes.push_back({refs.U32(off), -1});
                NoteRef(t.ImplTypes.back().Value);
                off = refs.I32(off + 12);
            }
            break;
        }
        case TKIND_DISPATCH:
            // Every dispinterface presents IDispatch as its implemented type.
            t.ImplTypes.push_back({0, StdIDispatch()});
            // A value of -1 means no dual base. Any other value is kept as an HREFTYPE, so
            // BuildDualDispatch can walk to the interface.
            if (dataType1 != -1) {
                t.DualBase = THRefType{static_cast<uint32_t>(dataType1), -1};
                NoteRef(t.DualBase->Value);
            }
            break;
        case TKIND_INTERFACE:
            // An interface takes only its first base, and only when the record reports at least
            // one.
            if (implCount > 0 && dataType1 != -1) {
                t.ImplTypes.push_back({static_cast<uint32_t>(dataType1), -1});
                NoteRef(t.ImplTypes.back().Value);
            }
            break;
        default:
            break;
        }
        // Reports the entries actually read, which can be fewer than implCount when the chain
        // ended early.
        a.ImplTypes = static_cast<uint16_t>(t.ImplTypes.size());

        // The element word packs the function count in its low half and the variable count in its
        // high half; 0x00030005 means 5 functions and 3 variables.
        if (memOffset >= 0) ReadMembers(index, static_cast<uint64_t>(memOffset), elements & 0xFFFF, elements >> 16);
        a.Vars = static_cast<uint16_t>(t.Vars.size());
        a.Funcs = static_cast<uint16_t>(FOwnFuncs[index].size());
        // Copies rather than moves, because BuildDualDispatch still reads FOwnFuncs of this type
        // when it is another's base.
        t.Funcs = FOwnFuncs[index];
        t.FuncInfo = FOwnFuncInfo[index];
    }

    // The block starts with the length of its records. After the records come three tables of n
    // words each: member ids, name offsets, and record offsets relative to off+4. With 2 functions
    // and 1 variable, the variable's name offset sits at tables + (1*3+2)*4 = tables + 20.
    void ReadMembers(uint32_t index, uint64_t off, uint32_t funcs, uint32_t vars)
    {
        TTypeData& t = L.FTypes[index];
        int32_t infoLen = 0;
        try {
            infoLen = F.I32(off);
        } catch (const EReadError&) {
            return;
        }
        if (infoLen < 0) return;
        const uint64_t n = uint64_t{funcs} + vars;
        const uint64_t tables = off + 4 + static_cast<uint64_t>(infoLen);
        // Member ids, names and record offsets follow the records, one word a member each.
        if (!F.Has(tables, n * 12)) return;
        // Word k of table number which, where 0 holds member ids, 1 name offsets and 2 record
        // offsets.
        auto table = [&](uint64_t which, uint64_t k) { return F.I32(tables + (which * n + k) * 4); };

        // The budget is incremented before each function, so it can end the loop partway through a
        // type.
        for (uint32_t i = 0; i < funcs && ++FMembers <= FMemberBudget; ++i) {
            try {
                TFuncDesc d;
                TMember m;
                d.MemId = table(0, i);
                const int32_t nameOff = table(1, i);
                const uint64_t r = off + 4 + static_cast<uint32_t>(table(2, i));
                const uint32_t recLen = F.U32(r) & 0xFFFF;
                const int32_t dataType = F.I32(r + 4);
                d.FuncFlags = static_cast<uint16_t>(F.U32(r + 8));
                // The lowest bit of the stored vtable offset is cleared before use.
                d.VtableOffset = static_cast<int16_t>(F.U16(r + 12) & ~1);
                const uint32_t fkccic = F.U32(r + 16);
                const int16_t nargs = static_cast<int16_t>(F.U16(r + 20));
                d.ParamsOpt = static_cast<int16_t>(F.U16(r + 22));
                // The packed word holds FuncKind in bits 0 to 2, InvKind in bits 3 to 6 and
                // CallConv in bits 8 to 11.
                d.FuncKind = fkccic & 0x7;
                d.InvKind = (fkccic >> 3) & 0xF;
                d.CallConv = (fkccic >> 8) & 0xF;
                // A count of zero or less gives no parameters; a larger count is capped at
                // kMaxParams.
                const uint32_t argCount = nargs > 0 ? std::min<uint32_t>(static_cast<uint32_t>(nargs), kMaxParams) : 0;
                // The optional part is what precedes the parameter array and the default words.
                // The help string exists only when that part reaches past offset 28. With recLen
                // 60, 2 parameters and defaults, 60 - 24 - 8 = 28, so no help string is read.
                const int64_t optional = int64_t{recLen} - int64_t{argCount} * kParamInfoSize -
                                         ((fkccic & kFuncHasDefaults) ? int64_t{argCount} * 4 : 0);
                if (optional > kFuncRecordHelpString) m.HelpString = String(F.I32(r + kFuncRecordHelpString));
                // The second accessor of a property pair may leave its name out.
                const auto& prev = FOwnFuncs[index];
                // A nameless get/put accessor that directly follows another accessor takes that
                // accessor's name.
                if (nameOff == -1 && !prev.empty() && IsPropAccessor(prev.back().InvKind) && IsPropAccessor(d.InvKind)) {
                    m.Name = FOwnFuncInfo[index].back().Name;
                } else if (auto name = Name(nameOff)) {
                    m.Name = *name;
                } else {
                    // A missing name makes GetNames and GetDocumentation report
                    // TYPE_E_ELEMENTNOTFOUND for this member.
                    m.NameMissing = true;
                }
                d.Result = TypeDesc(dataType, 0);
                // Parameters count against the member budget as well.
                if ((FMembers += argCount) > FMemberBudget) break;
                // Parameters sit at the record's end, with their default words just before them.
                // For recLen 60 and 2 arguments, the parameters start at r+36 and the defaults at
                // r+28.
                const uint64_t params = r + recLen - uint64_t{argCount} * kParamInfoSize;
                const uint64_t defaults = r + recLen - uint64_t{argCount} * (kParamInfoSize + 4);
                for (uint32_t j = 0; j < argCount; ++j) {
                    TParamDesc p;
                    const uint64_t pi = params + j * kParamInfoSize;
                    p.Type = TypeDesc(F.I32(pi), 0);
                    // An unreadable parameter name is kept as an empty string, so parameter names
                    // stay aligned with Params.
                    m.ParamNames.push_back(Name(F.I32(pi + 4)).value_or(""));
                    p.Flags = static_cast<uint16_t>(F.U32(pi + 8));
                    // A default is read only when both the parameter flag and the function's
                    // defaults flag are set. The word is passed to Value, which handles the inline
                    // and custom-data forms.
                    if ((p.Flags & PARAMFLAG_FHASDEFAULT) && (fkccic & kFuncHasDefaults))
                        p.Default = Value(F.I32(defaults + j * 4));
                    d.Params.push_back(std::move(p));
                }
                // The function is stored only after all its parts were read. A read error midway
                // discards it and ends the loop.
                FOwnFuncs[index].push_back(std::move(d));
                FOwnFuncInfo[index].push_back(std::move(m));
            } catch (const EReadError&) {
                break; // the functions before a damaged one stay
            }
        }
        // Variables follow the functions in the three tables, hence the funcs + i index.
        for (uint32_t i = 0; i < vars && ++FMembers <= FMemberBudget; ++i) {
            try {
                TVarDesc d;
                TMember m;
                d.MemId = table(0, funcs + i);
                const int32_t nameOff = table(1, funcs + i);
                const uint64_t r = off + 4 + static_cast<uint32_t>(table(2, funcs + i));
                // Unlike a function record, only the low byte of a variable record's first word is
                // its length.
                const uint32_t recLen = F.U32(r) & 0xFF;
                d.Type = TypeDesc(F.I32(r + 4), 0);
                d.VarFlags = static_cast<uint16_t>(F.U32(r + 8));
                d.VarKind = F.U16(r + 12);
                const int32_t value = F.I32(r + 16);
                if (recLen > kVarRecordHelpString) m.HelpString = String(F.I32(r + kVarRecordHelpString));
                if (auto name = Name(nameOff))
                    m.Name = *name;
                else
                    m.NameMissing = true;
                // A constant's word is its value; for any other variable kind, the word is the
                // instance offset.
                if (d.VarKind == VAR_CONST)
                    d.Value = Value(value);
                else
                    d.OInst = static_cast<uint32_t>(value);
                t.Vars.push_back(std::move(d));
                t.VarInfo.push_back(std::move(m));
            } catch (const EReadError&) {
                break; // the variables before a damaged one stay
            }
        }
    }

    // Resolves an HREFTYPE once: a type of this file, or of the standard OLE
    // library (by GUID or by index); anything else stays unresolved.
    void NoteRef(uint32_t href)
    {
        // The first registration of an HREFTYPE wins, so later calls with the same value do
        // nothing.
        if (L.FRefs.count(href)) return;
        TTypeLib::TRefTarget& target = L.FRefs[href];
        // An even HREFTYPE is the offset of a local type record, with its low two bits dropped;
        // 0xC8 names type 2. An offset that is not a multiple of the record size, or is beyond
        // FTypeCount, leaves the entry with no local index.
        if (!(href & 1)) {
            const uint32_t off = href & ~3u;
            if (off % kTypeInfoSize == 0 && off / kTypeInfoSize < FTypeCount)
                target.Local = static_cast<int32_t>(off / kTypeInfoSize);
            return;
        }
        // An odd HREFTYPE points into the import table, where each entry holds flags, an
        // import-file offset and a GUID offset or index. Only imports whose file GUID equals
        // StdOleGuid are resolved.
        try {
            const TByteView& imp = FSeg[sImpInfo];
            const uint64_t o = href & ~3u;
            const uint32_t flags = imp.U32(o);
            const int32_t impFile = imp.I32(o + 4);
            const int32_t guidOrIndex = imp.I32(o + 8);
            if (impFile < 0) return;
            const auto libGuid = Guid(FSeg[sImpFiles].I32(static_cast<uint64_t>(impFile)));
            if (!libGuid || !(*libGuid == StdOleGuid())) return;
            // The GUID flag decides whether the third word is a GUID offset or an index into the
            // standard types.
            if (flags & kImpInfoGuidFlag) {
                if (auto g = Guid(guidOrIndex)) target.Std = StdTypeByGuid(*g);
            } else if (guidOrIndex >= 0) {
                target.Std = StdTypeByIndex(static_cast<uint32_t>(guidOrIndex));
            }
        } catch (const EReadError&) {
        }
    }

    // The local type index an HREFTYPE of this file names, or -1.
    int32_t LocalIndex(uint32_t href) const
    {
        // Uses the same arithmetic as NoteRef, but checks against the final FTypes size, for use
        // after all types were read.
        if (href & 1) return -1;
        const uint32_t off = href & ~3u;
        if (off % kTypeInfoSize != 0 || off / kTypeInfoSize >= L.FTypes.size()) return -1;
        return static_cast<int32_t>(off / kTypeInfoSize);
    }

    // The dispatch half of a dual interface shows the IUnknown and IDispatch
    // methods, then the methods of its dual bases and its own, in dispatch form.
    void BuildDualDispatch(uint32_t index)
    {
        TTypeData& t = L.FTypes[index];
        // A dispinterface declared from an interface ("dispinterface D {
        // interface I; }") lists that interface's methods the same way.
        if (t.Status != S_OK || t.Attr.TypeKind != TKIND_DISPATCH) return;
        // A dispinterface that is neither dual nor based on an interface keeps the functions it
        // read.
        if (!(t.Attr.TypeFlags & TYPEFLAG_FDUAL) && !t.DualBase) return;
        // The chain starts at the dispatch type and moves to a dispatch type's DualBase or an
        // interface's first implemented type. The walk stops at a non-local or failed type, a type
        // already seen, or kMaxDualDepth entries.
        std::vector<uint32_t> chain{index};
        std::set<uint32_t> seen{index};
        std::optional<THRefType> base = t.DualBase;
        while (base && chain.size() < kMaxDualDepth) {
            const int32_t local = LocalIndex(base->Value);
            if (local < 0 || !seen.insert(static_cast<uint32_t>(local)).second) break;
            const TTypeData& b = L.FTypes[static_cast<size_t>(local)];
            if (b.Status != S_OK) break;
            chain.push_back(static_cast<uint32_t>(local));
            base = b.Attr.TypeKind == TKIND_DISPATCH ? b.DualBase
                   : b.ImplTypes.empty()             ? std::nullopt
                                                     : std::optional<THRefType>(b.ImplTypes[0]);
        }
        std::vector<TFuncDesc> funcs;
        std::vector<TMember> info;
        // The IUnknown and IDispatch methods from the standard types come first.
        for (int32_t std : {StdIUnknown(), StdIDispatch()}) {
            const TTypeData* s = StdType(std);
            funcs.insert(funcs.end(), s->Funcs.begin(), s->Funcs.end());
            info.insert(info.end(), s->FuncInfo.begin(), s->FuncInfo.end());
        }
        // Walks the chain in reverse, so the most basic interface comes first. For D dual on I2,
        // with I2 based on I1, the order after the standard methods is I1, I2, then D's own.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            // The copies count against the library's member budget too.
            uint64_t n = FOwnFuncs[*it].size(), nodes = 0;
            for (const auto& f : FOwnFuncs[*it]) {
                n += f.Params.size();
                nodes += NodeCount(f.Result);
                for (const auto& p : f.Params) nodes += NodeCount(p.Type);
            }
            // Once either limit is passed, no further chain level is added; levels already copied
            // stay.
            if ((FMembers += n) > FMemberBudget || (FTypeDescs += nodes) > kMaxLibraryTypeDescs) break;
            funcs.insert(funcs.end(), FOwnFuncs[*it].begin(), FOwnFuncs[*it].end());
            info.insert(info.end(), FOwnFuncInfo[*it].begin(), FOwnFuncInfo[*it].end());
        }
        for (size_t i = 0; i < funcs.size(); ++i) {
            TFuncDesc& f = funcs[i];
            // Functions that are already dispatch functions stay as they are.
            if (f.FuncKind == FUNC_DISPATCH) continue;
            f.FuncKind = FUNC_DISPATCH;
            // An HRESULT result becomes void, or becomes the pointed-to type of a trailing
            // [retval] parameter, which is dropped. HRESULT Count([out, retval] long*) becomes
            // long Count().
            if (f.Result.Vt == VT_HRESULT) {
                f.Result = TTypeDesc{};
                f.Result.Vt = VT_VOID;
                if (!f.Params.empty() && (f.Params.back().Flags & PARAMFLAG_FRETVAL)) {
                    TTypeDesc r = f.Params.back().Type;
                    f.Result = (r.Vt == VT_PTR && !r.Element.empty()) ? TTypeDesc(r.Element[0]) : r;
                    f.Params.pop_back();
                    // The [retval] parameter's name goes with it: the names of
                    // a member id are those of its first function as this type
                    // shows it, so a put after a get of no other parameters
                    // finds no name for its value.
                    if (i < info.size() && info[i].ParamNames.size() > f.Params.size())
                        info[i].ParamNames.resize(f.Params.size());
                }
            }
        }
        t.Funcs = std::move(funcs);
        t.FuncInfo = std::move(info);
        // The count is capped at 0xFFFF so it fits the 16-bit field.
        t.Attr.Funcs = static_cast<uint16_t>(std::min<size_t>(t.Funcs.size(), 0xFFFF));
        // A fixed size, independent of how many functions the chain added.
        t.Attr.SizeVft = 7 * 4;
    }
};

// emplace keeps the first index for a duplicate member id, so the first of a property's accessors
// is the one the lookups find.
void TTypeData::IndexMembers()
{
    FuncByMemId.clear();
    VarByMemId.clear();
    for (size_t i = 0; i < Funcs.size(); ++i) FuncByMemId.emplace(Funcs[i].MemId, static_cast<uint32_t>(i));
    for (size_t i = 0; i < Vars.size(); ++i) VarByMemId.emplace(Vars[i].MemId, static_cast<uint32_t>(i));
}

// A read error escaping Read becomes TYPE_E_CANTLOADLIBRARY. Any failure returns null with hr set,
// and success returns the library with hr from Read.
std::unique_ptr<TTypeLib> LoadTypeLibFromBytes(TByteView bytes, HRESULT& hr)
{
    auto lib = std::make_unique<TTypeLib>();
    try {
        hr = TMsftReader(bytes, *lib).Read();
    } catch (const EReadError&) {
        hr = TYPE_E_CANTLOADLIBRARY;
    }
    if (!Succeeded(hr)) return nullptr;
    return lib;
}

// ---- ITypeLib

HRESULT TTypeLib::GetTypeInfo(uint32_t index, TTypeInfo& info) const
{
    // A type that failed while reading returns its stored status instead of an info object.
    if (index >= FTypes.size()) return TYPE_E_ELEMENTNOTFOUND;
    if (!Succeeded(FTypes[index].Status)) return FTypes[index].Status;
    info = TTypeInfo(this, &FTypes[index]);
    return S_OK;
}

HRESULT TTypeLib::GetTypeInfoType(uint32_t index, TTypeKind& kind) const
{
    if (index >= FTypes.size()) return TYPE_E_ELEMENTNOTFOUND;
    if (!Succeeded(FTypes[index].Status)) return FTypes[index].Status;
    kind = FTypes[index].Attr.TypeKind;
    return S_OK;
}

HRESULT TTypeLib::GetDocumentation(int32_t index, std::string* name, std::string* helpString, std::string* helpFile) const
{
    // Index -1 describes the library itself. The help file is always the library's, even when a
    // type is asked for.
    if (index == -1) {
        if (name) *name = FName;
        if (helpString) *helpString = FHelpString;
        if (helpFile) *helpFile = FHelpFile;
        return S_OK;
    }
    if (index < 0 || static_cast<uint32_t>(index) >= FTypes.size()) return TYPE_E_ELEMENTNOTFOUND;
    const TTypeData& t = FTypes[static_cast<size_t>(index)];
    if (!Succeeded(t.Status)) return t.Status;
    if (name) *name = t.Name;
    if (helpString) *helpString = t.HelpString;
    if (helpFile) *helpFile = FHelpFile;
    return S_OK;
}

// A standard index is tried first, then FRefs. A local target goes through GetTypeInfo and so
// returns a failed type's status. A standard target recurses with that index. A registered
// reference with neither target returns TYPE_E_CANTLOADLIBRARY.
HRESULT TTypeLib::Resolve(const THRefType& ref, TTypeInfo& info) const
{
    if (ref.Std >= 0) {
        if (const TTypeData* s = StdType(ref.Std)) {
            info = TTypeInfo(this, s);
            return S_OK;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    const auto it = FRefs.find(ref.Value);
    if (it == FRefs.end()) return TYPE_E_ELEMENTNOTFOUND;
    if (it->second.Local >= 0) return GetTypeInfo(static_cast<uint32_t>(it->second.Local), info);
    if (it->second.Std >= 0) return Resolve(THRefType{0, it->second.Std}, info);
    return TYPE_E_CANTLOADLIBRARY;
}

// ---- ITypeInfo

HRESULT TTypeInfo::GetTypeAttr(TTypeAttr& attr) const
{
    // An info with no type data answers every query with E_INVALIDARG.
    if (!FData) return E_INVALIDARG;
    attr = FData->Attr;
    return S_OK;
}

HRESULT TTypeInfo::GetFuncDesc(uint32_t index, TFuncDesc& desc) const
{
    if (!FData) return E_INVALIDARG;
    if (index >= FData->Funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
    desc = FData->Funcs[index];
    return S_OK;
}

HRESULT TTypeInfo::GetVarDesc(uint32_t index, TVarDesc& desc) const
{
    if (!FData) return E_INVALIDARG;
    if (index >= FData->Vars.size()) return TYPE_E_ELEMENTNOTFOUND;
    desc = FData->Vars[index];
    return S_OK;
}

// Gives the member's name, then its parameter names, up to maxNames in total. A property put or
// putref drops its last parameter name, so {"Index", "Value"} yields the name and "Index".
HRESULT TTypeInfo::GetNames(int32_t memId, std::vector<std::string>& names, uint32_t maxNames) const
{
    names.clear();
    if (!FData) return E_INVALIDARG;
    if (auto it = FData->FuncByMemId.find(memId); it != FData->FuncByMemId.end()) {
        const size_t i = it->second;
        const TMember& m = FData->FuncInfo[i];
        if (m.NameMissing) return TYPE_E_ELEMENTNOTFOUND;
        names.push_back(m.Name);
        size_t count = m.ParamNames.size();
        // The value parameter of a property put has no name of its own.
        const uint32_t inv = FData->Funcs[i].InvKind;
        if ((inv == INVOKE_PROPERTYPUT || inv == INVOKE_PROPERTYPUTREF) && count > 0) --count;
        for (size_t j = 0; j < count && names.size() < maxNames; ++j) names.push_back(m.ParamNames[j]);
        // With maxNames 0, the function name pushed above is removed here, leaving names empty.
        if (names.size() > maxNames) names.resize(maxNames);
        return S_OK;
    }
    if (auto it = FData->VarByMemId.find(memId); it != FData->VarByMemId.end()) {
        const size_t i = it->second;
        if (FData->VarInfo[i].NameMissing) return TYPE_E_ELEMENTNOTFOUND;
        // A variable gives at most one name, its own.
        if (maxNames > 0) names.push_back(FData->VarInfo[i].Name);
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TTypeInfo::GetDocumentation(int32_t memId, std::string* name, std::string* helpString) const
{
    if (!FData) return E_INVALIDARG;
    // MEMBERID_NIL asks for the type's own name and help string.
    if (memId == MEMBERID_NIL) {
        if (name) *name = FData->Name;
        if (helpString) *helpString = FData->HelpString;
        return S_OK;
    }
    auto give = [&](const TMember& m) {
        if (m.NameMissing) return TYPE_E_ELEMENTNOTFOUND;
        if (name) *name = m.Name;
        if (helpString) *helpString = m.HelpString;
        return S_OK;
    };
    // Functions are searched before variables, so an id shared by both resolves to the function.
    if (auto it = FData->FuncByMemId.find(memId); it != FData->FuncByMemId.end())
        return give(FData->FuncInfo[it->second]);
    if (auto it = FData->VarByMemId.find(memId); it != FData->VarByMemId.end()) return give(FData->VarInfo[it->second]);
    return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TTypeInfo::GetRefTypeOfImplType(uint32_t index, THRefType& ref) const
{
    if (!FData) return E_INVALIDARG;
    if (index >= FData->ImplTypes.size()) return TYPE_E_ELEMENTNOTFOUND;
    ref = FData->ImplTypes[index];
    return S_OK;
}

HRESULT TTypeInfo::GetRefTypeInfo(const THRefType& ref, TTypeInfo& info) const
{
    if (!FData) return E_INVALIDARG;
    // A standard index, or an info with no library, is looked up in the standard table directly.
    if (ref.Std >= 0 || !FLib) {
        const TTypeData* s = StdType(ref.Std);
        if (!s) return TYPE_E_ELEMENTNOTFOUND;
        info = TTypeInfo(FLib, s);
        return S_OK;
    }
    return FLib->Resolve(ref, info);
}

std::string GuidToString(const TGuid& g)
{
    // Braced, uppercase hex with fixed widths, so a Data1 of 0x1A prints as 0000001A. Data4 is
    // split after its second byte.
    return Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
                  g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

} // namespace modulart::typelib

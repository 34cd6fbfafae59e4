// Our own type-library service: reads the MSFT format of TYPELIB resources
// and .tlb files and answers the questions the declaration generators ask,
// with the answers the platform's ITypeLib and ITypeInfo give (names cut at
// the first NUL, names and documentation found by member id, dual interfaces
// seen through their dispatch half, the standard OLE types always known).
#pragma once

#include "core/ByteView.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace modulart::typelib {

using HRESULT = int32_t;
inline bool Succeeded(HRESULT hr) { return hr >= 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT TYPE_E_INVDATAREAD = static_cast<HRESULT>(0x80028018);
constexpr HRESULT TYPE_E_UNSUPFORMAT = static_cast<HRESULT>(0x80028019);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802B);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4A);

// The system's message text for an HRESULT ("Error loading type library/DLL.").
std::string HResultMessage(HRESULT hr);
// "%s (Error code: 0x%x)" with the system's message text.
std::string TypeLibErrorText(HRESULT hr);

// Variant types.
enum : uint16_t {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
    VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
    VT_DECIMAL = 14, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21,
    VT_INT = 22, VT_UINT = 23, VT_VOID = 24, VT_HRESULT = 25, VT_PTR = 26, VT_SAFEARRAY = 27,
    VT_CARRAY = 28, VT_USERDEFINED = 29, VT_LPSTR = 30, VT_LPWSTR = 31
};
constexpr uint16_t VT_TYPEMASK = 0x0FFF;

enum TTypeKind : uint32_t {
    TKIND_ENUM = 0, TKIND_RECORD = 1, TKIND_MODULE = 2, TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4, TKIND_COCLASS = 5, TKIND_ALIAS = 6, TKIND_UNION = 7
};
constexpr uint32_t kTypeKindCount = 8;

constexpr uint16_t TYPEFLAG_FDUAL = 0x40;
enum : uint32_t { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL = 1, FUNC_NONVIRTUAL = 2, FUNC_STATIC = 3, FUNC_DISPATCH = 4 };
enum : uint32_t { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };
enum : uint32_t { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 };
enum : uint16_t {
    PARAMFLAG_FIN = 0x1, PARAMFLAG_FOUT = 0x2, PARAMFLAG_FLCID = 0x4, PARAMFLAG_FRETVAL = 0x8,
    PARAMFLAG_FOPT = 0x10, PARAMFLAG_FHASDEFAULT = 0x20
};
constexpr int32_t MEMBERID_NIL = -1;

struct TGuid {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0, Data3 = 0;
    std::array<uint8_t, 8> Data4{};
    bool operator==(const TGuid&) const = default;
};
// The registry form: "{6B1D0002-0000-4000-8000-000000000010}".
std::string GuidToString(const TGuid& g);

// A handle of a referenced type: an HREFTYPE of the library, or one of the
// standard OLE types the service always knows (Std >= 0).
struct THRefType {
    uint32_t Value = 0;
    int32_t Std = -1;
};

struct TArrayBound {
    uint32_t Elements = 0;
    int32_t LowerBound = 0;
};

struct TTypeDesc {
    uint16_t Vt = VT_EMPTY;
    std::vector<TTypeDesc> Element;  // VT_PTR, VT_SAFEARRAY, VT_CARRAY: the one inner type
    std::vector<TArrayBound> Bounds; // VT_CARRAY: one entry a dimension
    THRefType Ref;                   // VT_USERDEFINED
};

// A constant or default value as stored (VARIANT).
struct TVariant {
    uint16_t Vt = VT_EMPTY;
    int64_t Int = 0;   // integer kinds, VT_BOOL, VT_CY (scaled by 10000)
    double Real = 0;   // VT_R4, VT_R8, VT_DATE
    std::string Str;   // VT_BSTR, UTF-8
};
// VariantChangeType to VT_BSTR: integers in decimal, VT_BOOL "0"/"-1",
// floats with "."; nullopt when the service cannot convert the value.
std::optional<std::string> VariantToText(const TVariant& v);

struct TParamDesc {
    TTypeDesc Type;
    uint16_t Flags = 0;
    std::optional<TVariant> Default; // the default value record, when present
};

struct TFuncDesc {
    int32_t MemId = 0;
    uint32_t FuncKind = FUNC_PUREVIRTUAL;
    uint32_t InvKind = INVOKE_FUNC;
    uint32_t CallConv = 4;
    int16_t ParamsOpt = 0;
    int16_t VtableOffset = 0;
    uint16_t FuncFlags = 0;
    TTypeDesc Result;
    std::vector<TParamDesc> Params;
};

struct TVarDesc {
    int32_t MemId = 0;
    uint32_t VarKind = VAR_PERINSTANCE;
    uint16_t VarFlags = 0;
    TTypeDesc Type;
    uint32_t OInst = 0;
    std::optional<TVariant> Value; // VAR_CONST; nullopt when the value cannot be read
};

struct TTypeAttr {
    TGuid Guid;
    TTypeKind TypeKind = TKIND_ENUM;
    uint16_t TypeFlags = 0;
    uint16_t Funcs = 0, Vars = 0, ImplTypes = 0;
    uint16_t SizeVft = 0, Alignment = 0;
    uint32_t SizeInstance = 0;
    uint16_t MajorVer = 0, MinorVer = 0;
    TTypeDesc Alias; // TKIND_ALIAS
};

// One member as the library stores it, with the texts the service hands out.
struct TMember {
    std::string Name, HelpString;
    std::vector<std::string> ParamNames; // functions; empty entries for unnamed
    bool NameMissing = false;
};

// Everything read for one type; shared by the library and its handles.
struct TTypeData {
    HRESULT Status = S_OK; // a failure: the type could not be read at all
    std::string Name, HelpString;
    TTypeAttr Attr;
    std::vector<TFuncDesc> Funcs;   // as the service shows them (dual: dispatch form)
    std::vector<TMember> FuncInfo;  // parallel to Funcs
    std::vector<TVarDesc> Vars;
    std::vector<TMember> VarInfo;   // parallel to Vars
    std::vector<THRefType> ImplTypes;
    std::optional<THRefType> DualBase; // the dispatch half of a dual interface: the base interface
    // The first function and the first variable of each member id.
    std::unordered_map<int32_t, uint32_t> FuncByMemId, VarByMemId;
    void IndexMembers();
};

class TTypeLib;

// ITypeInfo over one type of a library (or a standard OLE type).
class TTypeInfo {
public:
    TTypeInfo() = default;
    TTypeInfo(const TTypeLib* lib, const TTypeData* data) : FLib(lib), FData(data) {}
    bool Valid() const { return FData != nullptr; }

    HRESULT GetTypeAttr(TTypeAttr& attr) const;
    HRESULT GetFuncDesc(uint32_t index, TFuncDesc& desc) const;
    HRESULT GetVarDesc(uint32_t index, TVarDesc& desc) const;
    // The member's name followed by its parameter names (functions), at most
    // maxNames: those of the first function with that id as this type shows
    // it, so every accessor of a property reads the first one's names.
    HRESULT GetNames(int32_t memId, std::vector<std::string>& names, uint32_t maxNames) const;
    // MEMBERID_NIL: the type's own name and help string.
    HRESULT GetDocumentation(int32_t memId, std::string* name, std::string* helpString) const;
    HRESULT GetRefTypeOfImplType(uint32_t index, THRefType& ref) const;
    HRESULT GetRefTypeInfo(const THRefType& ref, TTypeInfo& info) const;

private:
    const TTypeLib* FLib = nullptr;
    const TTypeData* FData = nullptr;
};

// ITypeLib over a loaded library.
class TTypeLib {
public:
    uint32_t GetTypeInfoCount() const { return static_cast<uint32_t>(FTypes.size()); }
    HRESULT GetTypeInfo(uint32_t index, TTypeInfo& info) const;
    HRESULT GetTypeInfoType(uint32_t index, TTypeKind& kind) const;
    // index -1: the library's name, help string and help file.
    HRESULT GetDocumentation(int32_t index, std::string* name, std::string* helpString, std::string* helpFile) const;

    const TGuid& Guid() const { return FGuid; }
    uint16_t MajorVersion() const { return FMajor; }
    uint16_t MinorVersion() const { return FMinor; }
    uint32_t Lcid() const { return FLcid; }

    // Resolves a referenced type; a type of another library than the standard
    // OLE one cannot be found (TYPE_E_CANTLOADLIBRARY).
    HRESULT Resolve(const THRefType& ref, TTypeInfo& info) const;

private:
    friend class TMsftReader;
    std::string FName, FHelpString, FHelpFile;
    TGuid FGuid;
    uint16_t FMajor = 0, FMinor = 0;
    uint32_t FLcid = 0;
    std::vector<TTypeData> FTypes;
    // Referenced types of the library: HREFTYPE -> local index, or a standard type.
    struct TRefTarget {
        int32_t Local = -1;
        int32_t Std = -1;
    };
    std::map<uint32_t, TRefTarget> FRefs;
};

// Limits against damaged files.
constexpr uint32_t kMaxTypeInfos = 0x10000;
constexpr uint32_t kMaxParams = 0x400;
// Budgets for the whole library: many types may share one member block and
// many parameters one deep type description, so the counts in the file alone
// do not bound the memory.
constexpr uint64_t kMaxLibraryMembers = 1u << 18;
// The members a library of `size` bytes may yield: a member's record with its
// id and offset takes more than a dozen bytes of the file and a parameter
// twelve, and dual interfaces repeat their bases' members, so real libraries
// stay far below one member or parameter per byte. A damaged library whose
// types share one long member block is held to that, so its text grows with
// its size instead of a thousandfold.
constexpr uint64_t kMemberBudgetFloor = 4096;
inline uint64_t LibraryMemberBudget(uint64_t size)
{
    return size < kMaxLibraryMembers - kMemberBudgetFloor ? kMemberBudgetFloor + size : kMaxLibraryMembers;
}
constexpr uint64_t kMaxLibraryTypeDescs = 1u << 20;
constexpr uint32_t kMaxTypeDescDepth = 32;
constexpr uint32_t kMaxArrayDims = 64;
constexpr uint32_t kMaxDualDepth = 64;

// LoadTypeLib over the bytes of a .tlb file or TYPELIB resource. On failure
// returns nullptr and sets hr.
std::unique_ptr<TTypeLib> LoadTypeLibFromBytes(TByteView bytes, HRESULT& hr);

// The standard OLE types the service always knows (IUnknown, IDispatch, GUID, ...).
const TTypeData* StdType(int32_t index);
int32_t StdTypeByGuid(const TGuid& guid);
int32_t StdTypeByIndex(uint32_t stdoleIndex);
int32_t StdIUnknown();
int32_t StdIDispatch();
// The library id of the standard OLE library.
const TGuid& StdOleGuid();

} // namespace modulart::typelib

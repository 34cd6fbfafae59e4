// The standard OLE automation types (the stdole2 library) that the service
// always knows: every library may refer to them, and the dispatch half of a
// dual interface shows the IUnknown and IDispatch methods they define.
#include "typelib/TypeLib.h"

#include <cstdio>

namespace modulart::typelib {

namespace {

// Parses the 8-4-4-4-12 text form, where all 11 groups must match or the default-constructed TGuid
// is returned unchanged; the last two groups are split into the eight Data4 bytes in text order.
TGuid ParseGuid(const char* text)
{
    TGuid g;
    unsigned d[11] = {};
    if (std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6],
                    &d[7], &d[8], &d[9], &d[10]) == 11) {
        g.Data1 = d[0];
        g.Data2 = static_cast<uint16_t>(d[1]);
        g.Data3 = static_cast<uint16_t>(d[2]);
        for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(d[3 + i]);
    }
    return g;
}

// One row of the built-in table; Flags becomes the type's TypeFlags as written.
struct TStdEntry {
    const char* Name;
    TTypeKind Kind;
    const char* Guid; // nullptr: the type has none
    uint16_t Flags;
};

// The types of the standard OLE library in its index order.
constexpr TStdEntry kStdTypes[] = {
    {"GUID", TKIND_RECORD, nullptr, 0x0},
    {"DISPPARAMS", TKIND_RECORD, nullptr, 0x0},
    {"EXCEPINFO", TKIND_RECORD, nullptr, 0x0},
    {"IUnknown", TKIND_INTERFACE, "00000000-0000-0000-C000-000000000046", 0x10},
    {"IDispatch", TKIND_INTERFACE, "00020400-0000-0000-C000-000000000046", 0x200},
    {"IEnumVARIANT", TKIND_INTERFACE, "00020404-0000-0000-C000-000000000046", 0x10},
    {"OLE_COLOR", TKIND_ALIAS, "66504301-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_XPOS_PIXELS", TKIND_ALIAS, "66504302-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_YPOS_PIXELS", TKIND_ALIAS, "66504303-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_XSIZE_PIXELS", TKIND_ALIAS, "66504304-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_YSIZE_PIXELS", TKIND_ALIAS, "66504305-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_XPOS_HIMETRIC", TKIND_ALIAS, "66504306-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_YPOS_HIMETRIC", TKIND_ALIAS, "66504307-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_XSIZE_HIMETRIC", TKIND_ALIAS, "66504308-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_YSIZE_HIMETRIC", TKIND_ALIAS, "66504309-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_XPOS_CONTAINER", TKIND_ALIAS, "BF030640-9069-101B-AE2D-08002B2EC713", 0x0},
    {"OLE_YPOS_CONTAINER", TKIND_ALIAS, "BF030641-9069-101B-AE2D-08002B2EC713", 0x0},
    {"OLE_XSIZE_CONTAINER", TKIND_ALIAS, "BF030642-9069-101B-AE2D-08002B2EC713", 0x0},
    {"OLE_YSIZE_CONTAINER", TKIND_ALIAS, "BF030643-9069-101B-AE2D-08002B2EC713", 0x0},
    {"OLE_HANDLE", TKIND_ALIAS, "66504313-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_OPTEXCLUSIVE", TKIND_ALIAS, "6650430B-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"OLE_CANCELBOOL", TKIND_ALIAS, "BF030644-9069-101B-AE2D-08002B2EC713", 0x0},
    {"OLE_ENABLEDEFAULTBOOL", TKIND_ALIAS, "BF030645-9069-101B-AE2D-08002B2EC713", 0x0},
    {"OLE_TRISTATE", TKIND_ENUM, "6650430A-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"FONTNAME", TKIND_ALIAS, "6650430D-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"FONTSIZE", TKIND_ALIAS, "6650430E-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"FONTBOLD", TKIND_ALIAS, "6650430F-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"FONTITALIC", TKIND_ALIAS, "66504310-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"FONTUNDERSCORE", TKIND_ALIAS, "66504311-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"FONTSTRIKETHROUGH", TKIND_ALIAS, "66504312-BE0F-101A-8BBB-00AA00300CAB", 0x0},
    {"IFont", TKIND_INTERFACE, "BEF6E002-A874-101A-8BBA-00AA00300CAB", 0x10},
    {"Font", TKIND_DISPATCH, "BEF6E003-A874-101A-8BBA-00AA00300CAB", 0x1000},
    {"IFontDisp", TKIND_ALIAS, nullptr, 0x0},
    {"StdFont", TKIND_COCLASS, "0BE35203-8F91-11CE-9DE3-00AA004BB851", 0x2},
    {"IPicture", TKIND_INTERFACE, "7BF80980-BF32-101A-8BBB-00AA00300CAB", 0x10},
    {"Picture", TKIND_DISPATCH, "7BF80981-BF32-101A-8BBB-00AA00300CAB", 0x1000},
    {"IPictureDisp", TKIND_ALIAS, nullptr, 0x0},
    {"StdPicture", TKIND_COCLASS, "0BE35204-8F91-11CE-9DE3-00AA004BB851", 0x2},
    {"LoadPictureConstants", TKIND_ENUM, "E6C8FA08-BD9F-11D0-985E-00C04FC29993", 0x0},
    {"StdFunctions", TKIND_MODULE, "91209AC0-60F6-11CF-9C5D-00AA00C1489E", 0x0},
    {"FontEvents", TKIND_DISPATCH, "4EF6100A-AF88-11D0-9846-00C04FC29993", 0x1010},
    {"IFontEventsDisp", TKIND_ALIAS, nullptr, 0x0},
};
// Derived from the table, so the bounds checks in StdType and StdTypeByIndex follow any change in
// its length.
constexpr int32_t kStdCount = static_cast<int32_t>(sizeof kStdTypes / sizeof kStdTypes[0]);
// These indexes must match the rows of kStdTypes (GUID 0, DISPPARAMS 1, EXCEPINFO 2, IUnknown 3,
// IDispatch 4); the User references and the IDispatch base link depend on them.
constexpr int32_t kGuidIndex = 0, kDispParamsIndex = 1, kExcepInfoIndex = 2, kIUnknownIndex = 3, kIDispatchIndex = 4;

TTypeDesc Simple(uint16_t vt)
{
    TTypeDesc t;
    t.Vt = vt;
    return t;
}
// Wraps inner as the single element of a VT_PTR, so Ptr(Ptr(Simple(VT_VOID))) describes a pointer
// to a pointer to void.
TTypeDesc Ptr(TTypeDesc inner)
{
    TTypeDesc t;
    t.Vt = VT_PTR;
    t.Element.push_back(std::move(inner));
    return t;
}
// A user-defined type that refers to a row of this built-in table by index through Ref.Std.
TTypeDesc User(int32_t std)
{
    TTypeDesc t;
    t.Vt = VT_USERDEFINED;
    t.Ref.Std = std;
    return t;
}

// One parameter as AddFunc takes it: the name goes to the member's name list, the type and flags
// to the parameter description.
struct TStdParam {
    const char* Name;
    TTypeDesc Type;
    uint16_t Flags;
};

// Appends a restricted pure-virtual method to t, pushing to Funcs and FuncInfo together so index i
// in each describes the same method.
void AddFunc(TTypeData& t, int32_t memId, const char* name, uint16_t result, std::vector<TStdParam> params)
{
    TFuncDesc f;
    f.MemId = memId;
    f.FuncKind = FUNC_PUREVIRTUAL;
    f.InvKind = INVOKE_FUNC;
    f.FuncFlags = 1; // restricted
    f.Result = Simple(result);
    // Offsets count from this type's own first function in 4-byte slots: the third method added to
    // a type gets 8.
    f.VtableOffset = static_cast<int16_t>(t.Funcs.size() * 4);
    TMember m;
    m.Name = name;
    for (auto& p : params) {
        TParamDesc d;
        d.Type = p.Type;
        d.Flags = p.Flags;
        f.Params.push_back(d);
        m.ParamNames.push_back(p.Name);
    }
    t.Funcs.push_back(std::move(f));
    t.FuncInfo.push_back(std::move(m));
}

// Fills every row with name, kind, flags and GUID, then gives only IUnknown and IDispatch their
// methods; the other types have no members.
std::vector<TTypeData> BuildStdTypes()
{
    std::vector<TTypeData> types(kStdCount);
    for (int32_t i = 0; i < kStdCount; ++i) {
        types[i].Name = kStdTypes[i].Name;
        types[i].Attr.TypeKind = kStdTypes[i].Kind;
        types[i].Attr.TypeFlags = kStdTypes[i].Flags;
        if (kStdTypes[i].Guid) types[i].Attr.Guid = ParseGuid(kStdTypes[i].Guid);
    }
    // Short names for the direction flags used in the parameter lists below.
    const uint16_t in = PARAMFLAG_FIN, out = PARAMFLAG_FOUT;
    TTypeData& unk = types[kIUnknownIndex];
    AddFunc(unk, 0x60000000, "QueryInterface", VT_HRESULT,
            {{"riid", Ptr(User(kGuidIndex)), in}, {"ppvObj", Ptr(Ptr(Simple(VT_VOID))), out}});
    AddFunc(unk, 0x60000001, "AddRef", VT_UI4, {});
    AddFunc(unk, 0x60000002, "Release", VT_UI4, {});
    TTypeData& disp = types[kIDispatchIndex];
    AddFunc(disp, 0x60010000, "GetTypeInfoCount", VT_HRESULT, {{"pctinfo", Ptr(Simple(VT_UINT)), out}});
    AddFunc(disp, 0x60010001, "GetTypeInfo", VT_HRESULT,
            {{"itinfo", Simple(VT_UINT), in}, {"lcid", Simple(VT_UI4), in}, {"pptinfo", Ptr(Ptr(Simple(VT_VOID))), out}});
    AddFunc(disp, 0x60010002, "GetIDsOfNames", VT_HRESULT,
            {{"riid", Ptr(User(kGuidIndex)), in},
             {"rgszNames", Ptr(Ptr(Simple(VT_I1))), in},
             {"cNames", Simple(VT_UINT), in},
             {"lcid", Simple(VT_UI4), in},
             {"rgdispid", Ptr(Simple(VT_I4)), out}});
    AddFunc(disp, 0x60010003, "Invoke", VT_HRESULT,
            {{"dispidMember", Simple(VT_I4), in},
             {"riid", Ptr(User(kGuidIndex)), in},
             {"lcid", Simple(VT_UI4), in},
             {"wFlags", Simple(VT_UI2), in},
             {"pdispparams", Ptr(User(kDispParamsIndex)), in},
             {"pvarResult", Ptr(Simple(VT_VARIANT)), out},
             {"pexcepinfo", Ptr(User(kExcepInfoIndex)), out},
             {"puArgErr", Ptr(Simple(VT_UINT)), out}});
    // The attribute counts are set from the vectors after all methods are added, so they agree
    // with them.
    unk.Attr.Funcs = static_cast<uint16_t>(unk.Funcs.size());
    disp.Attr.Funcs = static_cast<uint16_t>(disp.Funcs.size());
    // IDispatch derives from IUnknown through one implemented-type entry whose reference is the
    // IUnknown row index.
    disp.ImplTypes.push_back({0, kIUnknownIndex});
    disp.Attr.ImplTypes = 1;
    // IndexMembers runs last, after every function and the base link are in place.
    for (auto& t : types) t.IndexMembers();
    return types;
}

const std::vector<TTypeData>& StdTypes()
{
    // Built once, on first use, and shared by all lookups below; pointers returned by StdType stay
    // valid for the rest of the program.
    static const std::vector<TTypeData> types = BuildStdTypes();
    return types;
}

} // namespace

const TTypeData* StdType(int32_t index)
{
    // Negative or too-large indexes give nullptr rather than a row.
    if (index < 0 || index >= kStdCount) return nullptr;
    return &StdTypes()[static_cast<size_t>(index)];
}

int32_t StdTypeByGuid(const TGuid& guid)
{
    // Linear scan in which only rows listed with a GUID can match; -1 means the GUID is not one of
    // these standard types.
    for (int32_t i = 0; i < kStdCount; ++i)
        if (kStdTypes[i].Guid && StdTypes()[static_cast<size_t>(i)].Attr.Guid == guid) return i;
    return -1;
}

int32_t StdTypeByIndex(uint32_t stdoleIndex)
{
    // A stdole index maps to the same position here because the rows are kept in that order;
    // indexes past the end give -1.
    return stdoleIndex < static_cast<uint32_t>(kStdCount) ? static_cast<int32_t>(stdoleIndex) : -1;
}

// Fixed row indexes of the two base interfaces.
int32_t StdIUnknown() { return kIUnknownIndex; }
int32_t StdIDispatch() { return kIDispatchIndex; }

const TGuid& StdOleGuid()
{
    // The standard OLE library's own GUID, parsed once and kept for the program's lifetime.
    static const TGuid g = ParseGuid("00020430-0000-0000-C000-000000000046");
    return g;
}

} // namespace modulart::typelib

/*
 * Turns a loaded type library into one ordered JSON value, using the same ITypeInfo-style calls
 * the declaration generators use. TypeLibToJson reads the library's own documentation and then
 * builds one object per type index through TypeJson. TypeJson asks each type for its attributes,
 * implemented types, variables and functions, and fetches names and help strings by member id. A
 * type that cannot be opened or cannot give its attributes becomes an index-and-error object, and
 * the walk goes on; variables and functions whose descriptions fail are left out.
 */
#include "typelib/TypeLibJson.h"

#include "core/Text.h"
#include "typelib/TLBViewer.h"

namespace modulart::typelib {

using json = nlohmann::ordered_json;

namespace {

json VariantJson(const std::optional<TVariant>& v)
{
    // With no stored value the whole field is null; a stored value that VariantToText cannot
    // convert keeps its vt and gets a null text.
    if (!v) return nullptr;
    auto text = VariantToText(*v);
    return {{"vt", v->Vt}, {"text", text ? json(*text) : json(nullptr)}};
}

json TypeJson(const TTypeLib& lib, uint32_t index)
{
    TTypeInfo info;
    TTypeAttr attr;
    HRESULT hr = lib.GetTypeInfo(index, info);
    if (Succeeded(hr)) hr = info.GetTypeAttr(attr);
    // Either failure, fetching the info or its attributes, puts the HRESULT's message text in
    // place of the type, so one damaged type does not hide the others.
    if (!Succeeded(hr)) return {{"index", index}, {"error", TypeLibErrorText(hr)}};
    std::string name, help;
    // The result is not checked; on failure name and help stay empty.
    info.GetDocumentation(MEMBERID_NIL, &name, &help);
    json t = {{"index", index},
              {"name", name},
              {"kind", KindPrefix(attr.TypeKind)},
              {"helpString", help},
              {"guid", GuidToString(attr.Guid)},
              {"flags", attr.TypeFlags},
              {"flagsText", TypeFlagsToString(attr.TypeFlags)},
              {"version", Format("%u.%u", attr.MajorVer, attr.MinorVer)}};
    if (attr.TypeKind == TKIND_ALIAS) t["alias"] = TypeDescToString(attr.Alias, info);
    json impl = json::array();
    for (uint32_t j = 0; j < attr.ImplTypes; ++j) {
        THRefType ref;
        // A reference that cannot be fetched is skipped, so the array may be shorter than
        // attr.ImplTypes.
        if (Succeeded(info.GetRefTypeOfImplType(j, ref))) impl.push_back(GetUserDefinedTypeName(ref, info));
    }
    t["implTypes"] = impl;
    json vars = json::array();
    for (uint32_t i = 0; i < attr.Vars; ++i) {
        TVarDesc v;
        if (!Succeeded(info.GetVarDesc(i, v))) continue;
        std::string vname, vhelp;
        info.GetDocumentation(v.MemId, &vname, &vhelp);
        vars.push_back({{"memberId", v.MemId},
                        {"name", vname},
                        {"helpString", vhelp},
                        {"varKind", v.VarKind},
                        {"type", TypeDescToString(v.Type, info)},
                        {"value", v.VarKind == VAR_CONST ? VariantJson(v.Value) : json(nullptr)}});
    }
    t["vars"] = vars;
    json funcs = json::array();
    for (uint32_t i = 0; i < attr.Funcs; ++i) {
        TFuncDesc f;
        if (!Succeeded(info.GetFuncDesc(i, f))) continue;
        std::vector<std::string> names;
        // names[0] is the member name and the rest are parameter names, taken from the first
        // function with this id, so a property's put accessor shows the getter's names; 65535 asks
        // for all of them.
        info.GetNames(f.MemId, names, 65535);
        std::string fhelp;
        info.GetDocumentation(f.MemId, nullptr, &fhelp);
        json params = json::array();
        for (size_t k = 0; k < f.Params.size(); ++k) {
            const TParamDesc& p = f.Params[k];
            // Parameter k takes names[k + 1]; with three parameters but only two names returned,
            // the third gets an empty name.
            params.push_back({{"name", k + 1 < names.size() ? names[k + 1] : std::string()},
                              {"type", TypeDescToString(p.Type, info)},
                              {"flags", p.Flags},
                              {"default", VariantJson(p.Default)}});
        }
        funcs.push_back({{"memberId", f.MemId},
                         {"name", names.empty() ? std::string() : names[0]},
                         {"helpString", fhelp},
                         {"funcKind", f.FuncKind},
                         {"invokeKind", f.InvKind},
                         {"result", TypeDescToString(f.Result, info)},
                         {"params", params}});
    }
    t["functions"] = funcs;
    return t;
}

} // namespace

json TypeLibToJson(const TTypeLib& lib)
{
    std::string name, help, helpFile;
    lib.GetDocumentation(-1, &name, &help, &helpFile);
    json doc;
    doc["library"] = {{"name", name},
                      {"helpString", help},
                      {"helpFile", helpFile},
                      {"guid", GuidToString(lib.Guid())},
                      {"version", Format("%u.%u", lib.MajorVersion(), lib.MinorVersion())},
                      {"lcid", lib.Lcid()}};
    json types = json::array();
    for (uint32_t i = 0; i < lib.GetTypeInfoCount(); ++i) types.push_back(TypeJson(lib, i));
    doc["types"] = types;
    return doc;
}

} // namespace modulart::typelib

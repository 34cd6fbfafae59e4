// The tree and the declaration generators over the type-library service.
#include "typelib/TLBViewer.h"

#include "core/Text.h"

namespace modulart::typelib {

namespace {

// Upper bound on the number of names asked of GetNames for one member.
constexpr uint32_t kMaxNames = 65535;

// Indexed by type-kind value, so the order must follow TTypeKind (enum, record, module, interface,
// dispatch, coclass, alias, union); FillTree uses the same value as the group's child position.
const char* const kGroupTexts[kTypeKindCount] = {"Enums",          "Structs",   "Modules",  "Interfaces",
                                                 "Dispinterfaces", "CoClasses", "Typedefs", "Unions"};
// Declaration keywords in the same type-kind order, shown before a type node's name.
const char* const kPrefixes[kTypeKindCount] = {"typedef enum", "typedef struct", "module",  "interface",
                                               "dispinterface", "coclass",       "typedef", "typedef union"};

// True for an empty string as well as one made only of spaces; other whitespace counts as content.
bool Blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Keeps the text before the first NUL, or all of it when there is none.
std::string CutNul(const std::string& s) { return s.substr(0, s.find('\0')); }

// Display name: "Disp" appended for a dispinterface.
std::string DisplayName(const std::string& name, uint32_t kind)
{
    // "IFoo" of kind TKIND_DISPATCH shows as "IFooDisp"; any other kind keeps the name.
    return CutNul(name) + (kind == TKIND_DISPATCH ? "Disp" : "");
}

} // namespace

// Out-of-range kinds give an empty string instead of reading past the tables.
const char* KindGroupText(uint32_t kind) { return kind < kTypeKindCount ? kGroupTexts[kind] : ""; }
const char* KindPrefix(uint32_t kind) { return kind < kTypeKindCount ? kPrefixes[kind] : ""; }

// Builds a root labelled "name (help)" with one group per type kind, then files each type under
// its kind's group, using the kind as the child's image index. Any failing call while reading a
// type ends the walk and leaves the tree with what was added so far.
void FillTree(const TTypeLib& lib, TTreeNode& root)
{
    std::string name, help;
    lib.GetDocumentation(-1, &name, &help, nullptr);
    root = TTreeNode{name + " (" + help + ")", kRootImage, {}};
    for (uint32_t k = 0; k < kTypeKindCount; ++k) root.Children.push_back({kGroupTexts[k], kGroupImage, {}});
    auto add = [&](uint32_t kind, std::string text) {
        root.Children[kind].Children.push_back({std::move(text), static_cast<int>(kind), {}});
    };
    for (uint32_t i = 0; i < lib.GetTypeInfoCount(); ++i) {
        std::string typeName;
        TTypeKind kind;
        // The documentation result is checked only after the node is added, so a type whose name
        // lookup fails still appears, with whatever name came back.
        const HRESULT docHr = lib.GetDocumentation(static_cast<int32_t>(i), &typeName, nullptr, nullptr);
        if (!Succeeded(lib.GetTypeInfoType(i, kind))) return;
        std::string text = CutNul(typeName);
        if (kind == TKIND_DISPATCH) text += "Disp";
        // Coclasses carry a T prefix, like the class name GenerateTypeInfoSource writes.
        if (kind == TKIND_COCLASS) text = "T" + text;
        add(kind, text);
        // Only dual interfaces and dispinterfaces get a second node, filed under the kind of the
        // type their first implemented type refers to: a dual dispinterface IFoo whose other half
        // is an interface gives "IFooDisp" under Dispinterfaces and "IFoo" under Interfaces.
        if (!Succeeded(docHr) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH)) continue;
        TTypeInfo info, refInfo;
        TTypeAttr attr, refAttr;
        THRefType ref;
        if (!Succeeded(lib.GetTypeInfo(i, info)) || !Succeeded(info.GetTypeAttr(attr))) return;
        if (!(attr.TypeFlags & TYPEFLAG_FDUAL)) continue;
        // The range test on refAttr.TypeKind keeps add from indexing past the eight groups.
        if (!Succeeded(info.GetRefTypeOfImplType(0, ref)) || !Succeeded(info.GetRefTypeInfo(ref, refInfo)) ||
            !Succeeded(refInfo.GetTypeAttr(refAttr)) || refAttr.TypeKind >= kTypeKindCount)
            return;
        add(refAttr.TypeKind, DisplayName(typeName, refAttr.TypeKind));
    }
}

std::string TreeGetText(const TTreeNode& node)
{
    // Nodes with an image index above 7, outside the type-kind range, show their text and, when
    // they have children, the child count, e.g. "Enums (3)"; type nodes show their declaration
    // keyword first, e.g. "interface IFoo".
    if (node.ImageIndex > 7) {
        if (node.Children.empty()) return node.Text;
        return node.Text + Format(" (%d)", static_cast<int>(node.Children.size()));
    }
    return std::string(KindPrefix(static_cast<uint32_t>(node.ImageIndex))) + " " + node.Text;
}

// Flattens the tree into lines indented by two spaces per level.
void TreeLines(const TTreeNode& root, std::vector<std::string>& lines)
{
    // The tree is two levels deep below the root; no file data drives its depth.
    lines.push_back(TreeGetText(root));
    for (const auto& group : root.Children) {
        lines.push_back("  " + TreeGetText(group));
        for (const auto& type : group.Children) lines.push_back("    " + TreeGetText(type));
    }
}

// Writes a whole unit: a comment header from the object data and library documentation, the
// interface section with one declaration block per type, then an empty implementation section.
// unitName receives the library name.
void GenerateTypeLibSource(const TObjectData& data, const TTypeLib& lib, std::vector<std::string>& lines,
                           std::string& unitName)
{
    std::string name, help, helpFile;
    lib.GetDocumentation(-1, &name, &help, &helpFile);
    unitName = name;
    lines.push_back("// typelib filename: " + data.Server);
    lines.push_back("");
    lines.push_back("// uid: " + data.TypeLib);
    lines.push_back(Format("// version: %d.%d", static_cast<int>(data.MajorVersion), static_cast<int>(data.MinorVersion)));
    lines.push_back("// helpstring: " + help);
    lines.push_back("// helpfile: " + helpFile);
    lines.push_back("");
    lines.push_back("unit " + name + ";");
    lines.push_back("");
    lines.push_back("interface");
    lines.push_back("");
    lines.push_back("uses Windows, ActiveX, Classes;");
    lines.push_back("");
    for (uint32_t i = 0; i < lib.GetTypeInfoCount(); ++i) {
        // A type whose documentation cannot be read is replaced by the error's message text, which
        // is empty for codes HResultMessage does not list.
        HRESULT hr = lib.GetDocumentation(static_cast<int32_t>(i), nullptr, nullptr, nullptr);
        if (!Succeeded(hr)) {
            lines.push_back(HResultMessage(hr));
            continue;
        }
        // TKIND_ENUM stays as the kind if GetTypeInfoType fails; kind only affects the display
        // name, while the declaration follows attr.TypeKind.
        TTypeKind kind = TKIND_ENUM;
        lib.GetTypeInfoType(i, kind);
        TTypeInfo info;
        hr = lib.GetTypeInfo(i, info);
        if (!Succeeded(hr)) {
            lines.push_back(HResultMessage(hr));
            continue;
        }
        std::string typeName, typeHelp;
        info.GetDocumentation(MEMBERID_NIL, &typeName, &typeHelp);
        TTypeAttr attr;
        // A type without attributes is skipped with no message line.
        if (!Succeeded(info.GetTypeAttr(attr))) continue;
        GenerateTypeInfoSource(DisplayName(typeName, kind), CutNul(typeHelp), info, lines, attr);
        // For a dual type a second block is generated from the same type info, with attr.TypeKind
        // replaced by the kind of its first implemented type; only the local copy changes.
        if ((attr.TypeKind != TKIND_INTERFACE && attr.TypeKind != TKIND_DISPATCH) || !(attr.TypeFlags & TYPEFLAG_FDUAL))
            continue;
        THRefType ref;
        TTypeInfo refInfo;
        TTypeAttr refAttr;
        if (!Succeeded(info.GetRefTypeOfImplType(0, ref)) || !Succeeded(info.GetRefTypeInfo(ref, refInfo)) ||
            !Succeeded(refInfo.GetTypeAttr(refAttr)))
            continue;
        attr.TypeKind = refAttr.TypeKind;
        GenerateTypeInfoSource(DisplayName(typeName, refAttr.TypeKind), CutNul(typeHelp), info, lines, attr);
    }
    lines.push_back("");
    lines.push_back("implementation");
    lines.push_back("");
    lines.push_back("end.");
}

// Emits one type block: a "type" line, an optional help comment, a kind-specific header, the
// member lines, a closing "end;" for record, union and interface kinds, and a blank line. Modules
// produce nothing.
void GenerateTypeInfoSource(const std::string& displayName, const std::string& helpString, const TTypeInfo& info,
                            std::vector<std::string>& lines, const TTypeAttr& attr)
{
    const std::string& d = displayName;
    if (attr.TypeKind == TKIND_MODULE) return;
    lines.push_back("type");
    if (!Blank(helpString)) lines.push_back("  // " + helpString);
    const std::string guid = GuidToString(attr.Guid);
    switch (attr.TypeKind) {
    // An enum becomes an alias of TOleEnum followed by a const section, whose members are written
    // as "Name = value;" lines at two-space indent.
    case TKIND_ENUM:
        lines.push_back("  " + d + " = TOleEnum;");
        lines.push_back("const");
        break;
    case TKIND_RECORD:
        lines.push_back("  " + d + " = record");
        break;
    // A union is written as a variant record; each member line later gets its index as the case
    // label, "0: ", "1: " and so on.
    case TKIND_UNION:
        lines.push_back("  " + d + " = record");
        lines.push_back("  case Integer of");
        break;
    case TKIND_INTERFACE:
        lines.push_back("  // " + TypeFlagsToString(attr.TypeFlags));
        lines.push_back("  " + d + " = interface(IDispatch)");
        lines.push_back("     ['" + guid + "']");
        break;
    case TKIND_DISPATCH:
        lines.push_back("  // " + TypeFlagsToString(attr.TypeFlags));
        lines.push_back("  " + d + " = dispinterface");
        lines.push_back("     ['" + guid + "']");
        break;
    case TKIND_COCLASS: {
        lines.push_back("  // CLSID: " + guid);
        lines.push_back("  // " + TypeFlagsToString(attr.TypeFlags));
        // Each readable implemented type adds its name and ", ", and the resize below drops the
        // final two characters, so with none "class(TAutoObject, " becomes "class(TAutoObject);".
        std::string line = "  T" + d + " = class(TAutoObject, ";
        for (uint32_t j = 0; j < attr.ImplTypes; ++j) {
            THRefType ref;
            if (!Succeeded(info.GetRefTypeOfImplType(j, ref))) continue;
            line += GetUserDefinedTypeName(ref, info) + ", ";
        }
        line.resize(line.size() - 2);
        lines.push_back(line + ");");
        break;
    }
    case TKIND_ALIAS:
        // An alias is a single line naming its target type, with no end line.
        lines.push_back("  " + d + " = " + TypeDescToString(attr.Alias, info) + ";");
        break;
    default:
        break;
    }

    std::vector<std::string> members;
    GetMemberLines(info, attr, members);
    // Enum constants use two spaces, alias members none, and everything else four.
    const char* indent = attr.TypeKind == TKIND_ENUM ? "  " : attr.TypeKind == TKIND_ALIAS ? "" : "    ";
    for (size_t i = 0; i < members.size(); ++i) {
        if (attr.TypeKind == TKIND_UNION)
            lines.push_back(indent + Format("%d: ", static_cast<int>(i)) + members[i]);
        else
            lines.push_back(indent + members[i]);
    }
    if (attr.TypeKind == TKIND_RECORD || attr.TypeKind == TKIND_INTERFACE || attr.TypeKind == TKIND_DISPATCH ||
        attr.TypeKind == TKIND_UNION)
        lines.push_back("  end;");
    lines.push_back("");
}

// Clears lines, then collects variables for every kind and methods only for interfaces,
// dispinterfaces and coclasses; each entry may be preceded by its help text as a // line.
void GetMemberLines(const TTypeInfo& info, const TTypeAttr& attr, std::vector<std::string>& lines)
{
    lines.clear();
    const bool objectKind =
        attr.TypeKind == TKIND_INTERFACE || attr.TypeKind == TKIND_DISPATCH || attr.TypeKind == TKIND_COCLASS;
    for (uint32_t i = 0; i < attr.Vars; ++i) {
        TVarDesc var;
        if (!Succeeded(info.GetVarDesc(i, var))) continue;
        std::string help;
        info.GetDocumentation(var.MemId, nullptr, &help);
        if (!Blank(help)) lines.push_back("// " + CutNul(help));
        // Variables of object kinds are written as properties.
        lines.push_back((objectKind ? "property " : "") + GetVarText(var, info));
    }
    if (!objectKind) return;
    for (uint32_t i = 0; i < attr.Funcs; ++i) {
        TFuncDesc func;
        if (!Succeeded(info.GetFuncDesc(i, func))) continue;
        std::vector<std::string> names;
        // A method whose names cannot be read, or whose name list is empty, is left out.
        if (!Succeeded(info.GetNames(func.MemId, names, kMaxNames)) || names.empty()) continue;
        std::string help;
        info.GetDocumentation(func.MemId, nullptr, &help);
        if (!Blank(help)) lines.push_back("// " + CutNul(help));
        std::string line;
        const uint16_t vt = func.Result.Vt;
        // Methods returning nothing or HRESULT become procedures, others functions.
        line += (vt == VT_VOID || vt == VT_HRESULT) ? "procedure " : "function ";
        // Property accessors get Get_ or Set_ before the name; put and putref both map to Set_.
        if (func.InvKind == INVOKE_PROPERTYGET)
            line += "Get_";
        else if (func.InvKind == INVOKE_PROPERTYPUT || func.InvKind == INVOKE_PROPERTYPUTREF)
            line += "Set_";
        line += CutNul(names[0]);
        line += GetFuncParamsText(func, info);
        lines.push_back(line);
    }
}

std::string GetVarText(const TVarDesc& var, const TTypeInfo& info)
{
    std::string name;
    // Returns an empty string, without a semicolon, when the name cannot be read. Constants render
    // as "Name = value;", with "<?>" for a missing or unconvertible value (a VT_I4 of 5 named Red
    // gives "Red = 5;"), and other variables as "Name: Type;".
    if (!Succeeded(info.GetDocumentation(var.MemId, &name, nullptr))) return {};
    std::string text = CutNul(name);
    if (var.VarKind == VAR_CONST) {
        std::optional<std::string> value = var.Value ? VariantToText(*var.Value) : std::nullopt;
        text += " = " + value.value_or("<?>");
    } else {
        text += ": " + TypeDescToString(var.Type, info);
    }
    return text + ";";
}

// The parameter list is written only when names were read and there are parameters; the result
// type and the closing part are added either way.
std::string GetFuncParamsText(const TFuncDesc& func, const TTypeInfo& info)
{
    std::string text;
    std::vector<std::string> names;
    if (Succeeded(info.GetNames(func.MemId, names, kMaxNames)) && !names.empty() && !func.Params.empty()) {
        text += "(";
        for (size_t k = 0; k < func.Params.size(); ++k) {
            const TParamDesc& p = func.Params[k];
            // names[0] is the method's own name, so parameter k takes names[k + 1]; a missing or
            // blank name becomes Param1, Param2 and so on by position.
            std::string name = k + 1 < names.size() ? CutNul(names[k + 1]) : std::string();
            if (Blank(name)) name = Format("Param%d", static_cast<int>(k + 1));
            if (k) text += "; ";
            // With a default value the flags text, which ends in the " = value" part, goes after
            // the type; otherwise the flags come first as modifiers, e.g. "const X: LongInt".
            if (p.Flags & PARAMFLAG_FHASDEFAULT)
                text += name + ": " + TypeDescToString(p.Type, info) + GetParamFlagsText(p);
            else
                text += GetParamFlagsText(p) + name + ": " + TypeDescToString(p.Type, info);
        }
        text += ")";
    }
    // Any non-void result, HRESULT included, is appended as ": Type".
    if (func.Result.Vt != VT_VOID) text += ": " + TypeDescToString(func.Result, info);
    // Dispatch methods end with their member id, e.g. "; dispid 5;".
    if (func.FuncKind == FUNC_DISPATCH)
        text += Format("; dispid %d;", func.MemId);
    else
        text += ";";
    return text;
}

std::string GetParamFlagsText(const TParamDesc& param)
{
    std::string text;
    // Each set flag adds its word and a trailing space in a fixed order; in and optional together
    // give "const optional ".
    const uint16_t f = param.Flags;
    if (f & PARAMFLAG_FIN) text += "const ";
    if (f & PARAMFLAG_FOUT) text += "var ";
    if (f & PARAMFLAG_FLCID) text += "lcid ";
    if (f & PARAMFLAG_FRETVAL) text += "retval ";
    if (f & PARAMFLAG_FOPT) text += "optional ";
    // A default is shown only when the flag is set, a value is stored and VariantToText can
    // convert it; strings are quoted, e.g. " = 'abc'".
    if ((f & PARAMFLAG_FHASDEFAULT) && param.Default) {
        if (auto value = VariantToText(*param.Default))
            text += param.Default->Vt == VT_BSTR ? " = '" + *value + "'" : " = " + *value;
    }
    return text;
}

std::string TypeDescToString(const TTypeDesc& desc, const TTypeInfo& info)
{
    // TTypeDesc trees are built with a bounded depth, so this recursion is bounded.
    static const TTypeDesc kUnknown;
    // Pointers, SAFEARRAYs and C arrays keep their target in Element[0]; when it is missing, a
    // default-constructed TTypeDesc stands in rather than indexing an empty vector.
    const TTypeDesc& inner = desc.Element.empty() ? kUnknown : desc.Element[0];
    switch (desc.Vt) {
    case VT_I2: return "SmallInt";
    case VT_I4: return "LongInt";
    case VT_R4: return "Single";
    case VT_R8: return "Double";
    case VT_CY: return "Currency";
    case VT_DATE: return "TDateTime";
    case VT_BSTR: return "WideString";
    case VT_DISPATCH: return "IDispatch";
    case VT_ERROR: return "HRESULT";
    case VT_BOOL: return "WordBool";
    case VT_VARIANT: return "Variant";
    case VT_UNKNOWN: return "IUnknown";
    case VT_I1: return "ShortInt";
    case VT_UI1: return "Byte";
    case VT_UI2: return "Word";
    case VT_UI4: return "Cardinal";
    case VT_I8: return "Int64";
    case VT_UI8: return "Int64(?)";
    case VT_INT: return "Integer";
    case VT_UINT: return "DWORD";
    case VT_VOID: return "out";
    case VT_HRESULT: return "HRESULT";
    // A pointer prints as its target type, so the pointer level itself is not shown.
    case VT_PTR: return TypeDescToString(inner, info);
    case VT_SAFEARRAY: return "array of " + TypeDescToString(inner, info);
    case VT_CARRAY: {
        std::string text = "array";
        // Each bound prints as a zero-based range: a 10-element dimension gives "[0..9]", so a
        // 10-element array of VT_I4 reads "array[0..9] of LongInt".
        for (const auto& b : desc.Bounds) text += Format("[0..%d]", static_cast<int>(b.Elements - 1));
        return text + " of " + TypeDescToString(inner, info);
    }
    case VT_USERDEFINED: return GetUserDefinedTypeName(desc.Ref, info);
    case VT_LPSTR: return "PChar";
    case VT_LPWSTR: return "PWideChar";
    default: return "Unknown";
    }
}

std::string GetUserDefinedTypeName(const THRefType& ref, const TTypeInfo& info)
{
    TTypeInfo refInfo;
    // A reference that cannot be resolved against info gives "<UnknownCustomType>", and a failed
    // name lookup gives an empty string.
    if (!Succeeded(info.GetRefTypeInfo(ref, refInfo))) return "<UnknownCustomType>";
    std::string name;
    refInfo.GetDocumentation(MEMBERID_NIL, &name, nullptr);
    return name;
}

std::string TypeFlagsToString(uint16_t flags)
{
    static constexpr struct {
        uint16_t Flag;
        const char* Word;
    } kFlags[] = {{0x1, "appobject,"},      {0x2, "cancreate,"},       {0x4, "licensed,"},
                  {0x8, "predeclid,"},      {0x20, "control,"},        {0x10, "hidden,"},
                  {0x40, "dual,"},          {0x80, "nonextensible,"},  {0x100, "oleautomation,"},
                  {0x200, "restricted,"},   {0x400, "aggregatable,"},  {0x800, "replaceable,"},
                  {0x1000, "dispatchable,"}, {0x2000, "reversebind,"}};
    // Set flags are listed in the table's order, each ending in a comma, and pop_back then removes
    // the last comma, or the trailing space when no flag is set; 0x1040 gives "Flags: (4160)
    // dual,dispatchable" and 0 gives "Flags: (0)".
    std::string text = Format("Flags: (%d) ", static_cast<int>(flags));
    for (const auto& f : kFlags)
        if (flags & f.Flag) text += f.Word;
    text.pop_back();
    return text;
}

} // namespace modulart::typelib

// The type-library viewer's content: the tree of types grouped by kind and
// the declaration text of the whole library in Object Pascal syntax.
#pragma once

#include "typelib/TypeLib.h"

#include <string>
#include <vector>

namespace modulart::typelib {

enum class TObjectType { otCLSID, otTypeLib, otAppID, otInterface };

// The description of the object to show; the main window fills only Server.
struct TObjectData {
    std::string Name, GUID, Server, TypeLib, CLSID, ProgId, AppId;
    uint32_t MajorVersion = 0, MinorVersion = 0;
    std::string Bitmap, DefaultIcon;
    TObjectType Typ = TObjectType::otCLSID;
};

// Image indexes of the tree: a type node carries its kind (0 to 7).
constexpr int kRootImage = 11;
constexpr int kGroupImage = 12;

struct TTreeNode {
    std::string Text;
    int ImageIndex = 0;
    std::vector<TTreeNode> Children;
};

// Kind tables, indexed by TYPEKIND.
const char* KindGroupText(uint32_t kind);
const char* KindPrefix(uint32_t kind);

// Fills root (the library node) with the eight groups and the type nodes. A
// failure on the way leaves the tree as far as it got.
void FillTree(const TTypeLib& lib, TTreeNode& root);
// The text the tree shows for a node: root and groups with " (%d)" children,
// type nodes with the kind's prefix.
std::string TreeGetText(const TTreeNode& node);
// The tree as lines, two spaces of indent per level.
void TreeLines(const TTreeNode& root, std::vector<std::string>& lines);

void GenerateTypeLibSource(const TObjectData& data, const TTypeLib& lib, std::vector<std::string>& lines,
                           std::string& unitName);
void GenerateTypeInfoSource(const std::string& displayName, const std::string& helpString, const TTypeInfo& info,
                            std::vector<std::string>& lines, const TTypeAttr& attr);
void GetMemberLines(const TTypeInfo& info, const TTypeAttr& attr, std::vector<std::string>& lines);
std::string GetVarText(const TVarDesc& var, const TTypeInfo& info);
std::string GetFuncParamsText(const TFuncDesc& func, const TTypeInfo& info);
std::string GetParamFlagsText(const TParamDesc& param);
std::string TypeDescToString(const TTypeDesc& desc, const TTypeInfo& info);
std::string GetUserDefinedTypeName(const THRefType& ref, const TTypeInfo& info);
std::string TypeFlagsToString(uint16_t flags);

} // namespace modulart::typelib

// Names and signatures of .NET metadata: type names with namespace, nesting
// ("Outer+Inner") and generic parameters; method, field, property, local and
// type signatures decoded from their blobs into C#-like text; custom
// attribute values. Every walk is bounded: nesting and signature depth by
// kMaxSignatureDepth (a type that nests in itself, a signature that refers
// to itself through a TypeSpec), each step of a signature consumes a byte.
#pragma once

#include "runtime/Metadata.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace modulart {

constexpr unsigned kMaxSignatureDepth = 64;

// Where a signature is read: the type and method whose generic parameters
// VAR and MVAR name, and whether type names carry their namespace.
struct TSigContext {
    uint32_t TypeRow = 0;   // TypeDef row, 0 when none
    uint32_t MethodRow = 0; // MethodDef row, 0 when none
    bool Qualified = false; // "System.Collections.Generic.List<int>" rather than "List<int>"
};

struct TMethodSig {
    bool Ok = false;
    uint8_t CallingConvention = 0; // the low 4 bits: 0 default, 5 vararg, 1-4 unmanaged
    bool HasThis = false, ExplicitThis = false;
    uint32_t GenericCount = 0;
    std::string Return;
    std::vector<std::string> Params;
    int Sentinel = -1; // index of the first vararg parameter, -1 when none
};

struct TPropertySig {
    bool Ok = false;
    bool HasThis = false;
    std::string Type;
    std::vector<std::string> Params;
};

struct TCustomAttributeArgs {
    bool Ok = false;                                        // the whole value was read
    std::vector<std::string> Fixed;                         // the constructor's arguments as C# literals
    std::vector<std::pair<std::string, std::string>> Named; // name, value
};

class TClrNames {
public:
    explicit TClrNames(const TMetadata& md);
    const TMetadata& Md() const { return FMd; }

    // "Ns.Outer+Inner`1" as stored (the namespace is the outermost type's).
    std::string TypeDefRawName(uint32_t row) const;
    // The display name: namespace and nesting, the arity suffix dropped and
    // the generic parameters named ("Demo.Box<T>"; short: "Box<T>", nested
    // types "Outer.Inner" as C# writes them).
    std::string TypeDefName(uint32_t row, bool qualified = true) const;
    std::string TypeRefName(uint32_t row, bool qualified = true) const;
    // A TypeDef, TypeRef or TypeSpec (a TypeSpec by its signature).
    std::string TypeName(ETable table, uint32_t row, const TSigContext& ctx = {}) const;
    std::string TypeDefOrRefName(uint32_t coded, const TSigContext& ctx = {}) const;
    std::string TypeDefNamespace(uint32_t row) const;
    // The enclosing TypeDef of a nested one; 0 when none.
    uint32_t EnclosingType(uint32_t row) const;
    // The generic parameter names of a TypeDef or a MethodDef, by number.
    const std::vector<std::string>& GenericParams(ETable owner, uint32_t row) const;
    // The TypeDef that owns a field or method row; 0 when none.
    uint32_t FieldOwner(uint32_t fieldRow) const;
    uint32_t MethodOwner(uint32_t methodRow) const;

    // Signatures.
    std::string TypeSig(std::span<const uint8_t> blob, const TSigContext& ctx) const;
    TMethodSig MethodSig(std::span<const uint8_t> blob, const TSigContext& ctx) const;
    std::string FieldSig(std::span<const uint8_t> blob, const TSigContext& ctx) const;
    TPropertySig PropertySig(std::span<const uint8_t> blob, const TSigContext& ctx) const;
    std::vector<std::string> LocalsSig(std::span<const uint8_t> blob, const TSigContext& ctx) const;
    std::vector<std::string> MethodSpecSig(std::span<const uint8_t> blob, const TSigContext& ctx) const;

    // A method as C#-like text: "static void Main(string[] args)" (with the
    // parameter names of the Param table); MemberRefs and MethodSpecs
    // without names: "void Console.WriteLine(string)".
    std::string MethodDefText(uint32_t row, bool qualified = false) const;
    // A method, field or member reference in IL operand form:
    // "void System.Console::WriteLine(string)", "int Demo.Box<T>::Count".
    // `where` is the method whose body holds the token: the generic
    // parameters of its type and its own that a TypeSpec or MethodSpec names.
    std::string MemberText(uint32_t token, const TSigContext& where = {0, 0, true}) const;
    // The declaring type of a MethodDef or MemberRef constructor (the attribute type).
    std::string AttributeTypeName(uint32_t codedType) const;
    // The arguments of a custom attribute row.
    TCustomAttributeArgs AttributeArgs(uint32_t caRow) const;

private:
    friend class TSigReader;
    std::string TypeNameAt(ETable table, uint32_t row, const TSigContext& ctx, unsigned depth) const;

    const TMetadata& FMd;
    std::unordered_map<uint32_t, uint32_t> FEnclosing;               // nested TypeDef row -> enclosing row
    std::unordered_map<uint32_t, std::vector<std::string>> FGeneric; // owner token -> names by number
    std::vector<uint32_t> FFieldOwner, FMethodOwner;                 // by row, 0 when none
};

// The C# keyword for the primitive element types (0x01 void ... 0x1C object),
// nullptr for others.
const char* PrimitiveTypeName(uint8_t elementType);

// A string as a C# literal: in double quotes, with quotes, backslashes,
// line breaks, tabs and zero characters escaped.
std::string QuotedLiteral(const std::string& s);

} // namespace modulart

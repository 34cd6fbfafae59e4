// Views over the .NET metadata of a managed file: the assembly's identity,
// the referenced assemblies, the types by namespace with their members,
// P/Invoke, managed resources (with the entries of ".resources" files),
// custom attributes. Made from the metadata (Metadata.h) and its names
// (ClrSignatures.h); the public key token is left to a layer with a SHA-1
// (PublicKeyToken in integrity/StrongName.h).
#pragma once

#include "core/ExeImage.h"
#include "runtime/ClrIl.h"
#include "runtime/ClrSignatures.h"
#include "runtime/Metadata.h"
#include "runtime/RuntimeTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace modulart {

struct TDotNetAttribute {
    uint32_t Row = 0; // CustomAttribute row
    std::string Type; // the attribute's type ("System.ObsoleteAttribute")
    std::string Text; // "System.ObsoleteAttribute(\"old\", true)"; the arguments when they could be read
    bool ArgsRead = false;
};

struct TDotNetAssembly {
    bool Present = false;
    std::string Name, Version, Culture;
    uint32_t Flags = 0, HashAlgId = 0;
    std::vector<uint8_t> PublicKey;
    std::vector<TDotNetAttribute> Attributes;
};

struct TDotNetAssemblyRef {
    uint32_t Row = 0;
    std::string Name, Version, Culture;
    uint32_t Flags = 0;
    std::vector<uint8_t> PublicKeyOrToken; // the token (8 bytes), or the full key when Flags bit 0 is set
    bool FullKey() const { return (Flags & 1) != 0; }
};

enum class EMemberKind : uint8_t { Field, Method, Property, Event };

struct TDotNetMember {
    EMemberKind Kind = EMemberKind::Method;
    uint32_t Token = 0;
    std::string Name;
    std::string Text; // C#-like declaration: "static void Main(string[] args)", "int Count { get; set; }"
    uint32_t Flags = 0;
    std::string FlagsText; // "public static", ...
    uint32_t Rva = 0;      // methods: the body's RVA; fields: the FieldRVA's
    std::vector<TDotNetAttribute> Attributes;
};

struct TDotNetType {
    uint32_t Token = 0;
    std::string Namespace; // the outermost type's
    std::string Name;      // "Outer.Inner<T>" (nesting as C# writes it)
    std::string FullName;  // "Ns.Outer+Inner<T>"
    std::string RawName;   // as stored with nesting: "Ns.Outer+Inner`1"
    std::string Kind;      // class, interface, struct, enum, delegate
    uint32_t Flags = 0;
    std::string FlagsText;  // "public abstract sealed" ...
    std::string BaseType;   // empty when none
    uint32_t Enclosing = 0; // TypeDef token of the enclosing type, 0 when none
    std::vector<std::string> GenericParams, Interfaces;
    std::vector<TDotNetMember> Fields, Methods, Properties, Events;
    std::vector<TDotNetAttribute> Attributes;
};

struct TDotNetPInvoke {
    uint32_t Row = 0;         // ImplMap row
    uint32_t MemberToken = 0; // the method (or field) it backs
    std::string Member;       // "static extern int MessageBox(IntPtr h, string text, ...)"
    std::string Module, EntryPoint;
    uint16_t Flags = 0;
    std::string CallingConvention; // winapi, cdecl, stdcall, thiscall, fastcall, or empty
    std::string CharSet;           // ansi, unicode, auto, or empty
    bool SetLastError = false;
};

struct TDotNetResourceEntry {
    std::string Name;
    std::string Type;    // "string", "int", "byte[]", or a type name
    std::string Value;   // strings and numbers as text, others by size
    uint64_t Offset = 0; // image offset of the value's bytes
    uint32_t Size = 0;
};

struct TDotNetResource {
    uint32_t Row = 0;
    std::string Name;
    bool Public = false;
    uint32_t Offset = 0;        // as stored (from the CLI header's resources)
    std::string Implementation; // "embedded", "file NAME", "assembly NAME"
    bool Embedded = false;
    uint64_t DataOffset = 0;      // image offset of an embedded resource's bytes
    uint32_t Size = 0;            // an embedded resource's length, as stored
    uint32_t SizeRead = 0;        // of it, the bytes inside the file
    bool IsResourcesFile = false; // a ".resources" file (magic 0xBEEFCACE)
    std::vector<TDotNetResourceEntry> Entries;
    std::string Error;
};

// The entries of a ".resources" file (System.Resources format, versions 1
// and 2); false when the bytes do not start with its magic. `base` is the
// image offset of bytes[0]; a cut file keeps the entries read and says why
// in `error`.
bool ReadResourcesFile(std::span<const uint8_t> bytes, uint64_t base, std::vector<TDotNetResourceEntry>& entries,
                       std::string& error);

// The metadata of one managed image with its names, and the views over it.
// Holds views of the image's bytes: the image must outlive it.
class TDotNet {
public:
    TDotNet(const TExeImage& image, const TClrHeader& cli, const TMetadataRoot& root,
            const std::vector<TMetadataStream>& streams);
    TDotNet(const TDotNet&) = delete;
    TDotNet& operator=(const TDotNet&) = delete;

    bool Present() const { return FMd.Present(); }
    const TExeImage& Image() const { return FImage; }
    const TMetadata& Md() const { return FMd; }
    const TClrNames& Names() const { return *FNames; }
    const TClrHeader& Cli() const { return FCli; }

    std::string ModuleName() const;
    std::string Mvid() const;
    std::string RuntimeVersion() const { return FRuntimeVersion; }
    TDotNetAssembly Assembly() const;
    std::vector<TDotNetAssemblyRef> References() const;
    // Every TypeDef in table order (the <Module> type included).
    std::vector<TDotNetType> Types() const;
    std::vector<TDotNetPInvoke> PInvokes() const;
    std::vector<TDotNetResource> Resources() const;
    std::vector<TDotNetAttribute> AttributesOf(uint32_t token) const;
    // The method body and IL of a MethodDef token.
    std::vector<std::string> IlListing(uint32_t methodToken) const;

    // Visibility and other flags as words.
    static std::string TypeFlagsText(uint32_t flags);
    static std::string MethodFlagsText(uint32_t flags);
    static std::string FieldFlagsText(uint32_t flags);

private:
    TDotNetAttribute Attribute(uint32_t caRow) const;

    const TExeImage& FImage;
    TClrHeader FCli;
    std::string FRuntimeVersion;
    TMetadata FMd;
    std::unique_ptr<TClrNames> FNames;
    std::unordered_map<uint32_t, std::vector<uint32_t>> FAttributes; // parent token -> CustomAttribute rows
};

// The version text "1.2.3.4".
std::string VersionText(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision);

} // namespace modulart

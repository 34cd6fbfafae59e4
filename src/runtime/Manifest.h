// The application manifest (RT_MANIFEST resources, or a manifest file): the
// assembly's identity, the execution level it asks for, its Windows
// settings, the systems it declares itself compatible with, the assemblies
// it depends on and the files, COM classes and window classes it declares.
// The XML is read by a parser that never expands entities and never loads
// anything; what it collects is bounded (kMaxManifestBytes of input,
// kMaxManifestEntries per list).
#pragma once

#include "core/ByteView.h"
#include "resources/Resources.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

// A manifest larger than this is not parsed (real ones hold a few KiB).
constexpr uint64_t kMaxManifestBytes = 4ull << 20;
// Entries kept of each list (dependencies, files, COM classes of all files
// together, settings, systems); those beyond are counted in a notice.
constexpr size_t kMaxManifestEntries = 4096;

// An attribute as written; none when the element does not carry it.
using TManifestValue = std::optional<std::string>;

struct TManifestIdentity {
    TManifestValue Name, Version, Type, ProcessorArchitecture, PublicKeyToken, Language;
};

// One child of a windowsSettings element: dpiAware, dpiAwareness,
// longPathAware, activeCodePage, heapType, gdiScaling, ...
struct TManifestSetting {
    std::string Name;      // local name
    std::string Value;     // its text, blanks around it removed
    std::string Namespace; // the namespace it was written in
};

struct TManifestSupportedOS {
    std::string Id;   // as written
    std::string Name; // "Windows 10/11", ..., or "unknown"
};

struct TManifestComClass {
    TManifestValue Clsid, ThreadingModel, ProgId, Description;
};
struct TManifestTypeLib {
    TManifestValue TlbId, Version, HelpDir, Flags;
};
struct TManifestWindowClass {
    std::string Name;       // the element's text
    TManifestValue Versioned;
};
struct TManifestFile {
    TManifestValue Name, Hash, HashAlg;
    std::vector<TManifestComClass> ComClasses;
    std::vector<TManifestTypeLib> TypeLibs;
    std::vector<TManifestWindowClass> WindowClasses;
};

// Where the XML is not well formed: our message and its place (1-based;
// line and column 0 when the fault has no place, such as a manifest over
// the size limit).
struct TManifestError {
    std::string Message; // "Manifest is not well-formed XML: line 3, column 14: ..."
    uint32_t Line = 0;
    uint32_t Column = 0; // in characters
};

// Where a manifest resource came from.
struct TManifestSource {
    uint32_t Index = 0; // in the resource list
    std::string Name;   // "1", "2", ...
    std::string Lang;   // "1033", ...
};

struct TManifest {
    std::optional<TManifestSource> Source; // none for a manifest file
    uint64_t Size = 0;                     // bytes of the input
    std::string Encoding;                  // "UTF-8", "UTF-8 with BOM", "UTF-16 LE with BOM", ...
    std::string Text;                      // the text as UTF-8 (what was parsed)
    std::optional<TManifestError> Error;   // set when the text was not read as XML
    std::vector<std::string> Notices;      // what was read differently or left out, in our words

    std::optional<TManifestIdentity> Identity;
    TManifestValue Description;
    TManifestValue ExecutionLevel, UiAccess; // requestedExecutionLevel level and uiAccess
    std::vector<TManifestSetting> WindowsSettings;
    std::vector<TManifestSupportedOS> SupportedOS;
    std::vector<std::string> MaxVersionTested;
    std::vector<TManifestIdentity> Dependencies;
    std::vector<TManifestFile> Files;
};

// Reads a manifest: UTF-8 with or without a byte-order mark, or UTF-16 LE
// or BE (with a mark, or recognised by its first character "<"). Bytes that
// are not UTF-8 are read as Windows-1252 characters, with a notice. Zero
// bytes at the end (resource padding) are left out. Never raises: a fault is
// in Error.
TManifest ParseManifest(const TByteView& bytes);
TManifest ParseManifest(std::string_view bytes);

// True when the bytes look like a manifest file rather than an executable:
// not "MZ", and the first non-blank character is "<" (after a byte-order
// mark, or in UTF-16).
bool LooksLikeManifestFile(const TByteView& bytes);

// The name of a supportedOS Id ("Windows 7"); "unknown" for an Id outside
// the five public ones.
std::string SupportedOSName(std::string_view id);

// Every RT_MANIFEST (24) resource of a PE image, in resource-list order,
// each with its Source; empty for other images.
std::vector<TManifest> ImageManifests(const TImageResources& resources);

// The manifest as a tree of "key: value" items: the groups (Manifest,
// Identity, Security, Windows settings, Compatibility, Dependencies, Files,
// Notices) at the top, each with its items; empty groups are left out. A
// manifest that did not parse gives one item, "Error" with its message.
// The window's tree, the command's text and the report's section show it.
struct TManifestNode {
    std::string Key;
    std::string Value;
    std::vector<TManifestNode> Children;
};
std::vector<TManifestNode> ManifestTree(const TManifest& manifest);

// The tree as indented lines: "key: value" (or "key" for a node without a
// value), two more blanks for each level, starting at `indent` blanks.
std::vector<std::string> ManifestTreeLines(const std::vector<TManifestNode>& tree, unsigned indent = 0);

} // namespace modulart

// Dependencies of a PE file on Linux: which module each import and
// delay-load import names, where it is found in a search order like the
// Windows loader's, and whether the module found exports every function the
// importer takes from it (forwarders followed, also to other modules).
//
// Search order: the file's own folder, the folders the caller gives, and
// only when the caller names a Wine prefix, the prefix's system folder
// (system32 for a 64-bit file, syswow64 for a 32-bit one, or system32 in a
// 32-bit prefix) and then the Wine installation's own PE DLL folders. Names
// are compared ignoring case, as Windows does, against one listing of each
// folder. A name holding a path ("..\x.dll", "a/b.dll") is never looked up.
// API-set names (api-ms-win-*, ext-ms-*) map to their host module through
// the API-set schema of an apisetschema.dll: the one in the prefix's system
// folder, else in Wine's DLL folders (both only with a prefix), else in the
// given folders. The API-set module leads to its host by one edge, and the
// functions taken from the set are checked against the host. Without a
// schema (or with one that cannot be read: a note says so) API-set names are
// looked up as files like any other.
// Each module is read once (exports and imports only); the walk goes
// breadth-first to a depth limit, so cycles end where a module is met again.
// Everything the walk collects is bounded (kMaxDepsModules, kMaxForwarderHops,
// kMaxFolderEntries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace modulart {

// Modules one walk may hold; beyond it further names are not searched.
constexpr size_t kMaxDepsModules = 4096;
// Forwarders followed for one function before it counts as a loop.
constexpr unsigned kMaxForwarderHops = 32;
// Entries read of one folder's listing.
constexpr size_t kMaxFolderEntries = 200000;
// The default depth limit (the file itself is depth 0).
constexpr unsigned kDefaultDepsDepth = 32;

struct TDepsOptions {
    std::vector<std::string> Paths;         // searched after the file's own folder, in order
    std::optional<std::string> WinePrefix;  // when set: its system folder, then WineDllDirs
    // Wine's own PE DLL folders, 64-bit and 32-bit; empty: the usual places of
    // a distribution's Wine (those that exist).
    std::vector<std::string> WineDllDirs64, WineDllDirs32;
    unsigned MaxDepth = kDefaultDepsDepth;
};

enum class EDepModuleState : uint8_t {
    Root,           // the file itself
    Found,
    Missing,        // no file of that name in the search folders
    WrongMachine,   // found only for another machine (a 32-bit DLL for a 64-bit program)
    NotExecutable,  // found only as a file that is no PE image
    PathInName,     // the name holds a path or a drive: not searched
    LoaderProvided, // mapped by the loader itself, no file needed
    NotSearched,    // the walk's module limit was reached
    ApiSet,         // an API-set name the schema maps to a host (ApiSetHost)
};

enum class EDepFunctionState : uint8_t {
    ByName,    // exported under that name
    ByOrdinal, // exported at that ordinal
    Forwarded, // exported as a forwarder that resolves
    Missing,   // not exported (or its forwarder leads nowhere)
    Unchecked, // the module was not found or the loader provides it
};

// ApiSetHost: from an API-set module to the host the schema maps it to.
enum class EDepEdgeKind : uint8_t { Import, DelayLoad, Forwarder, ApiSetHost };

struct TDepFunction {
    std::optional<std::string> Name;  // by name
    std::optional<uint16_t> Ordinal;  // by ordinal
    EDepFunctionState State = EDepFunctionState::Unchecked;
    std::string Target;               // a forwarder's final "module.function" (or what it could not reach)
    std::string Note;                 // why it is missing, when not simply absent
};

struct TDepModule {
    std::string Name;      // as first written
    std::string Path;      // the file found; empty when none
    EDepModuleState State = EDepModuleState::Missing;
    bool ApiSet = false;   // an API-set name (api-ms-win-*, ext-ms-*)
    bool Is64 = false;
    uint16_t Machine = 0;
    unsigned Depth = 0;    // shortest chain from the file
    bool Expanded = false; // its own imports were walked
    std::string Note;      // what else was met (a wrong-machine file passed over, ...)
    std::optional<size_t> Parent; // the edge it was first reached by (none for the file)
    std::string ApiSetHost; // the host the API-set schema maps it to (state ApiSet)
};

struct TDepEdge {
    size_t From = 0;      // module index
    size_t To = 0;        // module index
    std::string Name;     // the module name as written
    EDepEdgeKind Kind = EDepEdgeKind::Import;
    std::vector<TDepFunction> Functions;
};

// A side-by-side assembly the file's manifest depends on.
struct TSxsDependency {
    std::string Name, Version, Architecture, PublicKeyToken, Language;
    enum class EState : uint8_t { Found, Missing, NotSearched } State = EState::NotSearched;
    std::string Path; // the WinSxS folder found
};

struct TDepsResult {
    std::vector<TDepModule> Modules; // [0] is the file
    std::vector<TDepEdge> Edges;     // in the order met
    std::vector<TSxsDependency> SideBySide;
    std::vector<std::string> SearchFolders; // in order, those that exist
    std::vector<std::string> Notes;
    bool DepthLimited = false;
    std::string ApiSetSchema; // the apisetschema.dll whose schema was used; empty when none
    size_t FilesRead = 0;     // module files read besides the file itself (each at most once)

    // Edges leaving a module, in the order met.
    std::vector<size_t> EdgesFrom(size_t module) const;
    // The chain of module names from the file to the module ("a.exe > b.dll").
    std::vector<std::string> Chain(size_t module) const;
    // Whether anything is missing: a module, a function or a found-side-by-side check.
    bool AnythingMissing() const;
};

// Resolves the file's dependencies. Raises nothing for missing or hostile
// modules; a file that cannot be opened or is no executable raises the
// reader's error (message as OpenExecutable gives it).
TDepsResult ResolveDependencies(const std::string& file, const TDepsOptions& options);

// Wine's own PE DLL folders of this machine that exist, for 64-bit or 32-bit
// programs (the usual places of distribution packages and builds).
std::vector<std::string> WineDllFolders(bool is64);

// Whether the name is an API-set name (api-ms-win-*, ext-ms-*), ignoring case.
bool IsApiSetName(std::string_view name);

std::string DepModuleStateText(EDepModuleState state);
std::string DepFunctionStateText(EDepFunctionState state);
std::string DepEdgeKindText(EDepEdgeKind kind);
// Whether the module counts as missing (missing, wrong machine, not an
// executable, a path in its name).
bool DepModuleMissing(EDepModuleState state);
// "Name" or "#12".
std::string DepFunctionLabel(const TDepFunction& function);

// The indented tree: each module once in full, later as a reference.
std::string DepsTreeText(const TDepsResult& result);
// Only what is missing, each with the chain that needs it.
std::string DepsMissingText(const TDepsResult& result);
// The same content as JSON.
nlohmann::ordered_json DepsJson(const TDepsResult& result);

} // namespace modulart

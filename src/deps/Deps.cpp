/*
 * Resolves the modules a PE file needs in the way the loader would find them. It walks
 * breadth-first from the root over import and delay-load entries, searching folders in order.
 * API-set names are mapped through a schema read on first need, and export forwarders are followed
 * function by function. TResolver holds all of the state: the modules and edges of TDepsResult,
 * the file read for each module, keys that keep each module unique, a queue of modules to expand
 * and a list of forwarded functions still to resolve. Run builds the search folders, walks, then
 * checks the root's side-by-side assemblies. The remaining functions render a result as a tree, a
 * missing-items list or JSON.
 */
#include "deps/Deps.h"

#include "core/Text.h"
#include "deps/ApiSet.h"
#include "reader/Open.h"
#include "reader/PEReader.h"
#include "runtime/Manifest.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace fs = std::filesystem;

namespace modulart {

namespace {

// substr clamps to the string's length, so a string shorter than the prefix never matches.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The usual places of Wine's PE DLLs in distribution packages and builds.
const std::vector<std::string> kWineDirs64 = {
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib64/wine/x86_64-windows",
    "/usr/lib/wine/x86_64-windows", "/usr/local/lib/wine/x86_64-windows", "/opt/wine-stable/lib/wine/x86_64-windows",
    "/opt/wine-staging/lib/wine/x86_64-windows", "/opt/wine-devel/lib/wine/x86_64-windows"};
// These folders are used only under a Wine prefix when the options give no 32-bit Wine DLL
// folders. WineDllFolders also reports them, keeping only those that exist.
const std::vector<std::string> kWineDirs32 = {
    "/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/x86_64-linux-gnu/wine/i386-windows",
    "/usr/lib/wine/i386-windows", "/usr/lib32/wine/i386-windows", "/usr/local/lib/wine/i386-windows",
    "/opt/wine-stable/lib/wine/i386-windows", "/opt/wine-staging/lib/wine/i386-windows",
    "/opt/wine-devel/lib/wine/i386-windows"};

// Modules the loader maps into every process itself, before any search:
// only ntdll.dll, on Windows and on Wine alike. kernel32.dll and
// kernelbase.dll are in every Win32 process too, but they are loaded from a
// file of the system folder like any other module, so a missing one is a real
// fault and they are searched. When a file of the name is found it is read
// and checked like any other; only where none (or only an unusable one) is
// found does the loader's own copy stand in.
bool LoaderProvidedName(const std::string& lower) { return lower == "ntdll.dll"; }

constexpr const char* kApiSetSchemaFile = "apisetschema.dll";

// A folder's regular files by lower-case name, read once.
class TFolderCache {
public:
    // The file's actual path in the folder, if the folder holds the name.
    std::optional<std::string> Find(const std::string& folder, const std::string& lowerName)
    {
        // Each folder is listed once, on its first request, and kept for the resolver's lifetime.
        // Files added or removed later are not seen, and the cache is keyed by the folder string
        // exactly as given.
        auto it = FFolders.find(folder);
        if (it == FFolders.end()) it = FFolders.emplace(folder, List(folder)).first;
        auto f = it->second.find(lowerName);
        if (f == it->second.end()) return std::nullopt;
        // The path uses the file name as spelled on disk, even though the lookup was by its
        // lower-case form.
        return folder + "/" + f->second;
    }
    // The names (lower-case) in the folder starting with the prefix.
    std::vector<std::string> WithPrefix(const std::string& folder, const std::string& lowerPrefix)
    {
        auto it = FSubFolders.find(folder);
        // Subfolders are cached in a separate map, because files and directories are listed by
        // separate calls to List.
        if (it == FSubFolders.end()) it = FSubFolders.emplace(folder, List(folder, true)).first;
        std::vector<std::string> r;
        // The map is sorted, so all names starting with the prefix form one run that begins at
        // lower_bound. The loop stops at the first name outside that run and returns names as
        // spelled on disk.
        for (auto f = it->second.lower_bound(lowerPrefix); f != it->second.end() && StartsWith(f->first, lowerPrefix); ++f)
            r.push_back(f->second);
        return r;
    }

private:
    static std::map<std::string, std::string> List(const std::string& folder, bool folders = false)
    {
        std::map<std::string, std::string> names;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        // Any error ends the listing quietly, and a folder that does not exist yields an empty
        // map. At most kMaxFolderEntries entries are looked at, counting those that are skipped.
        for (size_t n = 0; !ec && it != end && n < kMaxFolderEntries; it.increment(ec), ++n) {
            std::error_code tec;
            // Each entry gets its own error code, so an entry that cannot be examined is skipped
            // instead of ending the listing.
            const bool want = folders ? it->is_directory(tec) : it->is_regular_file(tec);
            if (!want) continue;
            const std::string name = it->path().filename().string();
            names.emplace(LowerAscii(name), name); // the first of names differing only in case
        }
        return names;
    }
    std::map<std::string, std::map<std::string, std::string>> FFolders, FSubFolders;
};

// What the walk keeps of a module file: its machine, exports and imports.
struct TModuleFile {
    // Pe is false when the file could not be read or is not a PE image, and every other field then
    // stays at its default.
    bool Pe = false;
    bool Is64 = false;
    uint16_t Machine = 0;
    TExportRecords Exports;
    // Both maps hold indexes into Exports. emplace keeps the first export when a name or ordinal
    // appears twice.
    std::unordered_map<std::string, size_t> ByName;
    std::unordered_map<uint32_t, size_t> ByOrdinal;
    TImportModuleRecords Imports;
    std::vector<TManifestIdentity> SideBySide;
};

std::shared_ptr<TModuleFile> ReadModuleFile(TPEReader& reader)
{
    auto m = std::make_shared<TModuleFile>();
    // Even an unusable file gets a record, so the caller can report it as not executable and cache
    // it under its path.
    if (!reader.Valid() || !reader.ExeImage().HasPEHeaders()) return m;
    m->Pe = true;
    m->Is64 = reader.Is64bit();
    m->Machine = reader.ExeImage().FileHeader().Machine;
    m->Exports = reader.ExportRecords();
    for (size_t i = 0; i < m->Exports.size(); ++i) {
        m->ByOrdinal.emplace(m->Exports[i].Ordinal, i);
        for (const std::string& n : m->Exports[i].Names) m->ByName.emplace(n, i);
    }
    m->Imports = reader.ImportRecords();
    return m;
}

std::shared_ptr<TModuleFile> LoadModuleFile(const std::string& path)
{
    try {
        TPEReader reader;
        // Dependencies need only exports and imports; resources are loaded for the root alone, for
        // its manifests.
        reader.SetLoadStages(TStageSet(TStage::Exports) | TStage::Imports);
        reader.SetFileName(path);
        return ReadModuleFile(reader);
    } catch (const std::exception&) {
        return std::make_shared<TModuleFile>();
    }
}

// A name the loader would take as a path rather than a module name.
bool HoldsPath(std::string_view name)
{
    // Empty names, names with a path separator or drive colon, "." and "..", and names with an
    // embedded NUL are never searched. Module gives them the PathInName state.
    if (name.empty()) return true;
    if (name.find_first_of("/\\:") != std::string_view::npos) return true;
    if (name == "." || name == "..") return true;
    return name.find('\0') != std::string_view::npos;
}

class TResolver {
public:
    TResolver(const TDepsOptions& options) : FOptions(options) {}

    TDepsResult Run(const std::string& file)
    {
        // The root's path is made absolute and normalized so it can be compared as a string with
        // the paths built from the search folders.
        const fs::path rootPath = fs::absolute(fs::path(file)).lexically_normal();
        TPEReader reader;
        reader.SetLoadStages(TStageSet(TStage::Exports) | TStage::Imports | TStage::Resources);
        const TOpenResult open = OpenExecutable(reader, file);
        // A file that cannot be opened is an error for the caller of ResolveDependencies, not a
        // note in the result.
        if (!open) throw std::runtime_error(open.Error);
        auto root = ReadModuleFile(reader);
        TDepModule rm;
        rm.Name = rootPath.filename().string();
        rm.Path = rootPath.string();
        rm.State = EDepModuleState::Root;
        rm.Is64 = root->Is64;
        rm.Machine = root->Machine;
        FR.Modules.push_back(rm);
        FFiles.push_back(root);
        // The root's key is its path. A dependency found under the same path string therefore
        // resolves to module 0 again instead of being read a second time.
        FByKey.emplace(rm.Path, 0);
        if (!root->Pe) {
            FR.Notes.push_back("Dependencies are resolved for PE images only");
            return std::move(FR);
        }
        // Every dependency is compared with the root's machine, and a file for any other machine
        // is passed over.
        FMachine = root->Machine;
        // Search order: the root's own folder, then the folders from the options, then the Wine
        // prefix's system folder and Wine's DLL folders.
        MakeFolders(rootPath.parent_path().string(), root->Is64);
        Walk();
        SideBySide(reader, root->Is64);
        return std::move(FR);
    }

private:
    // Adds the folder to the search order when it exists; its normal form, or empty.
    std::string AddFolder(const std::string& folder)
    {
        std::error_code ec;
        // A folder that does not exist is not added. The empty return tells the caller to leave it
        // out of the schema folders as well.
        if (folder.empty() || !fs::is_directory(folder, ec)) return {};
        std::string f = fs::absolute(fs::path(folder)).lexically_normal().string();
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        if (std::find(FR.SearchFolders.begin(), FR.SearchFolders.end(), f) == FR.SearchFolders.end())
            FR.SearchFolders.push_back(f);
        return f;
    }

    void MakeFolders(const std::string& own, bool is64)
    {
        AddFolder(own);
        std::vector<std::string> given;
        for (const std::string& p : FOptions.Paths)
            if (std::string f = AddFolder(p); !f.empty()) given.push_back(f);
        if (FOptions.WinePrefix) {
            const fs::path windows = fs::path(*FOptions.WinePrefix) / "drive_c" / "windows";
            std::error_code ec;
            std::string system;
            if (is64) {
                system = AddFolder((windows / "system32").string());
            } else if (fs::is_directory(windows / "syswow64", ec)) {
                system = AddFolder((windows / "syswow64").string());
            } else {
                system = AddFolder((windows / "system32").string()); // a 32-bit prefix
            }
            if (!system.empty()) FSchemaFolders.push_back(system);
            FWinSxs = (windows / "winsxs").string();
            const auto& wine = is64 ? FOptions.WineDllDirs64 : FOptions.WineDllDirs32;
            // Folders given in the options replace the built-in list for that bitness; they are
            // not added to it.
            for (const std::string& d : wine.empty() ? (is64 ? kWineDirs64 : kWineDirs32) : wine)
                if (std::string f = AddFolder(d); !f.empty()) FSchemaFolders.push_back(f);
        }
        // The loader takes the schema from the system; without a prefix the
        // given folders stand for it (a copied system32, Wine's DLL folder).
        FSchemaFolders.insert(FSchemaFolders.end(), given.begin(), given.end());
    }

    // The API-set schema, read when the first API-set name is met: from the
    // first apisetschema.dll of the schema folders; none when there is no
    // such file or its schema cannot be read (a note says which).
    const TApiSetSchema* Schema()
    {
        // The schema is read at most once. A failed read is remembered as "none", so later API-set
        // names do not try again.
        if (FSchemaRead) return FSchema ? &*FSchema : nullptr;
        FSchemaRead = true;
        for (const std::string& folder : FSchemaFolders) {
            const auto path = FFolders.Find(folder, kApiSetSchemaFile);
            if (!path) continue;
            std::string error;
            FSchema = ReadApiSetSchemaFile(*path, error);
            if (FSchema)
                FR.ApiSetSchema = *path;
            else
                FR.Notes.push_back("The API-set schema of " + *path + " is not used (" + error + "): API-set names are looked up as files");
            // Only the first apisetschema.dll found is tried. A file that cannot be read is not
            // replaced by one in a later folder.
            break;
        }
        return FSchema ? &*FSchema : nullptr;
    }

    // The name of the module an edge leaves, as the schema's per-importer values name it.
    std::string ImporterName(size_t edge) const
    {
        const TDepModule& m = FR.Modules[FR.Edges[edge].From];
        // Modules without a path, such as missing or loader-provided ones, are named by their
        // import name instead.
        return m.Path.empty() ? m.Name : fs::path(m.Path).filename().string();
    }

    // The module a name refers to, found (and read) once; its index.
    size_t Module(const std::string& name, unsigned depth, size_t viaEdge, size_t* added)
    {
        const std::string lower = LowerAscii(name);
        TDepModule m;
        m.Name = name;
        m.Depth = depth;
        m.Parent = viaEdge;
        m.ApiSet = IsApiSetName(lower);
        std::shared_ptr<TModuleFile> file;
        // The key decides which names share a module. A found file is keyed by its path; any other
        // outcome by "?", its state and the lower-case name. So "KERNEL32.dll" and "kernel32.DLL",
        // both missing, share one module, and a missing name never merges with a found file.
        std::string key;
        if (HoldsPath(name)) {
            m.State = EDepModuleState::PathInName;
            key = "?path:" + name;
        } else if (FR.Modules.size() >= kMaxDepsModules) {
            m.State = EDepModuleState::NotSearched;
            key = "?limit:" + lower;
        } else if (const TApiSetSchema* schema = m.ApiSet && FR.Edges[viaEdge].Kind != EDepEdgeKind::ApiSetHost ? Schema() : nullptr) {
            // A host is a module file: it is never mapped through the schema again.
            m.ApiSetHost = schema->Host(lower, ImporterName(viaEdge));
            // The schema is consulted only for API-set names not reached through a host edge.
            // Without a schema, such a name falls through to the file search like any other. With
            // one, a name that has no host for this importer is missing and nothing is searched.
            if (m.ApiSetHost.empty()) {
                m.State = EDepModuleState::Missing;
                m.Note = "no host in the API-set schema";
                key = "?missing:" + lower;
            } else {
                m.State = EDepModuleState::ApiSet;
                // The host is part of the key, so one set that resolves to different hosts for
                // different importers becomes separate modules, e.g. "api-ms-x>a.dll" and
                // "api-ms-x>b.dll".
                key = "?apiset:" + lower + ">" + LowerAscii(m.ApiSetHost);
            }
        } else {
            std::string firstBad;
            EDepModuleState bad = EDepModuleState::Missing;
            // Folders are tried in order, and the first file that is a PE image for the root's
            // machine wins.
            for (const std::string& folder : FR.SearchFolders) {
                auto path = FFolders.Find(folder, lower);
                if (!path) continue;
                auto cached = FByPath.find(*path);
                if (cached == FByPath.end()) {
                    // Each path is read once, whatever name led to it. FilesRead counts the
                    // distinct files read.
                    cached = FByPath.emplace(*path, LoadModuleFile(*path)).first;
                    ++FR.FilesRead;
                }
                const auto f = cached->second;
                if (!f->Pe) {
                    // Only the first unusable file is remembered, with its path and its reason.
                    // Later unusable files leave them unchanged.
                    if (firstBad.empty()) firstBad = *path, bad = EDepModuleState::NotExecutable;
                    continue;
                }
                if (f->Machine != FMachine) {
                    if (firstBad.empty()) firstBad = *path, bad = EDepModuleState::WrongMachine;
                    continue;
                }
                file = f;
                m.Path = *path;
                m.State = EDepModuleState::Found;
                m.Is64 = f->Is64;
                m.Machine = f->Machine;
                if (!firstBad.empty()) m.Note = "passed over " + firstBad + " (" + DepModuleStateText(bad) + ")";
                break;
            }
            if (!file) {
                if (!firstBad.empty()) {
                    m.State = bad;
                    m.Path = firstBad;
                    // This entry always exists, because firstBad was set only after its path was
                    // cached above.
                    auto f = FByPath[firstBad];
                    m.Is64 = f->Is64;
                    m.Machine = f->Machine;
                } else {
                    m.State = LoaderProvidedName(lower) ? EDepModuleState::LoaderProvided : EDepModuleState::Missing;
                }
                // For ntdll.dll, an unusable file is noted but the module counts as the loader's
                // own, with no path or machine.
                if (LoaderProvidedName(lower) && m.State != EDepModuleState::LoaderProvided) {
                    // Only an unusable file of the name: the loader's own module serves.
                    m.Note = "passed over " + m.Path + " (" + DepModuleStateText(m.State) + ")";
                    m.State = EDepModuleState::LoaderProvided;
                    m.Path.clear();
                    m.Is64 = false;
                    m.Machine = 0;
                }
            }
            key = file ? m.Path : "?" + DepModuleStateText(m.State) + ":" + lower;
        }
        auto known = FByKey.find(key);
        // A module already known keeps the depth and parent of its first meeting. `added` stays
        // unset, so AddEdge does not queue the module again.
        if (known != FByKey.end()) return known->second;
        // The same file under another spelling, or found first as a forwarder's target.
        const size_t index = FR.Modules.size();
        FR.Modules.push_back(m);
        FFiles.push_back(file);
        FByKey.emplace(key, index);
        if (added) *added = index;
        // Indexes are used rather than references here, because adding the host edge below grows
        // FR.Modules.
        if (m.State == EDepModuleState::ApiSet) {
            // Its host, one edge below it: walked as any module.
            FR.Modules[index].Expanded = true;
            // The ApiSetHost edge kind makes the nested Module call search for the host as a file
            // instead of mapping it through the schema again.
            FApiSetHostEdge[index] = AddEdge(index, m.ApiSetHost, EDepEdgeKind::ApiSetHost, depth + 1);
        }
        return index;
    }

    size_t AddEdge(size_t from, const std::string& name, EDepEdgeKind kind, unsigned depth)
    {
        const size_t edge = FR.Edges.size();
        // To is filled in only after Module returns, because Module reads this edge's From and
        // Kind while resolving the name.
        FR.Edges.push_back({from, 0, name, kind, {}});
        size_t added = SIZE_MAX;
        const size_t to = Module(name, depth, edge, &added);
        FR.Edges[edge].To = to;
        // Only newly added modules are queued, so each module is expanded at most once.
        if (added != SIZE_MAX) FQueue.push_back(added);
        return edge;
    }

    // The forwarder edge from one module to the module named, made once.
    size_t ForwardEdge(size_t from, const std::string& name)
    {
        // The key is the importing module plus the lower-case target name. All functions one
        // module forwards to the same module share a single edge.
        const auto key = std::make_pair(from, LowerAscii(name));
        auto it = FForwardEdges.find(key);
        if (it != FForwardEdges.end()) return it->second;
        const size_t e = AddEdge(from, name, EDepEdgeKind::Forwarder, FR.Modules[from].Depth + 1);
        FForwardEdges.emplace(key, e);
        return e;
    }

    // Resolves one function taken from module `to`, following forwarders.
    TDepFunction Function(size_t to, std::optional<std::string> name, std::optional<uint16_t> ordinal)
    {
        // The result keeps the name and ordinal as imported; the walk below changes only its
        // State, Target and Note.
        TDepFunction fn{name, ordinal, EDepFunctionState::Unchecked, {}, {}};
        size_t cur = to;
        std::optional<std::string> curName = name;
        std::optional<uint32_t> curOrd = ordinal ? std::optional<uint32_t>(*ordinal) : std::nullopt;
        bool forwarded = false;
        std::set<std::pair<size_t, std::string>> seen;
        for (unsigned hop = 0;; ++hop) {
            // The module is copied, because ForwardEdge below can grow FR.Modules and invalidate a
            // reference into it.
            const TDepModule m = FR.Modules[cur];
            if (m.State == EDepModuleState::ApiSet) {
                // The set's functions are its host's (a host is never a set itself).
                cur = FR.Edges[FApiSetHostEdge.at(cur)].To;
                continue;
            }
            const std::shared_ptr<TModuleFile> file = FFiles[cur];
            if (!file || !file->Pe || (m.State != EDepModuleState::Found && m.State != EDepModuleState::Root)) {
                // A function imported directly from a module that is not there stays Unchecked;
                // the module itself is already reported.
                if (!forwarded) return fn; // unchecked: the module itself is not there
                // A chain that ends in the loader's own module counts as forwarded; a chain ending
                // in any other unavailable module is missing.
                fn.State = m.State == EDepModuleState::LoaderProvided ? EDepFunctionState::Forwarded : EDepFunctionState::Missing;
                if (fn.State == EDepFunctionState::Missing) fn.Note = "forwarded to " + m.Name + ", which is " + DepModuleStateText(m.State);
                return fn;
            }
            const TExportRecord* rec = nullptr;
            // A name is looked up when there is one; the ordinal only otherwise. Walk passes an
            // ordinal only for imports that have no name.
            if (curName) {
                auto it = file->ByName.find(*curName);
                if (it != file->ByName.end()) rec = &file->Exports[it->second];
            } else if (curOrd) {
                auto it = file->ByOrdinal.find(*curOrd);
                if (it != file->ByOrdinal.end()) rec = &file->Exports[it->second];
            }
            if (!rec) {
                fn.State = EDepFunctionState::Missing;
                if (forwarded)
                    fn.Note = "forwarded to " + fn.Target + ", which " + m.Name + " does not export";
                return fn;
            }
            if (!rec->Forwarder) {
                // Forwarded if any hop was followed, otherwise by name or by ordinal, depending on
                // how the export was found.
                fn.State = forwarded ? EDepFunctionState::Forwarded : curName ? EDepFunctionState::ByName : EDepFunctionState::ByOrdinal;
                return fn;
            }
            // "MODULE.Function" or "MODULE.#12"; the module gets ".dll" when it has no extension.
            const std::string& text = *rec->Forwarder;
            const size_t dot = text.rfind('.');
            // The key names the module and the function, so a cycle such as A.f -> B.f -> A.f is
            // caught on its second visit. The hop limit bounds long chains that do not loop.
            const std::string key = std::to_string(cur) + ":" + (curName ? *curName : "#" + std::to_string(*curOrd));
            if (!seen.emplace(cur, key).second || hop >= kMaxForwarderHops) {
                fn.State = EDepFunctionState::Missing;
                fn.Note = "forwarder loop";
                return fn;
            }
            // The text is split at its last dot: "NTDLL.RtlAllocateHeap" gives module "NTDLL" and
            // "RtlAllocateHeap". A text with no dot, or a dot first or last, names no function.
            if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) {
                fn.State = EDepFunctionState::Missing;
                fn.Note = "forwarder \"" + text + "\" names no function";
                return fn;
            }
            std::string modName = text.substr(0, dot);
            const std::string target = text.substr(dot + 1);
            // A module name without a dot gets ".dll", so "NTDLL" becomes "NTDLL.dll". "foo.bar"
            // is kept as it is.
            if (modName.find('.') == std::string::npos) modName += ".dll";
            forwarded = true;
            fn.Target = text;
            curName.reset();
            curOrd.reset();
            if (target[0] == '#') {
                uint32_t v = 0;
                // "#" must be followed by 1 to 5 digits with a value up to 65535. "#12" is ordinal
                // 12, while "#", "#1a" and "#70000" are refused.
                bool ok = target.size() > 1 && target.size() <= 6;
                for (size_t i = 1; ok && i < target.size(); ++i) {
                    ok = target[i] >= '0' && target[i] <= '9';
                    v = v * 10 + static_cast<uint32_t>(target[i] - '0');
                }
                if (!ok || v > 0xFFFF) {
                    fn.State = EDepFunctionState::Missing;
                    fn.Note = "forwarder \"" + text + "\" names no function";
                    return fn;
                }
                curOrd = v;
            } else {
                curName = target;
            }
            const size_t e = ForwardEdge(cur, modName);
            TDepEdge& edge = FR.Edges[e];
            TDepFunction step{curName, curOrd ? std::optional<uint16_t>(static_cast<uint16_t>(*curOrd)) : std::nullopt,
                              EDepFunctionState::Unchecked, {}, {}};
            // Each distinct function appears once on a forwarder edge. A newly listed one is also
            // queued so that its own state is worked out later in Walk.
            const bool listed = std::any_of(edge.Functions.begin(), edge.Functions.end(), [&](const TDepFunction& f) {
                return f.Name == step.Name && f.Ordinal == step.Ordinal;
            });
            // The pending pair records the index the function is about to take, which is the
            // list's size before the push.
            if (!listed) FPendingForward.emplace_back(e, edge.Functions.size()), edge.Functions.push_back(step);
            // The chain goes on into the target module whether or not this function was already
            // listed on the edge.
            cur = edge.To;
        }
    }

    void Walk()
    {
        FQueue.push_back(0);
        size_t pending = 0;
        // Modules are expanded first. Forwarded functions are resolved only when the queue is
        // empty, and resolving them can queue more modules, so the loop runs until both are
        // exhausted.
        while (!FQueue.empty() || pending < FPendingForward.size()) {
            if (FQueue.empty()) {
                // A forwarder edge's function: its state where the chain goes on from there.
                const auto [e, i] = FPendingForward[pending++];
                // Function can add edges and reallocate FR.Edges, so the reference to the entry is
                // taken only after it returns.
                const TDepFunction r = Function(FR.Edges[e].To, FR.Edges[e].Functions[i].Name, FR.Edges[e].Functions[i].Ordinal);
                TDepFunction& f = FR.Edges[e].Functions[i];
                f.State = r.State;
                f.Target = r.Target;
                f.Note = r.Note;
                continue;
            }
            const size_t m = FQueue.front();
            FQueue.pop_front();
            const auto file = FFiles[m];
            // Missing or non-PE modules have no imports to walk.
            if (!file || !file->Pe) continue;
            // A module at MaxDepth is kept but not expanded. DepthLimited is set only when that
            // actually cuts off imports.
            if (FR.Modules[m].Depth >= FOptions.MaxDepth) {
                if (!file->Imports.empty()) FR.DepthLimited = true;
                continue;
            }
            FR.Modules[m].Expanded = true;
            for (const TImportModuleRecord& imp : file->Imports) {
                const size_t e = AddEdge(m, imp.Name, imp.Kind == EImportKind::DelayLoad ? EDepEdgeKind::DelayLoad : EDepEdgeKind::Import,
                                         FR.Modules[m].Depth + 1);
                const size_t to = FR.Edges[e].To;
                std::vector<TDepFunction> fns;
                std::set<std::pair<std::string, int>> listed;
                for (const TImportFunctionRecord& f : imp.Functions) {
                    if (!f.Name && !f.Ordinal) continue;
                    // Functions are deduplicated per edge: by name, or by ordinal when there is no
                    // name (-1 marks the by-name case). Two imports of one name give one entry.
                    if (!listed.emplace(f.Name.value_or(""), f.Name ? -1 : *f.Ordinal).second) continue;
                    // For an import with a name, the ordinal is dropped, so the lookup goes by
                    // name alone.
                    fns.push_back(Function(to, f.Name, f.Name ? std::nullopt : f.Ordinal));
                }
                // The list is stored after the loop, through an index, because Function can
                // reallocate FR.Edges while it runs.
                FR.Edges[e].Functions = std::move(fns);
            }
        }
    }

    void SideBySide(TPEReader& reader, bool is64)
    {
        std::vector<TManifest> manifests;
        try {
            // Manifests come from the root's resources. If reading them throws, no side-by-side
            // entries are made at all.
            manifests = ImageManifests(reader.ImageResources());
        } catch (const std::exception&) {
            return;
        }
        std::error_code ec;
        // Without a winsxs folder, dependencies are still listed but keep their default state.
        const bool haveSxs = !FWinSxs.empty() && fs::is_directory(FWinSxs, ec);
        for (const TManifest& man : manifests) {
            for (const TManifestIdentity& d : man.Dependencies) {
                // The limit counts entries across all manifests together.
                if (FR.SideBySide.size() >= kMaxManifestEntries) return;
                TSxsDependency s;
                s.Name = d.Name.value_or("");
                s.Version = d.Version.value_or("");
                s.Architecture = d.ProcessorArchitecture.value_or("");
                s.PublicKeyToken = d.PublicKeyToken.value_or("");
                s.Language = d.Language.value_or("");
                // '_' separates the fields of a WinSxS folder name, so names containing it, or a
                // path, are not searched.
                if (haveSxs && !HoldsPath(s.Name) && s.Name.find('_') == std::string::npos) {
                    std::string arch = LowerAscii(s.Architecture);
                    // A missing or "*" architecture falls back to amd64 or x86, depending on the
                    // root's bitness.
                    if (arch.empty() || arch == "*") arch = is64 ? "amd64" : "x86";
                    std::string lang = LowerAscii(s.Language);
                    if (lang.empty() || lang == "*") lang = "none";
                    // WinSxS folders: arch_name_token_version_language_hash.
                    const std::string prefix = arch + "_" + LowerAscii(s.Name) + "_" + LowerAscii(s.PublicKeyToken) + "_" + LowerAscii(s.Version) + "_";
                    std::string hit;
                    for (const std::string& n : FFolders.WithPrefix(FWinSxs, prefix)) {
                        const std::string rest = LowerAscii(n).substr(prefix.size());
                        // With no language given, the first folder matching the prefix is taken,
                        // whatever its language. Otherwise "amd64_foo_abc_1.0_en-us_..." matches
                        // only language "en-us".
                        if (StartsWith(rest, lang + "_") || lang == "none") {
                            hit = n;
                            break;
                        }
                    }
                    s.State = hit.empty() ? TSxsDependency::EState::Missing : TSxsDependency::EState::Found;
                    if (!hit.empty()) s.Path = FWinSxs + "/" + hit;
                }
                FR.SideBySide.push_back(std::move(s));
            }
        }
    }

    const TDepsOptions& FOptions;
    TDepsResult FR;
    // Holds one entry per module at the same index as FR.Modules.
    std::vector<std::shared_ptr<TModuleFile>> FFiles; // per module; null when no file
    // Maps a module key to the module's index. Only names whose key is already here are merged.
    std::map<std::string, size_t> FByKey;
    // Every file read, keyed by its path, including files that are not usable.
    std::map<std::string, std::shared_ptr<TModuleFile>> FByPath;
    std::map<std::pair<size_t, std::string>, size_t> FForwardEdges;
    // Pairs of forwarder edge and function index, resolved in order once the module queue is
    // empty.
    std::vector<std::pair<size_t, size_t>> FPendingForward;
    std::deque<size_t> FQueue;
    TFolderCache FFolders;
    std::string FWinSxs;
    uint16_t FMachine = 0;
    std::vector<std::string> FSchemaFolders; // where apisetschema.dll is looked for, in order
    std::optional<TApiSetSchema> FSchema;
    bool FSchemaRead = false;
    // Filled as each API-set module is added; Function reads it to jump to the host.
    std::map<size_t, size_t> FApiSetHostEdge; // API-set module -> the edge to its host
};

} // namespace

std::vector<std::string> WineDllFolders(bool is64)
{
    std::vector<std::string> r;
    std::error_code ec;
    for (const std::string& d : is64 ? kWineDirs64 : kWineDirs32)
        if (fs::is_directory(d, ec)) r.push_back(d);
    return r;
}

bool IsApiSetName(std::string_view name)
{
    const std::string l = LowerAscii(name);
    // The test ignores ASCII case: "API-MS-Win-Core-File-L1-1-0" counts as an API-set name.
    return StartsWith(l, "api-ms-win-") || StartsWith(l, "ext-ms-");
}

TDepsResult ResolveDependencies(const std::string& file, const TDepsOptions& options)
{
    return TResolver(options).Run(file);
}

std::vector<size_t> TDepsResult::EdgesFrom(size_t module) const
{
    std::vector<size_t> r;
    for (size_t i = 0; i < Edges.size(); ++i)
        if (Edges[i].From == module) r.push_back(i);
    return r;
}

std::vector<std::string> TDepsResult::Chain(size_t module) const
{
    std::vector<std::string> r;
    // Parents always point at an edge from a module met earlier, so this ends.
    for (size_t m = module, n = 0; n <= Modules.size(); ++n) {
        r.push_back(Modules[m].Name);
        // The root has no Parent, which ends the chain.
        if (!Modules[m].Parent) break;
        m = Edges[*Modules[m].Parent].From;
    }
    std::reverse(r.begin(), r.end());
    return r;
}

bool DepModuleMissing(EDepModuleState state)
{
    // Loader-provided, not-searched and API-set modules do not count as missing.
    return state == EDepModuleState::Missing || state == EDepModuleState::WrongMachine ||
           state == EDepModuleState::NotExecutable || state == EDepModuleState::PathInName;
}

bool TDepsResult::AnythingMissing() const
{
    for (const TDepModule& m : Modules)
        if (DepModuleMissing(m.State)) return true;
    for (const TDepEdge& e : Edges)
        for (const TDepFunction& f : e.Functions)
            if (f.State == EDepFunctionState::Missing) return true;
    for (const TSxsDependency& s : SideBySide)
        if (s.State == TSxsDependency::EState::Missing) return true;
    return false;
}

std::string DepModuleStateText(EDepModuleState state)
{
    switch (state) {
    case EDepModuleState::Root: return "file";
    case EDepModuleState::Found: return "found";
    case EDepModuleState::Missing: return "missing";
    case EDepModuleState::WrongMachine: return "wrong machine";
    case EDepModuleState::NotExecutable: return "not an executable";
    case EDepModuleState::PathInName: return "path in name";
    case EDepModuleState::LoaderProvided: return "provided by the loader";
    case EDepModuleState::NotSearched: return "not searched";
    case EDepModuleState::ApiSet: return "API set";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

std::string DepFunctionStateText(EDepFunctionState state)
{
    switch (state) {
    case EDepFunctionState::ByName: return "by name";
    case EDepFunctionState::ByOrdinal: return "by ordinal";
    case EDepFunctionState::Forwarded: return "forwarded";
    case EDepFunctionState::Missing: return "missing";
    case EDepFunctionState::Unchecked: return "unchecked";
    }
    return "?";
}

std::string DepEdgeKindText(EDepEdgeKind kind)
{
    switch (kind) {
    case EDepEdgeKind::Import: return "import";
    case EDepEdgeKind::DelayLoad: return "delay-load";
    case EDepEdgeKind::Forwarder: return "forwarder";
    case EDepEdgeKind::ApiSetHost: return "API-set host";
    }
    return "?";
}

std::string DepFunctionLabel(const TDepFunction& f)
{
    if (f.Name) return *f.Name;
    // A function with neither a name nor an ordinal is shown as "#0".
    return "#" + std::to_string(f.Ordinal.value_or(0));
}

namespace {

std::string FunctionProblem(const TDepFunction& f)
{
    std::string s = (f.Name ? "missing function " : "missing ordinal ") + DepFunctionLabel(f);
    if (!f.Note.empty()) s += " (" + f.Note + ")";
    return s;
}

std::string EdgeLine(const TDepsResult& r, const TDepEdge& e, bool reference)
{
    const TDepModule& m = r.Modules[e.To];
    std::string s = e.Name;
    if (e.Kind != EDepEdgeKind::Import) s += " (" + DepEdgeKindText(e.Kind) + ")";
    s += ": " + DepModuleStateText(m.State);
    if (m.State == EDepModuleState::ApiSet)
        s += " -> " + m.ApiSetHost;
    else if (m.ApiSet)
        s += ", API set";
    if (!m.Path.empty()) s += " " + m.Path;
    // "(see above)" is added only when the target has edges of its own to refer back to.
    if (reference && !r.EdgesFrom(e.To).empty()) s += " (see above)";
    return s;
}

} // namespace

std::string DepsTreeText(const TDepsResult& r)
{
    std::string out;
    if (r.Modules.empty()) return out;
    out += r.Modules[0].Name + " " + r.Modules[0].Path + "\n";
    // Each module's subtree is printed once; later edges to that module are printed as references
    // only.
    std::vector<bool> shown(r.Modules.size(), false);
    shown[0] = true;
    // Depth-first with an explicit stack: (edge, indent).
    std::vector<std::pair<size_t, unsigned>> stack;
    auto pushChildren = [&](size_t module, unsigned indent) {
        const auto edges = r.EdgesFrom(module);
        // Edges are pushed in reverse, so they pop off the stack in their original order.
        for (auto it = edges.rbegin(); it != edges.rend(); ++it) stack.emplace_back(*it, indent);
    };
    pushChildren(0, 1);
    while (!stack.empty()) {
        const auto [e, indent] = stack.back();
        stack.pop_back();
        const TDepEdge& edge = r.Edges[e];
        // The reference flag is read before the module is marked as shown, so the first edge to
        // reach a module expands it.
        const bool reference = shown[edge.To];
        const std::string pad(2 * indent, ' ');
        out += pad + EdgeLine(r, edge, reference) + "\n";
        for (const TDepFunction& f : edge.Functions)
            if (f.State == EDepFunctionState::Missing) out += pad + "  " + FunctionProblem(f) + "\n";
        if (!reference) {
            shown[edge.To] = true;
            const TDepModule& m = r.Modules[edge.To];
            if (!m.Note.empty()) out += pad + "  note: " + m.Note + "\n";
            pushChildren(edge.To, indent + 1);
        }
    }
    if (r.DepthLimited) out += "(depth limit reached: modules below it are not walked)\n";
    if (!r.SideBySide.empty()) {
        out += "Side-by-side assemblies:\n";
        for (const TSxsDependency& s : r.SideBySide) {
            out += "  " + s.Name + " " + s.Version + ": ";
            out += s.State == TSxsDependency::EState::Found ? "found " + s.Path
                   : s.State == TSxsDependency::EState::Missing ? "missing"
                                                                 : "not searched";
            out += "\n";
        }
    }
    for (const std::string& n : r.Notes) out += n + "\n";
    return out;
}

std::string DepsMissingText(const TDepsResult& r)
{
    std::string out;
    auto chain = [&](size_t module) {
        std::string s;
        for (const std::string& n : r.Chain(module)) s += (s.empty() ? "" : " > ") + n;
        return s;
    };
    for (size_t i = 0; i < r.Modules.size(); ++i)
        if (DepModuleMissing(r.Modules[i].State))
            out += r.Modules[i].Name + ": " + DepModuleStateText(r.Modules[i].State) + " (" + chain(i) + ")\n";
    for (const TDepEdge& e : r.Edges)
        for (const TDepFunction& f : e.Functions)
            if (f.State == EDepFunctionState::Missing)
                out += e.Name + ": " + FunctionProblem(f) + " (" + chain(e.From) + " > " + e.Name + ")\n";
    for (const TSxsDependency& s : r.SideBySide)
        if (s.State == TSxsDependency::EState::Missing) out += s.Name + " " + s.Version + ": missing side-by-side assembly\n";
    return out;
}

nlohmann::ordered_json DepsJson(const TDepsResult& r)
{
    using J = nlohmann::ordered_json;
    J doc = J::object();
    doc["searchFolders"] = r.SearchFolders;
    J mods = J::array();
    for (size_t i = 0; i < r.Modules.size(); ++i) {
        const TDepModule& m = r.Modules[i];
        J o = J::object();
        o["name"] = m.Name;
        o["state"] = DepModuleStateText(m.State);
        // An empty path becomes null rather than "".
        o["path"] = m.Path.empty() ? J(nullptr) : J(m.Path);
        o["apiSet"] = m.ApiSet;
        o["depth"] = m.Depth;
        o["chain"] = r.Chain(i);
        if (!m.Note.empty()) o["note"] = m.Note;
        o["apiSetHost"] = m.ApiSetHost.empty() ? J(nullptr) : J(m.ApiSetHost);
        mods.push_back(std::move(o));
    }
    doc["modules"] = std::move(mods);
    J edges = J::array();
    for (const TDepEdge& e : r.Edges) {
        J o = J::object();
        o["from"] = e.From;
        o["to"] = e.To;
        o["name"] = e.Name;
        o["kind"] = DepEdgeKindText(e.Kind);
        J fns = J::array();
        for (const TDepFunction& f : e.Functions) {
            J fo = J::object();
            fo["name"] = f.Name ? J(*f.Name) : J(nullptr);
            fo["ordinal"] = f.Ordinal ? J(*f.Ordinal) : J(nullptr);
            fo["state"] = DepFunctionStateText(f.State);
            if (!f.Target.empty()) fo["target"] = f.Target;
            if (!f.Note.empty()) fo["note"] = f.Note;
            fns.push_back(std::move(fo));
        }
        o["functions"] = std::move(fns);
        edges.push_back(std::move(o));
    }
    doc["edges"] = std::move(edges);
    J sxs = J::array();
    for (const TSxsDependency& s : r.SideBySide) {
        sxs.push_back({{"name", s.Name}, {"version", s.Version}, {"architecture", s.Architecture},
                       {"publicKeyToken", s.PublicKeyToken}, {"language", s.Language},
                       {"state", s.State == TSxsDependency::EState::Found ? "found"
                                 : s.State == TSxsDependency::EState::Missing ? "missing" : "not searched"},
                       {"path", s.Path.empty() ? J(nullptr) : J(s.Path)}});
    }
    doc["sideBySide"] = std::move(sxs);
    doc["depthLimited"] = r.DepthLimited;
    doc["notes"] = r.Notes;
    // This is the same test as AnythingMissing: modules, functions and side-by-side assemblies.
    doc["missing"] = r.AnythingMissing();
    doc["apiSetSchema"] = r.ApiSetSchema.empty() ? J(nullptr) : J(r.ApiSetSchema);
    return doc;
}

} // namespace modulart

// Schema: an object with
//   file: name, size, valid, signature, is64bit
//   headers: dos, file (the PE file header, or the NE or LE header), optional: arrays of {name, value}
//            rows in table order; then dosFields, fileFields, optionalFields: the same tables typed, an
//            object from each field's name in its structure (e_magic, ..., Machine, TimeDateStamp, ...,
//            ne_magic, ..., e32_magic, ..., AddressOfEntryPoint, ...) to a number; a version row's two
//            parts each under its own name (MajorLinkerVersion, MinorLinkerVersion), the arrays e_res,
//            e_res2 and e32_res3 as arrays; optionalFields.DataDirectory: [{VirtualAddress, Size}] for
//            the entries NumberOfRvaAndSizes counts (at most sixteen). The published JSON Schema of the
//            whole document: schema/modulart-json.schema.json
//   sections: [{name, virtualAddress, virtualSize, pointerToRawData, sizeOfRawData,
//               pointerToRelocations, pointerToLinenumbers, numberOfRelocations,
//               numberOfLinenumbers, characteristics}]
//   directories: [{index, name, section, virtualAddress, size}] (all sixteen)
//   versionInfo: {valid, fileVersion, productVersion, fileFlags, fileOS, fileType,
//                 translations: [{lang, codePage, values: [{name, value}]}], resources,
//                 and complete: false when the block's data ended before the block, valid or not}
//   clr, loadConfig, tls, debug, exceptions: see RuntimeJson.h
//   exports: [{name, ordinal, address}] in address-table order
//   imports: [{name, functions: [{name, ordinal, address, and ordinalName for an import by
//             ordinal whose name is known}]}]
//   resources: [{index, typ, typeName, name, lang, codePage, offset, rva, size, and textComplete:
//              false when the resource's text view stopped before the end of its structure}],
//              isPackageInfo
//   dialogs: [{index, name, lang, template}], the parsed dialog templates (see DialogJson.cpp)
//   checksums: {CRC32 (number), MD4, MD5, SHA1 (upper-case hexadecimal texts), and those of
//              IMPHASH, AUTHENTIHASH, RICHHASH the file has (lower-case hexadecimal texts),
//              SHA256 (of the whole file, upper-case hexadecimal)}
//   asked for only (TJsonOptions): checksums.SSDEEP; sections[i].hashes, resources[i].hashes,
//              overlay.hashes: {md5, sha256} (lower-case hexadecimal) or null
//   signature: {result (the verification result, 0 = verified), verified, verdict, reason, present,
//               label, and when present: signerName, signer {subject, issuer, serial, simpleName,
//               notBefore, notAfter (seconds since 1970)}, digestAlgorithm, signedDigest, imageDigest,
//               chain [certificates, signer first], timeStamp {kind, time, valid, problem, signer} or null,
//               certificates [{offset, length, revision, type}], nested [signatures of the same form]}
//               (trust: the system bundle and MODULART_TRUST)
//   strings, unicodeStrings: arrays of texts in file order
//   packageInfo: {packageFlags, packageDescription, packages, units, flagLines}
//   forms: form resource names; classes: [{address, name}] in address order
//   relocations: [{pageRva, blockSize, offset, entries: [{rva, type, typeName}]}]
//   richHeader: null or {offset, key, checksum, checksumValid, entries: [{productId, build, count, tool}]}
//   layout: [{name, kind (headers, section, certificates, overlay), offset, size, entropy}] in file
//           order (PE files; entropy in bits per byte, three decimals); overlay: {offset, size, entropy} or null
//   diagnostics: [{stage, offset (or null), message}] for stages that ended early
//   NE files only: segments [{number, offset, length, flags, flagsText, minAlloc, relocations}],
//     entries [{ordinal, segment, offset, flags, movable, name}], names [{name, ordinal, resident}],
//     moduleReferences [{name, functions: [{name, ordinal}]}], resourceShift
//   LE/LX files only: objects [{number, virtualSize, base, flags, flagsText, pageMapIndex, pageCount}],
//     entries [{ordinal, type, object, offset, flags, name}], names [{name, ordinal, resident}],
//     importModules [names]
//   exportRecords: [{ordinal (Base + index, 32 bits), rva, names (every name that points at the
//                  function, in name-table order; empty for an export by ordinal only), forwarder
//                  (the forwarder text, "MODULE.Function" or "MODULE.#ordinal", or null)}], one per export
//   importRecords: [{name, kind (normal, bound: the import directory's, bound when its TimeDateStamp
//                  is non-zero; delayLoad: the delay-load import directory's), iatRva (its (delay)
//                  import address table), functions: [{name (null for an import by ordinal or an
//                  unreadable entry), hint (null unless by name), ordinal (null unless by ordinal),
//                  slotRva (the entry's address-table slot)}]}], one per descriptor in directory order,
//                  delay-load ones after, every entry of its table (repeats and unnamed ones included)
//   boundImports: [{name, timeDateStamp, forwarders: [{name, timeDateStamp}]}], the bound import
//                 directory in its order
//   clrHeaderFields, metadataRoot, loadConfigFields, tlsFields, tlsCallbacks: the typed runtime
//     structures, see RuntimeJson.h
//   mitigations: [{name, state (yes, no, not applicable, signed, not verified), field}] (PE files;
//                empty for others)
//   manifest: null (no RT_MANIFEST resource, or not a PE file) or the first manifest resource:
//             {source: {index, name, lang} (null for a manifest file), size, encoding, error:
//             {message, line, column} or null (malformed: the other members then stay empty; line and
//             column null for a fault with no place), notices [texts], identity: {name, version, type,
//             processorArchitecture, publicKeyToken, language} or null, description,
//             requestedExecutionLevel: {level, uiAccess} or null, windowsSettings [{name, value,
//             namespace}], supportedOS [{id, name}], maxVersionTested [ids], dependencies [identities],
//             files [{name, hash, hashalg, comClasses [{clsid, threadingModel, progid, description}],
//             typelibs [{tlbid, version, helpdir, flags}], windowClasses [{name, versioned}]}],
//             others: [the further manifest resources, each of the same form without others]};
//             attributes a manifest does not write are null
//   indicators: [{severity (info, notice, warning), category (headers, sections, imports, strings,
//               content, signature), message, offset, size (the file bytes it is about; 0 and 0 when
//               none)}], grouped by category (PE files; empty for others)
//   detections: [{kind (packer, protector, installer, compiler, runtime), name, rule}], what the
//               built-in rule set found, in rule order
//   dotnet: null (no .NET metadata tables) or {module, mvid, runtimeVersion, assembly, references, types,
//           pinvoke, resources, userStrings, tables, heaps, diagnostics}, see DotNetViews.h
#include "report/Json.h"

#include "reader/FileParts.h"

#include <cmath>
#include <future>
#include <map>
#include <system_error>
#include "report/Background.h"
#include "report/DialogJson.h"
#include "report/DotNetViews.h"
#include "report/JsonOut.h"
#include "report/MatchJson.h"

#include "integrity/Authenticode.h"
#include "integrity/Checksums.h"
#include "integrity/FuzzyHash.h"
#include "integrity/Hashes.h"
#include "core/ImportKind.h"
#include "core/Text.h"
#include "reader/OrdinalNames.h"
#include "reader/PEReader.h"
#include "report/ExeTables.h"
#include "report/RuntimeJson.h"
#include "resources/ResourceScript.h"
#include "resources/VersionInfo.h"
#include "runtime/PackageInfo.h"
#include "triage/Indicators.h"
#include "triage/Mitigations.h"
#include "runtime/Manifest.h"
#include "runtime/ResourceSource.h"

#include <algorithm>
#include <utility>

namespace modulart {

using json = nlohmann::ordered_json;

namespace {

json VersionNumber(const TVersionNumber& n)
{
    return {{"major", n.Major}, {"minor", n.Minor}, {"release", n.Release}, {"build", n.Build}};
}

json VersionInfoJson(const TVersionInformation& vi)
{
    json flags = json::array();
    static const std::pair<const char*, TFileFlag> kFlags[] = {
        {"ffDebug", ffDebug},           {"ffInfoInferred", ffInfoInferred}, {"ffPatched", ffPatched},
        {"ffPreRelease", ffPreRelease}, {"ffPrivateBuild", ffPrivateBuild}, {"ffSpecialBuild", ffSpecialBuild}};
    for (const auto& [name, flag] : kFlags)
        if (vi.FileFlags().Has(flag)) flags.push_back(name);
    json tables = json::array();
    for (const auto& t : vi.StringFileInfo()) {
        json values = json::array();
        for (const auto& v : t.Values) values.push_back({{"name", v.Name}, {"value", v.Value}});
        tables.push_back({{"lang", t.Translation.Lang}, {"codePage", t.Translation.CodePage}, {"values", values}});
    }
    json resources = json::array();
    for (const auto& r : vi.Resources())
        resources.push_back({{"name", r.Name}, {"lang", r.Lang}, {"codePage", r.CodePage}, {"rawDataSize", r.RawDataSize}});
    json j = {{"valid", vi.Valid()},
              {"fileVersion", VersionNumber(vi.FileVersionNumber())},
              {"productVersion", VersionNumber(vi.ProductVersionNumber())},
              {"fileFlags", flags},
              {"fileOS", vi.FileOS()},
              {"fileType", vi.FileType()},
              {"translations", tables},
              {"resources", resources}};
    if (!vi.Complete()) j["complete"] = false;
    return j;
}

json PackageInfoJson(const TPEReader& reader)
{
    // The flags page's lines exist only for a file with a PACKAGEINFO resource.
    json lines = json::array();
    if (reader.IsPackageInfo()) lines = PackageFlagLines(reader.PackageFlags(), reader.PackageDescription());
    return {{"packageFlags", reader.PackageFlags()},
            {"packageDescription", reader.PackageDescription()},
            {"packages", reader.Packages()},
            {"units", reader.Units()},
            {"flagLines", lines}};
}

json CertificateJson(const TCertificateInfo& c)
{
    return {{"subject", c.Subject}, {"issuer", c.Issuer},       {"serial", c.Serial},
            {"simpleName", c.SimpleName}, {"notBefore", c.NotBefore}, {"notAfter", c.NotAfter}};
}

json SignerDetailsJson(const TSignerDetails& d)
{
    json j = {{"result", d.Result},
              {"verified", d.Verified()},
              {"verdict", VerifyResultText(d.Result)},
              {"reason", d.Reason},
              {"present", d.Present}};
    if (!d.Present) return j;
    j["signerName"] = d.SignerName;
    j["signer"] = CertificateJson(d.Signer);
    j["digestAlgorithm"] = d.DigestAlgorithm;
    j["signedDigest"] = d.SignedDigest;
    j["imageDigest"] = d.ImageDigest;
    json chain = json::array();
    for (const auto& c : d.Chain) chain.push_back(CertificateJson(c));
    j["chain"] = chain;
    if (d.TimeStamp)
        j["timeStamp"] = {{"kind", d.TimeStamp->Kind},
                          {"time", d.TimeStamp->Time},
                          {"valid", d.TimeStamp->Valid},
                          {"problem", d.TimeStamp->Problem},
                          {"signer", CertificateJson(d.TimeStamp->Signer)}};
    else
        j["timeStamp"] = nullptr;
    json certs = json::array();
    for (const auto& c : d.Certificates)
        certs.push_back({{"offset", c.Offset}, {"length", c.Length}, {"revision", c.Revision}, {"type", c.Type}});
    j["certificates"] = certs;
    json nested = json::array();
    for (const auto& n : d.Nested) nested.push_back(SignerDetailsJson(n));
    j["nested"] = nested;
    return j;
}

// The signature check, as the signature member and the findings take it.
struct TVerified {
    int32_t Result = 0;
    TSignerDetails Details;
};

// The digests of the parts asked for (TJsonOptions::PartHashes), by index in
// the section and resource lists; none where a part has none.
struct TPartHashes {
    std::vector<std::optional<TPartDigests>> Sections, Resources;
    std::optional<TPartDigests> Overlay;
};

// What the walk over the members carries from one member to the next.
struct TJsonRun {
    const TPEReader& Reader;
    const std::vector<std::string>* Names;
    const TJsonOptions& Options;
    // The signature check, started before the walk when the signature member
    // is asked for (the findings on their thread wait for it too).
    std::shared_future<TVerified> Verify;
    // Its verdict once the signature member is written: the mitigations'
    // signed row shares it.
    std::optional<TSignerDetails> Verdict;
    std::optional<TPartHashes> Hashes;
    // The parts of the file with their entropy, made beside the walk.
    std::future<std::vector<TPartEntropy>> Parts;
    // The members made on threads of their own, by row index.
    std::map<size_t, std::future<json>> Early;

    bool Wants(std::string_view name) const
    {
        return !Names || std::find(Names->begin(), Names->end(), name) != Names->end();
    }
    const TPartHashes* PartHashes();
};

const TPartHashes* TJsonRun::PartHashes()
{
    if (!Options.PartHashes) return nullptr;
    if (Hashes) return &*Hashes;
    const bool sections = Wants("sections"), resources = Wants("resources"), overlay = Wants("overlay");
    std::vector<TDigestPart> parts;
    for (TDigestPart& p : DigestParts(Reader)) {
        const bool wanted = p.Kind == EDigestPart::Section ? sections : p.Kind == EDigestPart::Resource ? resources : overlay;
        if (wanted) parts.push_back(std::move(p));
    }
    std::vector<TByteRange> ranges;
    for (const TDigestPart& p : parts) ranges.push_back(p.Range);
    const TByteView& img = Reader.Image();
    std::vector<TPartDigests> digests = PartDigests(img.Bytes(0, img.Size()), ranges);
    TPartHashes& h = Hashes.emplace();
    h.Sections.resize(Reader.SectionCount());
    h.Resources.resize(Reader.ResourceCount());
    for (size_t i = 0; i < parts.size() && i < digests.size(); ++i) {
        const TDigestPart& p = parts[i];
        if (p.Kind == EDigestPart::Overlay) {
            h.Overlay = std::move(digests[i]);
            continue;
        }
        auto& list = p.Kind == EDigestPart::Section ? h.Sections : h.Resources;
        if (p.Index < list.size()) list[p.Index] = std::move(digests[i]);
    }
    return &*Hashes;
}

// The member "hashes" of a part: {md5, sha256} or null.
void PartHashOut(const std::optional<TPartDigests>& d, TJsonOut& out)
{
    out.Key("hashes");
    if (!d) return out.Null();
    out.StartObject();
    out.Member("md5", LowerHex(d->MD5));
    out.Member("sha256", LowerHex(d->SHA256));
    out.EndObject();
}

void PartHashOut(const std::vector<std::optional<TPartDigests>>& list, size_t index, TJsonOut& out)
{
    static const std::optional<TPartDigests> kNone;
    PartHashOut(index < list.size() ? list[index] : kNone, out);
}

void AddSymbolRecordsJson(TJsonRun& run, TJsonOut& out)
{
    const TPEReader& reader = run.Reader;
    if (run.Wants("exportRecords"))
        out.Objects("exportRecords", reader.ExportRecords(), [&](const TExportRecord& e) {
            out.Member("ordinal", e.Ordinal);
            out.Member("rva", e.Rva);
            out.Member("names", e.Names);
            out.Member("forwarder", e.Forwarder);
        });
    if (run.Wants("importRecords"))
        out.Objects("importRecords", reader.ImportRecords(), [&](const TImportModuleRecord& m) {
            out.Member("name", m.Name);
            out.Member("kind", ImportKindName(m.Kind));
            out.Member("iatRva", m.IatRva);
            out.Objects("functions", m.Functions, [&](const TImportFunctionRecord& f) {
                out.Member("name", f.Name);
                out.Member("hint", f.Hint);
                out.Member("ordinal", f.Ordinal);
                out.Member("slotRva", f.SlotRva);
            });
        });
    if (run.Wants("boundImports"))
        out.Objects("boundImports", reader.BoundImports(), [&](const TBoundImportRecord& b) {
            out.Member("name", b.Name);
            out.Member("timeDateStamp", b.TimeDateStamp);
            out.Objects("forwarders", b.Forwarders, [&](const TBoundForwarderRecord& f) {
                out.Member("name", f.Name);
                out.Member("timeDateStamp", f.TimeDateStamp);
            });
        });
}

} // namespace

json NameValueRowsJson(const TNameValueTable& rows)
{
    json a = json::array();
    for (const auto& r : rows) a.push_back({{"name", RowName(r)}, {"value", RowValue(r)}});
    return a;
}

namespace {

json ManifestValueJson(const TManifestValue& v) { return v ? json(*v) : json(nullptr); }

json ManifestIdentityJson(const TManifestIdentity& id)
{
    return {{"name", ManifestValueJson(id.Name)},
            {"version", ManifestValueJson(id.Version)},
            {"type", ManifestValueJson(id.Type)},
            {"processorArchitecture", ManifestValueJson(id.ProcessorArchitecture)},
            {"publicKeyToken", ManifestValueJson(id.PublicKeyToken)},
            {"language", ManifestValueJson(id.Language)}};
}

} // namespace

json ManifestJson(const TManifest& m)
{
    json source = nullptr;
    if (m.Source) source = {{"index", m.Source->Index}, {"name", m.Source->Name}, {"lang", m.Source->Lang}};
    json error = nullptr;
    if (m.Error) {
        const bool placed = m.Error->Line != 0;
        error = {{"message", m.Error->Message},
                 {"line", placed ? json(m.Error->Line) : json(nullptr)},
                 {"column", placed ? json(m.Error->Column) : json(nullptr)}};
    }
    json level = nullptr;
    if (m.ExecutionLevel || m.UiAccess)
        level = {{"level", ManifestValueJson(m.ExecutionLevel)}, {"uiAccess", ManifestValueJson(m.UiAccess)}};
    json settings = json::array();
    for (const TManifestSetting& s : m.WindowsSettings)
        settings.push_back({{"name", s.Name}, {"value", s.Value}, {"namespace", s.Namespace}});
    json systems = json::array();
    for (const TManifestSupportedOS& os : m.SupportedOS) systems.push_back({{"id", os.Id}, {"name", os.Name}});
    json dependencies = json::array();
    for (const TManifestIdentity& d : m.Dependencies) dependencies.push_back(ManifestIdentityJson(d));
    json files = json::array();
    for (const TManifestFile& f : m.Files) {
        json classes = json::array();
        for (const TManifestComClass& c : f.ComClasses)
            classes.push_back({{"clsid", ManifestValueJson(c.Clsid)},
                               {"threadingModel", ManifestValueJson(c.ThreadingModel)},
                               {"progid", ManifestValueJson(c.ProgId)},
                               {"description", ManifestValueJson(c.Description)}});
        json typelibs = json::array();
        for (const TManifestTypeLib& t : f.TypeLibs)
            typelibs.push_back({{"tlbid", ManifestValueJson(t.TlbId)},
                                {"version", ManifestValueJson(t.Version)},
                                {"helpdir", ManifestValueJson(t.HelpDir)},
                                {"flags", ManifestValueJson(t.Flags)}});
        json windowClasses = json::array();
        for (const TManifestWindowClass& w : f.WindowClasses)
            windowClasses.push_back({{"name", w.Name}, {"versioned", ManifestValueJson(w.Versioned)}});
        files.push_back({{"name", ManifestValueJson(f.Name)},
                         {"hash", ManifestValueJson(f.Hash)},
                         {"hashalg", ManifestValueJson(f.HashAlg)},
                         {"comClasses", std::move(classes)},
                         {"typelibs", std::move(typelibs)},
                         {"windowClasses", std::move(windowClasses)}});
    }
    return {{"source", std::move(source)},
            {"size", m.Size},
            {"encoding", m.Encoding},
            {"error", std::move(error)},
            {"notices", m.Notices},
            {"identity", m.Identity ? ManifestIdentityJson(*m.Identity) : json(nullptr)},
            {"description", ManifestValueJson(m.Description)},
            {"requestedExecutionLevel", std::move(level)},
            {"windowsSettings", std::move(settings)},
            {"supportedOS", std::move(systems)},
            {"maxVersionTested", m.MaxVersionTested},
            {"dependencies", std::move(dependencies)},
            {"files", std::move(files)}};
}

namespace {

void FileJson(const TPEReader& reader, json& doc)
{
    doc["file"] = {{"name", reader.FileName()},
                   {"size", reader.Size()},
                   {"valid", reader.Valid()},
                   {"signature", reader.Signature()},
                   {"is64bit", reader.Is64bit()}};
}

// The header tables as rows, then the same tables typed: the first `rows`
// fields of each, the ones its rows were made from.
void HeadersJson(const TPEReader& reader, json& doc)
{
    doc["headers"] = {{"dos", NameValueRowsJson(reader.DOSRows())},
                      {"file", NameValueRowsJson(reader.FileHeaderRows())},
                      {"optional", NameValueRowsJson(reader.OptionalHeaderRows())}};
    const TExeImage& img = reader.ExeImage();
    auto typed = [](const void* header, std::span<const TFieldDescriptor> fields, size_t rows) {
        return FieldsJson(header, fields, [fields, rows](const TFieldDescriptor& f) {
            return static_cast<size_t>(&f - fields.data()) < rows;
        });
    };
    json& headers = doc["headers"];
    headers["dosFields"] = typed(&img.Dos(), DosHeaderFields(), reader.DOSRows().size());
    const size_t fileRows = reader.FileHeaderRows().size();
    switch (img.Signature()) {
    case 0x454C: headers["fileFields"] = typed(&img.LE(), LEHeaderFields(), fileRows); break;
    case 0x454E: headers["fileFields"] = typed(&img.NE(), NEHeaderFields(), fileRows); break;
    default: headers["fileFields"] = typed(&img.FileHeader(), FileHeaderFields(), fileRows); break;
    }
    const size_t optionalRows = reader.OptionalHeaderRows().size();
    const bool is64 = img.Is64();
    json optional = is64 ? typed(&img.Optional64(), OptionalHeaderFields(true), optionalRows)
                         : typed(&img.Optional32(), OptionalHeaderFields(false), optionalRows);
    if (optionalRows != 0) {
        // The entries NumberOfRvaAndSizes counts, at most sixteen.
        const uint32_t count = is64 ? img.Optional64().NumberOfRvaAndSizes : img.Optional32().NumberOfRvaAndSizes;
        json dirs = json::array();
        for (unsigned i = 0; i < kDataDirectoryCount && i < count; ++i) {
            const TImageDataDirectory d = img.DataDirectory(i);
            dirs.push_back({{"VirtualAddress", d.VirtualAddress}, {"Size", d.Size}});
        }
        optional["DataDirectory"] = std::move(dirs);
    }
    headers["optionalFields"] = std::move(optional);
}

void SectionsJson(TJsonRun& run, TJsonOut& out)
{
    const TPEReader& reader = run.Reader;
    const TPartHashes* hashes = run.PartHashes();
    out.Key("sections");
    out.StartArray();
    for (uint32_t i = 0; i < reader.SectionCount(); ++i) {
        const TSectionItem s = reader.GetSecItem(i);
        out.StartObject();
        out.Member("name", s.Name);
        out.Member("virtualAddress", s.Data.VirtualAddress);
        out.Member("virtualSize", s.Data.VirtualSize);
        out.Member("pointerToRawData", s.Data.PointerToRawData);
        out.Member("sizeOfRawData", s.Data.SizeOfRawData);
        out.Member("pointerToRelocations", s.Data.PointerToRelocations);
        out.Member("pointerToLinenumbers", s.Data.PointerToLinenumbers);
        out.Member("numberOfRelocations", s.Data.NumberOfRelocations);
        out.Member("numberOfLinenumbers", s.Data.NumberOfLinenumbers);
        out.Member("characteristics", s.Data.Characteristics);
        if (hashes) PartHashOut(hashes->Sections, i, out);
        out.EndObject();
    }
    out.EndArray();
}

void DirectoriesJson(const TPEReader& reader, json& doc)
{
    json dirs = json::array();
    if (reader.SectionCount() != 0 || reader.Signature() == 0x4550) {
        for (uint32_t i = 0; i < reader.DirectoryCount(); ++i) {
            const TDirectoryItem d = reader.GetDirItem(i);
            dirs.push_back({{"index", i},
                            {"name", d.Name},
                            {"section", d.Section},
                            {"virtualAddress", d.Data.VirtualAddress},
                            {"size", d.Data.Size}});
        }
    }
    doc["directories"] = std::move(dirs);
}

void VersionInfoMemberJson(const TPEReader& reader, json& doc)
{
    if (const TVersionInformation* vi = reader.VersionInfo()) doc["versionInfo"] = VersionInfoJson(*vi);
}

// The members of an export or import function.
void FunctionMembers(const TExportItem& f, TJsonOut& out)
{
    out.Member("name", f.Name);
    out.Member("ordinal", f.Ordinal);
    out.Member("address", f.Address);
}

void ExportsJson(TJsonRun& run, TJsonOut& out)
{
    out.Objects("exports", run.Reader.Exports(), [&](const TExportItem& e) { FunctionMembers(e, out); });
}

void ImportsJson(TJsonRun& run, TJsonOut& out)
{
    out.Objects("imports", run.Reader.Imports(), [&](const auto& m) {
        out.Member("name", m.Name);
        out.Objects("functions", m.Functions, [&](const TExportItem& f) {
            FunctionMembers(f, out);
            if (f.ByOrdinal)
                if (const char* known = OrdinalImportName(m.Name, f.Ordinal)) out.Member("ordinalName", known);
        });
    });
}

void ResourcesJson(TJsonRun& run, TJsonOut& out)
{
    const TPEReader& reader = run.Reader;
    const TPartHashes* hashes = run.PartHashes();
    out.Key("resources");
    out.StartArray();
    for (uint32_t i = 0; i < reader.ResourceCount(); ++i) {
        const TResourceItem& r = reader.ResourceItems()[i];
        out.StartObject();
        out.Member("index", i);
        out.Member("typ", r.Typ);
        out.Member("typeName", r.TypeName);
        out.Member("name", r.Name);
        out.Member("lang", r.Lang);
        out.Member("codePage", r.CodePage);
        out.Member("offset", r.Offset);
        out.Member("rva", r.RawDataOffset);
        out.Member("size", r.RawDataSize);
        if (!ResourceTextComplete(reader.ExeImage(), r)) out.Member("textComplete", false);
        if (hashes) PartHashOut(hashes->Resources, i, out);
        out.EndObject();
    }
    out.EndArray();
}

void IsPackageInfoJson(const TPEReader& reader, json& doc) { doc["isPackageInfo"] = reader.IsPackageInfo(); }

void DialogsMemberJson(TJsonRun& run, TJsonOut& out)
{
    out.Key("dialogs");
    WriteDialogsJson(run.Reader, out);
}

void ChecksumsJson(TJsonRun& run, TJsonOut& out)
{
    const TPEReader& reader = run.Reader;
    // Summed beside the load when the caller started them (and the file was
    // mapped), else here.
    std::optional<TFileDigests> made;
    if (run.Options.Digests) made = run.Options.Digests->Finish();
    const TFileDigests& digests = made ? *made : made.emplace(FileDigests(reader));
    const TChecksums& sums = digests.Sums;
    out.Key("checksums");
    out.StartObject();
    out.Member("CRC32", sums.CRC32);
    out.Member("MD4", BytesToHex(sums.MD4));
    out.Member("MD5", BytesToHex(sums.MD5));
    out.Member("SHA1", BytesToHex(sums.SHA1));
    for (const std::string& row : digests.HashRows) out.Member(RowName(row), RowValue(row));
    out.Member("SHA256", BytesToHex(sums.SHA256));
    if (run.Options.Fuzzy) {
        const TByteView& img = reader.Image();
        const std::string h = FuzzyHash(img.Bytes(0, img.Size()));
        out.Key("SSDEEP");
        if (h.empty())
            out.Null();
        else
            out.String(h);
    }
    out.EndObject();
}

TVerified CheckSignature(const TPEReader& reader)
{
    TVerified v;
    v.Result = VerifyImage(reader, v.Details);
    return v;
}

void SignatureJson(TJsonRun& run, TJsonOut& out)
{
    // (checked beside the walk since it began)
    const TVerified& v = run.Verify.get();
    json sig = SignerDetailsJson(v.Details);
    sig["label"] = SignerLabel(run.Reader, v.Result, v.Details.SignerName);
    out.Key("signature");
    out.Value(sig);
    run.Verdict = v.Details;
}

void MitigationsJson(TJsonRun& run, TJsonOut& out)
{
    // The signed row shares the verdict of the signature member when the
    // document holds one, so the signature is checked once.
    std::vector<TMitigation> mitigations;
    if (run.Verdict) {
        TSignerDetails verdict;
        verdict.Result = run.Verdict->Result;
        verdict.Present = run.Verdict->Present;
        verdict.Reason = run.Verdict->Reason;
        mitigations = Mitigations(run.Reader, verdict);
    } else {
        mitigations = Mitigations(run.Reader);
    }
    out.Objects("mitigations", mitigations, [&](const TMitigation& m) {
        out.Member("name", m.Name);
        out.Member("state", MitigationStateText(m.State));
        out.Member("field", m.Field);
    });
}

void ManifestMemberJson(const TPEReader& reader, json& doc)
{
    const std::vector<TManifest> manifests = ImageManifests(reader.ImageResources());
    if (manifests.empty()) {
        doc["manifest"] = nullptr;
        return;
    }
    json first = ManifestJson(manifests.front());
    json others = json::array();
    for (size_t i = 1; i < manifests.size(); ++i) others.push_back(ManifestJson(manifests[i]));
    first["others"] = std::move(others);
    doc["manifest"] = std::move(first);
}

void DetectionsMemberJson(const TPEReader& reader, json& doc) { doc["detections"] = DetectionsJson(Detections(reader)); }

// The findings, given the signature check when the document holds the
// signature member (verify: its check, else not valid).
json IndicatorsPart(const TPEReader& reader, std::shared_future<TVerified> verify)
{
    TIndicatorOptions options;
    if (verify.valid()) {
        const TVerified& v = verify.get();
        options.Signature = TSignatureVerdict{v.Details.Result, v.Details.Reason};
    }
    json list = json::array();
    for (const TIndicator& x : Indicators(reader, options))
        list.push_back({{"severity", IndicatorSeverityText(x.Severity)},
                        {"category", IndicatorCategoryText(x.Category)},
                        {"message", x.Message},
                        {"offset", x.Offset},
                        {"size", x.Size}});
    return json{{"indicators", std::move(list)}};
}

void PackageInfoMemberJson(const TPEReader& reader, json& doc) { doc["packageInfo"] = PackageInfoJson(reader); }

void FormsJson(const TPEReader& reader, json& doc) { doc["forms"] = reader.Forms(); }

void ClassesJson(const TPEReader& reader, json& doc)
{
    json classes = json::array();
    for (const TClassItem& c : reader.Classes()) classes.push_back({{"address", c.Address}, {"name", c.Name}});
    doc["classes"] = std::move(classes);
}

void TextsJson(std::string_view name, const TStringList& list, TJsonOut& out)
{
    out.Key(name);
    out.StartArray();
    for (std::string_view s : list) out.String(s);
    out.EndArray();
}

void StringsJson(TJsonRun& run, TJsonOut& out) { TextsJson("strings", run.Reader.Strings(), out); }

void UnicodeStringsJson(TJsonRun& run, TJsonOut& out) { TextsJson("unicodeStrings", run.Reader.UnicodeStrings(), out); }

void RelocationsJson(TJsonRun& run, TJsonOut& out)
{
    const TRelocations& relocs = run.Reader.Relocations();
    out.Objects("relocations", relocs.Blocks, [&](const TRelocationBlock& b) {
        out.Member("pageRva", b.PageRVA);
        out.Member("blockSize", b.BlockSize);
        out.Member("offset", b.Offset);
        out.Key("entries");
        out.StartArray();
        for (uint32_t i = 0; i < b.Count; ++i) {
            const uint16_t e = relocs.Entries[b.First + i];
            out.StartObject();
            out.Member("rva", b.PageRVA + RelocationOffset(e));
            out.Member("type", RelocationType(e));
            out.Member("typeName", RelocationTypeName(RelocationType(e)));
            out.EndObject();
        }
        out.EndArray();
    });
}

void RichHeaderJson(const TPEReader& reader, json& doc)
{
    const TRichHeader& rich = reader.RichHeader();
    if (rich.Present) {
        json entries = json::array();
        for (const TRichEntry& e : rich.Entries)
            entries.push_back({{"productId", e.ProductId}, {"build", e.Build}, {"count", e.Count}, {"tool", RichProductName(e.ProductId)}});
        doc["richHeader"] = {{"offset", rich.Offset},
                             {"key", rich.Key},
                             {"checksum", rich.Checksum},
                             {"checksumValid", rich.ChecksumValid()},
                             {"entries", std::move(entries)}};
    } else {
        doc["richHeader"] = nullptr;
    }
}

// The overlay is taken from the layout's parts; both members come from one walk.
void LayoutJson(TJsonRun& run, TJsonOut& out)
{
    static const char* const kKinds[] = {"headers", "section", "certificates", "overlay"};
    const std::vector<TPartEntropy> parts = run.Parts.valid() ? run.Parts.get() : PartsWithEntropy(run.Reader.ExeImage());
    // three decimals, as the report prints them
    const auto rounded = [](double h) { return std::round(h * 1000) / 1000; };
    if (run.Wants("overlay")) {
        const TPartEntropy* overlay = nullptr;
        for (const TPartEntropy& p : parts)
            if (p.Part.Kind == EFilePart::Overlay) overlay = &p;
        out.Key("overlay");
        if (overlay) {
            out.StartObject();
            out.Member("offset", overlay->Part.Offset);
            out.Member("size", overlay->Part.Size);
            out.Member("entropy", rounded(overlay->Entropy));
            if (const TPartHashes* hashes = run.PartHashes()) PartHashOut(hashes->Overlay, out);
            out.EndObject();
        } else {
            out.Null();
        }
    }
    if (!run.Wants("layout")) return;
    out.Key("layout");
    out.StartArray();
    for (const auto& [p, h] : parts) {
        out.StartObject();
        out.Member("name", p.Name);
        out.Member("kind", kKinds[static_cast<int>(p.Kind)]);
        out.Member("offset", p.Offset);
        out.Member("size", p.Size);
        out.Member("entropy", rounded(h));
        out.EndObject();
    }
    out.EndArray();
}

void DiagnosticsJson(const TPEReader& reader, json& doc)
{
    json diags = json::array();
    for (const auto& d : reader.Diagnostics())
        diags.push_back({{"stage", d.Stage},
                         {"offset", d.Offset ? json(*d.Offset) : json(nullptr)},
                         {"message", d.Message}});
    doc["diagnostics"] = std::move(diags);
}

// A builder of one or more members: one that adds them to a document (the
// small ones; the walk writes what it made), or one that writes them to the
// stream as it goes (of the members of its row, only those the run wants).
using TMemberBuilder = void (*)(const TPEReader&, json&);
using TMemberWriter = void (*)(TJsonRun&, TJsonOut&);

// One row a builder, in document order: the top-level members it makes (a
// builder makes several when they come from one walk; the NE and LE/LX ones
// only those of the file's kind), the stages they need and whether they need
// the pass over the whole file for the digests.
struct TMemberRow {
    std::vector<std::string_view> Names;
    TStageSet Stages;
    bool Digests;
    TMemberBuilder Build = nullptr;
    TMemberWriter Write = nullptr;
};

// Members that read every byte on their own, each made on a thread of its
// own from before the walk; the walk writes them when it reaches their row.
enum class EEarly { No, Detections, Indicators };

struct TRow : TMemberRow {
    TRow(std::vector<std::string_view> names, TStageSet stages, bool digests, TMemberBuilder build, EEarly early = EEarly::No)
        : TMemberRow{std::move(names), stages, digests, build, nullptr}, Early(early)
    {
    }
    TRow(std::vector<std::string_view> names, TStageSet stages, bool digests, TMemberWriter write)
        : TMemberRow{std::move(names), stages, digests, nullptr, write}
    {
    }
    EEarly Early = EEarly::No;
};

const std::vector<TRow>& MemberRows()
{
    using S = TStage;
    const TStageSet resourceList = TStageSet(S::Resources) | S::NeTables | S::LeTables;
    static const std::vector<TRow> rows = {
        {{"file"}, {}, false, FileJson},
        {{"headers"}, {}, false, HeadersJson},
        {{"sections"}, {}, false, SectionsJson},
        {{"directories"}, {}, false, DirectoriesJson},
        {{"versionInfo"}, S::VersionInfo, false, VersionInfoMemberJson},
        {{"exports"}, S::Exports, false, ExportsJson},
        {{"imports"}, S::Imports, false, ImportsJson},
        {{"resources"}, resourceList, false, ResourcesJson},
        {{"isPackageInfo"}, S::Resources, false, IsPackageInfoJson},
        {{"dialogs"}, resourceList, false, DialogsMemberJson},
        {{"clr", "loadConfig", "tls", "debug", "exceptions"},
         TStageSet(S::Clr) | S::LoadConfig | S::Tls | S::Debug | S::Exceptions, false, AddRuntimeJson},
        {{"checksums"}, TStageSet(S::Imports) | S::RichHeader, true, ChecksumsJson},
        {{"signature"}, S::VersionInfo, false, SignatureJson},
        {{"packageInfo"}, S::PackageInfo, false, PackageInfoMemberJson},
        {{"forms"}, S::Forms, false, FormsJson},
        {{"classes"}, S::Classes, false, ClassesJson},
        {{"strings"}, S::Strings, false, StringsJson},
        {{"unicodeStrings"}, S::Strings, false, UnicodeStringsJson},
        {{"relocations"}, S::Relocations, false, RelocationsJson},
        {{"richHeader"}, S::RichHeader, false, RichHeaderJson},
        {{"overlay", "layout"}, {}, false, LayoutJson},
        {{"diagnostics"}, TStageSet::All(), false, DiagnosticsJson},
        {{"segments", "entries", "names", "moduleReferences", "resourceShift", "objects", "importModules"},
         TStageSet(S::NeTables) | S::LeTables, false, AddExeTablesJson},
        {{"exportRecords", "importRecords", "boundImports"}, TStageSet(S::Imports) | S::BoundImports, false,
         AddSymbolRecordsJson},
        {{"clrHeaderFields", "metadataRoot", "loadConfigFields", "tlsFields", "tlsCallbacks"},
         TStageSet(S::Clr) | S::LoadConfig | S::Tls, false, AddRuntimeFieldsJson},
        {{"mitigations"}, MitigationStages(), false, MitigationsJson},
        {{"manifest"}, S::Resources, false, ManifestMemberJson},
        {{"indicators"}, IndicatorStages(), false, nullptr, EEarly::Indicators},
        {{"detections"}, ScanFactStages(), false, DetectionsMemberJson, EEarly::Detections},
        {{"dotnet"}, S::Clr, false, DotNetMemberJson},
    };
    return rows;
}

bool Wanted(const TMemberRow& row, const std::vector<std::string>* names)
{
    if (!names) return true;
    for (std::string_view n : row.Names)
        if (std::find(names->begin(), names->end(), n) != names->end()) return true;
    return false;
}

// Starts what runs beside the walk: the signature check when the signature
// is asked for, the members that read every byte.
void StartEarly(TJsonRun& run)
{
    const TPEReader& reader = run.Reader;
    if (run.Wants("signature")) run.Verify = StartBeside([&reader] { return CheckSignature(reader); }).share();
    if (run.Wants("layout") || run.Wants("overlay"))
        run.Parts = StartBeside([&reader] { return PartsWithEntropy(reader.ExeImage()); });
    const std::vector<TRow>& rows = MemberRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const TRow& row = rows[i];
        if (row.Early == EEarly::No || !Wanted(row, run.Names)) continue;
        if (row.Early == EEarly::Indicators) {
            run.Early.emplace(i, StartBeside([&reader, verify = run.Verify] { return IndicatorsPart(reader, verify); }));
        } else {
            run.Early.emplace(i, StartBeside([&reader, build = row.Build] {
                json part = json::object();
                build(reader, part);
                return part;
            }));
        }
    }
}

// Where the members go: into an object already open, or into one opened
// before the first member (none when no member is made).
struct TMembersOut {
    TJsonOut& Out;
    bool Open = false;
    void Begin()
    {
        if (!Open) Out.StartObject();
        Open = true;
    }
};

// The members a document builder made, those the run wants, in its order.
void WriteMade(const TJsonRun& run, const json& part, TMembersOut& to)
{
    for (const auto& [key, value] : part.items()) {
        if (!run.Wants(key)) continue;
        to.Begin();
        to.Out.Key(key);
        to.Out.Value(value);
    }
}

void WriteMembers(TJsonRun& run, TMembersOut& to)
{
    StartEarly(run);
    const std::vector<TRow>& rows = MemberRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const TRow& row = rows[i];
        if (!Wanted(row, run.Names)) continue;
        if (auto it = run.Early.find(i); it != run.Early.end()) {
            WriteMade(run, it->second.get(), to);
        } else if (row.Write) {
            // (a writer writes at least one member of its row)
            to.Begin();
            row.Write(run, to.Out);
        } else {
            json part = json::object();
            row.Build(run.Reader, part);
            WriteMade(run, part, to);
        }
    }
}

} // namespace

std::vector<TJsonMemberInfo> JsonMemberTable()
{
    std::vector<TJsonMemberInfo> table;
    for (const TMemberRow& row : MemberRows())
        for (std::string_view n : row.Names) table.push_back({n, row.Stages, row.Digests});
    return table;
}

TStageSet JsonStagesFor(const std::vector<std::string>& names)
{
    TStageSet stages;
    for (const TMemberRow& row : MemberRows())
        if (Wanted(row, &names)) stages |= row.Stages;
    return WithPrerequisites(stages);
}

bool JsonNeedsDigests(const std::vector<std::string>* names)
{
    for (const TMemberRow& row : MemberRows())
        if (row.Digests && Wanted(row, names)) return true;
    return false;
}

bool JsonWritesInOrder(const std::vector<std::string>& names)
{
    const std::vector<TRow>& rows = MemberRows();
    std::vector<size_t> rowOf;
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& n = names[k];
        // A name met again adds nothing.
        const auto before = names.begin() + static_cast<std::ptrdiff_t>(k);
        if (std::find(names.begin(), before, n) != before) continue;
        size_t i = 0;
        while (i < rows.size() && std::find(rows[i].Names.begin(), rows[i].Names.end(), n) == rows[i].Names.end()) ++i;
        if (i == rows.size()) continue; // not a member: left out either way
        // Two members of one row come out in the row's own order.
        if (!rowOf.empty() && rowOf.back() >= i) return false;
        rowOf.push_back(i);
    }
    return true;
}

bool IsJsonMember(std::string_view name)
{
    for (const TMemberRow& row : MemberRows())
        if (std::find(row.Names.begin(), row.Names.end(), name) != row.Names.end()) return true;
    return false;
}

void WriteJsonMembers(const TPEReader& reader, const std::vector<std::string>* names, const TJsonOptions& options, TJsonOut& out)
{
    TJsonRun run{reader, names, options, {}, {}, {}, {}, {}};
    TMembersOut to{out, true};
    WriteMembers(run, to);
}

void WriteJson(const TPEReader& reader, const std::vector<std::string>* names, const TJsonOptions& options, TJsonOut& out)
{
    TJsonRun run{reader, names, options, {}, {}, {}, {}, {}};
    TMembersOut to{out, false};
    WriteMembers(run, to);
    // No member made, no object: null.
    if (to.Open)
        out.EndObject();
    else
        out.Null();
}

json ReaderToJson(const TPEReader& reader) { return ReaderToJson(reader, nullptr, TJsonOptions{}); }

json ReaderToJson(const TPEReader& reader, const std::vector<std::string>& names)
{
    return ReaderToJson(reader, &names, TJsonOptions{});
}

json ReaderToJson(const TPEReader& reader, const std::vector<std::string>* names, const TJsonOptions& options)
{
    TJsonDocumentOut doc;
    WriteJson(reader, names, options, doc);
    return doc.Take();
}

TDigestsBesideLoad::TDigestsBesideLoad(TPEReader& reader) : Reader(reader)
{
    Reader.SetOnMapped([this](std::span<const uint8_t> bytes) { Sums = StartFileDigests(bytes, &Cancel); });
}

TDigestsBesideLoad::~TDigestsBesideLoad()
{
    Reader.SetOnMapped(nullptr);
    // A load that failed, or a walk that threw: the pass stops early (the
    // future waits for it as it goes).
    Cancel = true;
}

std::optional<TFileDigests> TDigestsBesideLoad::Finish()
{
    Reader.SetOnMapped(nullptr);
    if (!Sums.valid()) return std::nullopt;
    return FinishFileDigests(Reader, Sums.get());
}

} // namespace modulart

// Schema: an object with
//   file: name, size, valid, signature, is64bit
//   headers: dos, file, optional: arrays of {name, value} rows in table order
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
#include "report/DialogJson.h"
#include "report/DotNetViews.h"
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

json OptionalJson(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json OptionalJson(const std::optional<uint16_t>& v) { return v ? json(*v) : json(nullptr); }

void AddSymbolRecordsJson(const TPEReader& reader, json& doc)
{
    json exports = json::array();
    for (const TExportRecord& e : reader.ExportRecords())
        exports.push_back(
            {{"ordinal", e.Ordinal}, {"rva", e.Rva}, {"names", e.Names}, {"forwarder", OptionalJson(e.Forwarder)}});
    doc["exportRecords"] = std::move(exports);

    json imports = json::array();
    for (const TImportModuleRecord& m : reader.ImportRecords()) {
        json functions = json::array();
        for (const TImportFunctionRecord& f : m.Functions)
            functions.push_back({{"name", OptionalJson(f.Name)},
                                 {"hint", OptionalJson(f.Hint)},
                                 {"ordinal", OptionalJson(f.Ordinal)},
                                 {"slotRva", f.SlotRva}});
        imports.push_back({{"name", m.Name},
                           {"kind", ImportKindName(m.Kind)},
                           {"iatRva", m.IatRva},
                           {"functions", std::move(functions)}});
    }
    doc["importRecords"] = std::move(imports);

    json bound = json::array();
    for (const TBoundImportRecord& b : reader.BoundImports()) {
        json forwarders = json::array();
        for (const TBoundForwarderRecord& f : b.Forwarders)
            forwarders.push_back({{"name", f.Name}, {"timeDateStamp", f.TimeDateStamp}});
        bound.push_back({{"name", b.Name}, {"timeDateStamp", b.TimeDateStamp}, {"forwarders", std::move(forwarders)}});
    }
    doc["boundImports"] = std::move(bound);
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

void HeadersJson(const TPEReader& reader, json& doc)
{
    doc["headers"] = {{"dos", NameValueRowsJson(reader.DOSRows())},
                      {"file", NameValueRowsJson(reader.FileHeaderRows())},
                      {"optional", NameValueRowsJson(reader.OptionalHeaderRows())}};
}

void SectionsJson(const TPEReader& reader, json& doc)
{
    json sections = json::array();
    for (uint32_t i = 0; i < reader.SectionCount(); ++i) {
        const TSectionItem s = reader.GetSecItem(i);
        sections.push_back({{"name", s.Name},
                            {"virtualAddress", s.Data.VirtualAddress},
                            {"virtualSize", s.Data.VirtualSize},
                            {"pointerToRawData", s.Data.PointerToRawData},
                            {"sizeOfRawData", s.Data.SizeOfRawData},
                            {"pointerToRelocations", s.Data.PointerToRelocations},
                            {"pointerToLinenumbers", s.Data.PointerToLinenumbers},
                            {"numberOfRelocations", s.Data.NumberOfRelocations},
                            {"numberOfLinenumbers", s.Data.NumberOfLinenumbers},
                            {"characteristics", s.Data.Characteristics}});
    }
    doc["sections"] = std::move(sections);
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

json FunctionJson(const TExportItem& f) { return json{{"name", f.Name}, {"ordinal", f.Ordinal}, {"address", f.Address}}; }

void ExportsJson(const TPEReader& reader, json& doc)
{
    json exports = json::array();
    for (const auto& e : reader.Exports()) exports.push_back(FunctionJson(e));
    doc["exports"] = std::move(exports);
}

void ImportsJson(const TPEReader& reader, json& doc)
{
    json imports = json::array();
    for (const auto& m : reader.Imports()) {
        json functions = json::array();
        for (const auto& f : m.Functions) {
            functions.push_back(FunctionJson(f));
            if (!f.ByOrdinal) continue;
            if (const char* known = OrdinalImportName(m.Name, f.Ordinal)) functions.back()["ordinalName"] = known;
        }
        imports.push_back({{"name", m.Name}, {"functions", functions}});
    }
    doc["imports"] = std::move(imports);
}

void ResourcesJson(const TPEReader& reader, json& doc)
{
    json resources = json::array();
    for (uint32_t i = 0; i < reader.ResourceCount(); ++i) {
        const TResourceItem& r = reader.ResourceItems()[i];
        resources.push_back({{"index", i},
                             {"typ", r.Typ},
                             {"typeName", r.TypeName},
                             {"name", r.Name},
                             {"lang", r.Lang},
                             {"codePage", r.CodePage},
                             {"offset", r.Offset},
                             {"rva", r.RawDataOffset},
                             {"size", r.RawDataSize}});
        if (!ResourceTextComplete(reader.ExeImage(), r)) resources.back()["textComplete"] = false;
    }
    doc["resources"] = std::move(resources);
}

void IsPackageInfoJson(const TPEReader& reader, json& doc) { doc["isPackageInfo"] = reader.IsPackageInfo(); }

void DialogsMemberJson(const TPEReader& reader, json& doc) { doc["dialogs"] = DialogsJson(reader); }

void ChecksumsJson(const TPEReader& reader, json& doc)
{
    const TFileDigests digests = FileDigests(reader);
    const TChecksums& sums = digests.Sums;
    doc["checksums"] = {{"CRC32", sums.CRC32},
                        {"MD4", BytesToHex(sums.MD4)},
                        {"MD5", BytesToHex(sums.MD5)},
                        {"SHA1", BytesToHex(sums.SHA1)}};
    for (const std::string& row : digests.HashRows) doc["checksums"][RowName(row)] = RowValue(row);
    doc["checksums"]["SHA256"] = BytesToHex(sums.SHA256);
}

void SignatureJson(const TPEReader& reader, json& doc)
{
    TSignerDetails details;
    const int32_t result = VerifyImage(reader, details);
    doc["signature"] = SignerDetailsJson(details);
    doc["signature"]["label"] = SignerLabel(reader, result, details.SignerName);
}

void MitigationsJson(const TPEReader& reader, json& doc)
{
    // The signed row shares the verdict of the signature member when the
    // document holds one, so the signature is checked once.
    std::vector<TMitigation> mitigations;
    if (const auto sig = doc.find("signature"); sig != doc.end() && sig->is_object()) {
        TSignerDetails verdict;
        verdict.Result = sig->value("result", vrNoSignature);
        verdict.Present = sig->value("present", false);
        verdict.Reason = sig->value("reason", std::string());
        mitigations = Mitigations(reader, verdict);
    } else {
        mitigations = Mitigations(reader);
    }
    json list = json::array();
    for (const TMitigation& m : mitigations)
        list.push_back({{"name", m.Name}, {"state", MitigationStateText(m.State)}, {"field", m.Field}});
    doc["mitigations"] = std::move(list);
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

void IndicatorsJson(const TPEReader& reader, json& doc)
{
    // The signature's verdict, when the document's signature member holds it already.
    TIndicatorOptions options;
    if (doc.contains("signature") && doc["signature"].is_object() && doc["signature"].contains("result")) {
        const json& sig = doc["signature"];
        options.Signature = TSignatureVerdict{sig["result"].get<int32_t>(),
                                              sig.contains("reason") && sig["reason"].is_string() ? sig["reason"].get<std::string>() : ""};
    }
    json list = json::array();
    for (const TIndicator& x : Indicators(reader, options))
        list.push_back({{"severity", IndicatorSeverityText(x.Severity)},
                        {"category", IndicatorCategoryText(x.Category)},
                        {"message", x.Message},
                        {"offset", x.Offset},
                        {"size", x.Size}});
    doc["indicators"] = std::move(list);
}

void PackageInfoMemberJson(const TPEReader& reader, json& doc) { doc["packageInfo"] = PackageInfoJson(reader); }

void FormsJson(const TPEReader& reader, json& doc) { doc["forms"] = reader.Forms(); }

void ClassesJson(const TPEReader& reader, json& doc)
{
    json classes = json::array();
    for (const TClassItem& c : reader.Classes()) classes.push_back({{"address", c.Address}, {"name", c.Name}});
    doc["classes"] = std::move(classes);
}

json TextsJson(const TStringList& list)
{
    json a = json::array();
    for (std::string_view s : list) a.push_back(s);
    return a;
}

void StringsJson(const TPEReader& reader, json& doc) { doc["strings"] = TextsJson(reader.Strings()); }

void UnicodeStringsJson(const TPEReader& reader, json& doc) { doc["unicodeStrings"] = TextsJson(reader.UnicodeStrings()); }

void RelocationsJson(const TPEReader& reader, json& doc)
{
    json relocations = json::array();
    const TRelocations& relocs = reader.Relocations();
    for (const TRelocationBlock& b : relocs.Blocks) {
        json entries = json::array();
        for (uint32_t i = 0; i < b.Count; ++i) {
            const uint16_t e = relocs.Entries[b.First + i];
            entries.push_back({{"rva", b.PageRVA + RelocationOffset(e)},
                               {"type", RelocationType(e)},
                               {"typeName", RelocationTypeName(RelocationType(e))}});
        }
        relocations.push_back(
            {{"pageRva", b.PageRVA}, {"blockSize", b.BlockSize}, {"offset", b.Offset}, {"entries", std::move(entries)}});
    }
    doc["relocations"] = std::move(relocations);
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
void LayoutJson(const TPEReader& reader, json& doc)
{
    static const char* const kKinds[] = {"headers", "section", "certificates", "overlay"};
    json layout = json::array();
    doc["overlay"] = nullptr;
    for (const auto& [p, h] : PartsWithEntropy(reader.ExeImage())) {
        const double entropy = std::round(h * 1000) / 1000; // three decimals, as the report prints them
        layout.push_back({{"name", p.Name},
                          {"kind", kKinds[static_cast<int>(p.Kind)]},
                          {"offset", p.Offset},
                          {"size", p.Size},
                          {"entropy", entropy}});
        if (p.Kind == EFilePart::Overlay) doc["overlay"] = {{"offset", p.Offset}, {"size", p.Size}, {"entropy", entropy}};
    }
    doc["layout"] = std::move(layout);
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

using TMemberBuilder = void (*)(const TPEReader&, json&);

// One row a builder, in document order: the top-level members it makes (a
// builder makes several when they come from one walk; the NE and LE/LX ones
// only those of the file's kind), the stages they need and whether they need
// the pass over the whole file for the digests.
struct TMemberRow {
    std::vector<std::string_view> Names;
    TStageSet Stages;
    bool Digests;
    TMemberBuilder Build;
};

const std::vector<TMemberRow>& MemberRows()
{
    using S = TStage;
    const TStageSet resourceList = TStageSet(S::Resources) | S::NeTables | S::LeTables;
    static const std::vector<TMemberRow> rows = {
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
        {{"indicators"}, IndicatorStages(), false, IndicatorsJson},
        {{"detections"}, ScanFactStages(), false, DetectionsMemberJson},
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

// The additions asked for, to the members the document holds.
void AddAskedJson(const TPEReader& reader, const TJsonOptions& options, json& doc)
{
    const TByteView& img = reader.Image();
    const std::span<const uint8_t> bytes = img.Bytes(0, img.Size());
    if (options.Fuzzy && doc.contains("checksums")) {
        const std::string h = FuzzyHash(bytes);
        doc["checksums"]["SSDEEP"] = h.empty() ? json(nullptr) : json(h);
    }
    if (!options.PartHashes) return;
    const bool sections = doc.contains("sections") && doc["sections"].is_array();
    const bool resources = doc.contains("resources") && doc["resources"].is_array();
    const bool overlay = doc.contains("overlay") && doc["overlay"].is_object();
    std::vector<TDigestPart> parts;
    for (TDigestPart& p : DigestParts(reader)) {
        const bool wanted = p.Kind == EDigestPart::Section ? sections : p.Kind == EDigestPart::Resource ? resources : overlay;
        if (wanted) parts.push_back(std::move(p));
    }
    std::vector<TByteRange> ranges;
    for (const TDigestPart& p : parts) ranges.push_back(p.Range);
    const std::vector<TPartDigests> digests = PartDigests(bytes, ranges);
    auto hashes = [](const TPartDigests& d) {
        return json{{"md5", LowerHex(d.MD5)}, {"sha256", LowerHex(d.SHA256)}};
    };
    if (sections)
        for (json& s : doc["sections"]) s["hashes"] = nullptr;
    if (resources)
        for (json& r : doc["resources"]) r["hashes"] = nullptr;
    for (size_t i = 0; i < parts.size(); ++i) {
        const TDigestPart& p = parts[i];
        if (p.Kind == EDigestPart::Overlay) {
            doc["overlay"]["hashes"] = hashes(digests[i]);
            continue;
        }
        json& list = doc[p.Kind == EDigestPart::Section ? "sections" : "resources"];
        if (p.Index < list.size()) list[p.Index]["hashes"] = hashes(digests[i]);
    }
}

// Builders that read every byte on their own: each starts on a thread of its
// own before the other members are built, and its members are put in their
// place when the walk reaches its row.
bool BuildsInBackground(const TMemberRow& row) { return row.Build == DetectionsMemberJson; }

std::future<json> StartMember(const TPEReader& reader, TMemberBuilder build)
{
    auto work = [&reader, build] {
        json part = json::object();
        build(reader, part);
        return part;
    };
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work);
    }
}

json BuildJson(const TPEReader& reader, const std::vector<std::string>* names)
{
    json doc;
    std::map<const TMemberRow*, std::future<json>> early;
    for (const TMemberRow& row : MemberRows())
        if (BuildsInBackground(row) && Wanted(row, names)) early.emplace(&row, StartMember(reader, row.Build));
    for (const TMemberRow& row : MemberRows()) {
        if (!Wanted(row, names)) continue;
        if (auto it = early.find(&row); it != early.end()) {
            json part = it->second.get();
            for (auto& [key, value] : part.items()) doc[key] = std::move(value);
        } else {
            row.Build(reader, doc);
        }
        if (!names) continue;
        // Of a row that makes several members, only those asked for.
        for (std::string_view n : row.Names)
            if (std::find(names->begin(), names->end(), n) == names->end() && doc.contains(n)) doc.erase(std::string(n));
    }
    return doc;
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

bool IsJsonMember(std::string_view name)
{
    for (const TMemberRow& row : MemberRows())
        if (std::find(row.Names.begin(), row.Names.end(), name) != row.Names.end()) return true;
    return false;
}

json ReaderToJson(const TPEReader& reader) { return BuildJson(reader, nullptr); }

json ReaderToJson(const TPEReader& reader, const std::vector<std::string>& names) { return BuildJson(reader, &names); }

json ReaderToJson(const TPEReader& reader, const std::vector<std::string>* names, const TJsonOptions& options)
{
    json doc = BuildJson(reader, names);
    AddAskedJson(reader, options, doc);
    return doc;
}

} // namespace modulart

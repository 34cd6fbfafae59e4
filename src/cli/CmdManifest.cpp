// manifest: the application manifest of an executable (its RT_MANIFEST
// resources) or of a manifest file.
#include "cli/Cli.h"
#include "core/MappedFile.h"
#include "report/Json.h"
#include "runtime/Manifest.h"

#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kManifestUsage = "modulart manifest FILE [--json]";

// The manifests' items as indented "key: value" lines, a blank line between
// two manifests; each one that is not well formed says so on stderr.
// Returns false when one was not.
bool WriteText(const std::vector<TManifest>& manifests, std::string& text)
{
    bool ok = true;
    for (const TManifest& m : manifests) {
        if (m.Error) {
            if (m.Source) std::cerr << "Resource " << m.Source->Name << ", language " << m.Source->Lang << ": ";
            std::cerr << m.Error->Message << "\n";
            ok = false;
            continue;
        }
        if (!text.empty()) text += "\n";
        for (const std::string& line : ManifestTreeLines(ManifestTree(m))) text += line + "\n";
    }
    return ok;
}

int RunManifest(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kManifestUsage, {}, {"--json"});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    const bool asJson = args->Flag("--json");

    // A manifest file is told from an executable by its content.
    std::vector<TManifest> manifests;
    nlohmann::ordered_json member;
    TPEReader reader;
    {
        TMappedFile mapped;
        if (!mapped.Map(file, false) && !mapped.Error().empty()) {
            std::cerr << mapped.Error() << "\n";
            return kExitUnusable;
        }
        const TByteView bytes(mapped.Data(), mapped.Size());
        if (LooksLikeManifestFile(bytes)) {
            manifests.push_back(ParseManifest(bytes));
            member = ManifestJson(manifests.front());
            member["others"] = nlohmann::ordered_json::array();
        }
    }
    if (manifests.empty()) {
        reader.SetLoadStages(TStage::Resources);
        if (!OpenFile(reader, file)) return kExitUnusable;
        manifests = ImageManifests(reader.ImageResources());
        member = ReaderToJson(reader, std::vector<std::string>{"manifest"})["manifest"];
    }

    std::string text;
    bool ok = true;
    if (manifests.empty()) {
        std::cerr << "The file has no manifest\n";
        ok = false;
        if (asJson) text = JsonText(member);
    } else if (asJson) {
        // The same object as the JSON document's member; the faults also on stderr.
        std::string ignored;
        ok = WriteText(manifests, ignored);
        text = JsonText(member);
    } else {
        ok = WriteText(manifests, text);
    }
    WriteOutput(std::nullopt, text);
    return ok ? kExitOk : kExitUnusable;
}

const TRegisterCommand kManifest({"manifest", kManifestUsage,
                                  "the application manifest (of an executable's RT_MANIFEST resources, or a manifest "
                                  "file): identity, execution level, Windows settings, supported systems, "
                                  "dependencies and files, one \"key: value\" line each; --json: the JSON member",
                                  RunManifest});

} // namespace

} // namespace modulart::cli

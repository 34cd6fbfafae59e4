// The import stage: the modules of the import directory and then of the
// delay-load import directory, merged by name, each with the functions its
// thunk lists name.
#include "reader/PEReader.h"
#include "reader/Text.h"

#include <unordered_map>

namespace modulart {

struct TPEReader::TImportWalk {
    bool Pe64 = false;
    // Thunks that may still be read: a thunk list cannot hold more thunks
    // than the image has bytes for, so hostile lists shared by many
    // descriptors end the stage instead of running on.
    uint64_t ThunkBudget = 0;
    // Upper-case names of every module's functions with their indexes, against duplicates.
    std::vector<std::unordered_map<std::string, uint32_t>> Seen;
    // Whether the thunks walked are recorded in FImpRefs (the import directory's).
    bool Record = false;
    // Index of each module by its upper-case name.
    std::unordered_map<std::string, uint32_t> Modules;
};

namespace {

constexpr uint64_t kImportDescriptorSize = 20;
constexpr uint64_t kDelayDescriptorSize = 32;

} // namespace

void TPEReader::ReadImports32()
{
    TImportWalk walk;
    walk.Pe64 = false;
    ReadImports(walk);
}

void TPEReader::ReadImports64()
{
    TImportWalk walk;
    walk.Pe64 = true;
    ReadImports(walk);
}

void TPEReader::ReadImports(TImportWalk& walk)
{
    FIT.clear();
    FImpRefs.clear();
    walk.ThunkBudget = FImage.Size() / 2 + 1024;
    // PE32 walks a directory only when it has an address and a size; PE32+
    // whenever it has a size.
    auto present = [&](const TImageDataDirectory& d) { return d.Size != 0 && (walk.Pe64 || d.VirtualAddress != 0); };
    auto moduleName = [&](uint32_t rva) {
        std::string name = AnsiToUtf8(FImage.CStr(RVAToPointer(rva, true), kMaxSymbolNameLength));
        FNameBytes += name.size();
        if (FNameBytes > kMaxSymbolNameBytes) throw EPEException("Import names exceed the limit of the reader");
        return name;
    };

    if (present(GetDataDirectory(1))) {
        walk.Record = true;
        for (uint64_t at = DirectoryPointer(1);; at += kImportDescriptorSize) {
            const uint32_t name = FImage.U32(at + 12);
            if (name == 0) break;
            const uint32_t lookup = FImage.U32(at);
            // Without an import lookup table the import address table names the functions.
            const uint32_t thunks = lookup != 0 ? lookup : FImage.U32(at + 16);
            AddImportModule(walk, moduleName(name), RVAToPointer(thunks, true));
        }
    }

    walk.Record = false;
    if (present(GetDataDirectory(13))) {
        // Descriptors of the old form (attribute bit 0 clear) hold virtual
        // addresses; those of the new form hold RVAs.
        const auto imageBase = static_cast<uint32_t>(FImg.ImageBase());
        for (uint64_t at = DirectoryPointer(13);; at += kDelayDescriptorSize) {
            const uint32_t attributes = FImage.U32(at);
            uint32_t name = FImage.U32(at + 4);
            if (name == 0) break;
            uint32_t thunks = FImage.U32(at + 16);
            if ((attributes & 1) == 0) {
                name -= imageBase;
                thunks -= imageBase;
            }
            AddImportModule(walk, moduleName(name), RVAToPointer(thunks, true));
        }
    }
}

uint32_t TPEReader::AddImportModule(TImportWalk& walk, const std::string& name, uint64_t thunks)
{
    const auto [found, added] = walk.Modules.emplace(UpperAscii(name), static_cast<uint32_t>(FIT.size()));
    const uint32_t index = found->second;
    if (added) {
        FIT.push_back({name, {}});
        walk.Seen.emplace_back();
    }
    TImportItem& module = FIT[index];
    std::unordered_map<std::string, uint32_t>& seen = walk.Seen[index];

    const uint64_t width = walk.Pe64 ? 8 : 4;
    const uint64_t ordinalFlag = walk.Pe64 ? (1ull << 63) : (1ull << 31);
    for (uint64_t at = thunks;; at += width) {
        const uint64_t thunk = walk.Pe64 ? FImage.U64(at) : FImage.U32(at);
        if (thunk == 0) break;
        if (walk.ThunkBudget-- == 0) throw EPEException("Import thunks exceed the limit of the reader");
        TExportItem item;
        const uint32_t low = static_cast<uint32_t>(thunk);
        if (thunk & ordinalFlag) {
            // By ordinal, in both forms: the value without the flag as eight hex digits.
            item.Address = walk.Pe64 ? low : (low & 0x7FFFFFFFu);
            item.Ordinal = static_cast<uint16_t>(low);
            item.ByOrdinal = true;
            item.Name = Format("%8.8X", item.Address);
        } else {
            item.Address = low;
            const uint64_t entry = RVAToPointer(low, true);
            if (walk.Pe64) {
                // A hint/name entry that cannot be read only skips this function.
                try {
                    item.Name = AnsiToUtf8(FImage.CStr(entry + 2, kMaxSymbolNameLength));
                    item.Ordinal = FImage.U16(entry);
                } catch (const EReadError&) {
                    item.Name.clear();
                }
            } else {
                // As required: in a PE32 image an unreadable hint/name entry ends
                // the import stage (the PE32+ walk above only skips the function).
                item.Name = AnsiToUtf8(FImage.CStr(entry + 2, kMaxSymbolNameLength));
                item.Ordinal = FImage.U16(entry);
            }
        }
        // Every name read counts, kept or not, so that one long name named
        // again and again cannot hold the stage either.
        FNameBytes += item.Name.size();
        if (FNameBytes > kMaxSymbolNameBytes) throw EPEException("Import names exceed the limit of the reader");
        if (item.Name.empty()) continue;
        const auto [known, fresh] = seen.emplace(UpperAscii(item.Name), static_cast<uint32_t>(module.Functions.size()));
        if (walk.Record) FImpRefs.push_back({index, known->second});
        if (fresh) module.Functions.push_back(std::move(item));
    }
    return index;
}

} // namespace modulart

// The import stage: the modules of the import directory and then of the
// delay-load import directory, merged by name, each with the functions its
// thunk lists name; and from the same walk one record per descriptor with
// every entry of its table and the address-table slot it fills.
#include "core/Errors.h"
#include "reader/Symbols.h"
#include "core/Text.h"

#include <unordered_map>

namespace modulart {

namespace {

constexpr uint64_t kImportDescriptorSize = 20;
constexpr uint64_t kDelayDescriptorSize = 32;

class TImportWalk {
public:
    TImportWalk(const TExeImage& image, TImportsResult& out, uint64_t& nameBytes)
        : FExe(image), FImage(image.Bytes()), FOut(out), FNameBytes(nameBytes), FPe64(image.Is64()),
          FThunkBudget(image.Bytes().Size() / 2 + 1024)
    {
    }

    void Run()
    {
        FOut.Modules.clear();
        FOut.Refs.clear();
        FOut.Records.clear();
        // PE32 walks a directory only when it has an address and a size;
        // PE32+ whenever it has a size.
        auto present = [&](const TImageDataDirectory& d) { return d.Size != 0 && (FPe64 || d.VirtualAddress != 0); };

        if (const TImageDataDirectory dir = FExe.DataDirectory(1); present(dir)) {
            FRecord = true;
            for (uint64_t at = FExe.RVAToOffset(dir.VirtualAddress);; at += kImportDescriptorSize) {
                const uint32_t name = FImage.U32(at + 12);
                if (name == 0) break;
                const uint32_t lookup = FImage.U32(at);
                const uint32_t timeDateStamp = FImage.U32(at + 4);
                // A descriptor that ends before its address table still gives its
                // functions when it has a lookup table.
                const uint32_t iat = lookup == 0 || FImage.Has(at + 16, 4) ? FImage.U32(at + 16) : 0;
                // Without an import lookup table the import address table names the functions.
                const uint32_t thunks = lookup != 0 ? lookup : iat;
                AddModule(ModuleName(name), FExe.RVAToOffset(thunks),
                          timeDateStamp != 0 ? EImportKind::Bound : EImportKind::Normal, iat);
            }
        }

        FRecord = false;
        if (const TImageDataDirectory dir = FExe.DataDirectory(13); present(dir)) {
            // Descriptors of the old form (attribute bit 0 clear) hold virtual
            // addresses; those of the new form hold RVAs.
            const auto imageBase = static_cast<uint32_t>(FExe.ImageBase());
            for (uint64_t at = FExe.RVAToOffset(dir.VirtualAddress);; at += kDelayDescriptorSize) {
                const uint32_t attributes = FImage.U32(at);
                uint32_t name = FImage.U32(at + 4);
                if (name == 0) break;
                uint32_t iat = FImage.U32(at + 12);
                uint32_t thunks = FImage.U32(at + 16);
                if ((attributes & 1) == 0) {
                    name -= imageBase;
                    iat -= imageBase;
                    thunks -= imageBase;
                }
                AddModule(ModuleName(name), FExe.RVAToOffset(thunks), EImportKind::DelayLoad, iat);
            }
        }
        // The display list is complete; the records stopped growing at their limit.
        if (FRecordsCut) throw EPEException("Import records exceed the limit of the reader");
    }

private:
    // Counts the bytes of a name read, kept or not.
    void Spend(const std::string& name)
    {
        FNameBytes += name.size();
        if (FNameBytes > kMaxSymbolNameBytes) throw EPEException("Import names exceed the limit of the reader");
    }

    std::string ModuleName(uint32_t rva)
    {
        std::string name = AnsiToUtf8(FImage.CStr(FExe.RVAToOffset(rva), kMaxSymbolNameLength));
        Spend(name);
        return name;
    }

    // Room for one more record; once the limit is reached no record is added.
    bool RecordRoom()
    {
        if (FRecords >= kMaxSymbolRecords) FRecordsCut = true;
        if (FRecordsCut) return false;
        ++FRecords;
        return true;
    }

    void AddModule(const std::string& name, uint64_t thunks, EImportKind kind, uint32_t iat)
    {
        TImportModuleRecord* record = nullptr;
        if (RecordRoom()) {
            FOut.Records.push_back({name, kind, iat, {}});
            record = &FOut.Records.back();
        }

        const auto [found, added] = FModules.emplace(UpperAscii(name), static_cast<uint32_t>(FOut.Modules.size()));
        const uint32_t index = found->second;
        if (added) {
            FOut.Modules.push_back({name, {}});
            FSeen.emplace_back();
        }
        TImportItem& module = FOut.Modules[index];
        std::unordered_map<std::string, uint32_t>& seen = FSeen[index];

        const uint64_t width = FPe64 ? 8 : 4;
        const uint64_t ordinalFlag = FPe64 ? (1ull << 63) : (1ull << 31);
        uint32_t slot = iat;
        for (uint64_t at = thunks;; at += width, slot += static_cast<uint32_t>(width)) {
            const uint64_t thunk = FPe64 ? FImage.U64(at) : FImage.U32(at);
            if (thunk == 0) break;
            if (FThunkBudget-- == 0) throw EPEException("Import thunks exceed the limit of the reader");
            TImportFunctionRecord function;
            function.SlotRva = slot;
            TExportItem item;
            const uint32_t low = static_cast<uint32_t>(thunk);
            if (thunk & ordinalFlag) {
                // By ordinal, in both forms: the value without the flag as eight hex digits.
                item.Address = FPe64 ? low : (low & 0x7FFFFFFFu);
                item.Ordinal = static_cast<uint16_t>(low);
                item.ByOrdinal = true;
                item.Name = Format("%8.8X", item.Address);
                function.Ordinal = item.Ordinal;
            } else {
                item.Address = low;
                const uint64_t entry = FExe.RVAToOffset(low);
                if (FPe64) {
                    // A hint/name entry that cannot be read only skips this function.
                    try {
                        item.Name = AnsiToUtf8(FImage.CStr(entry + 2, kMaxSymbolNameLength));
                        item.Ordinal = FImage.U16(entry);
                        function.Name = item.Name;
                        function.Hint = item.Ordinal;
                    } catch (const EReadError&) {
                        item.Name.clear();
                    }
                } else {
                    // As required: in a PE32 image an unreadable hint/name entry ends
                    // the import stage (the PE32+ walk above only skips the function).
                    item.Name = AnsiToUtf8(FImage.CStr(entry + 2, kMaxSymbolNameLength));
                    item.Ordinal = FImage.U16(entry);
                    function.Name = item.Name;
                    function.Hint = item.Ordinal;
                }
            }
            // The record keeps every entry, also those the list leaves out
            // (unreadable or empty names, repeats).
            if (record && RecordRoom()) record->Functions.push_back(std::move(function));
            // Every name read counts, kept or not, so that one long name named
            // again and again cannot hold the stage either.
            Spend(item.Name);
            if (item.Name.empty()) continue;
            const auto [known, fresh] = seen.emplace(UpperAscii(item.Name), static_cast<uint32_t>(module.Functions.size()));
            if (FRecord) FOut.Refs.push_back({index, known->second});
            if (fresh) module.Functions.push_back(std::move(item));
        }
    }

    const TExeImage& FExe;
    const TByteView& FImage;
    TImportsResult& FOut;
    uint64_t& FNameBytes;
    const bool FPe64;
    // Thunks that may still be read: a thunk list cannot hold more thunks
    // than the image has bytes for, so hostile lists shared by many
    // descriptors end the stage instead of running on.
    uint64_t FThunkBudget;
    // Upper-case names of every module's functions with their indexes, against duplicates.
    std::vector<std::unordered_map<std::string, uint32_t>> FSeen;
    // Whether the thunks walked are recorded in Refs (the import directory's).
    bool FRecord = false;
    // Records (modules and functions) made so far, and whether the limit cut them.
    uint64_t FRecords = 0;
    bool FRecordsCut = false;
    // Index of each module by its upper-case name.
    std::unordered_map<std::string, uint32_t> FModules;
};

} // namespace

void ReadImports(const TExeImage& image, TImportsResult& out, uint64_t& nameBytes)
{
    TImportWalk(image, out, nameBytes).Run();
}

} // namespace modulart

// Disassembly and naming: hostile code bytes, machine and start. The input is
// a section (see FuzzCommon.h): the selector picks the machine (i386, AMD64,
// ARM, Thumb, ARM64), the directory offset is the start within the section.
// An input that starts with "MZ" is the file itself (PE or NE), listed from
// its own starting points. The image also exports two addresses in the
// code and imports through slots in it, so the naming meets its own bytes.
#include "FuzzCommon.h"
#include "disasm/Disasm.h"
#include "reader/PEReader.h"

#include <algorithm>

using namespace modulart;

namespace {

void Exercise(const TPEReader& reader, std::optional<uint64_t> start)
{
    auto dis = std::make_shared<const TDisassembler>(reader);
    if (!dis->Supported()) return;
    std::vector<uint64_t> starts;
    if (start) starts.push_back(*start);
    for (const TStartPoint& s : dis->StartPoints()) {
        if (starts.size() >= 8) break;
        starts.push_back(s.Address);
    }
    for (uint64_t a : starts) {
        for (const TDisasmLine& l : dis->Disassemble(a, 512)) (void)dis->LineText(l);
        const auto region = dis->RegionOf(a);
        if (!region) continue;
        TDisasmListing listing(dis, *region);
        const uint64_t rows = listing.RowCount();
        for (uint64_t row : {uint64_t{0}, rows / 2, rows ? rows - 1 : 0}) (void)listing.Fetch(row);
        (void)listing.RowOfAddress(a);
        listing.AddAnchor(a + 1);
        (void)listing.RowOfAddress(a + 1);
        (void)listing.Fetch(listing.RowCount() ? listing.RowCount() - 1 : 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint16_t kMachines[] = {0x014C, 0x8664, 0x01C0, 0x01C4, 0xAA64};
    const fuzz::TSectionInput in = fuzz::ParseSectionInput({data, size});
    TPEReader reader;
    reader.SetLoadStages(DisasmStages());
    if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
        try {
            reader.LoadFromMemory({data, size}, "fuzz.exe");
        } catch (const EPEException&) {
            return 0;
        }
        fuzz::Guard([&] { Exercise(reader, std::nullopt); });
        return 0;
    }
    testpe::PEBuilder pe;
    pe.Machine = kMachines[(in.Selector >> 1) % std::size(kMachines)];
    pe.Pe64 = pe.Machine == 0x8664 || pe.Machine == 0xAA64;
    pe.ImageBase = pe.Pe64 ? 0x140000000ull : 0x400000;
    pe.EntryPoint = in.SectionRva + in.DirOffset;
    pe.AddSection(".text", in.SectionRva, in.Data, 0xE0000020);
    testpe::SymbolTables t;
    const uint32_t third = static_cast<uint32_t>(in.Data.size() / 3);
    t.ExportSlots = {{in.SectionRva + third, ""}, {in.SectionRva + 2 * third + 1, ""}};
    t.ExportNames = {{"First", 0, 0}, {"Second", 1, 0}};
    t.Imports = {{"KERNEL32.dll", {{"ExitProcess", 1, 0}, {"", 0, 0x80000000u | 23}}, false, false, true, 0},
                 {"USER32.dll", {{"MessageBoxA", 2, 0}}, true, false, true, 0}};
    // Past the code section, whatever its size.
    const uint32_t symbols = (in.SectionRva + static_cast<uint32_t>(std::min<size_t>(in.Data.size(), 0x01000000)) + 0x1FFF) & ~0xFFFu;
    t.Place(pe, symbols);
    const testpe::Bytes image = pe.Build();
    fuzz::KeepImage(image);
    try {
        reader.LoadFromMemory({image.data(), image.size()}, "fuzz.exe");
    } catch (const EPEException&) {
        return 0;
    }
    fuzz::Guard([&] { Exercise(reader, pe.ImageBase + pe.EntryPoint); });
    return 0;
}

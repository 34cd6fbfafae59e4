// The decoder over Capstone and the names of an image's addresses.
#include "disasm/Disasm.h"

#include "core/HeaderTypes.h"
#include "reader/OrdinalNames.h"
#include "reader/PEReader.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

namespace modulart {

namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm = 0x01C0;
constexpr uint16_t kMachineThumb = 0x01C2;
constexpr uint16_t kMachineArmNT = 0x01C4;
constexpr uint16_t kMachineArm64 = 0xAA64;
constexpr unsigned kExceptionDirectory = 3;
// How far before a chunk boundary a walk starts to find where the lines cross it.
constexpr uint64_t kSyncLookback = 96;
// Jump stubs remembered at most.
constexpr size_t kMaxStubNames = 1u << 16;
// The longest instruction of any supported machine.
constexpr uint64_t kMaxInstruction = 16;

// Formats a value as lowercase hex with a 0x prefix; 24 bytes hold "0x", up to 16 digits and the
// terminator. Annotate uses it as the comment of a RIP-relative operand that names nothing.
std::string Hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// True when s begins with p; substr clamps to s's length, so a p longer than s never matches.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Register values a walk has seen built (ARM64 adrp, ARM movw/movt): a few at a time.
struct TRegState {
    // One tracked register. ARM64 adrp sets Full at once; an ARM movw alone leaves only the low 16
    // bits in Value with Full false until a movt completes it.
    struct TEntry {
        unsigned Reg = 0;
        uint64_t Value = 0;
        bool Full = false; // movt done: the whole value is known
    };
    // Fixed room for 8 registers; Count entries are in use, and Set drops the one at index 0 when
    // all are taken.
    std::array<TEntry, 8> Items{};
    size_t Count = 0;
    // Linear search by register number; null when the register holds no tracked value.
    TEntry* Find(unsigned reg)
    {
        for (size_t i = 0; i < Count; ++i)
            if (Items[i].Reg == reg) return &Items[i];
        return nullptr;
    }
    // Overwrites an existing entry in place. When all 8 are in use, the entries shift down by one,
    // dropping index 0, and the new one is appended: with registers 1..8 held, Set(9) leaves 2..8
    // then 9.
    void Set(unsigned reg, uint64_t value, bool full)
    {
        TEntry* e = Find(reg);
        if (!e) {
            if (Count == Items.size()) {
                std::move(Items.begin() + 1, Items.end(), Items.begin());
                --Count;
            }
            e = &Items[Count++];
        }
        *e = {reg, value, full};
    }
    // Fills the gap with the last entry, so after an erase the order no longer follows first
    // setting; that only changes which entry a full Set drops next.
    void Erase(unsigned reg)
    {
        for (size_t i = 0; i < Count; ++i)
            if (Items[i].Reg == reg) {
                Items[i] = Items[--Count];
                return;
            }
    }
};

} // namespace

// An empty string for None.
const char* DisasmArchName(EDisasmArch arch)
{
    switch (arch) {
    case EDisasmArch::X86_16: return "x86-16";
    case EDisasmArch::X86_32: return "x86";
    case EDisasmArch::X86_64: return "x64";
    case EDisasmArch::Arm: return "ARM";
    case EDisasmArch::Thumb: return "Thumb";
    case EDisasmArch::Arm64: return "ARM64";
    case EDisasmArch::None: break;
    }
    return "";
}

// The reader stages the decoder relies on: export and import names, TLS callbacks, exception
// tables for function starts, and the NE tables for 16-bit files.
TStageSet DisasmStages()
{
    return TStageSet(TStage::Exports) | TStage::Imports | TStage::Tls | TStage::Exceptions | TStage::NeTables;
}

// Owns the Capstone handle and two instruction buffers reused for every line, so decoding
// allocates nothing per instruction; the destructor frees the buffers before closing the handle.
struct TDisassembler::TImpl {
    csh Handle = 0;
    bool Open = false;
    cs_insn* Insn = nullptr; // the walk's instruction
    // A second buffer lets NameOrStub decode a stub in the middle of a walk without overwriting
    // the instruction Annotate is still reading from Insn.
    cs_insn* Stub = nullptr; // a jump stub looked at meanwhile
    ~TImpl()
    {
        if (Insn) cs_free(Insn, 1);
        if (Stub) cs_free(Stub, 1);
        if (Open) cs_close(&Handle);
    }
};

TDisassembler::~TDisassembler() = default;

// Picks the decoder from the headers: PE images by machine, NE files as 16-bit x86, anything else
// unsupported. Each failure sets FUnsupported and returns before the detail option, buffers and
// anchors are set up. On success it fills the import slot names, the start points and the sorted
// anchors.
TDisassembler::TDisassembler(const TPEReader& reader) : FHandle(reader.Handle()), FImpl(std::make_unique<TImpl>())
{
    if (!reader.Valid() || !FHandle) {
        FUnsupported = "No executable is open";
        return;
    }
    const TExeImage& img = FHandle->Image();
    // Only Thumb and ArmNT images clear bit 0, which marks Thumb code in their entry, export and
    // TLS addresses: with codeMask, 0x401001 becomes 0x401000.
    const bool thumbBit = [&] {
        if (!img.HasPEHeaders()) return false;
        const uint16_t m = img.FileHeader().Machine;
        return m == kMachineThumb || m == kMachineArmNT;
    }();
    const uint64_t codeMask = thumbBit ? ~uint64_t{1} : ~uint64_t{0};
    std::set<uint64_t> started;
    // Stops at kMaxStartPoints. Every start's address is remembered, but only Function starts are
    // checked against it, so a function-table entry at an address an earlier start already took is
    // dropped. Entries, exports and TLS callbacks are always added, and only they are named in
    // FNames.
    auto addStart = [&](EStartKind kind, uint64_t address, std::string name) {
        if (FStarts.size() >= kMaxStartPoints) return;
        if (kind == EStartKind::Function && started.count(address)) return;
        started.insert(address);
        if (kind != EStartKind::Function) FNames.emplace(address, name);
        FStarts.push_back({kind, address, std::move(name)});
    };

    if (img.HasPEHeaders()) {
        const uint16_t machine = img.FileHeader().Machine;
        // The defaults fit I386, whose case changes only FArch.
        cs_arch arch = CS_ARCH_X86;
        cs_mode mode = CS_MODE_32;
        switch (machine) {
        case kMachineI386: FArch = EDisasmArch::X86_32; break;
        // The comma operator sets FArch and mode in one statement.
        case kMachineAmd64: FArch = EDisasmArch::X86_64, mode = CS_MODE_64; break;
        case kMachineArm: FArch = EDisasmArch::Arm, arch = CS_ARCH_ARM, mode = CS_MODE_ARM; break;
        case kMachineThumb:
        case kMachineArmNT: FArch = EDisasmArch::Thumb, arch = CS_ARCH_ARM, mode = CS_MODE_THUMB; break;
        case kMachineArm64: FArch = EDisasmArch::Arm64, arch = CS_ARCH_ARM64, mode = CS_MODE_ARM; break;
        // Unknown machines get a message with the hex code, plus the machine's name when
        // GetMachineName knows one.
        default: {
            char buf[96];
            std::snprintf(buf, sizeof buf, "Disassembly is not supported for the machine 0x%04X", machine);
            FUnsupported = buf;
            const std::string name = GetMachineName(machine);
            if (!name.empty() && name != "Unknown") FUnsupported += " (" + name + ")";
            return;
        }
        }
        // A failed open puts FArch back to None, so the object reports no architecture along with
        // the message.
        if (cs_open(arch, mode, &FImpl->Handle) != CS_ERR_OK) {
            FArch = EDisasmArch::None;
            FUnsupported = "The disassembler could not be started";
            return;
        }
        FImpl->Open = true;
        FPe64 = img.Is64();
        FImageBase = img.ImageBase();
        const uint64_t base = FImageBase;

        // Names: imports by slot, then the starting points.
        for (const TImportModuleRecord& m : reader.ImportRecords())
            for (const TImportFunctionRecord& f : m.Functions) {
                // A slot RVA of 0 gives no address to name. Each slot's address then maps to
                // "module!function", which an indirect call or stub through that slot resolves to.
                if (f.SlotRva == 0) continue;
                std::string fn;
                if (f.Name) {
                    fn = *f.Name;
                } else if (f.Ordinal) {
                    // Imports by ordinal take a name from the module's known ordinal table when
                    // there is one, else "#12" for ordinal 12.
                    const char* known = OrdinalImportName(m.Name, *f.Ordinal);
                    fn = known ? std::string(known) : "#" + std::to_string(*f.Ordinal);
                } else {
                    continue;
                }
                // emplace keeps the first name when two imports share a slot address.
                FSlots.emplace(base + f.SlotRva, m.Name + "!" + fn);
            }
        const uint32_t entry = FPe64 ? img.Optional64().AddressOfEntryPoint : img.Optional32().AddressOfEntryPoint;
        // A DLL whose entry RVA is 0 has no entry point; a non-DLL always gets one, even at the
        // image base. Entry 0x1000 with base 0x400000 gives 0x401000.
        const bool dll = (img.FileHeader().Characteristics & 0x2000) != 0;
        if (entry != 0 || !dll) addStart(EStartKind::Entry, (base + entry) & codeMask, "EntryPoint");
        const TImageDataDirectory exportDir = img.DataDirectory(0);
        for (const TExportRecord& e : reader.ExportRecords()) {
            if (e.Rva == 0 || e.Forwarder) continue;
            // An export RVA inside the export directory points at text there, not at code, so it
            // starts nothing.
            if (e.Rva >= exportDir.VirtualAddress && e.Rva - exportDir.VirtualAddress < exportDir.Size) continue;
            addStart(EStartKind::Export, (base + e.Rva) & codeMask,
                     e.Names.empty() ? "#" + std::to_string(e.Ordinal) : e.Names.front());
        }
        // Callback values are added to the image base here, as RVAs, and named TlsCallback0,
        // TlsCallback1, and so on.
        unsigned tls = 0;
        for (uint64_t cb : reader.TlsDirectory().Callbacks)
            addStart(EStartKind::TlsCallback, (base + cb) & codeMask, "TlsCallback" + std::to_string(tls++));
        // Function starts are named by address ("Function 0000000140001000") but, as addStart
        // shows, only in FStarts, not in FNames.
        auto function = [&](uint64_t rva) {
            const uint64_t va = (base + rva) & codeMask;
            addStart(EStartKind::Function, va, "Function " + FormatAddress(va));
        };
        if (machine == kMachineAmd64) {
            // x64 takes the reader's parsed exception list; StartingAddress is cut to 32 bits and
            // used as an RVA.
            for (const TExceptionItem& x : reader.Exceptions()) function(static_cast<uint32_t>(x.StartingAddress));
        } else if (machine == kMachineArm64 || machine == kMachineArmNT) {
            // Their function tables hold 8-byte entries: begin address, unwind data.
            const TImageDataDirectory dir = img.DataDirectory(kExceptionDirectory);
            // Reads the table straight from the file bytes, the first 32-bit word of each entry
            // being the begin RVA; it stops at the directory's size, at the file's end or at the
            // start cap.
            if (auto at = img.RVAToFileOffset(dir.VirtualAddress); at && dir.Size) {
                const TByteView& b = img.Bytes();
                for (uint64_t i = 0; i < dir.Size / 8 && b.Has(*at + 8 * i, 8) && FStarts.size() < kMaxStartPoints; ++i)
                    function(b.U32(*at + 8 * i));
            }
        }
    } else if (img.Signature() == 0x454E && reader.HasNeTables()) {
        // In NE files an address packs the segment number above bit 16 and the offset in the low
        // 16 bits: 0002:0100 is 0x20100.
        FNE = true;
        FArch = EDisasmArch::X86_16;
        if (cs_open(CS_ARCH_X86, CS_MODE_16, &FImpl->Handle) != CS_ERR_OK) {
            FArch = EDisasmArch::None;
            FUnsupported = "The disassembler could not be started";
            return;
        }
        FImpl->Open = true;
        const uint64_t size = img.Bytes().Size();
        for (const TNeSegment& s : reader.NeTables().Segments) {
            // Segments with no file data, no length, an offset past the file's end or a number
            // beyond 16 bits are skipped; Size is clipped to the bytes left in the file.
            if (s.Offset == 0 || s.Length == 0 || s.Offset >= size || s.Number > 0xFFFF) continue;
            TCodeRegion r;
            r.Start = uint64_t{s.Number} << 16;
            r.Offset = s.Offset;
            r.Size = std::min<uint64_t>(s.Length, size - s.Offset);
            r.Name = "segment " + std::to_string(s.Number);
            FRegions.push_back(std::move(r));
        }
        // Kept sorted by Start, so RegionOf can binary-search them.
        std::sort(FRegions.begin(), FRegions.end(), [](const auto& a, const auto& b) { return a.Start < b.Start; });
        const uint32_t csip = img.NE().InitialCSIP;
        // Only a nonzero CS gives an entry; InitialCSIP already has the packed form, with CS in
        // its high 16 bits and IP in its low 16.
        if (csip >> 16) addStart(EStartKind::Entry, (uint64_t{csip >> 16} << 16) | (csip & 0xFFFF), "EntryPoint");
        for (const TNeEntry& e : reader.NeTables().Entries) {
            // Entries whose segment is 0, or 0xFE and above, are skipped, so only those in a
            // numbered segment become starts.
            if (e.Segment == 0 || e.Segment >= 0xFE) continue;
            addStart(EStartKind::Export, (uint64_t{e.Segment} << 16) | e.Offset,
                     e.Name.empty() ? "#" + std::to_string(e.Ordinal) : e.Name);
        }
    } else {
        // Any other signature is left unsupported, with the message chosen by signature.
        FUnsupported = img.Signature() == 0x454C || img.Signature() == 0x584C
                           ? "Disassembly is not supported for LE/LX files"
                           : "Disassembly is not supported for DOS executables";
        return;
    }
    // Detail mode is needed for the operands, groups and registers that Annotate and NameOrStub
    // read.
    cs_option(FImpl->Handle, CS_OPT_DETAIL, CS_OPT_ON);
    FImpl->Insn = cs_malloc(FImpl->Handle);
    FImpl->Stub = cs_malloc(FImpl->Handle);
    // The anchors are the sorted, unique start addresses; Decode ends every instruction before the
    // next anchor, so a walk that began misaligned falls back into step at each known start.
    for (const TStartPoint& s : FStarts) FAnchors.push_back(s.Address);
    std::sort(FAnchors.begin(), FAnchors.end());
    FAnchors.erase(std::unique(FAnchors.begin(), FAnchors.end()), FAnchors.end());
}

// The step taken over bytes that do not decode: 2 for Thumb, 4 for ARM and ARM64, 1 for all x86
// modes.
unsigned TDisassembler::Unit() const
{
    switch (FArch) {
    case EDisasmArch::Thumb: return 2;
    case EDisasmArch::Arm:
    case EDisasmArch::Arm64: return 4;
    default: return 1;
    }
}

// NE addresses print as "SSSS:OOOO"; PE addresses are padded to 16 hex digits for 64-bit images
// and to 8 for 32-bit ones.
std::string TDisassembler::FormatAddress(uint64_t address) const
{
    char buf[24];
    if (FNE)
        std::snprintf(buf, sizeof buf, "%04X:%04X", static_cast<unsigned>((address >> 16) & 0xFFFF),
                      static_cast<unsigned>(address & 0xFFFF));
    else
        std::snprintf(buf, sizeof buf, FPe64 ? "%016llX" : "%08llX", static_cast<unsigned long long>(address));
    return buf;
}

// Trims whitespace and takes an optional 0x prefix. NE needs "segment:offset" with at most 4 hex
// digits each ("2:1A" gives 0x2001A); PE takes up to 16 digits, with rva adding the image base
// ("1000" with base 0x400000 gives 0x401000).
std::optional<uint64_t> TDisassembler::ParseAddress(std::string_view text, bool rva) const
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    auto hex = [](std::string_view t, unsigned maxDigits) -> std::optional<uint64_t> {
        // Requiring more than two characters means a bare "0x" keeps its x and then fails as a
        // non-hex digit.
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
        if (t.empty() || t.size() > maxDigits) return std::nullopt;
        uint64_t v = 0;
        for (char c : t) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        return v;
    };
    if (FNE) {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const auto seg = hex(text.substr(0, colon), 4), off = hex(text.substr(colon + 1), 4);
        if (!seg || !off) return std::nullopt;
        return (*seg << 16) | *off;
    }
    const auto v = hex(text, 16);
    if (!v) return std::nullopt;
    return rva ? FImageBase + *v : *v;
}

// For NE, the last region starting at or before the address, if it contains it. For PE, the
// section holding the RVA, sized by its virtual size (raw size when that is 0) but clipped to its
// raw data and to the file's end, so a zero-filled tail past the raw data is never part of a
// region.
std::optional<TCodeRegion> TDisassembler::RegionOf(uint64_t address) const
{
    if (!FHandle || !Supported()) return std::nullopt;
    if (FNE) {
        auto it = std::upper_bound(FRegions.begin(), FRegions.end(), address,
                                   [](uint64_t a, const TCodeRegion& r) { return a < r.Start; });
        if (it == FRegions.begin()) return std::nullopt;
        --it;
        if (!it->Contains(address)) return std::nullopt;
        return *it;
    }
    const TExeImage& img = FHandle->Image();
    const uint64_t fileSize = img.Bytes().Size();
    if (address < FImageBase) return std::nullopt;
    const uint64_t rva = address - FImageBase;
    const int index = img.SectionIndexOfRVA(rva);
    TCodeRegion r;
    if (index >= 0) {
        const TImageSectionHeader& s = img.Sections()[static_cast<size_t>(index)];
        const uint64_t span = s.VirtualSize ? s.VirtualSize : s.SizeOfRawData;
        uint64_t size = std::min<uint64_t>(span, s.SizeOfRawData);
        // A section whose raw data begins past the file's end has no bytes to decode.
        if (s.PointerToRawData >= fileSize) return std::nullopt;
        size = std::min<uint64_t>(size, fileSize - s.PointerToRawData);
        r.Start = FImageBase + s.VirtualAddress;
        r.Offset = s.PointerToRawData;
        r.Size = size;
        r.Name = SectionName(s);
        if (r.Name.empty()) r.Name = "section " + std::to_string(index + 1);
    } else {
        // The headers, mapped at RVA 0.
        uint64_t size = std::min<uint64_t>(img.SizeOfHeaders(), fileSize);
        // A file with neither sections nor a header size counts wholly as headers.
        if (img.Sections().empty() && size == 0) size = fileSize;
        r.Start = FImageBase;
        r.Offset = 0;
        r.Size = size;
        r.Name = "headers";
    }
    // Fails, for example, for an address in a section's tail beyond its raw data, or past the
    // headers' size.
    if (!r.Contains(address)) return std::nullopt;
    return r;
}

// For NE, a linear scan of the regions. For PE, an offset is accepted only when the address it
// gives leads back to the same offset through OffsetOf, since RegionOf picks sections by RVA and
// clips them.
std::optional<uint64_t> TDisassembler::AddressOfOffset(uint64_t offset) const
{
    if (!FHandle || !Supported()) return std::nullopt;
    if (FNE) {
        for (const TCodeRegion& r : FRegions)
            if (offset >= r.Offset && offset - r.Offset < r.Size) return r.Start + (offset - r.Offset);
        return std::nullopt;
    }
    const TExeImage& img = FHandle->Image();
    // The first section whose raw data holds the offset and whose address
    // maps back to it (overlapping sections give way to the first).
    for (const TImageSectionHeader& s : img.Sections()) {
        if (offset < s.PointerToRawData || offset - s.PointerToRawData >= s.SizeOfRawData) continue;
        const uint64_t address = FImageBase + s.VirtualAddress + (offset - s.PointerToRawData);
        if (OffsetOf(address) == offset) return address;
    }
    // Header bytes map one to one from the image base, but only where RegionOf calls that address
    // the headers region.
    if (const auto r = RegionOf(FImageBase + offset); r && r->Name == "headers") return FImageBase + offset;
    return std::nullopt;
}

std::optional<uint64_t> TDisassembler::OffsetOf(uint64_t address) const
{
    const auto r = RegionOf(address);
    if (!r) return std::nullopt;
    return r->Offset + (address - r->Start);
}

// Returns nothing when the address has no file offset or fewer than width bytes remain there.
std::optional<uint64_t> TDisassembler::ReadPointer(uint64_t address, unsigned width) const
{
    const auto off = OffsetOf(address);
    const TByteView& b = FHandle->Bytes();
    if (!off || !b.Has(*off, width)) return std::nullopt;
    return width == 8 ? b.U64(*off) : b.U32(*off);
}

std::string TDisassembler::ImportName(uint64_t slot) const
{
    const auto it = FSlots.find(slot);
    return it == FSlots.end() ? std::string() : it->second;
}

// An import slot's name wins over a start's name at the same address.
std::string TDisassembler::NameOf(uint64_t address) const
{
    if (auto s = ImportName(address); !s.empty()) return s;
    const auto it = FNames.find(address);
    return it == FNames.end() ? std::string() : it->second;
}

// A call to a jump stub (`jmp [slot]`, or adrp/ldr/br on ARM64) is named after
// the import the stub jumps to.
std::string TDisassembler::NameOrStub(uint64_t address) const
{
    // Stub results, empty ones included, are cached in FStubNames up to kMaxStubNames entries;
    // past that, uncached addresses are decoded again on every call.
    if (auto s = NameOf(address); !s.empty()) return s;
    // Only x86 and ARM64 stubs are recognised, and only in images with named import slots.
    if (FNE || FSlots.empty() || (FArch != EDisasmArch::X86_32 && FArch != EDisasmArch::X86_64 && FArch != EDisasmArch::Arm64))
        return {};
    if (const auto it = FStubNames.find(address); it != FStubNames.end()) return it->second;
    std::string name;
    const auto r = RegionOf(address);
    if (r) {
        const uint64_t off = r->Offset + (address - r->Start);
        // At most 12 bytes: three 4-byte ARM64 instructions, or room for one x86 jmp through
        // memory.
        const uint64_t avail = std::min<uint64_t>(r->Start + r->Size - address, 12);
        const auto span = FHandle->Bytes().Bytes(off, avail);
        const uint8_t* code = span.data();
        size_t size = span.size();
        uint64_t pc = address;
        cs_insn* in = FImpl->Stub;
        if (FArch == EDisasmArch::Arm64) {
            // adrp x16, page; ldr x16, [x16, #off]; br x16
            uint64_t page = 0;
            // The adrp immediate is the page address; the slot is that page plus the displacement
            // of a following ldr whose base is the same register. The br after it is not read.
            if (cs_disasm_iter(FImpl->Handle, &code, &size, &pc, in) && std::strcmp(in->mnemonic, "adrp") == 0 &&
                in->detail->arm64.op_count == 2 && in->detail->arm64.operands[1].type == ARM64_OP_IMM) {
                page = static_cast<uint64_t>(in->detail->arm64.operands[1].imm);
                const unsigned reg = in->detail->arm64.operands[0].reg;
                if (cs_disasm_iter(FImpl->Handle, &code, &size, &pc, in) && std::strcmp(in->mnemonic, "ldr") == 0 &&
                    in->detail->arm64.op_count == 2 && in->detail->arm64.operands[1].type == ARM64_OP_MEM &&
                    static_cast<unsigned>(in->detail->arm64.operands[1].mem.base) == reg)
                    name = ImportName(page + static_cast<uint64_t>(static_cast<int64_t>(in->detail->arm64.operands[1].mem.disp)));
            }
        } else if (cs_disasm_iter(FImpl->Handle, &code, &size, &pc, in) && in->id == X86_INS_JMP &&
                   in->detail->x86.op_count == 1 && in->detail->x86.operands[0].type == X86_OP_MEM) {
            const x86_op_mem& m = in->detail->x86.operands[0].mem;
            // RIP-relative: slot = next instruction's address + displacement. A 6-byte jmp
            // [rip+0x1FFA] at 0x140001000 reads the slot at 0x140003000.
            if (m.base == X86_REG_RIP && m.index == X86_REG_INVALID)
                name = ImportName(in->address + in->size + static_cast<uint64_t>(m.disp));
            else if (m.base == X86_REG_INVALID && m.index == X86_REG_INVALID)
                name = ImportName(static_cast<uint64_t>(m.disp) & (FPe64 ? ~uint64_t{0} : 0xFFFFFFFFu));
        }
    }
    if (FStubNames.size() < kMaxStubNames) FStubNames.emplace(address, name);
    return name;
}

// The printable text at the address, as the string scan finds strings: at
// least kMinStringLength characters of ASCII (or of UTF-16 with a zero high byte).
std::string TDisassembler::StringAt(uint64_t address) const
{
    // Tries ASCII first, then UTF-16 when ASCII yields fewer than kMinStringLength characters; the
    // wide form gets an L prefix, and text past kStringCommentLength is cut and ends in "...".
    const auto r = RegionOf(address);
    if (!r) return {};
    const TByteView& b = FHandle->Bytes();
    const uint64_t off = r->Offset + (address - r->Start);
    const uint64_t end = r->Offset + r->Size;
    auto printable = [](unsigned c) { return c >= 32 && c <= 126; };
    std::string text;
    size_t count = 0;
    // The bound lets count reach kStringCommentLength + 1, one past the limit, which is how the
    // string is known to be longer than shown.
    for (uint64_t p = off; p < end && b.Has(p, 1) && printable(b.U8(p)) && count <= kStringCommentLength; ++p, ++count)
        text += static_cast<char>(b.U8(p));
    std::string prefix = "\"";
    if (count < kMinStringLength) {
        text.clear();
        count = 0;
        // UTF-16 units count only when below 256 and printable, so each keeps just its low byte.
        for (uint64_t p = off; p + 1 < end && b.Has(p, 2) && b.U16(p) < 256 && printable(b.U16(p)) && count <= kStringCommentLength;
             p += 2, ++count)
            text += static_cast<char>(b.U16(p));
        if (count < kMinStringLength) return {};
        prefix = "L\"";
    }
    if (count > kStringCommentLength) {
        text.resize(kStringCommentLength);
        return prefix + text + "\"...";
    }
    return prefix + text + "\"";
}

void TDisassembler::AddRefComment(TDisasmLine& line, uint64_t address, bool branch) const
{
    if (line.Target && !line.Comment.empty()) return; // the first reference named wins
    // Branch targets may resolve through a jump stub; other references use direct names only. A
    // name beats a string, and when neither exists nothing is set, leaving the line open for a
    // later operand.
    std::string name = branch ? NameOrStub(address) : NameOf(address);
    std::string str = name.empty() ? StringAt(address) : std::string();
    if (name.empty() && str.empty()) return;
    line.Target = address;
    line.TargetName = name;
    line.Comment = name.empty() ? str : name;
}

// Fills IsCall, IsBranch, Target and Comment for one decoded instruction; state carries register
// values built by earlier lines of the same Decode walk.
void TDisassembler::Annotate(TDisasmLine& line, const void* insnPtr, void* statePtr) const
{
    const cs_insn* insn = static_cast<const cs_insn*>(insnPtr);
    TRegState& state = *static_cast<TRegState*>(statePtr);
    const std::string_view mn = insn->mnemonic;
    auto branchTo = [&](uint64_t target) {
        line.Target = target;
        // A branch counts as one only when its target lies in a decodable region; its comment is
        // the target's name, possibly empty.
        line.IsBranch = RegionOf(target).has_value();
        line.TargetName = NameOrStub(target);
        line.Comment = line.TargetName;
    };
    switch (FArch) {
    case EDisasmArch::X86_16:
    case EDisasmArch::X86_32:
    case EDisasmArch::X86_64: {
        const cs_x86& x = insn->detail->x86;
        const bool call = cs_insn_group(FImpl->Handle, insn, CS_GRP_CALL);
        const bool jump = cs_insn_group(FImpl->Handle, insn, CS_GRP_JUMP);
        line.IsCall = call;
        // Immediates are masked to the mode's width, 0xFFFF in 16-bit code.
        const uint64_t mask = FArch == EDisasmArch::X86_64 ? ~uint64_t{0} : FArch == EDisasmArch::X86_32 ? 0xFFFFFFFFu : 0xFFFFu;
        for (uint8_t i = 0; i < x.op_count && i < 8; ++i) {
            const cs_x86_op& op = x.operands[i];
            if (op.type == X86_OP_IMM) {
                const uint64_t v = static_cast<uint64_t>(op.imm) & mask;
                // A call or jump with one immediate is a direct branch. In NE code the immediate
                // is an offset within the current segment, so the line's segment bits are kept:
                // jmp 0x0120 at 0x20100 goes to 0x20120.
                if ((call || jump) && x.op_count == 1) {
                    branchTo(FNE ? (line.Address & ~uint64_t{0xFFFF}) | v : v);
                } else if (!FNE && v >= FImageBase) {
                    AddRefComment(line, v, false);
                }
            } else if (op.type == X86_OP_MEM && !FNE) {
                uint64_t at = 0;
                bool rip = false;
                if (op.mem.base == X86_REG_RIP && op.mem.index == X86_REG_INVALID) {
                    at = insn->address + insn->size + static_cast<uint64_t>(op.mem.disp);
                    rip = true;
                } else if (op.mem.base == X86_REG_INVALID && op.mem.index == X86_REG_INVALID) {
                    at = static_cast<uint64_t>(op.mem.disp) & mask;
                } else {
                    continue;
                }
                AddRefComment(line, at, false);
                // A RIP-relative operand that names nothing still records its target, with the hex
                // address as the comment.
                if (rip && !line.Target) {
                    line.Target = at;
                    line.Comment = Hex(at);
                }
            }
        }
        break;
    }
    case EDisasmArch::Arm64: {
        const cs_arm64& a = insn->detail->arm64;
        // ARM64 branches with an immediate target; the search runs from the last operand because
        // cbz, cbnz, tbz and tbnz put the target after their register and bit operands.
        const bool branch = mn == "b" || mn == "bl" || StartsWith(mn, "b.") || mn == "cbz" || mn == "cbnz" ||
                            mn == "tbz" || mn == "tbnz";
        line.IsCall = mn == "bl" || mn == "blr";
        unsigned dest = 0;
        if (a.op_count > 0 && a.operands[0].type == ARM64_OP_REG) dest = static_cast<unsigned>(a.operands[0].reg);
        if (branch) {
            for (uint8_t i = a.op_count; i-- > 0;)
                if (i < 8 && a.operands[i].type == ARM64_OP_IMM) {
                    branchTo(static_cast<uint64_t>(a.operands[i].imm));
                    break;
                }
        } else if (mn == "adrp" && a.op_count == 2 && a.operands[1].type == ARM64_OP_IMM) {
            // The break skips the erase at the end, so the page stays known for the add or load
            // that follows.
            state.Set(dest, static_cast<uint64_t>(a.operands[1].imm), true);
            break;
        } else if (mn == "adr" && a.op_count == 2 && a.operands[1].type == ARM64_OP_IMM) {
            AddRefComment(line, static_cast<uint64_t>(a.operands[1].imm), false);
        } else if (mn == "add" && a.op_count == 3 && a.operands[1].type == ARM64_OP_REG && a.operands[2].type == ARM64_OP_IMM) {
            if (const auto* e = state.Find(static_cast<unsigned>(a.operands[1].reg)))
                AddRefComment(line, e->Value + static_cast<uint64_t>(a.operands[2].imm), false);
        } else {
            // A load or store through a base register with a known page names page + displacement.
            for (uint8_t i = 0; i < a.op_count && i < 8; ++i)
                if (a.operands[i].type == ARM64_OP_MEM && a.operands[i].mem.index == ARM64_REG_INVALID)
                    if (const auto* e = state.Find(static_cast<unsigned>(a.operands[i].mem.base)))
                        AddRefComment(line, e->Value + static_cast<uint64_t>(static_cast<int64_t>(a.operands[i].mem.disp)), false);
        }
        // An instruction whose first operand is a register drops that register's tracked value,
        // since it may have been overwritten.
        if (dest) state.Erase(dest);
        break;
    }
    case EDisasmArch::Arm:
    case EDisasmArch::Thumb: {
        const cs_arm& a = insn->detail->arm;
        const bool thumb = FArch == EDisasmArch::Thumb;
        line.IsCall = mn == "bl" || mn == "blx";
        unsigned dest = 0;
        if (a.op_count > 0 && a.operands[0].type == ARM_OP_REG) dest = static_cast<unsigned>(a.operands[0].reg);
        // Mnemonics starting with b count as branches except the bic, bfc, bfi and bkpt families,
        // plus cbz and cbnz.
        const bool branch = (mn.size() >= 1 && mn[0] == 'b' && mn != "bic" && !StartsWith(mn, "bic") && !StartsWith(mn, "bfc") &&
                             !StartsWith(mn, "bfi") && !StartsWith(mn, "bkpt")) ||
                            mn == "cbz" || mn == "cbnz";
        // In Thumb code, bit 0 of a code address marks Thumb state and is cleared before the
        // address is looked up.
        auto code = [&](uint64_t v) { return thumb ? v & ~uint64_t{1} : v; };
        if (branch) {
            for (uint8_t i = a.op_count; i-- > 0;)
                if (i < 36 && a.operands[i].type == ARM_OP_IMM) {
                    branchTo(code(static_cast<uint32_t>(a.operands[i].imm)));
                    break;
                }
        } else if (StartsWith(mn, "movw") && a.op_count == 2 && a.operands[1].type == ARM_OP_IMM) {
            // movw sets only the low 16 bits, so the value is not Full; the break keeps it for a
            // movt.
            state.Set(dest, static_cast<uint32_t>(a.operands[1].imm) & 0xFFFF, false);
            break;
        } else if (StartsWith(mn, "movt") && a.op_count == 2 && a.operands[1].type == ARM_OP_IMM) {
            // A movt completes a pending movw: movw r0, #0x1234 then movt r0, #0x40 gives
            // 0x401234, tried first as data, then as code with bit 0 cleared.
            if (auto* e = state.Find(dest); e && !e->Full) {
                const uint64_t v = ((static_cast<uint64_t>(a.operands[1].imm) & 0xFFFF) << 16) | (e->Value & 0xFFFF);
                state.Set(dest, v, true);
                AddRefComment(line, v, false);
                if (!line.Target) AddRefComment(line, code(v), false);
                break;
            }
        } else {
            for (uint8_t i = 0; i < a.op_count && i < 36; ++i) {
                const cs_arm_op& op = a.operands[i];
                if (op.type != ARM_OP_MEM || op.mem.index != ARM_REG_INVALID) continue;
                if (op.mem.base == ARM_REG_PC) {
                    // A literal: the word at the aligned pc plus the offset holds an address.
                    const uint64_t pc = (insn->address + (thumb ? 4 : 8)) & ~uint64_t{3};
                    if (const auto v = ReadPointer(pc + static_cast<uint64_t>(static_cast<int64_t>(op.mem.disp)), 4)) {
                        AddRefComment(line, *v, false);
                        if (!line.Target) AddRefComment(line, code(*v), false);
                    }
                } else if (const auto* e = state.Find(static_cast<unsigned>(op.mem.base)); e && e->Full) {
                    AddRefComment(line, e->Value + static_cast<uint64_t>(static_cast<int64_t>(op.mem.disp)), false);
                }
            }
        }
        if (dest) state.Erase(dest);
        break;
    }
    case EDisasmArch::None: break;
    }
}

// Decodes from from toward stop, at most maxLines lines. Each instruction may only use the bytes
// before the next anchor, and before stop when cutAtStop is set. Bytes that do not decode become a
// "db" line of Unit bytes and clear the register state.
void TDisassembler::Decode(const TCodeRegion& region, uint64_t from, uint64_t stop, bool cutAtStop,
                           const std::vector<uint64_t>& anchors, size_t maxLines, std::vector<TDisasmLine>& out) const
{
    if (!Supported() || !FHandle || !FImpl->Insn) return;
    const TByteView& bytes = FHandle->Bytes();
    const uint64_t end = region.Start + region.Size;
    stop = std::min(stop, end);
    from = std::max(from, region.Start);
    // The first anchor after from; it moves forward as pos passes anchors.
    auto anchor = std::upper_bound(anchors.begin(), anchors.end(), from);
    TRegState state;
    const uint64_t unit = Unit();
    for (uint64_t pos = from, n = 0; pos < stop && n < maxLines; ++n) {
        while (anchor != anchors.end() && *anchor <= pos) ++anchor;
        uint64_t limit = end;
        if (anchor != anchors.end() && *anchor < limit) limit = *anchor;
        if (cutAtStop) limit = std::min(limit, stop);
        const uint64_t off = region.Offset + (pos - region.Start);
        const auto span = bytes.Bytes(off, std::min(limit - pos, kMaxInstruction));
        const uint8_t* code = span.data();
        size_t size = span.size();
        // Capstone sees only the 16-bit offset in NE code, so relative targets come back as
        // offsets and Annotate puts the segment back.
        uint64_t pc = FNE ? (pos & 0xFFFF) : pos;
        TDisasmLine line;
        line.Address = pos;
        line.Offset = off;
        cs_insn* insn = FImpl->Insn;
        // An instruction must fit in the bytes handed over, or it is shown as data.
        if (cs_disasm_iter(FImpl->Handle, &code, &size, &pc, insn) && insn->size > 0 && insn->size <= span.size()) {
            line.Size = static_cast<uint8_t>(insn->size);
            std::memcpy(line.Bytes.data(), span.data(), insn->size);
            line.Text = insn->mnemonic;
            if (insn->op_str[0]) {
                line.Text += ' ';
                line.Text += insn->op_str;
            }
            Annotate(line, insn, &state);
        } else {
            const uint64_t n2 = std::min<uint64_t>(unit, span.size());
            line.Size = static_cast<uint8_t>(n2);
            line.IsData = true;
            line.Text = "db";
            for (uint64_t i = 0; i < n2; ++i) {
                line.Bytes[i] = span[i];
                char buf[8];
                std::snprintf(buf, sizeof buf, "%s0x%02x", i ? ", " : " ", span[i]);
                line.Text += buf;
            }
            // Data breaks the register flow, so no adrp or movw value carries past it.
            state = TRegState();
        }
        pos += line.Size;
        out.push_back(std::move(line));
    }
}

// Finds where the instruction stream crossing at ends, so a chunk can start on an instruction
// boundary. It decodes from up to kSyncLookback bytes earlier, aligned to Unit, or from the
// nearest anchor in that window. With region start 0x401000 and at 0x401060, decoding starts at
// 0x401000; an instruction spanning 0x40105E to 0x401062 gives 0x401062.
uint64_t TDisassembler::SyncPoint(const TCodeRegion& region, uint64_t at, const std::vector<uint64_t>& anchors) const
{
    const uint64_t end = region.Start + region.Size;
    if (at <= region.Start) return region.Start;
    if (at >= end) return end;
    const uint64_t unit = Unit();
    uint64_t from = at - region.Start > kSyncLookback ? at - kSyncLookback : region.Start;
    from = region.Start + (from - region.Start) / unit * unit;
    // Start at the last anchor before the boundary when one is near.
    auto it = std::upper_bound(anchors.begin(), anchors.end(), at);
    if (it != anchors.begin() && *std::prev(it) >= from) from = *std::prev(it);
    if (from == at) return at;
    std::vector<TDisasmLine> lines;
    lines.reserve(kSyncLookback);
    // Not cut at stop, so the last instruction may run past at; the walk ends once it reaches at.
    // kSyncLookback + 1 lines are enough even at one byte per line.
    Decode(region, from, at, false, anchors, kSyncLookback + 1, lines);
    if (lines.empty()) return at;
    const TDisasmLine& last = lines.back();
    // Never before at and never past the region's end.
    return std::max(at, std::min(end, last.Address + last.Size));
}

std::vector<TDisasmLine> TDisassembler::Disassemble(uint64_t address, size_t maxLines, uint64_t maxBytes) const
{
    std::vector<TDisasmLine> out;
    const auto r = RegionOf(address);
    if (!r) return out;
    // The request is capped by kMaxDisasmInstructions and kMaxDisasmBytes.
    maxLines = std::min(maxLines, kMaxDisasmInstructions);
    maxBytes = std::min(maxBytes, kMaxDisasmBytes);
    const uint64_t end = r->Start + r->Size;
    // Comparing end - address, rather than adding maxBytes to address, cannot overflow.
    const uint64_t stop = end - address > maxBytes ? address + maxBytes : end;
    out.reserve(std::min<size_t>(maxLines, 4096));
    Decode(*r, address, stop, true, FAnchors, maxLines, out);
    return out;
}

// Bytes print as spaced hex padded to 23 characters, the width of 8 bytes, so the text lines up
// for instructions of up to 8 bytes; longer ones push it right.
std::string TDisassembler::LineText(const TDisasmLine& line) const
{
    std::string bytes;
    for (unsigned i = 0; i < line.Size; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", line.Bytes[i]);
        bytes += buf;
    }
    if (bytes.size() < 23) bytes.resize(23, ' ');
    std::string s = FormatAddress(line.Address) + "  " + bytes + "  " + line.Text;
    if (!line.Comment.empty()) s += "  ; " + line.Comment;
    return s;
}

} // namespace modulart

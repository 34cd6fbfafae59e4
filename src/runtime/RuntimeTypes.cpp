// Field descriptors of the runtime directories and the rows made from them.
#include "runtime/RuntimeTypes.h"

#include "core/Text.h"

#include <cstddef>
#include <cstring>

namespace modulart {

namespace {

// Picks the hex format from a field's byte width: 2 gives Hex16, 8 gives Hex64, and any other
// width, 4 included, gives Hex32. MODULART_FIELD feeds it sizeof, so a member's display widens
// with its type in the PE32+ layout.
constexpr EFieldFormat HexOf(uint32_t width)
{
    return width == 2 ? EFieldFormat::Hex16 : width == 8 ? EFieldFormat::Hex64 : EFieldFormat::Hex32;
}

// The layouts are those of the file: check a few offsets the descriptors rest on.
static_assert(offsetof(TClrHeaderData, ManagedNativeHeader) == 64);
// These offsets are the ones the hand-written tables below also use: SEHandlerCount at 68 (PE32)
// and 104 (PE32+) matches the "SE handler count" entry of kLoadConfigRows. If a struct's layout
// drifts, the build fails rather than reading the wrong bytes.
static_assert(offsetof(TLoadConfigDirectory32, SEHandlerCount) == 68);
static_assert(offsetof(TLoadConfigDirectory32, GuardFlags) == 88);
static_assert(offsetof(TLoadConfigDirectory32, DynamicValueRelocTableSection) == 140);
static_assert(offsetof(TLoadConfigDirectory32, GuardMemcpyFunctionPointer) == 188);
// In PE32+ the affinity mask (64) sits before the heap flags (72), the reverse of PE32.
// kLoadConfig64Fields and kLoadConfigRows both follow this order.
static_assert(offsetof(TLoadConfigDirectory64, ProcessAffinityMask) == 64);
static_assert(offsetof(TLoadConfigDirectory64, ProcessHeapFlags) == 72);
static_assert(offsetof(TLoadConfigDirectory64, SEHandlerCount) == 104);
static_assert(offsetof(TLoadConfigDirectory64, GuardFlags) == 144);
static_assert(offsetof(TLoadConfigDirectory64, DynamicValueRelocTableOffset) == 224);
static_assert(offsetof(TLoadConfigDirectory64, HotPatchTableOffset) == 240);
static_assert(offsetof(TLoadConfigDirectory64, GuardMemcpyFunctionPointer) == 312);
// Four 8-byte addresses come first in the PE32+ TLS directory, so the 4-byte zero-fill size starts
// at 32.
static_assert(offsetof(TTlsDirectory64, SizeOfZeroFill) == 32);

// One half of an image data directory member: the member's offset plus the half's offset inside
// TImageDataDirectory. It is always read as 4 bytes and shown as Hex32.
#define MODULART_DIR(T, member, half, label)                                                                            \
    TFieldDescriptor{label, static_cast<uint32_t>(offsetof(T, member) + offsetof(TImageDataDirectory, half)), 4,       \
                     EFieldFormat::Hex32}
// Expands to two descriptors, the address half and then the size half. Their names paste the
// member name before "VirtualAddress" or "Size", as in "MetaDataVirtualAddress" and
// "MetaDataSize".
#define MODULART_CLR_DIR(member)                                                                                       \
    MODULART_DIR(TClrHeaderData, member, VirtualAddress, #member "VirtualAddress"),                                    \
        MODULART_DIR(TClrHeaderData, member, Size, #member "Size")

// The CLI header in stored order. The byte count and the two runtime version halves are shown in
// decimal; every other field is shown in hex.
const TFieldDescriptor kClrFields[] = {
    {"Cb", offsetof(TClrHeaderData, Cb), 4, EFieldFormat::Dec},
    {"MajorRuntimeVersion", offsetof(TClrHeaderData, MajorRuntimeVersion), 2, EFieldFormat::Dec},
    {"MinorRuntimeVersion", offsetof(TClrHeaderData, MinorRuntimeVersion), 2, EFieldFormat::Dec},
    MODULART_CLR_DIR(MetaData),
    {"Flags", offsetof(TClrHeaderData, Flags), 4, EFieldFormat::Hex32},
    {"EntryPointToken", offsetof(TClrHeaderData, EntryPointToken), 4, EFieldFormat::Hex32},
    MODULART_CLR_DIR(Resources),
    MODULART_CLR_DIR(StrongNameSignature),
    MODULART_CLR_DIR(CodeManagerTable),
    MODULART_CLR_DIR(VTableFixups),
    MODULART_CLR_DIR(ExportAddressTableJumps),
    MODULART_CLR_DIR(ManagedNativeHeader),
};
// The count is 19: Cb and the two version halves (3), the MetaData directory (2), Flags and
// EntryPointToken (2), and six more directories of two halves each (12).
static_assert(std::size(kClrFields) == 19);

// Takes the name, offset and size from the struct member itself, and the format from HexOf of that
// size. An 8-byte PE32+ pointer therefore shows as Hex64, and the same field in PE32 as Hex32.
#define MODULART_FIELD(T, member)                                                                                      \
    TFieldDescriptor                                                                                                   \
    {                                                                                                                  \
        #member, static_cast<uint32_t>(offsetof(T, member)), static_cast<uint32_t>(sizeof(T::member)),                \
            HexOf(static_cast<uint32_t>(sizeof(T::member)))                                                            \
    }

// The fields of both layouts, by name in offset order; the time stamp and
// the versions get their own formats below.
#define MODULART_LOAD_CONFIG_FIELDS(T)                                                                                 \
    MODULART_FIELD(T, Size), {"TimeDateStamp", offsetof(T, TimeDateStamp), 4, EFieldFormat::Timestamp},                \
        {"MajorVersion", offsetof(T, MajorVersion), 2, EFieldFormat::Dec},                                             \
        {"MinorVersion", offsetof(T, MinorVersion), 2, EFieldFormat::Dec}, MODULART_FIELD(T, GlobalFlagsClear),        \
        MODULART_FIELD(T, GlobalFlagsSet), MODULART_FIELD(T, CriticalSectionDefaultTimeout),                           \
        MODULART_FIELD(T, DeCommitFreeBlockThreshold), MODULART_FIELD(T, DeCommitTotalFreeThreshold),                  \
        MODULART_FIELD(T, LockPrefixTable), MODULART_FIELD(T, MaximumAllocationSize),                                  \
        MODULART_FIELD(T, VirtualMemoryThreshold)

// The shared prefix, then the PE32 tail in offset order, with the heap flags before the affinity
// mask as PE32 stores them.
const TFieldDescriptor kLoadConfig32Fields[] = {
    MODULART_LOAD_CONFIG_FIELDS(TLoadConfigDirectory32),
    MODULART_FIELD(TLoadConfigDirectory32, ProcessHeapFlags),
    MODULART_FIELD(TLoadConfigDirectory32, ProcessAffinityMask),
    MODULART_FIELD(TLoadConfigDirectory32, CSDVersion),
    MODULART_FIELD(TLoadConfigDirectory32, DependentLoadFlags),
    MODULART_FIELD(TLoadConfigDirectory32, EditList),
    MODULART_FIELD(TLoadConfigDirectory32, SecurityCookie),
    MODULART_FIELD(TLoadConfigDirectory32, SEHandlerTable),
    MODULART_FIELD(TLoadConfigDirectory32, SEHandlerCount),
    MODULART_FIELD(TLoadConfigDirectory32, GuardCFCheckFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory32, GuardCFDispatchFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory32, GuardCFFunctionTable),
    MODULART_FIELD(TLoadConfigDirectory32, GuardCFFunctionCount),
    MODULART_FIELD(TLoadConfigDirectory32, GuardFlags),
    MODULART_FIELD(TLoadConfigDirectory32, CodeIntegrityFlags),
    MODULART_FIELD(TLoadConfigDirectory32, CodeIntegrityCatalog),
    MODULART_FIELD(TLoadConfigDirectory32, CodeIntegrityCatalogOffset),
    MODULART_FIELD(TLoadConfigDirectory32, CodeIntegrityReserved),
    MODULART_FIELD(TLoadConfigDirectory32, GuardAddressTakenIatEntryTable),
    MODULART_FIELD(TLoadConfigDirectory32, GuardAddressTakenIatEntryCount),
    MODULART_FIELD(TLoadConfigDirectory32, GuardLongJumpTargetTable),
    MODULART_FIELD(TLoadConfigDirectory32, GuardLongJumpTargetCount),
    MODULART_FIELD(TLoadConfigDirectory32, DynamicValueRelocTable),
    MODULART_FIELD(TLoadConfigDirectory32, CHPEMetadataPointer),
    MODULART_FIELD(TLoadConfigDirectory32, GuardRFFailureRoutine),
    MODULART_FIELD(TLoadConfigDirectory32, GuardRFFailureRoutineFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory32, DynamicValueRelocTableOffset),
    MODULART_FIELD(TLoadConfigDirectory32, DynamicValueRelocTableSection),
    MODULART_FIELD(TLoadConfigDirectory32, Reserved2),
    MODULART_FIELD(TLoadConfigDirectory32, GuardRFVerifyStackPointerFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory32, HotPatchTableOffset),
    MODULART_FIELD(TLoadConfigDirectory32, Reserved3),
    MODULART_FIELD(TLoadConfigDirectory32, EnclaveConfigurationPointer),
    MODULART_FIELD(TLoadConfigDirectory32, VolatileMetadataPointer),
    MODULART_FIELD(TLoadConfigDirectory32, GuardEHContinuationTable),
    MODULART_FIELD(TLoadConfigDirectory32, GuardEHContinuationCount),
    MODULART_FIELD(TLoadConfigDirectory32, GuardXFGCheckFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory32, GuardXFGDispatchFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory32, GuardXFGTableDispatchFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory32, CastGuardOsDeterminedFailureMode),
    MODULART_FIELD(TLoadConfigDirectory32, GuardMemcpyFunctionPointer),
};

// PE32+: the affinity mask comes before the heap flags.
const TFieldDescriptor kLoadConfig64Fields[] = {
    MODULART_LOAD_CONFIG_FIELDS(TLoadConfigDirectory64),
    MODULART_FIELD(TLoadConfigDirectory64, ProcessAffinityMask),
    MODULART_FIELD(TLoadConfigDirectory64, ProcessHeapFlags),
    MODULART_FIELD(TLoadConfigDirectory64, CSDVersion),
    MODULART_FIELD(TLoadConfigDirectory64, DependentLoadFlags),
    MODULART_FIELD(TLoadConfigDirectory64, EditList),
    MODULART_FIELD(TLoadConfigDirectory64, SecurityCookie),
    MODULART_FIELD(TLoadConfigDirectory64, SEHandlerTable),
    MODULART_FIELD(TLoadConfigDirectory64, SEHandlerCount),
    MODULART_FIELD(TLoadConfigDirectory64, GuardCFCheckFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory64, GuardCFDispatchFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory64, GuardCFFunctionTable),
    MODULART_FIELD(TLoadConfigDirectory64, GuardCFFunctionCount),
    MODULART_FIELD(TLoadConfigDirectory64, GuardFlags),
    MODULART_FIELD(TLoadConfigDirectory64, CodeIntegrityFlags),
    MODULART_FIELD(TLoadConfigDirectory64, CodeIntegrityCatalog),
    MODULART_FIELD(TLoadConfigDirectory64, CodeIntegrityCatalogOffset),
    MODULART_FIELD(TLoadConfigDirectory64, CodeIntegrityReserved),
    MODULART_FIELD(TLoadConfigDirectory64, GuardAddressTakenIatEntryTable),
    MODULART_FIELD(TLoadConfigDirectory64, GuardAddressTakenIatEntryCount),
    MODULART_FIELD(TLoadConfigDirectory64, GuardLongJumpTargetTable),
    MODULART_FIELD(TLoadConfigDirectory64, GuardLongJumpTargetCount),
    MODULART_FIELD(TLoadConfigDirectory64, DynamicValueRelocTable),
    MODULART_FIELD(TLoadConfigDirectory64, CHPEMetadataPointer),
    MODULART_FIELD(TLoadConfigDirectory64, GuardRFFailureRoutine),
    MODULART_FIELD(TLoadConfigDirectory64, GuardRFFailureRoutineFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory64, DynamicValueRelocTableOffset),
    MODULART_FIELD(TLoadConfigDirectory64, DynamicValueRelocTableSection),
    MODULART_FIELD(TLoadConfigDirectory64, Reserved2),
    MODULART_FIELD(TLoadConfigDirectory64, GuardRFVerifyStackPointerFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory64, HotPatchTableOffset),
    MODULART_FIELD(TLoadConfigDirectory64, Reserved3),
    MODULART_FIELD(TLoadConfigDirectory64, EnclaveConfigurationPointer),
    MODULART_FIELD(TLoadConfigDirectory64, VolatileMetadataPointer),
    MODULART_FIELD(TLoadConfigDirectory64, GuardEHContinuationTable),
    MODULART_FIELD(TLoadConfigDirectory64, GuardEHContinuationCount),
    MODULART_FIELD(TLoadConfigDirectory64, GuardXFGCheckFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory64, GuardXFGDispatchFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory64, GuardXFGTableDispatchFunctionPointer),
    MODULART_FIELD(TLoadConfigDirectory64, CastGuardOsDeterminedFailureMode),
    MODULART_FIELD(TLoadConfigDirectory64, GuardMemcpyFunctionPointer),
};
// The two lists hold the same members. They differ only in the order of the heap-flags and
// affinity-mask entries and in the widths sizeof gives. The assert keeps their lengths equal.
static_assert(std::size(kLoadConfig32Fields) == std::size(kLoadConfig64Fields));

// The four addresses take their width and hex format from the struct. SizeOfZeroFill is fixed at 4
// bytes and decimal in both layouts. Characteristics comes last.
#define MODULART_TLS_FIELDS(T)                                                                                         \
    MODULART_FIELD(T, StartAddressOfRawData), MODULART_FIELD(T, EndAddressOfRawData),                                  \
        MODULART_FIELD(T, AddressOfIndex), MODULART_FIELD(T, AddressOfCallBacks),                                      \
        {"SizeOfZeroFill", offsetof(T, SizeOfZeroFill), 4, EFieldFormat::Dec}, MODULART_FIELD(T, Characteristics)

// Both lists hold the same six fields in the same order. MakeRows for the TLS directory names rows
// by position: 0 to 3 are the addresses, 4 is the zero fill, 5 is Characteristics.
const TFieldDescriptor kTls32Fields[] = {MODULART_TLS_FIELDS(TTlsDirectory32)};
const TFieldDescriptor kTls64Fields[] = {MODULART_TLS_FIELDS(TTlsDirectory64)};

#undef MODULART_TLS_FIELDS
#undef MODULART_LOAD_CONFIG_FIELDS
#undef MODULART_FIELD
#undef MODULART_CLR_DIR
#undef MODULART_DIR

// memcpy reads a field at any alignment, in host byte order. Any width other than 2 or 4 reads 8
// bytes, so offset + 8 must lie inside the buffer in that case. No bounds are checked here.
uint64_t Load(const void* data, uint32_t offset, uint32_t width)
{
    const auto* at = static_cast<const uint8_t*>(data) + offset;
    switch (width) {
    case 2: { uint16_t v; std::memcpy(&v, at, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, at, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, at, 8); return v; }
    }
}

// The mirror of Load: the value is cut to the low 2 or 4 bytes for those widths, and any other
// width writes all 8 bytes.
void Store(void* data, uint32_t offset, uint32_t width, uint64_t value)
{
    auto* at = static_cast<uint8_t*>(data) + offset;
    switch (width) {
    case 2: { const auto v = static_cast<uint16_t>(value); std::memcpy(at, &v, 2); break; }
    case 4: { const auto v = static_cast<uint32_t>(value); std::memcpy(at, &v, 4); break; }
    default: std::memcpy(at, &value, 8); break;
    }
}

// Rows 3 to 18 of the load configuration; the time stamp and the version come first.
struct TLoadConfigRow {
    const char* Name;
    // Each layout has its own byte offset and width, because PE32+ widens pointer-sized fields and
    // so shifts every field after them.
    uint32_t Offset32, Width32, Offset64, Width64;
    const char* Format64; // pattern of the PE32+ value (PE32 values follow their width)
};
// DeCommit total free threshold sits at 28 in PE32 but at 32 in PE32+. The 8-byte field before it
// ends at 32, while in PE32 it is 4 bytes at 24.
constexpr TLoadConfigRow kLoadConfigRows[] = {
    {"Global flags clear", 12, 4, 12, 4, "%s=0x%8.8llX"},
    {"Global flags set", 16, 4, 16, 4, "%s=0x%8.8llX"},
    {"Critical section default timeout", 20, 4, 20, 4, "%s=0x%8.8llX"},
    {"DeCommit free block threshold", 24, 4, 24, 8, "%s=0x%16.16llX"},
    {"DeCommit total free threshold", 28, 4, 32, 8, "%s=0x%16.16llX"},
    {"Lock prefix table", 32, 4, 40, 8, "%s=0x%16.16llX"},
    {"Maximum allocation size", 36, 4, 48, 8, "%s=0x%16.16llX"},
    {"Virtual memory threshold", 40, 4, 56, 8, "%s=0x%16.16llX"},
    // The rows keep the PE32 order: in PE32+ the heap flags (72) follow the affinity mask (64).
    {"Process heap flags", 44, 4, 72, 4, "%s=0x%8.8llX"},
    {"Process affinity mask", 48, 4, 64, 8, "%s=0x%8.8llX"},
    {"CSD version", 52, 2, 76, 2, "%s=0x%4.4llX"},
    {"Reserved1", 54, 2, 78, 2, "%s=0x%4.4llX"},
    {"Edit list", 56, 4, 80, 8, "%s=0x%16.16llX"},
    {"Security cookie", 60, 4, 88, 8, "%s=0x%16.16llX"},
    {"SE handler table", 64, 4, 96, 8, "%s=0x%16.16llX"},
    {"SE handler count", 68, 4, 104, 8, "%s=0x%16.16llX"},
};

// The CLI header rows after "Version", each a 32-bit field at its offset;
// the ManagedNativeHeader and EEInfoTable rows follow.
struct TClrRow {
    const char* Name;
    uint32_t Offset;
};
// Offsets are into the CLI header. The rows start at 8 because Cb (0) and the version halves (4
// and 6) are printed by MakeRows as one "Version" row. The entry at 64 is the last one, and 68 is
// handled after the loop.
constexpr TClrRow kClrRows[] = {
    {"Metadata virtual address", 8},
    {"Metadata size", 12},
    {"Flags", 16},
    // The field at 20 is a token, or an RVA when the native entry point flag is set.
    {"Entry point token", 20},
    {"Entry point RVA", 20},
    {"Resources virtual address", 24},
    {"Resources size", 28},
    {"StrongNameSignature virtual address", 32},
    {"StrongNameSignature size", 36},
    {"CodeManagerTable virtual address", 40},
    {"CodeManagerTable size", 44},
    {"VTableFixups virtual address", 48},
    {"VTableFixups size", 52},
    {"ExportAddressTableJumps virtual address", 56},
    {"ExportAddressTableJumps size", 60},
    {"ManagedNativeHeader virtual address", 64},
};

} // namespace

// The 19 descriptors of kClrFields, in header order.
std::span<const TFieldDescriptor> ClrHeaderFields() { return kClrFields; }

// The version string's length is variable, so the last two fields follow it. With length 12, Flags
// sits at 28 and Streams at 30.
std::vector<TFieldDescriptor> MetadataRootFields(uint32_t length)
{
    return {{"Signature", 0, 4, EFieldFormat::Hex32},
            {"MajorVersion", 4, 2, EFieldFormat::Dec},
            {"MinorVersion", 6, 2, EFieldFormat::Dec},
            {"Reserved", 8, 4, EFieldFormat::Hex32},
            {"Length", 12, 4, EFieldFormat::Dec},
            {"Version", 16, length, EFieldFormat::Hex8},
            {"Flags", 16 + length, 2, EFieldFormat::Hex16},
            {"Streams", 18 + length, 2, EFieldFormat::Dec}};
}

// Both lists have the same length.
std::span<const TFieldDescriptor> LoadConfigFields(bool is64)
{
    return is64 ? std::span<const TFieldDescriptor>(kLoadConfig64Fields) : std::span<const TFieldDescriptor>(kLoadConfig32Fields);
}

std::span<const TFieldDescriptor> TlsFields(bool is64)
{
    return is64 ? std::span<const TFieldDescriptor>(kTls64Fields) : std::span<const TFieldDescriptor>(kTls32Fields);
}

// Copies fields in list order into data at their own offsets. It stops at the first field that
// passes limit or the image's end, so only a prefix is filled. It returns the end of the last
// field copied, or 0 when none is. Example: the PE32+ load-config list with limit 72 copies the
// affinity mask (64..72), stops at the heap flags (72 + 4 > 72) and returns 72. The return value
// is the read size only because the lists are in offset order.
uint32_t ReadFieldPrefix(const TByteView& img, uint64_t base, std::span<const TFieldDescriptor> fields, uint32_t limit,
                         void* data)
{
    uint32_t end = 0;
    for (const TFieldDescriptor& f : fields) {
        // Testing base against Size() first keeps base + f.Offset from being asked of an image the
        // base already lies beyond.
        if (f.Offset + f.Size > limit || base > img.Size() || !img.Has(base + f.Offset, f.Size)) break;
        const uint64_t at = base + f.Offset;
        // data must be writable for every field below limit, because each value lands at the
        // field's own offset.
        Store(data, f.Offset, f.Size, f.Size == 2 ? img.U16(at) : f.Size == 4 ? img.U32(at) : img.U64(at));
        end = f.Offset + f.Size;
    }
    return end;
}

// Lists the (offset, width) reads in the order the CLI header rows consume them. First come the
// two version halves, then one read per kClrRows entry (offset 20 twice), then 68 only when a
// ManagedNativeHeader address is set, then 64 and 68 for the EEInfoTable rows. This gives 20 reads
// when the address is 0 and 21 otherwise.
std::vector<TRowRead> ClrHeaderRowReads(uint32_t managedNativeHeader)
{
    // The version's two halves: the minor one was always read first.
    std::vector<TRowRead> reads = {{6, 2}, {4, 2}};
    for (const TClrRow& r : kClrRows) reads.push_back({r.Offset, 4});
    if (managedNativeHeader != 0) reads.push_back({68, 4});
    reads.push_back({64, 4});
    reads.push_back({68, 4});
    return reads;
}

// The time stamp at 4, the version halves at 10 and then 8, then the 16 rows of kLoadConfigRows at
// the layout's offsets and widths: 19 reads in all.
std::vector<TRowRead> LoadConfigRowReads(bool is64)
{
    std::vector<TRowRead> reads = {{4, 4}, {10, 2}, {8, 2}}; // the version's minor half first
    for (const TLoadConfigRow& r : kLoadConfigRows)
        reads.push_back(is64 ? TRowRead{r.Offset64, r.Width64} : TRowRead{r.Offset32, r.Width32});
    return reads;
}

// Builds rows only for fields inside ReadSize and stops at the first one outside, so the result is
// a prefix. has(4) asks for 8 bytes, covering Cb and both version halves. With ReadSize 20 the
// rows are Version, the metadata address and size, and Flags; the entry point at 20 needs 24
// bytes.
TNameValueTable MakeRows(const TClrHeader& header)
{
    TNameValueTable rows;
    const TClrHeaderData& d = header.Data;
    auto has = [&](uint32_t offset) { return offset + 4 <= header.ReadSize; };
    auto hex = [&](const char* name, uint32_t v) { rows.push_back(Format("%s=0x%8.8X", name, v)); };
    if (!has(4)) return rows;
    rows.push_back(Format("%s=%d.%d", "Version", d.MajorRuntimeVersion, d.MinorRuntimeVersion));
    for (const TClrRow& r : kClrRows) {
        if (!has(r.Offset)) return rows;
        hex(r.Name, static_cast<uint32_t>(Load(&d, r.Offset, 4)));
    }
    // The size reads as 0 when there is no ManagedNativeHeader; the same
    // eight bytes follow under their older names, as stored.
    const uint32_t nativeHeader = d.ManagedNativeHeader.VirtualAddress;
    // The address at 64 was already checked by the last kClrRows entry. A nonzero address also
    // needs 68 readable before any of the three rows are added.
    if (nativeHeader != 0 && !has(68)) return rows;
    // Example: with address 0, a stored size of 0x48 and ReadSize 72, the rows read
    // "ManagedNativeHeader size=0x00000000", "EEInfoTable virtual address=0x00000000" and
    // "EEInfoTable size=0x00000048".
    hex("ManagedNativeHeader size", nativeHeader == 0 ? 0 : d.ManagedNativeHeader.Size);
    hex("EEInfoTable virtual address", nativeHeader);
    // With address 0 and ReadSize 68, the two rows before this one still appear, and this one is
    // left out.
    if (has(68)) hex("EEInfoTable size", d.ManagedNativeHeader.Size);
    return rows;
}

// FieldCount counts root fields read in MetadataRootFields order. 3 covers both version halves, 6
// reaches the version string past Reserved and Length, and 8 reaches Streams past Flags. Reserved
// and Flags get no row.
TNameValueTable MakeRows(const TMetadataRoot& root)
{
    TNameValueTable rows;
    if (root.FieldCount >= 1) rows.push_back(Format("%s=0x%8.8X", "Signature", root.Signature));
    if (root.FieldCount >= 3) rows.push_back(Format("%s=%d.%d", "Version", root.MajorVersion, root.MinorVersion));
    if (root.FieldCount >= 6) rows.push_back(Format("%s=%s", "Version string", root.Version.c_str()));
    if (root.FieldCount >= 8) rows.push_back(Format("%s=%d", "Streams", root.Streams));
    return rows;
}

// has() needs the whole field inside ReadSize. The time stamp needs 8 bytes, and the version row
// needs both halves (12 bytes). The rows after it stop at the first field not read: the PE32+ edit
// list at 80 needs ReadSize 88.
TNameValueTable MakeRows(const TLoadConfig& config)
{
    TNameValueTable rows;
    auto has = [&](uint32_t offset, uint32_t width) { return offset + width <= config.ReadSize; };
    const void* data = config.Data();
    if (!has(4, 4)) return rows;
    rows.push_back(Format("%s=%s", "Timestamp", DateTimeText(UnixTimeToDateTime(static_cast<uint32_t>(Load(data, 4, 4)))).c_str()));
    if (!has(8, 4)) return rows;
    rows.push_back(Format("%s=%d.%d", "Version", static_cast<int>(Load(data, 8, 2)), static_cast<int>(Load(data, 10, 2))));
    for (const TLoadConfigRow& r : kLoadConfigRows) {
        const uint32_t offset = config.Is64 ? r.Offset64 : r.Offset32;
        const uint32_t width = config.Is64 ? r.Width64 : r.Width32;
        if (!has(offset, width)) break;
        const unsigned long long v = Load(data, offset, width);
        // PE32 values are padded to their width (4 digits for 2 bytes, 8 for 4 bytes). PE32+
        // values use the row's own pattern.
        const char* pattern = config.Is64 ? r.Format64 : (width == 2 ? "%s=0x%4.4llX" : "%s=0x%8.8llX");
        rows.push_back(Format(pattern, r.Name, v));
    }
    return rows;
}

// Rows follow the position order of TlsFields and stop at the first field the directory does not
// hold. The four addresses are shown with 16 hex digits in PE32+ and 8 in PE32. Position 4, the
// zero-fill size, is shown as a signed decimal. The last position is Characteristics.
TNameValueTable MakeRows(const TTlsDirectory& tls)
{
    static const char* const kNames[] = {"Start address of raw data", "End address of raw data", "Address of index",
                                         "Address of callbacks"};
    TNameValueTable rows;
    const auto fields = TlsFields(tls.Is64);
    for (size_t i = 0; i < fields.size() && tls.Has(fields[i]); ++i) {
        const uint64_t v = FieldValue(tls.Data(), fields[i]);
        if (i < std::size(kNames))
            rows.push_back(tls.Is64 ? Format("%s=0x%16.16llX", kNames[i], static_cast<unsigned long long>(v))
                                    : Format("%s=0x%8.8X", kNames[i], static_cast<uint32_t>(v)));
        else if (i == 4)
            rows.push_back(Format("%s=%d", "Size of zero fill", static_cast<int32_t>(static_cast<uint32_t>(v))));
        else
            rows.push_back(Format("%s=0x%8.8X", "Characteristics", static_cast<uint32_t>(v)));
    }
    return rows;
}

} // namespace modulart

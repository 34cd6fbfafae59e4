// The runtime directories of a PE image as typed structs: the CLI header, the
// metadata root, the load configuration and the TLS directory. The fixed
// layouts are structs laid out as in the file with field descriptors (the
// structure's own field name, offset and width, as the headers have), so
// presentation walks them with FieldValue; the rows of the pages and the
// report are made from them by MakeRows, one function per table.
#pragma once

#include "core/ByteView.h"
#include "core/ExeImage.h"
#include "core/HeaderTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace modulart {

// --- CLI header (data directory 14)

struct TClrHeaderData {
    uint32_t Cb = 0;
    uint16_t MajorRuntimeVersion = 0, MinorRuntimeVersion = 0;
    TImageDataDirectory MetaData;
    uint32_t Flags = 0;
    uint32_t EntryPointToken = 0; // or the native entry point's RVA, as Flags say
    TImageDataDirectory Resources, StrongNameSignature, CodeManagerTable, VTableFixups, ExportAddressTableJumps,
        ManagedNativeHeader;
};
static_assert(sizeof(TClrHeaderData) == 72);

struct TClrHeader {
    uint64_t Offset = 0;   // file offset of the header
    uint32_t ReadSize = 0; // bytes of the layout read: the fields that end within it are valid
    TClrHeaderData Data;
    bool Has(const TFieldDescriptor& f) const { return f.Offset + f.Size <= ReadSize; }
};
// Cb, MajorRuntimeVersion, ..., ManagedNativeHeaderSize (a directory's two
// halves as NameVirtualAddress and NameSize).
std::span<const TFieldDescriptor> ClrHeaderFields();

// --- metadata root (where the CLI header's MetaData points)

struct TMetadataRoot {
    uint64_t Offset = 0; // file offset of the root: stream offsets are relative to it
    uint32_t Signature = 0;
    uint16_t MajorVersion = 0, MinorVersion = 0;
    uint32_t Reserved = 0;
    uint32_t Length = 0;  // bytes reserved for the version text
    std::string Version;  // up to the first zero byte, at most Length bytes, Windows-1252 as UTF-8
    uint16_t Flags = 0;   // at 16 + Length
    uint16_t Streams = 0; // the stream count, at 18 + Length
    // Fields read, in layout order (Signature, MajorVersion, MinorVersion,
    // Reserved, Length, Version, Flags, Streams); 0: no root.
    uint32_t FieldCount = 0;
};
// The root's fields at their offsets for a version text of `length` bytes;
// the Version entry spans the whole text field.
std::vector<TFieldDescriptor> MetadataRootFields(uint32_t length);
constexpr uint32_t kMetadataRootFieldCount = 8;

// --- load configuration (data directory 10)

struct TLoadConfigDirectory32 {
    uint32_t Size = 0, TimeDateStamp = 0;
    uint16_t MajorVersion = 0, MinorVersion = 0;
    uint32_t GlobalFlagsClear = 0, GlobalFlagsSet = 0, CriticalSectionDefaultTimeout = 0,
             DeCommitFreeBlockThreshold = 0, DeCommitTotalFreeThreshold = 0, LockPrefixTable = 0,
             MaximumAllocationSize = 0, VirtualMemoryThreshold = 0, ProcessHeapFlags = 0, ProcessAffinityMask = 0;
    uint16_t CSDVersion = 0, DependentLoadFlags = 0;
    uint32_t EditList = 0, SecurityCookie = 0, SEHandlerTable = 0, SEHandlerCount = 0, GuardCFCheckFunctionPointer = 0,
             GuardCFDispatchFunctionPointer = 0, GuardCFFunctionTable = 0, GuardCFFunctionCount = 0, GuardFlags = 0;
    uint16_t CodeIntegrityFlags = 0, CodeIntegrityCatalog = 0;
    uint32_t CodeIntegrityCatalogOffset = 0, CodeIntegrityReserved = 0, GuardAddressTakenIatEntryTable = 0,
             GuardAddressTakenIatEntryCount = 0, GuardLongJumpTargetTable = 0, GuardLongJumpTargetCount = 0,
             DynamicValueRelocTable = 0, CHPEMetadataPointer = 0, GuardRFFailureRoutine = 0,
             GuardRFFailureRoutineFunctionPointer = 0, DynamicValueRelocTableOffset = 0;
    uint16_t DynamicValueRelocTableSection = 0, Reserved2 = 0;
    uint32_t GuardRFVerifyStackPointerFunctionPointer = 0, HotPatchTableOffset = 0, Reserved3 = 0,
             EnclaveConfigurationPointer = 0, VolatileMetadataPointer = 0, GuardEHContinuationTable = 0,
             GuardEHContinuationCount = 0, GuardXFGCheckFunctionPointer = 0, GuardXFGDispatchFunctionPointer = 0,
             GuardXFGTableDispatchFunctionPointer = 0, CastGuardOsDeterminedFailureMode = 0,
             GuardMemcpyFunctionPointer = 0;
};
static_assert(sizeof(TLoadConfigDirectory32) == 192);

struct TLoadConfigDirectory64 {
    uint32_t Size = 0, TimeDateStamp = 0;
    uint16_t MajorVersion = 0, MinorVersion = 0;
    uint32_t GlobalFlagsClear = 0, GlobalFlagsSet = 0, CriticalSectionDefaultTimeout = 0;
    uint64_t DeCommitFreeBlockThreshold = 0, DeCommitTotalFreeThreshold = 0, LockPrefixTable = 0,
             MaximumAllocationSize = 0, VirtualMemoryThreshold = 0, ProcessAffinityMask = 0;
    uint32_t ProcessHeapFlags = 0;
    uint16_t CSDVersion = 0, DependentLoadFlags = 0;
    uint64_t EditList = 0, SecurityCookie = 0, SEHandlerTable = 0, SEHandlerCount = 0, GuardCFCheckFunctionPointer = 0,
             GuardCFDispatchFunctionPointer = 0, GuardCFFunctionTable = 0, GuardCFFunctionCount = 0;
    uint32_t GuardFlags = 0;
    uint16_t CodeIntegrityFlags = 0, CodeIntegrityCatalog = 0;
    uint32_t CodeIntegrityCatalogOffset = 0, CodeIntegrityReserved = 0;
    uint64_t GuardAddressTakenIatEntryTable = 0, GuardAddressTakenIatEntryCount = 0, GuardLongJumpTargetTable = 0,
             GuardLongJumpTargetCount = 0, DynamicValueRelocTable = 0, CHPEMetadataPointer = 0,
             GuardRFFailureRoutine = 0, GuardRFFailureRoutineFunctionPointer = 0;
    uint32_t DynamicValueRelocTableOffset = 0;
    uint16_t DynamicValueRelocTableSection = 0, Reserved2 = 0;
    uint64_t GuardRFVerifyStackPointerFunctionPointer = 0;
    uint32_t HotPatchTableOffset = 0, Reserved3 = 0;
    uint64_t EnclaveConfigurationPointer = 0, VolatileMetadataPointer = 0, GuardEHContinuationTable = 0,
             GuardEHContinuationCount = 0, GuardXFGCheckFunctionPointer = 0, GuardXFGDispatchFunctionPointer = 0,
             GuardXFGTableDispatchFunctionPointer = 0, CastGuardOsDeterminedFailureMode = 0,
             GuardMemcpyFunctionPointer = 0;
};
static_assert(sizeof(TLoadConfigDirectory64) == 320);

// The structure as read. Fields are read in layout order through the end of
// the 18 rows of the table (which ignore the structure's Size, as older
// linkers wrote too small a Size) and on through the fields the Size covers;
// the end of the file ends the read, and so does the end of the layout.
struct TLoadConfig {
    bool Is64 = false;
    uint64_t Offset = 0;   // file offset of the structure
    uint32_t ReadSize = 0; // bytes of the layout read: the fields that end within it are valid
    TLoadConfigDirectory32 Dir32;
    TLoadConfigDirectory64 Dir64;

    const void* Data() const { return Is64 ? static_cast<const void*>(&Dir64) : static_cast<const void*>(&Dir32); }
    uint32_t StructSize() const { return Is64 ? Dir64.Size : Dir32.Size; }
    bool Has(const TFieldDescriptor& f) const { return f.Offset + f.Size <= ReadSize; }
    // Read and inside the structure's own Size (the Size field always is).
    bool Covers(const TFieldDescriptor& f) const
    {
        return Has(f) && (f.Offset == 0 || f.Offset + f.Size <= StructSize());
    }
};
// Every field of the newest layout, PE32 or PE32+, in offset order.
std::span<const TFieldDescriptor> LoadConfigFields(bool is64);

// --- thread-local storage (data directory 9)

struct TTlsDirectory32 {
    uint32_t StartAddressOfRawData = 0, EndAddressOfRawData = 0, AddressOfIndex = 0, AddressOfCallBacks = 0,
             SizeOfZeroFill = 0, Characteristics = 0;
};
static_assert(sizeof(TTlsDirectory32) == 24);

struct TTlsDirectory64 {
    uint64_t StartAddressOfRawData = 0, EndAddressOfRawData = 0, AddressOfIndex = 0, AddressOfCallBacks = 0;
    uint32_t SizeOfZeroFill = 0, Characteristics = 0;
};
static_assert(sizeof(TTlsDirectory64) == 40);

// At most this many callbacks are listed.
constexpr uint32_t kTlsCallbackLimit = 4096;

struct TTlsDirectory {
    bool Is64 = false;
    uint64_t Offset = 0;   // file offset of the directory
    uint32_t ReadSize = 0; // bytes of the layout read: the fields that end within it are valid
    TTlsDirectory32 Dir32;
    TTlsDirectory64 Dir64;
    // The callback array up to its zero entry (at most kTlsCallbackLimit,
    // ending at the end of the file), each address less the image base
    // (modulo the pointer width), i.e. as RVAs.
    std::vector<uint64_t> Callbacks;

    const void* Data() const { return Is64 ? static_cast<const void*>(&Dir64) : static_cast<const void*>(&Dir32); }
    bool Has(const TFieldDescriptor& f) const { return f.Offset + f.Size <= ReadSize; }
};
std::span<const TFieldDescriptor> TlsFields(bool is64);

// --- reading

// Reads the fields in order into the struct at `data` (laid out as the
// descriptors say) from the file at `base`, as long as they end within
// `limit` bytes of the layout and within the file; returns the end of the
// last field read. Nothing here raises an error.
uint32_t ReadFieldPrefix(const TByteView& img, uint64_t base, std::span<const TFieldDescriptor> fields, uint32_t limit,
                         void* data);

// --- rows of the pages and the report

// The CLI header's 20 rows; fewer when the header is cut by the end of the file.
TNameValueTable MakeRows(const TClrHeader& header);
// The metadata root's 4 rows (Signature, Version, Version string, Streams).
TNameValueTable MakeRows(const TMetadataRoot& root);
// The load configuration's 18 rows, in the PE32 or the PE32+ layout.
TNameValueTable MakeRows(const TLoadConfig& config);
// The TLS directory's 6 rows.
TNameValueTable MakeRows(const TTlsDirectory& tls);

// The reads the rows above make, in the order the table has always read
// them, each as (offset, width) from the structure's start: a stage checks
// them against the file, so a cut structure ends it where the rows end, at
// the same read.
struct TRowRead {
    uint32_t Offset, Width;
};
std::vector<TRowRead> ClrHeaderRowReads(uint32_t managedNativeHeader);
std::vector<TRowRead> LoadConfigRowReads(bool is64);

} // namespace modulart

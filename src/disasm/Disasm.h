// Disassembly of an executable's code: x86 (16, 32 and 64 bits), ARM, Thumb
// and ARM64, with the names an analyst reads a listing by: calls through the
// import address table named by their imported function, targets named by
// their export, the entry point or a TLS callback, references to strings shown
// as comments. The decoder is private to this layer; nothing of it shows here.
#pragma once

#include "core/ImageHandle.h"
#include "reader/Stages.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace modulart {

class TPEReader;

enum class EDisasmArch : uint8_t { None, X86_16, X86_32, X86_64, Arm, Thumb, Arm64 };
// "x86-16", "x86", "x64", "ARM", "Thumb", "ARM64"; "" for None.
const char* DisasmArchName(EDisasmArch arch);

// Bounds of one disassembly request.
constexpr size_t kMaxDisasmInstructions = 1u << 16;
constexpr uint64_t kMaxDisasmBytes = 1u << 20;
// Starting points listed at most (exports and function starts of a hostile
// file may be many).
constexpr size_t kMaxStartPoints = 1u << 18;
// A string shown as a comment is cut after this many characters.
constexpr size_t kStringCommentLength = 60;

// One line of a listing: an instruction, or bytes that do not decode (`db`).
struct TDisasmLine {
    uint64_t Address = 0; // PE: virtual address; NE: segment << 16 | offset
    uint64_t Offset = 0;  // file offset of the first byte
    uint8_t Size = 0;     // bytes (at most 16)
    std::array<uint8_t, 16> Bytes{};
    std::string Text;    // "call qword ptr [rip + 0x1fd2]", "db 0xff, 0x00"
    std::string Comment; // the target's name and/or the string referenced
    std::optional<uint64_t> Target; // the address a branch goes to or an operand refers to
    std::string TargetName;         // "KERNEL32.dll!ExitProcess", an export's name, "EntryPoint"
    bool IsData = false;   // bytes that did not decode
    bool IsBranch = false; // a call or jump whose target lies in the image's bytes (a link)
    bool IsCall = false;
};

// A part of the image that can be listed: a PE section (or the headers), an
// NE segment. Only the bytes the file holds.
struct TCodeRegion {
    uint64_t Start = 0;  // address of the first byte
    uint64_t Size = 0;   // bytes
    uint64_t Offset = 0; // file offset of the first byte
    std::string Name;    // ".text", "headers", "segment 1"
    bool Contains(uint64_t address) const { return address >= Start && address - Start < Size; }
    bool operator==(const TCodeRegion&) const = default;
};

enum class EStartKind : uint8_t { Entry, Export, TlsCallback, Function, User };
struct TStartPoint {
    EStartKind Kind = EStartKind::Entry;
    uint64_t Address = 0;
    std::string Name; // "EntryPoint", the export's name, "TlsCallback0", "Function 0x140001000"
};

// The stages whose results the names come from (exports, imports, TLS, exceptions; NE tables).
TStageSet DisasmStages();

// The decoder over one opened file, with the names of its addresses. It keeps
// the image's bytes alive (not the reader). Not for use from several threads
// at once.
class TDisassembler {
public:
    // From a reader that ran DisasmStages(). A file whose machine is not
    // supported gives Arch() None and says why in Unsupported().
    explicit TDisassembler(const TPEReader& reader);
    ~TDisassembler();
    TDisassembler(const TDisassembler&) = delete;
    TDisassembler& operator=(const TDisassembler&) = delete;

    EDisasmArch Arch() const { return FArch; }
    bool Supported() const { return FArch != EDisasmArch::None; }
    const std::string& Unsupported() const { return FUnsupported; }
    bool IsNE() const { return FNE; }

    // Entry point, exports, TLS callbacks, function starts of the exception
    // directory, in that order (at most kMaxStartPoints).
    const std::vector<TStartPoint>& StartPoints() const { return FStarts; }
    // The sorted addresses of the starting points (a listing restarts its
    // decoding at each).
    const std::vector<uint64_t>& Anchors() const { return FAnchors; }

    // The address as the listing shows it: "00401000", "0000000140001000", "0001:0010".
    std::string FormatAddress(uint64_t address) const;
    // An address typed by the user: hex digits with or without "0x" (an RVA
    // when rva is set, else a virtual address), "seg:off" for an NE file.
    std::optional<uint64_t> ParseAddress(std::string_view text, bool rva) const;
    uint64_t ImageBase() const { return FImageBase; }

    // The address whose bytes lie at the file offset (in a section, the
    // headers or an NE segment); none for bytes that are not mapped.
    std::optional<uint64_t> AddressOfOffset(uint64_t offset) const;
    // The region whose bytes hold the address; none outside the file's bytes.
    std::optional<TCodeRegion> RegionOf(uint64_t address) const;
    // The name of an address: import slot ("module!function"), export, entry
    // point or TLS callback; empty when none.
    std::string NameOf(uint64_t address) const;

    // Up to maxLines lines from address on, through at most maxBytes bytes,
    // inside its region (clamped to the limits above); empty outside the
    // file's bytes or for an unsupported machine.
    std::vector<TDisasmLine> Disassemble(uint64_t address, size_t maxLines, uint64_t maxBytes = kMaxDisasmBytes) const;

    // The decoding walk the listings are made of: lines of `region` from
    // `from` while they start before `stop`, restarting at every anchor a line
    // would run over (the bytes before it become a db line). cutAtStop: a
    // line that would run past stop ends there as a db line. At most maxLines.
    void Decode(const TCodeRegion& region, uint64_t from, uint64_t stop, bool cutAtStop,
                const std::vector<uint64_t>& anchors, size_t maxLines, std::vector<TDisasmLine>& out) const;
    // Where a walk that reaches `at` continues past it: the end of the line
    // that holds `at` when walking from a little before it (an anchor or the
    // region's start when near). Walks from nearby starts fall in step with
    // each other within a few instructions, so a listing cut into chunks
    // joins them there.
    uint64_t SyncPoint(const TCodeRegion& region, uint64_t at, const std::vector<uint64_t>& anchors) const;
    // The width of one undecodable unit: 1 byte on x86, 2 in Thumb, 4 in ARM and ARM64.
    unsigned Unit() const;

    // Text of a line as the command line prints it: address, bytes, instruction, "; comment".
    std::string LineText(const TDisasmLine& line) const;

private:
    struct TImpl;
    std::string ImportName(uint64_t slot) const;
    std::string NameOrStub(uint64_t address) const;
    std::string StringAt(uint64_t address) const;
    std::optional<uint64_t> OffsetOf(uint64_t address) const;
    std::optional<uint64_t> ReadPointer(uint64_t address, unsigned width) const;
    void Annotate(TDisasmLine& line, const void* insn, void* state) const;
    void AddRefComment(TDisasmLine& line, uint64_t address, bool branch) const;

    TImageHandle FHandle;
    std::unique_ptr<TImpl> FImpl;
    EDisasmArch FArch = EDisasmArch::None;
    std::string FUnsupported;
    bool FNE = false;
    bool FPe64 = false;
    uint64_t FImageBase = 0;
    std::vector<TCodeRegion> FRegions; // sorted by start
    std::vector<TStartPoint> FStarts;
    std::vector<uint64_t> FAnchors;
    std::unordered_map<uint64_t, std::string> FNames; // exports, entry point, TLS callbacks
    std::unordered_map<uint64_t, std::string> FSlots; // import address table slots
    mutable std::unordered_map<uint64_t, std::string> FStubNames; // jump stubs met, by address
};

// A listing of one region for a view that shows a few rows of it at a time:
// the region is cut into chunks of kChunkBytes, each decoded on its own when a
// row of it is asked for (and kept while recently used), so that opening and
// scrolling a large region decodes only what is looked at. A chunk not decoded
// yet counts an estimate of its rows; decoding it makes the count exact (the
// row numbers after it then move, which a view must be told of).
class TDisasmListing {
public:
    static constexpr uint64_t kChunkBytes = 4096;
    static constexpr size_t kKeptChunks = 64;

    TDisasmListing(std::shared_ptr<const TDisassembler> disassembler, TCodeRegion region);

    const TCodeRegion& Region() const { return FRegion; }
    const TDisassembler& Disassembler() const { return *FDis; }
    uint64_t RowCount() const { return FTotal; }
    size_t ChunkCount() const { return FChunks.size(); }
    size_t ChunkOfRow(uint64_t row) const;
    size_t ChunkOfAddress(uint64_t address) const;
    uint64_t FirstRowOfChunk(size_t chunk) const;
    // Whether the chunk's row count is exact (it was decoded once).
    bool Exact(size_t chunk) const { return FChunks[chunk].Exact; }
    // Chunks decoded so far (a measure for the benchmarks).
    size_t DecodeCount() const { return FDecodes; }

    // Decodes the chunk unless its lines are at hand; true when that changed
    // its row count (every row after it moved).
    bool Decode(size_t chunk);
    // The line at row when its chunk's lines are at hand and its count exact;
    // a chunk decoded before and since let go is decoded again (its count
    // stays). Null otherwise: Decode its chunk first.
    const TDisasmLine* Line(uint64_t row);
    // The same, decoding the chunk as needed (row counts may move).
    const TDisasmLine* Fetch(uint64_t row);
    // The row whose bytes hold the address, decoding its chunk (counts may
    // move); none outside the region.
    std::optional<uint64_t> RowOfAddress(uint64_t address);
    // Makes the decoding restart at the address (a place the user went to),
    // so that it starts a line; the chunks around it are decoded again.
    // True when a row count changed.
    bool AddAnchor(uint64_t address);

private:
    struct TChunk {
        uint32_t Rows = 0;
        bool Exact = false;
        std::vector<TDisasmLine> Lines;
        uint64_t LastUse = 0;
    };
    uint64_t ChunkStart(size_t chunk) const; // where the chunk's first line starts
    void SetRows(size_t chunk, uint32_t rows);
    void Evict();

    std::shared_ptr<const TDisassembler> FDis;
    TCodeRegion FRegion;
    std::vector<uint64_t> FAnchors; // the region's anchors, sorted
    std::vector<TChunk> FChunks;
    std::vector<uint64_t> FTree; // Fenwick tree of the chunks' row counts
    uint64_t FTotal = 0;
    uint64_t FClock = 0;
    size_t FHeld = 0;
    size_t FDecodes = 0;
};

} // namespace modulart

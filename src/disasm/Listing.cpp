// A region's listing in chunks decoded on demand, for views that show a few
// rows at a time.
#include "disasm/Disasm.h"

#include <algorithm>

namespace modulart {

namespace {

// Rows a chunk not yet decoded is counted with: its bytes over a typical
// instruction length (exact for the fixed-width machines).
uint32_t EstimateRows(const TDisassembler& dis, uint64_t bytes)
{
    const uint64_t per = dis.Arch() == EDisasmArch::Thumb ? 3 : 4;
    return static_cast<uint32_t>((bytes + per - 1) / per);
}

} // namespace

TDisasmListing::TDisasmListing(std::shared_ptr<const TDisassembler> disassembler, TCodeRegion region)
    : FDis(std::move(disassembler)), FRegion(std::move(region))
{
    for (uint64_t a : FDis->Anchors())
        if (FRegion.Contains(a)) FAnchors.push_back(a);
    const size_t count = static_cast<size_t>((FRegion.Size + kChunkBytes - 1) / kChunkBytes);
    FChunks.resize(count);
    FTree.assign(count + 1, 0);
    for (size_t c = 0; c < count; ++c) {
        const uint64_t bytes = std::min<uint64_t>(kChunkBytes, FRegion.Size - c * kChunkBytes);
        FChunks[c].Rows = EstimateRows(*FDis, bytes);
        FTotal += FChunks[c].Rows;
    }
    // The Fenwick tree built in linear time.
    for (size_t i = 1; i <= count; ++i) {
        FTree[i] += FChunks[i - 1].Rows;
        const size_t parent = i + (i & (~i + 1));
        if (parent <= count) FTree[parent] += FTree[i];
    }
}

uint64_t TDisasmListing::FirstRowOfChunk(size_t chunk) const
{
    uint64_t sum = 0;
    for (size_t i = std::min(chunk, FChunks.size()); i > 0; i -= i & (~i + 1)) sum += FTree[i];
    return sum;
}

size_t TDisasmListing::ChunkOfRow(uint64_t row) const
{
    // The last chunk whose first row is at most row: descend the tree.
    size_t pos = 0;
    size_t step = 1;
    while (step * 2 <= FChunks.size()) step *= 2;
    uint64_t left = row;
    for (; step; step /= 2)
        if (pos + step <= FChunks.size() && FTree[pos + step] <= left) {
            pos += step;
            left -= FTree[pos];
        }
    // pos chunks lie wholly before the row; empty chunks after them are skipped.
    return std::min(pos, FChunks.empty() ? 0 : FChunks.size() - 1);
}

size_t TDisasmListing::ChunkOfAddress(uint64_t address) const
{
    if (FChunks.empty() || address <= FRegion.Start) return 0;
    size_t c = static_cast<size_t>(std::min<uint64_t>((address - FRegion.Start) / kChunkBytes, FChunks.size() - 1));
    // The first line of a chunk may start a little after its first byte.
    if (c > 0 && address < ChunkStart(c)) --c;
    return c;
}

uint64_t TDisasmListing::ChunkStart(size_t chunk) const
{
    if (chunk == 0) return FRegion.Start;
    if (chunk >= FChunks.size()) return FRegion.Start + FRegion.Size;
    return FDis->SyncPoint(FRegion, FRegion.Start + chunk * kChunkBytes, FAnchors);
}

void TDisasmListing::SetRows(size_t chunk, uint32_t rows)
{
    TChunk& c = FChunks[chunk];
    const int64_t delta = static_cast<int64_t>(rows) - static_cast<int64_t>(c.Rows);
    c.Rows = rows;
    FTotal = static_cast<uint64_t>(static_cast<int64_t>(FTotal) + delta);
    for (size_t i = chunk + 1; i <= FChunks.size(); i += i & (~i + 1))
        FTree[i] = static_cast<uint64_t>(static_cast<int64_t>(FTree[i]) + delta);
}

void TDisasmListing::Evict()
{
    while (FHeld > kKeptChunks) {
        size_t oldest = FChunks.size();
        for (size_t c = 0; c < FChunks.size(); ++c)
            if (!FChunks[c].Lines.empty() && (oldest == FChunks.size() || FChunks[c].LastUse < FChunks[oldest].LastUse))
                oldest = c;
        if (oldest == FChunks.size()) break;
        std::vector<TDisasmLine>().swap(FChunks[oldest].Lines);
        --FHeld;
    }
}

bool TDisasmListing::Decode(size_t chunk)
{
    if (chunk >= FChunks.size()) return false;
    TChunk& c = FChunks[chunk];
    c.LastUse = ++FClock;
    if (!c.Lines.empty()) return false;
    const uint64_t from = ChunkStart(chunk), stop = ChunkStart(chunk + 1);
    std::vector<TDisasmLine> lines;
    if (from < stop) FDis->Decode(FRegion, from, stop, true, FAnchors, kChunkBytes + 32, lines);
    ++FDecodes;
    const auto rows = static_cast<uint32_t>(lines.size());
    c.Lines = std::move(lines);
    if (!c.Lines.empty()) ++FHeld;
    const bool changed = rows != c.Rows;
    c.Exact = true;
    if (changed) SetRows(chunk, rows);
    Evict();
    return changed;
}

const TDisasmLine* TDisasmListing::Line(uint64_t row)
{
    if (row >= FTotal) return nullptr;
    const size_t chunk = ChunkOfRow(row);
    TChunk& c = FChunks[chunk];
    if (!c.Exact) return nullptr;
    Decode(chunk); // lines let go of come back with the same count
    const uint64_t index = row - FirstRowOfChunk(chunk);
    return index < c.Lines.size() ? &c.Lines[static_cast<size_t>(index)] : nullptr;
}

const TDisasmLine* TDisasmListing::Fetch(uint64_t row)
{
    // Each decode makes one more count exact, so this ends after at most every chunk once.
    for (size_t guard = 0; guard <= FChunks.size() && row < FTotal; ++guard) {
        if (const TDisasmLine* line = Line(row)) return line;
        const size_t chunk = ChunkOfRow(row);
        if (FChunks[chunk].Exact) return nullptr;
        Decode(chunk);
    }
    return nullptr;
}

std::optional<uint64_t> TDisasmListing::RowOfAddress(uint64_t address)
{
    if (!FRegion.Contains(address)) return std::nullopt;
    const size_t chunk = ChunkOfAddress(address);
    Decode(chunk);
    const std::vector<TDisasmLine>& lines = FChunks[chunk].Lines;
    auto it = std::upper_bound(lines.begin(), lines.end(), address,
                               [](uint64_t a, const TDisasmLine& l) { return a < l.Address; });
    if (it == lines.begin()) return std::nullopt;
    --it;
    if (address - it->Address >= std::max<uint64_t>(it->Size, 1)) return std::nullopt;
    return FirstRowOfChunk(chunk) + static_cast<uint64_t>(it - lines.begin());
}

bool TDisasmListing::AddAnchor(uint64_t address)
{
    if (!FRegion.Contains(address)) return false;
    auto it = std::lower_bound(FAnchors.begin(), FAnchors.end(), address);
    if (it != FAnchors.end() && *it == address) return false;
    const size_t before = ChunkOfAddress(address);
    FAnchors.insert(it, address);
    // The chunk that holds it, and its neighbours, whose ends it may move.
    bool changed = false;
    const size_t first = before > 0 ? before - 1 : 0;
    for (size_t c = first; c <= before + 1 && c < FChunks.size(); ++c) {
        if (!FChunks[c].Lines.empty()) {
            std::vector<TDisasmLine>().swap(FChunks[c].Lines);
            --FHeld;
        }
        const uint32_t old = FChunks[c].Rows;
        const bool wasExact = FChunks[c].Exact;
        if (wasExact || c == before) {
            Decode(c);
            changed = changed || FChunks[c].Rows != old;
        }
    }
    return changed;
}

} // namespace modulart

// The file's own icon: an icon group resource and the icon resources it
// names, put together as the bytes of an .ico file that any picture loader
// reads.
#pragma once

#include "core/ByteView.h"

#include <cstdint>
#include <vector>

namespace modulart {

struct TImageResources;

constexpr int32_t kResTypeIcon = 3;
constexpr int32_t kResTypeGroupIcon = 14;
// Entries read from one icon group; real groups hold a dozen or so.
constexpr uint16_t kMaxIconGroupEntries = 256;

// One entry of an icon group (GRPICONDIRENTRY, 14 bytes).
struct TIconGroupEntry {
    uint8_t Width = 0, Height = 0, ColorCount = 0; // 0 stands for 256
    uint16_t Planes = 0, BitCount = 0;
    uint32_t BytesInRes = 0;
    uint16_t Id = 0;
};

// The entries of an icon group resource; raises EReadError on cut data.
std::vector<TIconGroupEntry> IconGroupEntries(const TByteView& group);

// The entry closest to size x size: the exact size first (the most colours
// among those), else the smallest larger one, else the largest; -1 for none.
int BestIconEntry(const std::vector<TIconGroupEntry>& entries, int size);

// An .ico file of one image: the entry's fields and the icon resource's bytes.
// With fileType 2 a .cur file (the entry's planes and bit count then hold
// the hot spot).
void MakeIconFile(const TIconGroupEntry& entry, const TByteView& image, std::vector<uint8_t>& out,
                  uint16_t fileType = 1);

// The .ico file of the first icon group whose chosen entry has its icon
// resource, the image nearest to size x size. `out` is replaced; false when
// the file has no usable icon. Damaged groups are passed over.
bool FirstIconFile(const TImageResources& resources, std::vector<uint8_t>& out, int size = 32);

} // namespace modulart

/*
 * Parses the bytes of a PACKAGEINFO resource in one forward pass: the flags word, the required
 * packages, the contained units, then an optional package file name. Each name goes to the
 * callback in file order as it is read. Also turns a DESCRIPTION resource into text and a flags
 * word into the lines of the flags page.
 */
#include "runtime/PackageInfo.h"

#include "runtime/Utf8.h"

#include <cstring>

namespace modulart {

namespace {

// A zero-terminated name at pos; a name without its zero before the end of
// the data raises EReadError.
std::string Name(const TByteView& data, uint64_t pos, uint64_t& length)
{
    // Requiring a byte at pos also keeps Size() - pos from wrapping in the search that follows.
    data.Check(pos, 1);
    const auto* p = data.Data() + pos;
    const void* zero = std::memchr(p, 0, static_cast<size_t>(data.Size() - pos));
    // With no zero, the check spans one byte past the data, so it raises before a null result can
    // reach the length below.
    if (!zero) data.Check(pos, data.Size() - pos + 1);
    length = static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - p);
    return Utf8OrAnsi(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(length)));
}

} // namespace

int32_t ParsePackageInfo(const TByteView& data, const TPackageNameProc& proc)
{
    const uint32_t flags = data.U32(0);
    const uint32_t requiresCount = data.U32(4);
    uint64_t pos = 8;
    uint64_t length = 0;
    // Every entry takes at least two bytes, so the reads end the loops at the
    // end of the data whatever the counts say.
    for (uint32_t i = 0; i < requiresCount; ++i) {
        data.Check(pos, 2);
        const std::string name = Name(data, pos + 1, length); // after the hash byte
        proc(name, pnkRequiredPackage, 0);
        // Moves past the leading byte, the name and its zero: a 3-byte name in an entry at 8 moves
        // pos to 13.
        pos += length + 2;
    }
    const uint32_t contains = data.U32(pos);
    pos += 4;
    for (uint32_t i = 0; i < contains; ++i) {
        data.Check(pos, 3);
        const uint8_t unitFlags = data.U8(pos);
        const std::string name = Name(data, pos + 2, length); // after flags and hash byte
        proc(name, pnkContainedUnit, unitFlags);
        pos += length + 3;
    }
    // The bit tested is also the low bit of the module-type field, so types 0x40000000 and
    // 0xC0000000 both qualify. The name is read only if a zero lies after the skipped byte;
    // otherwise nothing is read and nothing is raised.
    if ((flags & kPkgPackageFileName) && data.Has(pos + 1, 1) &&
        std::memchr(data.Data() + pos + 1, 0, static_cast<size_t>(data.Size() - pos - 1))) {
        const std::string name = Name(data, pos + 1, length);
        proc(name, pnkPackageFile, 0);
    }
    return static_cast<int32_t>(flags);
}

std::string PackageDescriptionText(const TByteView& data)
{
    // An odd last byte is never read, since at most Size() / 2 units are taken.
    if (data.Size() < 2) return {};
    return data.WStr(0, data.Size() / 2);
}

// Flags 0x40000005 give the lines "Options: NeverBuild,RunOnly", "Type: Package" and "Producer:
// Delphi 3 or C++ Builder 3". The Options line is added even when it is empty.
std::vector<std::string> PackageFlagLines(int32_t flags, const std::string& description)
{
    const uint32_t f = static_cast<uint32_t>(flags);
    std::vector<std::string> lines;
    if (!description.empty()) lines.push_back(std::string("Package description: ").append(description));
    std::string options;
    const std::pair<uint32_t, const char*> kOptions[] = {{kPkgNeverBuild, "NeverBuild,"},
                                                         {kPkgDesignOnly, "DesignOnly,"},
                                                         {kPkgRunOnly, "RunOnly,"},
                                                         {kPkgIgnoreDupUnits, "IgnoreDupUnits,"}};
    for (const auto& [bit, word] : kOptions)
        if (f & bit) options += word;
    if (!options.empty()) options.pop_back();
    lines.push_back(std::string("Options: ").append(options));
    switch (f & kPkgModuleTypeMask) {
    case 0x40000000: lines.push_back("Type: Package"); break;
    case 0x80000000: lines.push_back("Type: Library"); break;
    default: lines.push_back("Type: Executable"); break;
    }
    switch (f & kPkgProducerMask) {
    case 0x00000000: lines.push_back("Producer: Delphi 3 or C++ Builder 3"); break;
    case 0x08000000: lines.push_back("Producer: C++ Builder 4 or later"); break;
    case 0x0C000000: lines.push_back("Producer: Delphi 4 or later"); break;
    default: break;
    }
    return lines;
}

} // namespace modulart

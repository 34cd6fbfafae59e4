// TVersionInformation: the version resource of an executable (VS_VERSIONINFO),
// and the stage that reads it over the image and its resource list.
#pragma once

#include "core/ByteView.h"
#include "resources/Resources.h"

#include <cstdint>
#include <string>
#include <vector>

namespace modulart {

struct TVersionNumber {
    int32_t Major = 0, Minor = 0, Release = 0, Build = 0;
};

struct TTranslation {
    uint16_t Lang = 0;
    uint16_t CodePage = 0;
    uint32_t Value() const { return static_cast<uint32_t>(Lang) | (static_cast<uint32_t>(CodePage) << 16); }
};

struct TVersionStringValue {
    std::string Name, Value;
};

struct TStringFileInfo {
    TTranslation Translation;
    std::vector<TVersionStringValue> Values;
};

struct TResItem {
    std::string Name;
    uint32_t Lang = 0, CodePage = 0, RawDataSize = 0;
};

enum TFileFlag : uint8_t { ffDebug, ffInfoInferred, ffPatched, ffPreRelease, ffPrivateBuild, ffSpecialBuild };

struct TVersionFileFlags {
    uint8_t Bits = 0; // bit n for the n-th TFileFlag
    bool Has(TFileFlag f) const { return (Bits >> f) & 1; }
    void Add(TFileFlag f) { Bits = static_cast<uint8_t>(Bits | (1u << f)); }
};

class TVersionInformation {
public:
    // No image: not valid, everything empty (ReadVersionInfo fills it).
    TVersionInformation() = default;
    // Over an image and its resource list, which outlive the object (the
    // reader's own); read when the file name is set.
    TVersionInformation(const TExeImage& image, const TResourceData& resources) : FImage(&image), FResources(&resources) {}

    // Stores the name and rereads everything when it differs (ASCII case ignored).
    void SetFileName(const std::string& fileName);
    const std::string& FileName() const { return FFilename; }
    // Rereads everything from the image the object was made over (nothing without one).
    void RefreshData();

    bool Valid() const { return FValid; }
    // False when the version block's data ended before the block did (its
    // length runs past the resource, or a string table runs past the block):
    // the values read so far stand, later ones are missing. A block cut too
    // short to be read at all is neither valid nor complete.
    bool Complete() const { return FComplete; }
    const TVersionNumber& FileVersionNumber() const { return FFVN; }
    const TVersionNumber& ProductVersionNumber() const { return FPVN; }
    TVersionFileFlags FileFlags() const { return FFF; }
    uint32_t FileOS() const { return FOS; }
    uint32_t FileType() const { return FType; }
    TTranslation Translation() const { return FVI.empty() ? TTranslation{} : FVI.front().Translation; }
    uint32_t ItemCount() const { return FVI.empty() ? 0 : static_cast<uint32_t>(FVI.front().Values.size()); }
    TVersionStringValue GetItem(uint32_t index) const
    {
        return FVI.empty() ? TVersionStringValue{} : FVI.front().Values[index];
    }
    const std::vector<TStringFileInfo>& StringFileInfo() const { return FVI; }
    const std::vector<TResItem>& Resources() const { return FRL; }
    TTranslation ResourceLanguage() const;

    // The value whose name equals the given one (ASCII case ignored) in the
    // first string table; empty when absent.
    std::string Value(std::string_view name) const;
    std::string CompanyName() const { return Value("CompanyName"); }
    std::string FileDescription() const { return Value("FileDescription"); }
    std::string FileVersion() const { return Value("FileVersion"); }
    std::string InternalName() const { return Value("InternalName"); }
    std::string LegalCopyright() const { return Value("LegalCopyright"); }
    std::string LegalTrademarks() const { return Value("LegalTrademarks"); }
    std::string OriginalFilename() const { return Value("OriginalFilename"); }
    std::string ProductName() const { return Value("ProductName"); }
    std::string ProductVersion() const { return Value("ProductVersion"); }
    std::string Comments() const { return Value("Comments"); }

private:
    friend void ReadVersionInfo(const TExeImage& image, const TResourceData& resources, TVersionInformation& out);
    void Clear();
    // Reads the fixed part, the translations and the string tables of a version block.
    void ParseBlock(const TByteView& block);
    // The same of a 16-bit program's block (8-bit keys and values, no type word).
    void ParseBlock16(const TByteView& block);

    const TExeImage* FImage = nullptr;
    const TResourceData* FResources = nullptr;
    std::string FFilename;
    bool FValid = false;
    bool FComplete = true;
    TVersionNumber FFVN, FPVN;
    TVersionFileFlags FFF;
    uint32_t FOS = 0, FType = 0;
    std::vector<TStringFileInfo> FVI;
    std::vector<TResItem> FRL;
};

// The version-information stage: empties `out`, then lists every version
// resource and reads the version block. A PE image's resource directory is
// walked again for them (the block is the first type-16 resource named 1 in
// walk order; a fault of the walk keeps the list as far as it got); an NE or
// LE image's come from the resource list read from its 16-bit table, in the
// 16-bit layout. Other images have none.
void ReadVersionInfo(const TExeImage& image, const TResourceData& resources, TVersionInformation& out);

// Texts the report and the window give the fixed part's numbers.
std::string FileTypeText(uint32_t fileType);
std::string FileOSText(uint32_t fileOS);

} // namespace modulart

// modulart-fuzz-seeds OUTDIR FILE|DIR...: cuts the seed inputs of every fuzz
// target out of real files: whole files for the load target, resources with
// their kind byte, resource and runtime sections with their directory,
// form streams and package information, type libraries, certificate tables.
// Each seed is written once, as OUTDIR/<target>/<hash of its bytes>.
#include "FuzzCommon.h"
#include "../tests/ApiSetBuilder.h"
#include "../tests/MetadataBuilder.h"
#include "../tests/NeBuilder.h"
#include "report/DotNetViews.h"
#include "reader/PEReader.h"
#include "resources/Icons.h"
#include "resources/ResourceScript.h"
#include "resources/Rtf.h"
#include "runtime/Forms.h"
#include "core/Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace modulart;

namespace {

// Whole files bigger than this go to none of the whole-file targets; Cut checks the size before
// saving them.
constexpr uint64_t kMaxWholeFile = 256u << 10; // the load target's largest input
// Cuts taken out of a file (sections, resources, blobs, tables) are trimmed to this many bytes,
// except the metadata root, which may reach kMaxWholeFile.
constexpr uint64_t kMaxPart = 64u << 10;       // every other target's
// Per target, only the first this-many seeds from one input file are written; later ones are
// dropped.
constexpr int kMaxPerTargetAndFile = 32;

// Set by main before anything is saved; every seed goes under it.
fs::path gOut;
// Seeds counted per target; Cut clears it for each file, so the layout samples and built images
// are counted together before the first file.
std::map<std::string, int> gCount;

// Writes one seed as OUTDIR/<target>/<16 hex digits>, creating the folder on first use.
void Save(const std::string& target, std::span<const uint8_t> bytes)
{
    // An empty seed is dropped before it is counted. Every other call counts, even once the limit
    // is passed.
    if (bytes.empty() || ++gCount[target] > kMaxPerTargetAndFile) return;
    // A 64-bit FNV-1a hash of the bytes names the file, so equal seeds land on the same name and
    // are written once.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    fs::create_directories(gOut / target);
    std::ofstream(gOut / target / Format("%016llx", static_cast<unsigned long long>(h)), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The section holding the entry point, with the entry's place in it and the
// machine's selector (fuzz_disasm).
void SaveCodeSection(const TPEReader& r)
{
    // Must list the machines in the same order as fuzz_disasm's table, because the selector stores
    // the index shifted left by one. For example, the fourth machine gives selector 3 << 1 = 6.
    static const uint16_t kMachines[] = {0x014C, 0x8664, 0x01C0, 0x01C4, 0xAA64};
    const TExeImage& img = r.ExeImage();
    if (!img.HasPEHeaders()) return;
    const auto* m = std::find(std::begin(kMachines), std::end(kMachines), img.FileHeader().Machine);
    if (m == std::end(kMachines)) return;
    const uint32_t entry = img.Is64() ? img.Optional64().AddressOfEntryPoint : img.Optional32().AddressOfEntryPoint;
    const TImageSectionHeader* s = r.SectionOfRVA(entry);
    // A section whose raw data starts past the end of the file gives no seed.
    if (!s || s->PointerToRawData >= r.Image().Size()) return;
    // The length is the smallest of the section's raw size, the bytes left in the file and
    // kMaxPart.
    const uint64_t n = std::min<uint64_t>({s->SizeOfRawData, r.Image().Size() - s->PointerToRawData, kMaxPart});
    std::vector<uint8_t> b(fuzz::kSectionInputHeader);
    b[0] = static_cast<uint8_t>((m - std::begin(kMachines)) << 1);
    // Stores a 32-bit value little-endian at a header offset: byte 0 is the selector, bytes 1–4
    // the section's RVA, bytes 5–8 the entry's offset in the section.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(1, s->VirtualAddress);
    put(5, entry - s->VirtualAddress);
    const TByteView data = r.Image().Sub(s->PointerToRawData, n);
    b.insert(b.end(), data.Data(), data.Data() + n);
    Save("fuzz_disasm", b);
}

// One kind byte, then at most kMaxPart bytes of data. This is the layout of the targets that
// switch on their first byte.
void SaveWithByte(const std::string& target, uint8_t first, TByteView bytes)
{
    std::vector<uint8_t> b{first};
    const uint64_t n = std::min<uint64_t>(bytes.Size(), kMaxPart);
    b.insert(b.end(), bytes.Data(), bytes.Data() + n);
    Save(target, b);
}

// The section holding directory `dir` with the directory's place in it.
void SaveSection(const std::string& target, const TPEReader& r, unsigned dir, uint8_t selector)
{
    const TImageDataDirectory d = r.GetDataDirectory(dir);
    // A directory with no address gives no seed; otherwise the directory's section is cut as for
    // the code section.
    if (d.VirtualAddress == 0) return;
    const TImageSectionHeader* s = r.SectionOfRVA(d.VirtualAddress);
    if (!s || s->PointerToRawData >= r.Image().Size()) return;
    const uint64_t n = std::min<uint64_t>({s->SizeOfRawData, r.Image().Size() - s->PointerToRawData, kMaxPart});
    std::vector<uint8_t> b(fuzz::kSectionInputHeader);
    // The low bit marks PE32+. The caller's selector keeps the directory choice in the higher
    // bits.
    b[0] = static_cast<uint8_t>(selector | (r.Is64bit() ? 1 : 0));
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(1, s->VirtualAddress);
    put(5, d.VirtualAddress - s->VirtualAddress);
    // The directory's size follows the RVA and offset, at bytes 9–12.
    put(9, d.Size);
    const uint8_t* p = r.Image().Data() + s->PointerToRawData;
    b.insert(b.end(), p, p + n);
    Save(target, b);
}

// Maps a resource type number to fuzz_resource's kind byte.
uint8_t ResourceKind(int32_t typ, bool narrow)
{
    // 16-bit programs use kinds 10–14 for the five types that have their own layout; any other
    // type falls through to the 32-bit mapping below.
    if (narrow) {
        // The 16-bit layouts of a 16-bit program's resources.
        switch (typ) {
        // For example, type 6 gives kind 10 (the 16-bit string table) here, and kind 0 (the 32-bit
        // one) below.
        case 6: return 10;
        case 9: return 11;
        case 4: return 12;
        case 5: return 13;
        case 16: return 14;
        default: break;
        }
    }
    switch (typ) {
    case 6: return 0;
    case 9: return 1;
    case 4: return 2;
    case 11: return 3;
    case 5: return 4;
    case 23: case 24: case 17: return 5;
    case 16: return 6;
    case 14: return 7;
    case 2: return 8;
    // Kind 9 has no case in fuzz_resource, so it reaches that target's hex-dump default.
    default: return 9;
    }
}

// The picture target's selector for a resource type, -1 for none.
int PictureSelector(int32_t typ, TByteView data)
{
    // The values are fuzz_picture's first-byte cases.
    switch (typ) {
    case 2: return 0;
    case 3: return 1;
    case 1: return 2;
    case 127: return 5; // AVI
    default: break;
    }
    // Types not listed above are kept only if their data starts with one of these signatures; they
    // go to case 4, the picture read by its signature.
    static const char* const kSignatures[] = {"\x89PNG", "\xff\xd8\xff", "GIF8", "BM"};
    for (const char* sig : kSignatures)
        if (data.Size() >= std::strlen(sig) && std::memcmp(data.Data(), sig, std::strlen(sig)) == 0) return 4;
    return -1;
}

// Layout files as the window writes them, for the INI reader.
void SaveLayoutSamples()
{
    // The second sample has a byte-order mark, CRLF line ends, blank lines, a line without '=' and
    // an empty value.
    const std::string samples[] = {
        "[Twnd_pe_Main]\nSize=1024,768\nSize(1920x1080x96)=1024,768\nPos=448,0\nPos(1920x1080)=448,0\nAlign=0\n"
        "State=2\nLayoutReadOnly=0\n[Twnd_TLBView\\Tree]\nWidth=260\n",
        "\xef\xbb\xbf; comment\r\n[a]\r\nkey = value\r\n\r\n[b]\r\njunk line\r\nx=\r\n",
    };
    for (const std::string& s : samples) {
        // Kind byte 1 selects the layout reader in fuzz_text; Cut gives RTF the kind byte 0.
        std::vector<uint8_t> b{1};
        b.insert(b.end(), s.begin(), s.end());
        Save("fuzz_text", b);
    }
}

// Images the test builder makes, for the kinds of file the real ones lack:
// a 16-bit program with every 16-bit resource kind, a linear module, and a
// virtual device driver with its version resource.
void SaveBuiltImages()
{
    // The built images go only to the three targets listed below, not to fuzz_rules or
    // fuzz_disasm.
    for (const testpe::Bytes& b : {testne::MakeNe(testne::StandardResources()), testne::MakeLx(),
                                   testne::MakeVxd(testne::ResEntry16(16, 1, testne::VersionResource16()))}) {
        Save("fuzz_load", b);
        Save("fuzz_report", b);
        Save("fuzz_indicators", b);
    }
    for (const testne::NeResource& r : testne::StandardResources()) {
        // The high bit of the 16-bit type id is masked off so the number can be compared with the
        // plain type numbers.
        const uint16_t typ = r.TypeId & 0x7FFF;
        const uint8_t kind = ResourceKind(typ, true);
        // Only the types with a 16-bit layout (kinds 10 and up) are kept from these resources.
        if (kind >= 10) SaveWithByte("fuzz_resource", kind, TByteView(r.Data.data(), r.Data.size()));
    }
    // A small metadata with generic types and methods, and signatures of each kind over it.
    const testpe::MdBuilder md = testpe::SignatureMetadata();
    Save("fuzz_metadata", md.Root(md.TablesStream()));
    // The first byte of each entry is the kind byte, using the same numbers SaveManaged gives its
    // blobs.
    const std::vector<std::vector<uint8_t>> signatures = {
        {0, 0x15, 0x12, 0x05, 0x01, 0x13, 0x00},        {0, 0x1B, 0x00, 0x02, 0x01, 0x08, 0x0E},
        {0, 0x14, 0x08, 0x02, 0x01, 0x03, 0x01, 0x00},  {1, 0x30, 0x01, 0x02, 0x13, 0x00, 0x1E, 0x00, 0x1D, 0x0E},
        {2, 0x06, 0x1F, 0x09, 0x08},                   {3, 0x28, 0x01, 0x0E, 0x08},
        {4, 0x07, 0x02, 0x08, 0x45, 0x10, 0x05},       {5, 0x0A, 0x02, 0x08, 0x0E},
        {6, 0x05, 0x20, 0x02, 0x01, 0x0E, 0x08, 0x01, 0x00, 0x02, 'h', 'i', 0x07, 0x00, 0x00, 0x00, 0x00, 0x00},
        {7, 0x72, 0x01, 0x00, 0x00, 0x70, 0x28, 0x01, 0x00, 0x00, 0x0A, 0x45, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A},
    };
    for (const auto& s : signatures) Save("fuzz_signature", s);
    // An API-set namespace with a default host, a per-importer host and an entry without one.
    Save("fuzz_apiset", testpe::ApiSetNamespace({{"api-ms-win-core-test-l1-1-2", {{"", "kernelbase.dll"}}},
                                                 {"ext-ms-win-over-l1-1-0", {{"", "user32.dll"}, {"app.exe", "other.dll"}}},
                                                 {"api-ms-win-core-none-l1-1-0", {}}}));
}

// The metadata root, and its signatures, attribute values, method bodies and
// .resources files as the signature target's inputs (with their kind byte).
void SaveManaged(const TPEReader& r)
{
    const auto net = OpenDotNet(r);
    if (!net) return;
    const TByteView& img = r.Image();
    const uint64_t root = r.MetadataRoot().Offset;
    if (root < img.Size())
        Save("fuzz_metadata", img.Bytes(root, std::min<uint64_t>({img.Size() - root, r.ClrHeader().Data.MetaData.Size, kMaxWholeFile})));
    const TMetadata& md = net->Md();
    // Reads a blob by its heap offset from a table cell and saves it behind the kind byte.
    auto blob = [&](uint8_t kind, uint32_t offset) {
        const auto b = md.Blob(offset);
        SaveWithByte("fuzz_signature", kind, TByteView(b.data(), b.size()));
    };
    // Rows are numbered from 1. Each table contributes at most a few rows, so a large assembly
    // cannot flood the target.
    for (uint32_t i = 1; i <= std::min<uint32_t>(md.Rows(ETable::TypeSpec), 4); ++i) blob(0, md.Cell(ETable::TypeSpec, i, 0));
    for (uint32_t i = 1; i <= std::min<uint32_t>(md.Rows(ETable::MethodDef), 4); ++i) {
        blob(1, md.Cell(ETable::MethodDef, i, 4));
        // The MethodDef cell passed here is not a blob offset; ReadMethodBody reads the method's
        // body from it, and only bodies found present are saved (kind 7).
        const TMethodBody body = ReadMethodBody(r.ExeImage(), md.Cell(ETable::MethodDef, i, 0));
        if (body.Present) SaveWithByte("fuzz_signature", 7, img.Sub(body.CodeOffset, body.CodeRead));
    }
    for (uint32_t i = 1; i <= std::min<uint32_t>(md.Rows(ETable::Field), 4); ++i) blob(2, md.Cell(ETable::Field, i, 2));
    for (uint32_t i = 1; i <= std::min<uint32_t>(md.Rows(ETable::Property), 2); ++i) blob(3, md.Cell(ETable::Property, i, 2));
    for (uint32_t i = 1; i <= std::min<uint32_t>(md.Rows(ETable::StandAloneSig), 2); ++i) blob(4, md.Cell(ETable::StandAloneSig, i, 0));
    for (uint32_t i = 1; i <= std::min<uint32_t>(md.Rows(ETable::MethodSpec), 2); ++i) blob(5, md.Cell(ETable::MethodSpec, i, 1));
    for (uint32_t i = 1; i <= std::min<uint32_t>(md.Rows(ETable::CustomAttribute), 8); ++i) {
        // A constructor that does not decode, or a null one, gives no seed.
        const TCodedRef ctor = md.Decode(ECoded::CustomAttributeType, md.Cell(ETable::CustomAttribute, i, 1));
        if (!ctor.Valid || ctor.Null()) continue;
        // Any constructor not in MethodDef is read as a MemberRef row.
        const auto sig = md.Blob(ctor.Table == ETable::MethodDef ? md.Cell(ETable::MethodDef, ctor.Row, 4) : md.Cell(ETable::MemberRef, ctor.Row, 2));
        const auto value = md.Blob(md.Cell(ETable::CustomAttribute, i, 2));
        // The signature's length has to fit the single length byte.
        if (sig.size() > 255) continue;
        // Example: a 3-byte signature and a 4-byte value give {6, 3, s0, s1, s2, v0, v1, v2, v3},
        // nine bytes.
        std::vector<uint8_t> b{6, static_cast<uint8_t>(sig.size())};
        b.insert(b.end(), sig.begin(), sig.end());
        b.insert(b.end(), value.begin(), value.end());
        Save("fuzz_signature", b);
    }
    for (const auto& res : net->Resources())
        if (res.IsResourcesFile) SaveWithByte("fuzz_signature", 8, img.Sub(res.DataOffset, res.SizeRead));
}

void Cut(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    // Resets the per-target limit for this file.
    gCount.clear();
    if (path.extension() == ".avi") SaveWithByte("fuzz_picture", 5, TByteView(bytes.data(), bytes.size()));
    if (path.extension() == ".rtf") SaveWithByte("fuzz_text", 0, TByteView(bytes.data(), bytes.size()));
    if (IsFormStream(TByteView(bytes.data(), bytes.size()))) SaveWithByte("fuzz_form", 0, TByteView(bytes.data(), bytes.size()));
    if (bytes.size() >= 4 && (std::memcmp(bytes.data(), "MSFT", 4) == 0 || std::memcmp(bytes.data(), "SLTG", 4) == 0))
        Save("fuzz_typelib", std::span<const uint8_t>(bytes).first(std::min<size_t>(bytes.size(), kMaxPart)));
    // Files up to 256 KiB are seeds as they stand for the five targets that read a whole file.
    if (bytes.size() <= kMaxWholeFile) {
        Save("fuzz_load", bytes);
        Save("fuzz_report", bytes);
        Save("fuzz_rules", bytes);
        Save("fuzz_disasm", bytes);
        Save("fuzz_indicators", bytes);
    }
    TPEReader r;
    // Any std::exception ends this file's cutting, not only the reader's own exception.
    try {
        r.LoadFromMemory({bytes.data(), bytes.size()}, path.string());
    } catch (const std::exception&) {
        return;
    }
    if (!r.Valid()) return;
    SaveManaged(r);
    SaveSection("fuzz_resdir", r, 2, 0);
    const unsigned runtime[] = {14, 6, 9, 10, 3};
    // The selector is the index shifted left by one, so fuzz_runtime's (Selector >> 1) % 5 finds
    // the same directory. For example, directory 9 at index 2 gives selector 4, or 5 in PE32+; 5
    // >> 1 = 2 selects 9, and 5 & 1 = 1 selects PE32+. The order must match that target's table.
    for (unsigned i = 0; i < std::size(runtime); ++i) SaveSection("fuzz_runtime", r, runtime[i], static_cast<uint8_t>(i << 1));
    SaveCodeSection(r);
    // The API-set namespace of an apisetschema.dll.
    if (const int s = r.ExeImage().FindSection(".apiset"); s >= 0) {
        const TImageSectionHeader& h = r.ExeImage().Sections()[static_cast<size_t>(s)];
        // The section is cut to its raw size, the rest of the file and kMaxPart.
        if (h.PointerToRawData < bytes.size())
            Save("fuzz_apiset", std::span<const uint8_t>(bytes).subspan(
                                    h.PointerToRawData, std::min<uint64_t>({h.SizeOfRawData, bytes.size() - h.PointerToRawData, kMaxPart})));
    }
    // Directory 4 holds a file offset, so it is checked against the file size rather than mapped
    // through a section.
    const TImageDataDirectory cert = r.GetDataDirectory(4);
    if (cert.VirtualAddress != 0 && cert.VirtualAddress < bytes.size())
        Save("fuzz_authenticode", std::span<const uint8_t>(bytes).subspan(
                                      cert.VirtualAddress, std::min<uint64_t>({cert.Size, bytes.size() - cert.VirtualAddress, kMaxPart})));
    for (const TResourceItem& item : r.ResourceItems()) {
        const TByteView data = r.ResourceBytes(item);
        // A reader exception from one resource skips the rest of that resource only; the loop goes
        // on to the next item.
        try {
            if (item.Typ == 10 && IsFormStream(data)) SaveWithByte("fuzz_form", 0, data);
            if (item.Typ == 10 && SameText(item.Name, "PACKAGEINFO")) SaveWithByte("fuzz_form", 1, data);
            if (item.Typ == 10 && SameText(item.Name, "DESCRIPTION")) SaveWithByte("fuzz_form", 2, data);
            if (const int pic = PictureSelector(item.Typ, data); pic >= 0)
                SaveWithByte("fuzz_picture", static_cast<uint8_t>(pic), data);
            // RTF is recognised from at most the first 64 bytes of a resource of any type.
            if (data.Size() >= 5 && LooksLikeRtf(std::string_view(reinterpret_cast<const char*>(data.Data()),
                                                                   std::min<uint64_t>(data.Size(), 64))))
                SaveWithByte("fuzz_text", 0, data);
            if (item.Typ == 24) {
                // The manifest as it is, and widened to UTF-16 LE behind a byte-order mark.
                const std::span<const uint8_t> text = data.Bytes(0, std::min<uint64_t>(data.Size(), kMaxPart / 2));
                Save("fuzz_manifest", text);
                std::vector<uint8_t> wide{0xFF, 0xFE};
                for (uint8_t c : text) wide.insert(wide.end(), {c, 0});
                Save("fuzz_manifest", wide);
            }
            if (item.Typ == kResTypeTypeLib) Save("fuzz_typelib", data.Bytes(0, std::min<uint64_t>(data.Size(), kMaxPart)));
            // The group is followed by its chosen icon's image. fuzz_resource finds where the two
            // meet from the entry count in the group's header.
            if (item.Typ == kResTypeGroupIcon) {
                // The group, then the icon its best entry names.
                const auto entries = IconGroupEntries(data);
                const int best = BestIconEntry(entries, 32);
                std::vector<uint8_t> b{7};
                b.insert(b.end(), data.Data(), data.Data() + std::min<uint64_t>(data.Size(), kMaxPart));
                if (best >= 0) {
                    // The icon is looked up by the entry's id, written as a decimal name.
                    const int64_t icon = r.FindResource(kResTypeIcon, std::to_string(entries[best].Id));
                    if (icon >= 0) {
                        const TByteView image = r.ResourceBytes(r.GetResItem(static_cast<uint32_t>(icon)));
                        b.insert(b.end(), image.Data(), image.Data() + std::min<uint64_t>(image.Size(), kMaxPart));
                    }
                }
                Save("fuzz_resource", b);
            } else {
                // Group icons are handled above; every other resource goes to fuzz_resource under
                // the kind from ResourceKind.
                SaveWithByte("fuzz_resource", ResourceKind(item.Typ, NarrowResources(r.ExeImage())), data);
            }
        } catch (const EPEException&) {
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Exits with 2 unless there is an output folder and at least one input.
    if (argc < 3) {
        std::cerr << "usage: modulart-fuzz-seeds OUTDIR FILE|DIR...\n";
        return 2;
    }
    gOut = argv[1];
    // The fixed samples are written first, so they exist even when no input yields a seed.
    SaveLayoutSamples();
    SaveBuiltImages();
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            // The walk stops at the first error the iterator reports.
            for (auto it = fs::recursive_directory_iterator(argv[i], ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->is_regular_file(ec)) Cut(it->path());
        } else if (fs::is_regular_file(argv[i], ec)) {
            Cut(argv[i]);
        }
    }
    return 0;
}

// The resource lists, imports and exports of corpus files: resources against
// a second, minimal walk of the file written here, counts against known
// listings, and hostile files that must end their stages quietly.
#include "TestUtil.h"
#include "core/Text.h"
#include "resources/VersionInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace modulart;

namespace {

// One resource as the independent walk sees it. NamedType is the high bit of the type entry's name
// field, and TypeId is that field as read. Type, Name and Lang are the texts the walk builds.
struct Triple {
    bool NamedType;
    uint32_t TypeId;
    std::string Type, Name, Lang;
};

// A plain three-level walk (type, name, language) of a well-formed file.
std::vector<Triple> IndependentWalk(const std::string& bytes)
{
    // Reads a little-endian 16-bit value and throws std::out_of_range when the two bytes pass the
    // end, so a bad offset fails the test rather than reading outside the string. u32 joins two
    // such reads and is bounded the same way.
    auto u16 = [&](size_t o) -> uint32_t {
        if (o + 2 > bytes.size()) throw std::out_of_range("u16");
        return static_cast<uint8_t>(bytes[o]) | static_cast<uint8_t>(bytes[o + 1]) << 8;
    };
    auto u32 = [&](size_t o) -> uint32_t { return u16(o) | u16(o + 2) << 16; };
    // The DOS header field at 0x3C gives the offset of the NT headers. The optional header starts
    // 24 bytes later, past the 4-byte signature and the 20-byte file header.
    const size_t nt = u32(0x3C);
    const size_t opt = nt + 24;
    // 0x20B is the PE32+ optional-header magic; its data directories start at offset 112 instead
    // of 96.
    const bool pe64 = u16(opt) == 0x20B;
    const size_t dirs = opt + (pe64 ? 112 : 96);
    // dirs - 4 holds the directory count, and dirs + 16 and dirs + 20 hold the resource
    // directory's RVA and size (the third 8-byte entry). Fewer than three directories, or a zero
    // size, yields an empty list.
    if (u32(dirs - 4) < 3 || u32(dirs + 20) == 0) return {};
    const uint32_t rootRva = u32(dirs + 16);
    // The section table follows the optional header, whose size is the 16-bit field at nt + 20;
    // the section count sits at nt + 6.
    const size_t table = opt + u16(nt + 20);
    // Maps an RVA to a file offset through the first 40-byte section header whose range holds it.
    // The range is the virtual size, or the raw size when that is zero. Example: va 0x3000, raw
    // 0x1400 and rva 0x3010 give 0x1410. An RVA outside every section is returned unchanged.
    auto toOffset = [&](uint32_t rva) -> size_t {
        for (size_t i = 0; i < u16(nt + 6); ++i) {
            const size_t h = table + 40 * i;
            const uint32_t vsize = u32(h + 8), va = u32(h + 12), rawSize = u32(h + 16), raw = u32(h + 20);
            const uint32_t span = vsize ? vsize : rawSize;
            if (va <= rva && rva - va < span) return rva - va + raw;
        }
        return rva;
    };
    const size_t root = toOffset(rootRva);
    // A name field without the high bit is an ID, printed as the decimal value of its low 16 bits.
    // With the high bit set, the low 31 bits are an offset from the resource root to a 16-bit
    // length followed by that many UTF-16 units.
    auto text = [&](uint32_t name) {
        if (!(name & 0x80000000u)) return std::to_string(name & 0xFFFF);
        const size_t at = root + (name & 0x7FFFFFFFu);
        std::u16string s;
        for (uint32_t k = 0; k < u16(at); ++k) s.push_back(static_cast<char16_t>(u16(at + 2 + 2 * k)));
        return Utf16ToUtf8(s);
    };
    // A resource directory has a 16-byte header whose last two 16-bit fields count the named and
    // the ID entries. The 8-byte entries follow: a name field, then an offset field.
    auto entries = [&](size_t dir) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        const uint32_t n = u16(dir + 12) + u16(dir + 14);
        for (uint32_t i = 0; i < n; ++i) out.push_back({u32(dir + 16 + 8 * i), u32(dir + 20 + 8 * i)});
        return out;
    };
    std::vector<Triple> out;
    // All three levels are taken in file order, and the reader's list is compared index by index,
    // so the reader must keep that order. The high bit of a type or name offset marks a
    // subdirectory and is masked off.
    for (const auto& [type, typeDir] : entries(root))
        for (const auto& [name, nameDir] : entries(root + (typeDir & 0x7FFFFFFFu)))
            for (const auto& [lang, data] : entries(root + (nameDir & 0x7FFFFFFFu))) {
                // At the language level the offset must lead to a data entry, never to a further
                // subdirectory.
                EXPECT_EQ(data & 0x80000000u, 0u);
                out.push_back({(type & 0x80000000u) != 0, type, text(type), text(name), text(lang)});
            }
    return out;
}

} // namespace

TEST(CorpusResources, ListsMatchAnIndependentWalk)
{
    const char* files[] = {"real/wine-clock.exe",      "real/wine-notepad.exe",     "real/wine-winemine.exe",
                           "real/wine-winver.exe",     "real/wine-olepro32.dll",    "real/wine-stdole2.tlb",
                           "real/wine-msxml2.dll",     "real/wine-fsutil.exe",      "real/mono-Accessibility.dll",
                           "native-pascal/launcher-win32.exe", "native-pascal/multithread-cpp-win32.exe",
                           "testbins/pe/kernel32.dll", "testbins/pe/notputty.exe"};
    MODULART_REQUIRE_CORPUS();
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string path = testutil::CorpusPath(file);
        TPEReader reader;
        reader.SetFileName(path);
        // These files are expected to be well formed, so no diagnostic may come from the resource
        // stage.
        for (const auto& d : reader.Diagnostics()) EXPECT_NE(d.Stage, "ReadResources") << d.Message;
        const auto want = IndependentWalk(testutil::ReadFile(path));
        // The ASSERTs keep the indexed loop inside both lists. The non-empty check stops the
        // comparison from passing with nothing to compare.
        ASSERT_EQ(reader.ResourceCount(), want.size());
        ASSERT_FALSE(want.empty());
        for (size_t i = 0; i < want.size(); ++i) {
            const TResourceItem& r = reader.ResourceItems()[i];
            const Triple& w = want[i];
            // A named type matches its text when the two are equal ignoring case, or when the
            // reader shows the same text in double quotes.
            if (w.NamedType)
                EXPECT_TRUE(SameText(r.TypeName, w.Type) || r.TypeName == "\"" + w.Type + "\"") << i << " " << r.TypeName;
            else
                EXPECT_EQ(r.Typ, static_cast<int32_t>(w.TypeId)) << i;
            EXPECT_EQ(r.Name, w.Name) << i;
            EXPECT_EQ(r.Lang, w.Lang) << i;
            // The bytes are read in place.
            const TByteView bytes = reader.ResourceBytes(r);
            // Equal pointers show the view points into the loaded image at RawDataAddress rather
            // than at a copy. An empty view is not checked.
            if (!bytes.Empty()) EXPECT_EQ(bytes.Data(), reader.Image().Data() + r.RawDataAddress);
        }
    }
}

TEST(CorpusResources, KnownListings)
{
    MODULART_REQUIRE_CORPUS();
    struct Case {
        const char* File;
        uint32_t Exports, Modules, Functions, Resources;
        bool Version;
    };
    const Case cases[] = {
        {"testbins/pe/kernel32.dll", 1607, 62, 1211, 2, true},
        {"testbins/pe/delayimports_multilib32.exe", 0, 10, 55, 1, false},
        {"testbins/pe/delayimports_multilib64.exe", 0, 10, 57, 1, false},
        {"testbins/pe/delayimports.exe", 0, 1, 1, 0, false}, // old-form delay-load descriptor
        {"real/wine-winver.exe", 0, 4, 14, 2, true},
        {"native-pascal/launcher-win32.exe", 3, 19, 511, 52, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TPEReader reader;
        reader.SetFileName(testutil::CorpusPath(c.File));
        // These files are expected to load with no diagnostic at all.
        EXPECT_TRUE(reader.Diagnostics().empty());
        EXPECT_EQ(reader.ExportCount(), c.Exports);
        EXPECT_EQ(reader.ImportCount(), c.Modules);
        uint32_t functions = 0;
        // The function count is summed over every import module the reader lists.
        for (const auto& m : reader.Imports()) functions += static_cast<uint32_t>(m.Functions.size());
        EXPECT_EQ(functions, c.Functions);
        EXPECT_EQ(reader.ResourceCount(), c.Resources);
        EXPECT_EQ(reader.VersionInfo()->Valid(), c.Version);
    }
    // The old-form delay-load descriptor must yield the right module and function names, not only
    // the right counts.
    TPEReader old;
    old.SetFileName(testutil::CorpusPath("testbins/pe/delayimports.exe"));
    ASSERT_EQ(old.ImportCount(), 1u);
    EXPECT_EQ(old.GetImpItem(0).Name, "msvcrt.dll");
    EXPECT_EQ(old.GetImpItem(0).Functions.at(0).Name, "printf");

    TPEReader winver;
    winver.SetFileName(testutil::CorpusPath("real/wine-winver.exe"));
    const TVersionInformation& vi = *winver.VersionInfo();
    EXPECT_EQ(vi.ProductName(), "Wine");
    EXPECT_EQ(vi.OriginalFilename(), "winver.exe");
    EXPECT_EQ(vi.Translation().Lang, 1033);
    EXPECT_EQ(vi.Translation().CodePage, 1200);
}

// For each file the named stage must end with a diagnostic, while the exports and import modules
// read apart from it stay at the given counts.
TEST(CorpusResources, HostileFilesKeepPartialResults)
{
    MODULART_REQUIRE_CORPUS();
    // file, stage that ends early, what stays listed
    struct Case {
        const char* File;
        const char* Stage;
        uint32_t Exports, Modules;
    };
    const Case cases[] = {
        {"testbins/pe/CoST.exe", "ReadImports32", 28, 4},
        {"testbins/pe/imports_1210.exe", "ReadResources", 0, 9},
        {"testbins/pe/maxvals.exe", "ReadImports32", 0, 2},
        {"testbins/pe/foldedhdr.exe", "ReadResources", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TPEReader reader;
        reader.SetFileName(testutil::CorpusPath(c.File));
        bool met = false;
        // met turns true if any diagnostic names the stage; other diagnostics may appear alongside
        // it.
        for (const auto& d : reader.Diagnostics()) met |= d.Stage == c.Stage;
        EXPECT_TRUE(met);
        EXPECT_EQ(reader.ExportCount(), c.Exports);
        EXPECT_EQ(reader.ImportCount(), c.Modules);
    }
}

// Base relocations, the Rich header, the analysts' hashes and the names of
// ordinal imports: on images built field by field, and on corpus files
// against GNU objdump and Python's pefile.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "integrity/Checksums.h"
#include "integrity/Hashes.h"
#include "reader/OrdinalNames.h"
#include "core/Text.h"
#include "report/Json.h"
#include "report/PageText.h"
#include "report/Report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;
using testutil::Load;

namespace {

constexpr uint32_t kVA = 0x2000; // RVA of the one data section of the fixtures

// One image with a data section and the given data directories.
testutil::Loaded Image(Bytes section, std::initializer_list<std::pair<unsigned, std::pair<uint32_t, uint32_t>>> dirs,
                       bool pe64 = false)
{
    PEBuilder pe;
    pe.Pe64 = pe64;
    pe.AddSection(".data", kVA, std::move(section));
    // Each pair sets data directory i to (RVA, size). The fixtures point them into the one .data
    // section at kVA.
    for (const auto& [i, d] : dirs) pe.SetDirectory(i, d.first, d.second);
    return Load(pe.Build());
}

// Reloc holds one relocation as an absolute RVA plus its type name, so the reader's list and
// objdump's list compare with ==.
struct Reloc {
    uint32_t Rva;
    std::string Type;
    bool operator==(const Reloc&) const = default;
};
// Printing lets gtest show a mismatching entry as its hex RVA and type.
std::ostream& operator<<(std::ostream& os, const Reloc& r) { return os << Format("%X ", r.Rva) << r.Type; }

// page -> its entries, as the reader lists them.
std::map<uint32_t, std::vector<Reloc>> Listed(const TPEReader& r)
{
    std::map<uint32_t, std::vector<Reloc>> out;
    const TRelocations& rel = r.Relocations();
    for (const TRelocationBlock& b : rel.Blocks) {
        // Indexing the map creates the page even when its block has no entries, matching the
        // objdump parse, which records every page header.
        auto& list = out[b.PageRVA];
        for (uint32_t i = 0; i < b.Count; ++i) {
            // A block does not hold its entries. It names a run of Count words in the shared
            // Entries array, starting at First.
            const uint16_t e = rel.Entries[b.First + i];
            // Each entry word packs a type and a page offset. For example, 0x3010 gives type
            // HIGHLOW and offset 0x010, so RVA 0x1010 on page 0x1000.
            list.push_back({b.PageRVA + RelocationOffset(e), RelocationTypeName(RelocationType(e))});
        }
    }
    return out;
}

std::string Diagnostic(const TPEReader& r, const std::string& stage)
{
    // Returns the first message for the given stage, or an empty string when the stage reported
    // nothing.
    for (const auto& d : r.Diagnostics())
        if (d.Stage == stage) return d.Message;
    return {};
}

std::string Shell(const std::string& command)
{
    std::string out;
    // Runs the command through the shell and collects all of its standard output. A failed popen
    // gives an empty string, and the exit status is never checked.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// "command -v" prints the tool's path only when the tool is found, so any output counts as
// present.
bool Have(const std::string& tool) { return !Shell("command -v " + tool + " 2>/dev/null").empty(); }

// The Python with Debian's pefile, if any.
std::string PefilePython()
{
    // An interpreter is accepted only if importing pefile prints exactly "1\n". The first one that
    // does is returned.
    for (const char* py : {"/usr/bin/python3", "python3"})
        if (Shell(std::string(py) + " -c 'import pefile; print(1)' 2>/dev/null") == "1\n") return py;
    return {};
}

} // namespace

TEST(Relocations, BlocksEntriesAndTypeNames)
{
    // The relocation directory starts at offset 0 of the section. Each block is an 8-byte header
    // (page RVA, then block size) followed by 2-byte entries.
    Bytes s(0x100);
    // Page 0x1000: HIGHLOW at +0x10, DIR64 at +0x18, the ABSOLUTE padding entry.
    s.Put32(0, 0x1000).Put32(4, 14).Put16(8, 0x3010).Put16(10, 0xA018).Put16(12, 0x0000);
    // Page 0x3000: HIGH, LOW, HIGHADJ and a type beyond the known ones.
    s.Put32(14, 0x3000).Put32(18, 16).Put16(22, 0x1FFF).Put16(24, 0x2001).Put16(26, 0x4002).Put16(28, 0xF003);
    // A directory size of 30 covers the two blocks back to back: 14 = 8 + 3 × 2 and 16 = 8 + 4 ×
    // 2.
    auto l = Image(s, {{5, {kVA, 30}}});
    // The ABSOLUTE padding word is listed at the page start itself. The word 0x1FFF gives offset
    // 0xFFF, and type 0xF is beyond the named types, so it reads UNKNOWN.
    EXPECT_EQ(Listed(*l), (std::map<uint32_t, std::vector<Reloc>>{
                              {0x1000, {{0x1010, "HIGHLOW"}, {0x1018, "DIR64"}, {0x1000, "ABSOLUTE"}}},
                              {0x3000, {{0x3FFF, "HIGH"}, {0x3001, "LOW"}, {0x3002, "HIGHADJ"}, {0x3003, "UNKNOWN"}}}}));
    // BlockSize keeps the raw size field of the block header.
    EXPECT_EQ(l->Relocations().Blocks[1].BlockSize, 16u);
    EXPECT_TRUE(l->Diagnostics().empty());

    // The report and the JSON list the same.
    std::vector<std::string> lines;
    BuildReport(*l, lines);
    const auto at = std::find(lines.begin(), lines.end(), "RELOCATIONS");
    ASSERT_NE(at, lines.end());
    // The section is the heading, then per page its RVA, block size and entry count, then one line
    // per entry with its absolute RVA and type name.
    EXPECT_EQ(std::vector<std::string>(at, at + 8),
              (std::vector<std::string>{"RELOCATIONS", "  0x00001000", "    Block size:          14",
                                        "    Entries:             3", "      0x00001010 HIGHLOW",
                                        "      0x00001018 DIR64", "      0x00001000 ABSOLUTE", "  0x00003000"}));
    const auto doc = ReaderToJson(*l);
    // relocations[1] is page 0x3000, and its third entry is the HIGHADJ word. "rva" holds the
    // absolute address, not the offset within the page.
    EXPECT_EQ(doc["relocations"][1]["entries"][2]["typeName"], "HIGHADJ");
    EXPECT_EQ(doc["relocations"][0]["entries"][0]["rva"], 0x1010);
}

TEST(Relocations, HostileBlocksEndTheWalkWithADiagnostic)
{
    struct Case {
        const char* Name;
        uint32_t SecondSize;   // size field of the second block
        uint32_t DirSize;      // size of the directory
        const char* Diagnostic; // part of the message; empty: none
    };
    // Every case starts with a valid 10-byte first block (header plus one entry), so the second
    // header sits at offset 10. Sizes 0 and 7 are below the 8-byte header, and 10 + 40 = 50 passes
    // a 40-byte directory. The fourth case reaches past the image, and in the last, 10 + 30 = 40
    // ends exactly at the directory's end.
    const Case cases[] = {
        {"size 0", 0, 40, "has a size of 0 bytes"},
        {"size 7", 7, 40, "has a size of 7 bytes"},
        {"past the directory", 40, 40, "reaches past the directory"},
        {"past the image", 0x7FFFFFF0, 0x7FFFFFFF, "0x"},
        {"exactly to the end", 30, 40, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes s(40);
        s.Put32(0, 0x1000).Put32(4, 10).Put16(8, 0x3004);
        s.Put32(10, 0x2000).Put32(14, c.SecondSize);
        auto l = Image(s, {{5, {kVA, c.DirSize}}});
        const std::string diag = Diagnostic(*l, "ReadRelocations");
        // An empty expected fragment means no diagnostic. The last case then reads (30 - 8) / 2 =
        // 11 entries in its second block, taken from zero-filled bytes.
        if (*c.Diagnostic == 0) {
            EXPECT_EQ(diag, "");
            EXPECT_EQ(l->Relocations().Blocks.size(), 2u);
            EXPECT_EQ(l->Relocations().Blocks[1].Count, 11u);
        } else {
            EXPECT_NE(diag.find(c.Diagnostic), std::string::npos) << diag;
            // A bad block ends the walk, but the blocks read before it are kept.
            ASSERT_GE(l->Relocations().Blocks.size(), 1u); // the blocks before the fault stay
            EXPECT_EQ(l->Relocations().Blocks[0].PageRVA, 0x1000u);
        }
    }
}

TEST(Relocations, EqualObjdumpOnCorpusFiles)
{
    MODULART_REQUIRE_CORPUS();
    // Only corpus files that exist are compared. The test is skipped when objdump or every listed
    // file is missing.
    const std::string objdump = "x86_64-w64-mingw32-objdump";
    if (!Have(objdump)) GTEST_SKIP() << objdump << " (binutils-mingw-w64-x86-64) is not installed";
    int compared = 0;
    for (const char* rel : {"real/wine-msxml2.dll", "real/wine-notepad.exe", "testbins/pe/libzmq-v100-mt-4_0_4.dll",
                            "testbins/pe/microsoft_seh_tests/x86/xframe_eh_dll.dll"}) {
        const std::string path = testutil::CorpusPath(rel);
        if (!std::ifstream(path)) continue;
        SCOPED_TRACE(rel);
        // "Virtual Address: 00002000 Chunk size 16 (0x10) Number of fixups 4", then
        // "\treloc    0 offset   18 [2018] DIR64" per entry.
        std::map<uint32_t, std::vector<Reloc>> want;
        // Pages come from the "Virtual Address" lines and entries from the "reloc" lines. %*u
        // skips the entry index, and the bracketed value is the absolute RVA that gets compared.
        std::istringstream text(Shell(objdump + " -p '" + path + "'"));
        uint32_t page = 0;
        for (std::string line; std::getline(text, line);) {
            unsigned va = 0, off = 0, rva = 0;
            char type[32] = {};
            if (std::sscanf(line.c_str(), "Virtual Address: %x Chunk size", &va) == 1) {
                page = va;
                // The page is recorded even before any of its entries, so empty blocks must appear
                // in Listed too.
                want[page];
            } else if (std::sscanf(line.c_str(), " reloc %*u offset %x [%x] %31s", &off, &rva, type) == 3) {
                want[page].push_back({rva, type});
            }
        }
        TPEReader r;
        // This is set before SetFileName, so the load that follows runs without strings.
        r.SetLoadStrings(false);
        r.SetFileName(path);
        // An empty listing would mean the parse found nothing, so the check stops instead of
        // comparing two empty maps.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(Listed(r), want);
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "none of the files is in the corpus";
}

namespace {

// With ValidKey false, the stored key is one bit off the computed checksum. With WithDanS false,
// the encoded marker is not "DanS", so the header should not be found at all.
struct RichFixture {
    std::vector<TRichEntry> Entries;
    bool ValidKey = true;
    bool WithDanS = true;
};

// An image whose Rich header starts at 0x80, in front of the PE header at 0x100.
Bytes RichImage(const RichFixture& f)
{
    PEBuilder pe;
    // Lfanew 0x100 leaves room between 0x80 and the PE header for the Rich block.
    pe.Lfanew = 0x100;
    pe.AddSection(".text", 0x1000, Bytes(0x10, 0xC3));
    Bytes b = pe.Build();
    // The stub text is written before the checksum is computed, so its bytes are part of the sum.
    b.PutStr(0x40, "This program cannot be run in DOS mode.");
    // The checksum as the linker computes it.
    uint32_t sum = 0x80;
    // The sum starts at the header's offset 0x80. It adds every byte of the first 0x80 bytes,
    // except the four at 0x3C, each rotated left by its offset mod 32. Then it adds each entry's
    // CompId rotated left by its count mod 32.
    for (uint32_t i = 0; i < 0x80; ++i)
        if (i < 0x3C || i >= 0x40) sum += std::rotl(static_cast<uint32_t>(b[i]), static_cast<int>(i % 32));
    for (const TRichEntry& e : f.Entries) sum += std::rotl(e.CompId(), static_cast<int>(e.Count % 32));
    const uint32_t key = f.ValidKey ? sum : sum ^ 1;
    // The encoded marker goes at 0x80, followed by three padding words that are zero before the
    // XOR, so they equal the key. The entries start at 0x90 as XORed (CompId, Count) pairs, then
    // come "Rich" and the plain key.
    b.Put32(0x80, (f.WithDanS ? 0x536E6144u : 0x536E6145u) ^ key).Put32(0x84, key).Put32(0x88, key).Put32(0x8C, key);
    uint32_t at = 0x90;
    for (const TRichEntry& e : f.Entries) {
        b.Put32(at, e.CompId() ^ key).Put32(at + 4, e.Count ^ key);
        at += 8;
    }
    // With three entries, "Rich" lands at 0x90 + 24 = 0xA8.
    b.PutStr(at, "Rich").Put32(at + 4, key);
    return b;
}

} // namespace

TEST(RichHeader, EntriesKeyChecksumAndHash)
{
    // Entries are product, build, count; the report prints 0x0104 as "Product: 260, Build: 30729".
    // A count of 0xFFFFFFFF exercises the rotate by 31 and the largest printed count.
    const std::vector<TRichEntry> entries = {{0x0104, 30729, 5}, {0x0001, 0, 19}, {0x0102, 0x7809, 0xFFFFFFFF}};
    auto l = Load(RichImage({entries}));
    const TRichHeader& rich = l->RichHeader();
    ASSERT_TRUE(rich.Present);
    // Offset is where the decoded marker sits, not where "Rich" is.
    EXPECT_EQ(rich.Offset, 0x80u);
    ASSERT_EQ(rich.Entries.size(), 3u);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(rich.Entries[i].CompId(), entries[i].CompId());
        EXPECT_EQ(rich.Entries[i].Count, entries[i].Count);
    }
    EXPECT_TRUE(rich.ChecksumValid());
    EXPECT_EQ(RichProductName(0x0104), "Utc1900_C");
    EXPECT_EQ(RichProductName(0x7777), "");
    // The hash covers the clear "DanS" block: 16 bytes and 8 per entry.
    std::vector<uint8_t> clear = RichClearBytes(l->Image(), rich);
    // The 16 bytes are the marker and the three padding words; each entry adds 8.
    ASSERT_EQ(clear.size(), 16u + 8 * 3);
    EXPECT_EQ(std::string(clear.begin(), clear.begin() + 4), "DanS");
    // The hash is the lowercase hex MD5 of exactly those clear bytes.
    EXPECT_EQ(RichHeaderHash(*l), LowerAscii(BytesToHex(CalcHash(clear, CALG_MD5))));

    std::vector<std::string> lines;
    BuildReport(*l, lines);
    const auto at = std::find(lines.begin(), lines.end(), "RICH HEADER");
    ASSERT_NE(at, lines.end());
    // Rows sit at fixed places below the heading: the checksum line is third, and one line per
    // entry starts at the fourth. An entry whose product has no known name is among them.
    EXPECT_EQ(at[3], Format("  Checksum:            0x%8.8X (valid)", rich.Key));
    EXPECT_EQ(at[4], "  Utc1900_C            Product: 260, Build: 30729, Count: 5");
    EXPECT_EQ(at[6], "  Linker1400           Product: 258, Build: 30729, Count: 4294967295");
}

TEST(RichHeader, BrokenOrMissing)
{
    auto wrongKey = Load(RichImage({{{0x0104, 1, 2}}, false}));
    ASSERT_TRUE(wrongKey->RichHeader().Present);
    EXPECT_FALSE(wrongKey->RichHeader().ChecksumValid());
    // A wrong key still finds the header with an invalid checksum, but a wrong marker means no
    // header at all.
    EXPECT_EQ(Load(RichImage({{{0x0104, 1, 2}}, true, false}))->RichHeader().Present, false); // no "DanS"
    // "Rich" as the last word before the PE header: no room for the key.
    PEBuilder pe;
    pe.Lfanew = 0x100;
    Bytes b = pe.Build();
    // "Rich" at 0xFC would need its key word at 0x100, where the PE header starts, so nothing is
    // found and the hash is empty.
    b.PutStr(0xFC, "Rich");
    EXPECT_FALSE(Load(b)->RichHeader().Present);
    EXPECT_EQ(RichHeaderHash(*Load(b)), "");
}

TEST(RichHeader, EqualPefileOnCorpusFiles)
{
    MODULART_REQUIRE_CORPUS();
    const std::string py = PefilePython();
    if (py.empty()) GTEST_SKIP() << "Python's pefile (python3-pefile) is not installed";
    int compared = 0;
    // The loop walks the corpus but only PE, real and EFI files. It skips files that throw on load
    // or lack a Rich header, and it stops after 12 comparisons.
    for (const std::string& path : testutil::CorpusFiles()) {
        if (path.find("/testbins/pe/") == std::string::npos && path.find("/real/") == std::string::npos &&
            path.find("/testbins/efi/") == std::string::npos)
            continue;
        TPEReader r;
        r.SetLoadStrings(false);
        try {
            r.SetFileName(path);
        } catch (const std::exception&) {
            continue;
        }
        if (!r.RichHeader().Present) continue;
        // pefile may give the key as bytes or as an int. Both are printed as one unsigned decimal,
        // followed by the raw values and the hash on one line.
        SCOPED_TRACE(path);
        // key, values (id, count, ...), the hash
        const std::string out = Shell(py + " -c 'import pefile,sys; p=pefile.PE(sys.argv[1]); r=p.RICH_HEADER; "
                                         "print(int.from_bytes(r.key,\"little\") if isinstance(r.key,bytes) else r.key, "
                                         "\" \".join(map(str,r.values)), p.get_rich_header_hash())' '" +
                                    path + "' 2>/dev/null");
        // The expected line is built the same way from the reader: the key, then each CompId and
        // count, then the hash and a newline.
        std::string want = Format("%u", r.RichHeader().Key);
        for (const TRichEntry& e : r.RichHeader().Entries) want += Format(" %u %u", e.CompId(), e.Count);
        EXPECT_EQ(out, want + " " + RichHeaderHash(r) + "\n");
        if (++compared == 12) break;
    }
    if (compared == 0) GTEST_SKIP() << "no corpus file has a Rich header";
}

namespace {

// Writes a hint/name entry at off; returns its RVA.
uint32_t HintName(Bytes& s, uint32_t off, const std::string& name)
{
    // A hint/name entry is a 2-byte hint of 0, then the name, then a zero byte. The returned RVA
    // counts from the section start kVA.
    s.Put16(off, 0).PutStr(off + 2, name).Put8(off + 2 + static_cast<uint32_t>(name.size()), 0);
    return kVA + off;
}

} // namespace

TEST(ImportHash, ModulesFunctionsOrdinalsAndRepeats)
{
    // One descriptor per module; thunk lists of PE32 (ordinal flag 0x80000000).
    struct Module {
        std::string Name;
        std::vector<uint32_t> Thunks;
    };
    // Descriptors sit at 20 × i, with the thunk-list RVA at +0 and the name RVA at +12. Module
    // names start at 0x200 every 0x20, hint/names at 0x400, and thunk lists at 0x600, each ended
    // by a zero word.
    Bytes s(0x800);
    const uint32_t exitProcess = HintName(s, 0x400, "ExitProcess");
    const std::vector<Module> modules = {
        {"KERNEL32.dll", {exitProcess, exitProcess}},
        {"WS2_32.dll", {0x80000003, 0x800003E7}},
        {"WSOCK32.DLL", {0x8000000A}},
        {"OleAut32.dll", {0x80000002}},
        {"foo.ocx", {HintName(s, 0x420, "Bar")}},
        {"x.exe", {HintName(s, 0x440, "BAZ")}},
    };
    uint32_t names = 0x200, thunks = 0x600;
    for (size_t i = 0; i < modules.size(); ++i) {
        s.PutStr(names, modules[i].Name);
        s.Put32(20 * i, kVA + thunks).Put32(20 * i + 12, kVA + names);
        // thunks advances before the write, so each value lands at the old position.
        for (uint32_t t : modules[i].Thunks) thunks += 4, s.Put32(thunks - 4, t);
        thunks += 4; // the zero that ends the list
        names += 0x20;
    }
    // A delay-loaded module does not count.
    s.PutStr(0x300, "delay.dll").Put32(0x180, 1).Put32(0x184, kVA + 0x300).Put32(0x190, kVA + 0x700);
    // The delay-load descriptor at 0x180 names delay.dll, and its thunk list at 0x700 imports
    // ExitProcess. None of it may reach the hash text.
    s.Put32(0x700, exitProcess);
    // An import directory of 20 × 7 bytes covers six descriptors plus the zeroed one that ends the
    // list.
    auto l = Image(s, {{1, {kVA, 20 * 7}}, {13, {kVA + 0x180, 64}}});
    // Module names are lowercased, and ".dll" or ".ocx" is dropped in any case, while ".exe" is
    // kept. Ordinals 3, 10 and 2 resolve through the ordinal table, 999 (0x3E7) is unknown and
    // becomes "ord999", and repeated imports stay.
    EXPECT_EQ(ImportHashText(*l), "kernel32.exitprocess,kernel32.exitprocess,ws2_32.closesocket,ws2_32.ord999,"
                                  "wsock32.ioctlsocket,oleaut32.sysallocstring,foo.bar,x.exe.baz");
    // md5 of the text above, by md5sum.
    EXPECT_EQ(ImportHash(*l), "744074e84ae6897ac8ebe8db1b6f9192");
    // The name beside the ordinal in the Imports page and the JSON; the report keeps the ordinal alone.
    const TImportItem& ws2 = l->Imports()[1];
    // A known ordinal shows as eight hex digits with its name in parentheses. An unknown one shows
    // the digits alone.
    EXPECT_EQ(ImportFunctionText(ws2, ws2.Functions[0]), "00000003 (closesocket)");
    EXPECT_EQ(ImportFunctionText(ws2, ws2.Functions[1]), "000003E7");
    const auto doc = ReaderToJson(*l);
    EXPECT_EQ(doc["imports"][1]["functions"][0]["ordinalName"], "closesocket");
    // "ordinalName" appears only on ordinal imports whose name is known. Imports by name never
    // carry it.
    EXPECT_FALSE(doc["imports"][1]["functions"][1].contains("ordinalName"));
    EXPECT_FALSE(doc["imports"][0]["functions"][0].contains("ordinalName"));
    std::vector<std::string> lines;
    BuildReport(*l, lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "    00000003"), lines.end());
}

TEST(ImportHash, EqualsPefileOnCorpusFiles)
{
    MODULART_REQUIRE_CORPUS();
    const std::string py = PefilePython();
    if (py.empty()) GTEST_SKIP() << "Python's pefile (python3-pefile) is not installed";
    int compared = 0;
    for (const char* rel : {"real/wine-msxml2.dll", "real/wine-notepad.exe", "real/wine-winver.exe", "real/wine-clock.exe",
                            "testbins/pe/libzmq-v100-mt-4_0_4.dll", "testbins/pe/microsoft_seh_tests/x64/xframe_eh_exe.exe",
                            "testbins/pe/microsoft_seh_tests/x86/xcpt4.exe", "testbins/efi/bootia32.efi"}) {
        const std::string path = testutil::CorpusPath(rel);
        if (!std::ifstream(path)) continue;
        SCOPED_TRACE(rel);
        TPEReader r;
        r.SetLoadStrings(false);
        r.SetFileName(path);
        const std::string want =
            Shell(py + " -c 'import pefile,sys; print(pefile.PE(sys.argv[1]).get_imphash())' '" + path + "' 2>/dev/null");
        // print adds a newline to pefile's hash, so one is appended before comparing.
        EXPECT_EQ(ImportHash(r) + "\n", want);
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "none of the files is in the corpus";
}

TEST(OrdinalNames, KnownModulesAndOrdinals)
{
    struct Case {
        const char* Module;
        uint16_t Ordinal;
        const char* Name; // nullptr: not known
    };
    // The lookup ignores case, a missing extension and a leading path. Ordinal 24 of ws2_32,
    // kernel32 ordinal 1, ordinal 0 and an empty module name all find nothing.
    const Case cases[] = {
        {"WS2_32.dll", 3, "closesocket"},   {"ws2_32", 23, "socket"},         {"ws2_32.dll", 115, "WSAStartup"},
        {"ws2_32.dll", 24, nullptr},        {"wsock32.dll", 1, "accept"},     {"C:\\Windows\\OLEAUT32.DLL", 2, "SysAllocString"},
        {"comctl32.dll", 17, "InitCommonControls"}, {"comctl32.dll", 328, "DPA_Create"}, {"kernel32.dll", 1, nullptr},
        {"oleaut32.dll", 0, nullptr},       {"", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Module) + Format(" %u", c.Ordinal));
        const char* got = OrdinalImportName(c.Module, c.Ordinal);
        // Null results are mapped to "(none)" so both sides compare as strings.
        EXPECT_EQ(std::string(got ? got : "(none)"), std::string(c.Name ? c.Name : "(none)"));
    }
    // The table is sorted, as the lookup needs.
    for (size_t i = 1; i < kOrdinalNameCount; ++i) {
        const int c = std::string_view(kOrdinalNames[i - 1].Module).compare(kOrdinalNames[i].Module);
        // The order is by module name, then by strictly rising ordinal, so a repeated (module,
        // ordinal) pair also fails.
        ASSERT_TRUE(c < 0 || (c == 0 && kOrdinalNames[i - 1].Ordinal < kOrdinalNames[i].Ordinal)) << i;
    }
}

TEST(AnalystHashes, RowsAndWhatTheDigestSkips)
{
    Bytes s(0x100);
    s.PutStr(0, "payload");
    auto base = Image(s, {});
    const TNameValueTable rows = AnalystHashRows(*base);
    ASSERT_EQ(rows.size(), 1u); // no imports, no Rich header
    EXPECT_EQ(RowName(rows[0]), "AUTHENTIHASH");
    // 64 characters are the hex form of a 256-bit digest.
    EXPECT_EQ(RowValue(rows[0]).size(), 64u);

    // The checksum field and the certificate-table entry are not hashed, nor the
    // table itself; any other byte is.
    PEBuilder pe;
    pe.AddSection(".data", kVA, s);
    const Bytes plain = pe.Build();
    // The optional header starts after the 4-byte signature and the 20-byte file header. In this
    // 32-bit layout the checksum sits at +64 and the data directories start at +96, 8 bytes each.
    const uint32_t opt = pe.Lfanew + 24;
    auto hash = [](Bytes b) { return AuthenticodeHash(*Load(std::move(b))); };
    const std::string h = hash(plain);
    Bytes b = plain;
    // Changing only the checksum field leaves the digest as it was.
    b.Put32(opt + 64, 0x12345678);
    EXPECT_EQ(hash(b), h);
    b = plain;
    const uint32_t end = static_cast<uint32_t>(b.size());
    // Directory entry 4, at +96 + 32, is pointed at a 16-byte certificate appended at the file's
    // end. Neither the entry nor the appended table may change the digest.
    b.Put32(opt + 96 + 4 * 8, end).Put32(opt + 96 + 4 * 8 + 4, 16);
    b.Put32(end, 16).Put32(end + 4, 0x00020200).Put32(end + 8, 0xFFFFFFFF).Put32(end + 12, 0xFFFFFFFF);
    EXPECT_EQ(hash(b), h);
    b = plain;
    // Flipping one bit of a DOS-header byte, outside the skipped ranges, must change the digest.
    b[0x30] ^= 1;
    EXPECT_NE(hash(b), h);
}

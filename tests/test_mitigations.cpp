// The exploit mitigations: built images with each flag on and off, load
// configurations with and without their tables, the CET debug entry, files
// without PE headers; the command and the JSON member.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "core/OwnIdentity.h"
#include "report/Json.h"
#include "tools/SampleImage.h"
#include "triage/Mitigations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;

namespace {

// Build writes kRaw + 0x300 as the debug entry's PointerToRawData and places the certificate table
// at kRaw + 0x600, just past the 0x600-byte section, so both rely on the section's data starting
// at this file offset.
constexpr uint32_t kSection = 0x1000; // RVA of the one section
constexpr uint32_t kRaw = 0x200;      // its file offset

// The load configuration fields Build writes, at the PE32 or PE32+ offsets. The values are 64-bit
// so they can hold PE32+ addresses; for PE32 they are cut to 32 bits.
struct Config {
    uint32_t Size = 0; // the structure's Size; 0: no load configuration
    uint64_t Cookie = 0, SehTable = 0, SehCount = 0, CfTable = 0;
    uint32_t GuardFlags = 0;
};

// One test image. The defaults give a PE32 i386 image with a relocation directory, no load
// configuration, no CET debug entry and no certificate table.
struct Image {
    bool Pe64 = false;
    // Written unchanged as DllCharacteristics; for example, 0x0140 is DYNAMIC_BASE plus NX_COMPAT.
    uint16_t Dll = 0;
    // The default 0x0102 has bit 0x0001 clear, so relocations are not marked stripped; the
    // "relocations stripped" case passes 0x0103.
    uint16_t Characteristics = 0x0102;
    bool Relocations = true;
    Config LoadConfig;
    int64_t Cet = -1;       // the EX_DLLCHARACTERISTICS flags; -1: no such debug entry
    uint32_t CetSize = 4;   // SizeOfData of that entry
    bool BadSignature = false; // a certificate table whose signature cannot be read
    uint16_t Machine = 0;   // 0: i386 or AMD64
};

// The section: the load configuration at +0, the debug directory at +0x200,
// the debug data at +0x300, one relocation block at +0x400.
Bytes Build(const Image& im)
{
    PEBuilder pe;
    pe.Pe64 = im.Pe64;
    // A Machine of 0 picks AMD64 (0x8664) for PE32+ and i386 (0x014C) for PE32; the ARM case
    // passes 0x01C4 to get SafeSEH not applicable.
    pe.Machine = im.Machine ? im.Machine : (im.Pe64 ? 0x8664 : 0x014C);
    pe.Characteristics = im.Characteristics;
    pe.DllCharacteristics = im.Dll;
    // The 0x600 bytes cover every area laid out above, the last being the 12-byte relocation block
    // at +0x400.
    Bytes d(0x600);
    const Config& c = im.LoadConfig;
    // A Size of 0 leaves directory 10 unset, which the expected fields report as "no load
    // configuration".
    if (c.Size) {
        d.Put32(0, c.Size);
        // These are the SecurityCookie, SEHandlerTable, SEHandlerCount, GuardCFFunctionTable and
        // GuardFlags offsets. With PE32 and Size 0x40 = 64, the cookie at 60..63 lies inside the
        // structure but SEHandlerTable at 64 does not; with PE32+ and Size 0x90, the CF table at
        // 128 counts but GuardFlags at 144 does not.
        if (im.Pe64)
            d.Put64(88, c.Cookie).Put64(96, c.SehTable).Put64(104, c.SehCount).Put64(128, c.CfTable).Put32(144, c.GuardFlags);
        else
            d.Put32(60, static_cast<uint32_t>(c.Cookie)).Put32(64, static_cast<uint32_t>(c.SehTable))
                .Put32(68, static_cast<uint32_t>(c.SehCount)).Put32(80, static_cast<uint32_t>(c.CfTable)).Put32(88, c.GuardFlags);
        // Directory 10 takes the given Size while every field above is still written, so the
        // too-small cases check that the reader ignores bytes past Size.
        pe.SetDirectory(10, kSection, c.Size);
    }
    // One debug directory entry: Type 20 (EX_DLLCHARACTERISTICS) at +12, SizeOfData at +16,
    // AddressOfRawData at +20, PointerToRawData at +24. Directory 6 is 28 bytes long, which is
    // exactly one entry.
    if (im.Cet >= 0) {
        d.Put32(0x200 + 12, 20).Put32(0x200 + 16, im.CetSize).Put32(0x200 + 20, kSection + 0x300).Put32(0x200 + 24, kRaw + 0x300);
        // All four bytes are written even when CetSize is smaller; with Cet 0x0101 and CetSize 1,
        // only the low byte counts, so the expected value is 0x00000001.
        d.Put32(0x300, static_cast<uint32_t>(im.Cet));
        pe.SetDirectory(6, kSection + 0x200, 28);
    }
    // A block of 12 bytes: the 8-byte header plus two 2-byte entries. The first entry has type 0xA
    // (DIR64) for PE32+ or 0x3 (HIGHLOW) for PE32, and the second stays zero.
    if (im.Relocations) {
        d.Put32(0x400, kSection).Put32(0x404, 12).Put16(0x408, im.Pe64 ? 0xA000 : 0x3000);
        pe.SetDirectory(5, kSection + 0x400, 12);
    }
    // 0x40000040 marks the section as initialized, readable data.
    pe.AddSection(".rdata", kSection, d, 0x40000040);
    if (!im.BadSignature) return pe.Build();
    // Directory 4 holds a file offset, not an RVA, so the certificate table is placed by file
    // position right after the section's raw data.
    const uint32_t table = kRaw + 0x600;
    pe.SetDirectory(4, table, 24);
    Bytes b = pe.Build();
    // A 24-byte certificate header: length 24, revision 0x0200, type 2, then bytes from which no
    // signature is read. The case expects SignedNotVerified from it.
    b.Put32(table, 24).Put16(table + 4, 0x0200).Put16(table + 6, 2).Put32(table + 8, 0x00820130).Put32(table + 12, 0xDEADBEEF);
    // The file is fitted to the end of the table at table + 24.
    b.Fit(table + 24);
    return b;
}

// Keys the list by Name; a repeated name would keep its last entry, which is why the list size is
// checked separately.
std::map<std::string, TMitigation> ByName(const std::vector<TMitigation>& list)
{
    std::map<std::string, TMitigation> m;
    for (const TMitigation& x : list) m[x.Name] = x;
    return m;
}

// Short aliases that keep the case table compact.
constexpr EMitigationState Y = EMitigationState::Yes, N = EMitigationState::No, NA = EMitigationState::NotApplicable,
                           S = EMitigationState::SignedNotVerified;

// When Field is null, only the state is compared.
struct Expect {
    const char* Name;
    EMitigationState State;
    const char* Field = nullptr; // when set: the field's text
};

// Out names only the mitigations a case is about; the rest of the 11 entries go unchecked for that
// case.
struct Case {
    const char* Label;
    Image In;
    std::vector<Expect> Out;
};

// The member that follows `name` in the document: new members come after
// the ones before them.
std::string MemberAfter(const nlohmann::ordered_json& doc, const std::string& name)
{
    // ordered_json iterates in insertion order. An empty string means the name is absent or is the
    // last member.
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() == name) return std::next(it) == doc.end() ? "" : std::next(it).key();
    return "";
}

} // namespace

TEST(Mitigations, BuiltImages)
{
    // full's Size 0x5C = 92 reaches the end of PE32 GuardFlags (88..91). full64 has no SEH table,
    // since SafeSEH is not applicable on AMD64.
    const Config full{0x5C, 0x403000, 0x402000, 3, 0x404000, 0x10500};
    const Config full64{0x100, 0x140003000, 0, 0, 0x140004000, 0x10500};
    const std::vector<Case> cases = {
        {"nothing set, PE32", {},
         {{"ASLR", N, "DllCharacteristics 0x0000: no DYNAMIC_BASE"},
          {"High-entropy ASLR", NA},
          {"DEP", N, "DllCharacteristics 0x0000: no NX_COMPAT"},
          {"Control Flow Guard", N, "DllCharacteristics 0x0000: no GUARD_CF; no load configuration"},
          {"SafeSEH", N, "no NO_SEH, no load configuration"},
          {"Stack cookie", N, "no load configuration"},
          {"CET shadow stack", N, "no EX_DLLCHARACTERISTICS debug entry"},
          {"Force integrity", N}, {"AppContainer", N},
          {"Isolation", Y, "DllCharacteristics 0x0000: NO_ISOLATION clear"},
          {"Signed and verified", N}}},
        {"ASLR with relocations", {.Dll = 0x0140},
         {{"ASLR", Y, "DllCharacteristics 0x0140: DYNAMIC_BASE, relocations present"}, {"DEP", Y, "DllCharacteristics 0x0140: NX_COMPAT"}}},
        {"ASLR, relocations stripped", {.Dll = 0x0040, .Characteristics = 0x0103},
         {{"ASLR", N, "DllCharacteristics 0x0040: DYNAMIC_BASE, relocations stripped (Characteristics 0x0103)"}}},
        {"ASLR, no relocation directory", {.Dll = 0x0040, .Relocations = false},
         {{"ASLR", N, "DllCharacteristics 0x0040: DYNAMIC_BASE, no relocation directory"}}},
        {"relocations without DYNAMIC_BASE", {.Dll = 0x0100}, {{"ASLR", N}}},
        {"high entropy, PE32+", {.Pe64 = true, .Dll = 0x0060},
         {{"ASLR", Y}, {"High-entropy ASLR", Y, "DllCharacteristics 0x0060: HIGH_ENTROPY_VA"},
          {"SafeSEH", NA, "Machine 0x8664: not 32-bit x86"}}},
        {"no high entropy, PE32+", {.Pe64 = true, .Dll = 0x0040}, {{"High-entropy ASLR", N}}},
        {"HIGH_ENTROPY_VA in a PE32", {.Dll = 0x0020}, {{"High-entropy ASLR", NA, "PE32: a 32-bit address space"}}},
        {"force integrity, AppContainer, no isolation", {.Dll = 0x1280},
         {{"Force integrity", Y, "DllCharacteristics 0x1280: FORCE_INTEGRITY"},
          {"AppContainer", Y, "DllCharacteristics 0x1280: APPCONTAINER"},
          {"Isolation", N, "DllCharacteristics 0x1280: NO_ISOLATION"}}},
        {"full load configuration, PE32", {.Dll = 0x4140, .LoadConfig = full},
         {{"Control Flow Guard", Y, "DllCharacteristics 0x4140: GUARD_CF; GuardCFFunctionTable 0x404000, GuardFlags 0x00010500"},
          {"SafeSEH", Y, "SEHandlerTable 0x402000, SEHandlerCount 3"},
          {"Stack cookie", Y, "SecurityCookie 0x403000"}}},
        {"CFG table without GUARD_CF", {.Dll = 0x0140, .LoadConfig = full}, {{"Control Flow Guard", N}}},
        {"GUARD_CF without a CFG table", {.Dll = 0x4140, .LoadConfig = {0x5C, 0x403000}},
         {{"Control Flow Guard", N, "DllCharacteristics 0x4140: GUARD_CF; GuardCFFunctionTable 0x0, GuardFlags 0x00000000"},
          {"SafeSEH", N, "SEHandlerTable 0x0, SEHandlerCount 0"}, {"Stack cookie", Y}}},
        // The Size ends before the tables: what lies beyond it does not count.
        {"load configuration too small", {.Dll = 0x4140, .LoadConfig = {0x40, 0x403000, 0x402000, 3, 0x404000, 0x100}},
         {{"Control Flow Guard", N, "DllCharacteristics 0x4140: GUARD_CF; the load configuration has no GuardCFFunctionTable"},
          {"SafeSEH", N, "no NO_SEH; the load configuration has no SE handler table"},
          {"Stack cookie", Y}}},
        {"cookie zero", {.LoadConfig = {0x48, 0, 0x402000, 0}},
         {{"Stack cookie", N, "SecurityCookie 0x0"}, {"SafeSEH", N}}},
        {"no SEH", {.Dll = 0x0400}, {{"SafeSEH", Y, "DllCharacteristics 0x0400: NO_SEH (no SEH)"}}},
        {"SafeSEH on ARM", {.Machine = 0x01C4}, {{"SafeSEH", NA}}},
        {"full load configuration, PE32+", {.Pe64 = true, .Dll = 0x4160, .LoadConfig = full64},
         {{"Control Flow Guard", Y}, {"Stack cookie", Y, "SecurityCookie 0x140003000"}, {"SafeSEH", NA}}},
        {"PE32+ Size before GuardFlags", {.Pe64 = true, .Dll = 0x4160, .LoadConfig = {0x90, 1, 0, 0, 0x140004000, 0x100}},
         {{"Control Flow Guard", Y, "DllCharacteristics 0x4160: GUARD_CF; GuardCFFunctionTable 0x140004000"}}},
        {"CET compatible", {.Cet = 1}, {{"CET shadow stack", Y, "EX_DLLCHARACTERISTICS 0x00000001: CET_COMPAT"}}},
        {"CET entry without the bit", {.Cet = 0x40}, {{"CET shadow stack", N, "EX_DLLCHARACTERISTICS 0x00000040: no CET_COMPAT"}}},
        {"CET entry of one byte", {.Cet = 0x0101, .CetSize = 1}, {{"CET shadow stack", Y, "EX_DLLCHARACTERISTICS 0x00000001: CET_COMPAT"}}},
        {"CET entry without data", {.Cet = 1, .CetSize = 0}, {{"CET shadow stack", N}}},
        {"an unreadable signature", {.BadSignature = true}, {{"Signed and verified", S}}},
    };
    for (const Case& c : cases) {
        auto l = testutil::Load(Build(c.In));
        const std::vector<TMitigation> list = Mitigations(*l);
        // Every PE image gives all 11 entries whatever its flags. ASSERT ends this test at the
        // first case that differs.
        ASSERT_EQ(list.size(), 11u) << c.Label;
        const auto by = ByName(list);
        for (const Expect& e : c.Out) {
            ASSERT_TRUE(by.count(e.Name)) << c.Label << ": " << e.Name;
            const TMitigation& m = by.at(e.Name);
            // States are compared as text so that a failure prints readable names, with the
            // reader's Field appended.
            EXPECT_EQ(MitigationStateText(m.State), MitigationStateText(e.State)) << c.Label << ": " << e.Name << " (" << m.Field << ")";
            if (e.Field) EXPECT_EQ(m.Field, e.Field) << c.Label << ": " << e.Name;
        }
    }
}

TEST(Mitigations, FilesWithoutPEHeadersHaveNone)
{
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"NE", testpe::MakeNE()}, {"LE", testpe::MakeLE()}, {"MZ", testpe::MakeMZ(0)}};
    for (const auto& [label, bytes] : files) {
        auto l = testutil::Load(bytes);
        // Images without PE headers give no mitigations, yet the JSON still has the member, as an
        // empty array.
        EXPECT_TRUE(Mitigations(*l).empty()) << label;
        const auto doc = ReaderToJson(*l);
        ASSERT_TRUE(doc.contains("mitigations")) << label;
        EXPECT_EQ(doc["mitigations"], nlohmann::ordered_json::array()) << label;
    }
}

TEST(Mitigations, JsonMemberAndCommand)
{
    // DYNAMIC_BASE with the relocation block gives ASLR "yes", the first entry.
    const Bytes bytes = Build({.Dll = 0x0140});
    auto l = testutil::Load(bytes);
    const auto doc = ReaderToJson(*l);
    EXPECT_EQ(MemberAfter(doc, "tlsCallbacks"), "mitigations");
    const auto& first = doc["mitigations"][0];
    EXPECT_EQ(first["name"], "ASLR");
    EXPECT_EQ(first["state"], "yes");
    EXPECT_EQ(first["field"], "DllCharacteristics 0x0140: DYNAMIC_BASE, relocations present");

    testutil::TempDir dir;
    const std::string file = dir.Path + "/app.exe";
    WriteFileAtomic(file, std::span<const uint8_t>(bytes.data(), bytes.size()));
    auto r = testutil::RunCli({"mitigations", file});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Text output is one tab-separated line per mitigation: name, state and field.
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "ASLR\tyes\tDllCharacteristics 0x0140: DYNAMIC_BASE, relocations present");
    // Each of the 11 entries ends in a newline.
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 11);
    r = testutil::RunCli({"mitigations", file, "--json"});
    EXPECT_EQ(r.Status, 0);
    // --json prints exactly the array the document holds under "mitigations".
    EXPECT_EQ(nlohmann::ordered_json::parse(r.Out), doc["mitigations"]);
    const std::string text = dir.Path + "/text.txt";
    WriteFileAtomic(text, std::string_view("just some text"));
    r = testutil::RunCli({"mitigations", text});
    // A file that is not an executable gives status 1 and nothing on standard output.
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
}

TEST(Mitigations, SampleJsonMemberComesLast)
{
    auto l = testutil::Load(sample::BuildSampleImage(OwnVersionInfo()), "sample.exe");
    const auto doc = ReaderToJson(*l);
    ASSERT_FALSE(doc.empty());
    EXPECT_EQ(MemberAfter(doc, "tlsCallbacks"), "mitigations");
    const auto& list = doc["mitigations"];
    ASSERT_EQ(list.size(), 11u);
    std::string states;
    for (const auto& m : list) states += m["state"].get<std::string>() + ";";
    // The states in list order for the sample image; the order of entries is part of what is
    // checked.
    EXPECT_EQ(states, "yes;yes;yes;no;not applicable;yes;no;no;no;yes;no;");
}

// The exploit mitigations: built images with each flag on and off, load
// configurations with and without their tables, the CET debug entry, files
// without PE headers; programs linked by mingw-w64 with each linker flag on
// and off; a verdict handed in; the command and the JSON member.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "core/OwnIdentity.h"
#include "integrity/Authenticode.h"
#include "report/Json.h"
#include "tools/SampleImage.h"
#include "triage/Mitigations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;

namespace {

constexpr uint32_t kSection = 0x1000; // RVA of the one section
constexpr uint32_t kRaw = 0x200;      // its file offset

struct Config {
    uint32_t Size = 0; // the structure's Size; 0: no load configuration
    uint64_t Cookie = 0, SehTable = 0, SehCount = 0, CfTable = 0;
    uint32_t GuardFlags = 0;
};

struct Image {
    bool Pe64 = false;
    uint16_t Dll = 0;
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
    pe.Machine = im.Machine ? im.Machine : (im.Pe64 ? 0x8664 : 0x014C);
    pe.Characteristics = im.Characteristics;
    pe.DllCharacteristics = im.Dll;
    Bytes d(0x600);
    const Config& c = im.LoadConfig;
    if (c.Size) {
        d.Put32(0, c.Size);
        if (im.Pe64)
            d.Put64(88, c.Cookie).Put64(96, c.SehTable).Put64(104, c.SehCount).Put64(128, c.CfTable).Put32(144, c.GuardFlags);
        else
            d.Put32(60, static_cast<uint32_t>(c.Cookie)).Put32(64, static_cast<uint32_t>(c.SehTable))
                .Put32(68, static_cast<uint32_t>(c.SehCount)).Put32(80, static_cast<uint32_t>(c.CfTable)).Put32(88, c.GuardFlags);
        pe.SetDirectory(10, kSection, c.Size);
    }
    if (im.Cet >= 0) {
        d.Put32(0x200 + 12, 20).Put32(0x200 + 16, im.CetSize).Put32(0x200 + 20, kSection + 0x300).Put32(0x200 + 24, kRaw + 0x300);
        d.Put32(0x300, static_cast<uint32_t>(im.Cet));
        pe.SetDirectory(6, kSection + 0x200, 28);
    }
    if (im.Relocations) {
        d.Put32(0x400, kSection).Put32(0x404, 12).Put16(0x408, im.Pe64 ? 0xA000 : 0x3000);
        pe.SetDirectory(5, kSection + 0x400, 12);
    }
    pe.AddSection(".rdata", kSection, d, 0x40000040);
    if (!im.BadSignature) return pe.Build();
    const uint32_t table = kRaw + 0x600;
    pe.SetDirectory(4, table, 24);
    Bytes b = pe.Build();
    b.Put32(table, 24).Put16(table + 4, 0x0200).Put16(table + 6, 2).Put32(table + 8, 0x00820130).Put32(table + 12, 0xDEADBEEF);
    b.Fit(table + 24);
    return b;
}

std::map<std::string, TMitigation> ByName(const std::vector<TMitigation>& list)
{
    std::map<std::string, TMitigation> m;
    for (const TMitigation& x : list) m[x.Name] = x;
    return m;
}

constexpr EMitigationState Y = EMitigationState::Yes, N = EMitigationState::No, NA = EMitigationState::NotApplicable,
                           S = EMitigationState::SignedNotVerified;

struct Expect {
    const char* Name;
    EMitigationState State;
    const char* Field = nullptr; // when set: the field's text
};

struct Case {
    const char* Label;
    Image In;
    std::vector<Expect> Out;
};

bool Have(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The states (and, where given, a part of the field) of each expected row.
void CheckRows(const std::vector<TMitigation>& list, const std::vector<Expect>& expected, const std::string& label,
               bool fieldContains)
{
    ASSERT_EQ(list.size(), 11u) << label;
    const auto by = ByName(list);
    for (const Expect& e : expected) {
        ASSERT_TRUE(by.count(e.Name)) << label << ": " << e.Name;
        const TMitigation& m = by.at(e.Name);
        EXPECT_EQ(MitigationStateText(m.State), MitigationStateText(e.State)) << label << ": " << e.Name << " (" << m.Field << ")";
        if (!e.Field) continue;
        if (fieldContains)
            EXPECT_NE(m.Field.find(e.Field), std::string::npos) << label << ": " << e.Name << ": " << m.Field;
        else
            EXPECT_EQ(m.Field, e.Field) << label << ": " << e.Name;
    }
}

} // namespace

TEST(Mitigations, BuiltImages)
{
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
        CheckRows(Mitigations(*l), c.Out, c.Label, false);
    }
}

// Real programs: a tiny C file linked by mingw-w64 (binutils 2.40) with each
// linker flag on and off. Defaults of those linkers: DYNAMIC_BASE and
// NX_COMPAT on, HIGH_ENTROPY_VA on for x86-64, relocations kept, no load
// configuration (so no stack cookie, CFG or SafeSEH table). The fields are
// compared by a part, so other DllCharacteristics bits may differ.
TEST(Mitigations, MingwPrograms)
{
    const std::string x64 = "x86_64-w64-mingw32-gcc", x86 = "i686-w64-mingw32-gcc";
    if (!Have(x64) || !Have(x86))
        GTEST_SKIP() << x64 << " or " << x86 << " (gcc-mingw-w64-x86-64, gcc-mingw-w64-i686) is not installed";
    testutil::TempDir dir;
    const std::string source = dir.Path + "/app.c";
    std::ofstream(source) << "#include <stdio.h>\nint main(int argc, char** argv) { puts(argv[0]); return argc - 1; }\n";

    struct Program {
        const char* Compiler;
        const char* Flags; // linker flags, comma-separated after -Wl,
        std::vector<Expect> Out;
    };
    const std::vector<Program> programs = {
        {"x64", "",
         {{"ASLR", Y, "DYNAMIC_BASE, relocations present"}, {"High-entropy ASLR", Y, ": HIGH_ENTROPY_VA"},
          {"DEP", Y, ": NX_COMPAT"}, {"Control Flow Guard", N, "no load configuration"},
          {"SafeSEH", NA, "Machine 0x8664"}, {"Stack cookie", N, "no load configuration"},
          {"CET shadow stack", N}, {"Signed and verified", N, "No signature"}}},
        {"x64", "--dynamicbase", {{"ASLR", Y, "DYNAMIC_BASE, relocations present"}}},
        {"x64", "--disable-dynamicbase", {{"ASLR", N, "no DYNAMIC_BASE"}, {"DEP", Y}}},
        {"x64", "--nxcompat", {{"DEP", Y, ": NX_COMPAT"}}},
        {"x64", "--disable-nxcompat", {{"DEP", N, "no NX_COMPAT"}, {"ASLR", Y}}},
        {"x64", "--high-entropy-va", {{"High-entropy ASLR", Y, ": HIGH_ENTROPY_VA"}}},
        {"x64", "--disable-high-entropy-va", {{"High-entropy ASLR", N, "no HIGH_ENTROPY_VA"}, {"ASLR", Y}}},
        // Without the relocation section ld also clears DYNAMIC_BASE (and
        // sets RELOCS_STRIPPED), whatever came before it.
        {"x64", "--disable-reloc-section", {{"ASLR", N, "no DYNAMIC_BASE"}, {"DEP", Y}}},
        {"x64", "--dynamicbase,--disable-reloc-section", {{"ASLR", N, "no DYNAMIC_BASE"}}},
        {"x86", "",
         {{"ASLR", Y, "DYNAMIC_BASE, relocations present"}, {"High-entropy ASLR", NA, "PE32"}, {"DEP", Y},
          {"SafeSEH", N, "no NO_SEH, no load configuration"}, {"Stack cookie", N}, {"Control Flow Guard", N}}},
        {"x86", "--disable-dynamicbase", {{"ASLR", N, "no DYNAMIC_BASE"}}},
        {"x86", "--nxcompat", {{"DEP", Y, ": NX_COMPAT"}}},
        {"x86", "--disable-nxcompat", {{"DEP", N, "no NX_COMPAT"}}},
        {"x86", "--disable-reloc-section", {{"ASLR", N, "no DYNAMIC_BASE"}}},
        // What this ld offers for SEH: the NO_SEH bit on and off.
        {"x86", "--no-seh", {{"SafeSEH", Y, "NO_SEH (no SEH)"}}},
        {"x86", "--disable-no-seh", {{"SafeSEH", N, "no NO_SEH"}}},
    };
    int n = 0;
    for (const Program& p : programs) {
        const std::string label = std::string(p.Compiler) + " " + (*p.Flags ? p.Flags : "(defaults)");
        const std::string exe = dir.Path + "/app" + std::to_string(n++) + ".exe";
        std::string command = (p.Compiler == std::string("x64") ? x64 : x86) + " -O1 -o '" + exe + "' '" + source + "'";
        if (*p.Flags) command += std::string(" -Wl,") + p.Flags;
        ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << label << ": " << command;
        const std::string bytes = testutil::ReadFile(exe);
        auto l = testutil::Load(std::vector<uint8_t>(bytes.begin(), bytes.end()), exe);
        CheckRows(Mitigations(*l), p.Out, label, true);
    }
}

// A verdict handed in gives the signed row without a second check; the
// JSON document's row agrees with its signature member.
TEST(Mitigations, SignatureVerdictHandedIn)
{
    auto l = testutil::Load(Build({.Dll = 0x0140, .BadSignature = true}));
    TSignerDetails verified, unsigned_, broken;
    verified.Present = true;
    verified.Result = vrVerified;
    unsigned_.Result = vrNoSignature;
    broken.Present = true;
    broken.Result = vrUntrustedChain;
    broken.Reason = "no path to a trusted root\nsecond line";
    const std::vector<std::pair<const TSignerDetails*, Expect>> cases = {
        {&verified, {"Signed and verified", Y, "Authenticode: Verified"}},
        {&unsigned_, {"Signed and verified", N}},
        {&broken, {"Signed and verified", S}},
    };
    for (const auto& [verdict, expect] : cases) {
        const std::vector<TMitigation> list = Mitigations(*l, *verdict);
        CheckRows(list, {expect, {"ASLR", Y}, {"DEP", Y}}, VerifyResultText(verdict->Result), false);
        EXPECT_EQ(list.back().Name, kSignatureMitigation);
        // Everything but the signed row is what the full check gives.
        const std::vector<TMitigation> checked = Mitigations(*l);
        for (size_t i = 0; i + 1 < list.size() && i + 1 < checked.size(); ++i) EXPECT_EQ(list[i].Field, checked[i].Field);
    }
    EXPECT_EQ(Mitigations(*l, broken).back().Field.find('\n'), std::string::npos);

    const auto doc = ReaderToJson(*l);
    TSignerDetails details;
    VerifyImage(*l, details);
    const auto& row = doc["mitigations"].back();
    EXPECT_EQ(row["state"], MitigationStateText(EMitigationState::SignedNotVerified));
    EXPECT_EQ(row["field"], Mitigations(*l, details).back().Field);
    EXPECT_EQ(doc["signature"]["result"], details.Result);
}

TEST(Mitigations, FilesWithoutPEHeadersHaveNone)
{
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"NE", testpe::MakeNE()}, {"LE", testpe::MakeLE()}, {"MZ", testpe::MakeMZ(0)}};
    for (const auto& [label, bytes] : files) {
        auto l = testutil::Load(bytes);
        EXPECT_TRUE(Mitigations(*l).empty()) << label;
        const auto doc = ReaderToJson(*l);
        ASSERT_TRUE(doc.contains("mitigations")) << label;
        EXPECT_EQ(doc["mitigations"], nlohmann::ordered_json::array()) << label;
    }
}

namespace {

// The member follows every member that was there before it (newer ones may follow it).
bool MitigationsAfterOlderMembers(const nlohmann::ordered_json& doc)
{
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    const auto at = std::find(keys.begin(), keys.end(), "mitigations");
    const auto older = std::find(keys.begin(), keys.end(), "tlsCallbacks");
    return at != keys.end() && older != keys.end() && older < at;
}

} // namespace

TEST(Mitigations, JsonMemberAndCommand)
{
    const Bytes bytes = Build({.Dll = 0x0140});
    auto l = testutil::Load(bytes);
    const auto doc = ReaderToJson(*l);
    EXPECT_TRUE(MitigationsAfterOlderMembers(doc));
    const auto& first = doc["mitigations"][0];
    EXPECT_EQ(first["name"], "ASLR");
    EXPECT_EQ(first["state"], "yes");
    EXPECT_EQ(first["field"], "DllCharacteristics 0x0140: DYNAMIC_BASE, relocations present");

    testutil::TempDir dir;
    const std::string file = dir.Path + "/app.exe";
    WriteFileAtomic(file, std::span<const uint8_t>(bytes.data(), bytes.size()));
    auto r = testutil::RunCli({"mitigations", file});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "ASLR\tyes\tDllCharacteristics 0x0140: DYNAMIC_BASE, relocations present");
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 11);
    r = testutil::RunCli({"mitigations", file, "--json"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(nlohmann::ordered_json::parse(r.Out), doc["mitigations"]);
    const std::string text = dir.Path + "/text.txt";
    WriteFileAtomic(text, std::string_view("just some text"));
    r = testutil::RunCli({"mitigations", text});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
}

TEST(Mitigations, SampleJsonMemberComesLast)
{
    auto l = testutil::Load(sample::BuildSampleImage(OwnVersionInfo()), "sample.exe");
    const auto doc = ReaderToJson(*l);
    ASSERT_FALSE(doc.empty());
    EXPECT_TRUE(MitigationsAfterOlderMembers(doc));
    const auto& list = doc["mitigations"];
    ASSERT_EQ(list.size(), 11u);
    std::string states;
    for (const auto& m : list) states += m["state"].get<std::string>() + ";";
    EXPECT_EQ(states, "yes;yes;yes;no;not applicable;yes;no;no;no;yes;no;");
}

// The indicators: a clean built program that trips none, and one change to
// it per finding; the string matchers on texts that look alike; the sample
// and the Wine programs trip no warning; every corpus file through the list;
// the JSON member, the report section, the command and scan --fields.
#include "PEBuilder.h"
#include "ResBuilder.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "core/OwnIdentity.h"
#include "core/Text.h"
#include "report/Json.h"
#include "report/Report.h"
#include "tools/SampleImage.h"
#include "triage/Indicators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <random>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;

namespace {

// Fixed present passed through TIndicatorOptions::Now, so the time-stamp cases do not depend on
// the real clock. The "future" case adds three days (3 * 86400 s) and expects the date in the
// message. The one-hour case (kNow + 3600) expects no finding.
constexpr int64_t kNow = 1767225600;    // 2026-01-01, the present the findings are judged by
// Default TimeDateStamp of every Spec. The debug-entry cases date their entry relative to it:
// kStamp + 86400 gives a difference of one day, and kStamp itself gives none.
constexpr uint32_t kStamp = 1577836800; // 2020-01-01
// Virtual address of the second section. DebugEntry points directory 6 at kRData + 0x800, and
// "entry point in data" aims at kRData + 4.
constexpr uint32_t kRData = 0x2000;     // the .rdata section, strings and the debug directory
// SymbolTables::Place puts the import tables here, which makes .sym the third and last section.
// "Entry point in the last section" aims at kSym + 0x10.
constexpr uint32_t kSym = 0x4000;       // the imports (SymbolTables)
// The section table offset the cases expect, 0x80 + 24 + 224, is kOpt plus 224. From kOpt the
// cases reach the PE32 fields: +16 AddressOfEntryPoint, +56 SizeOfImage, +60 SizeOfHeaders, +64
// CheckSum and +96 the data directories.
constexpr uint32_t kOpt = 0x80 + 24;    // the optional header (PE32)

using Imports = std::vector<testpe::ImportModule>;

// A plain PE32 program: code in .text (the entry point), read-only data in
// .rdata, the imports in .sym. It trips nothing.
struct Spec {
    // Build sets characteristic 0x2000 when this is true. The DLL cases expect "The DLL imports
    // nothing" in place of the program wording, and expect no entry-point warning for entry point
    // 0.
    bool Dll = false;
    uint32_t TimeStamp = kStamp;
    uint32_t EntryPoint = 0x1000;
    std::string TextName = ".text";
    // The writable-code case replaces this with 0xE0000020, which the expectations report as both
    // writable and executable.
    uint32_t TextCharacteristics = 0x60000020;
    // 0x200 identical bytes, so the entropy check stays quiet. "Too short to judge" shows that
    // 0x200 random bytes stay quiet as well.
    Bytes Text = Bytes(0x200, 0xC3);
    Imports Imp = {{"KERNEL32.dll", {{"GetStdHandle"}, {"WriteFile"}}}};
    // Offsets are relative to .rdata's raw data, which starts at kRDataRaw. A finding's offset is
    // therefore 0x400 plus the string's offset plus the match's position in it. For UTF-16 strings
    // the position is doubled.
    std::vector<std::pair<uint32_t, std::string>> Ansi, Wide; // at .rdata offsets
    // Runs after the three standard sections are placed but before .rdata's buffer is stored. It
    // can add section 4, set directories, or write into the buffer, as DebugEntry does.
    std::function<void(PEBuilder&, Bytes& rdata)> Edit;       // before the build
    // Sees the finished file, so it can overwrite fields the builder computes (CheckSum,
    // SizeOfImage, SizeOfHeaders), truncate the file, or append an overlay or certificate table.
    std::function<void(Bytes&)> Patch;                        // after it
};

// The fixed order .text, .rdata, .sym is what makes the indices in expected messages hold: section
// 1 is .text, 2 is .rdata, 3 is .sym, and anything Edit adds is section 4.
Bytes Build(const Spec& s)
{
    PEBuilder pe;
    pe.TimeStamp = s.TimeStamp;
    pe.EntryPoint = s.EntryPoint;
    pe.Subsystem = 3;
    if (s.Dll) pe.Characteristics |= 0x2000;
    pe.AddSection(s.TextName, 0x1000, s.Text, s.TextCharacteristics);
    // Added empty here and filled at the assignment below. This lets Edit write into the rdata
    // buffer first; if the buffer were stored earlier, Edit's writes would never reach the file.
    pe.AddSection(".rdata", kRData, {}, 0x40000040);
    Bytes rdata(0x1000);
    for (const auto& [at, text] : s.Ansi) rdata.PutStr(at, text);
    for (const auto& [at, text] : s.Wide) rdata.PutWStr(at, text);
    testpe::SymbolTables tables;
    tables.Imports = s.Imp;
    // With Imp empty no .sym is placed and the file has two sections. The "imports nothing" cases
    // rely on this.
    if (!s.Imp.empty()) tables.Place(pe, kSym);
    // Sections added here come after .sym.
    if (s.Edit) s.Edit(pe, rdata);
    // Index 1 is .rdata, the second section added. Edit may add sections but only appends, so the
    // index stays valid.
    pe.Sections[1].Data = rdata;
    Bytes b = pe.Build();
    if (s.Patch) s.Patch(b);
    return b;
}

// Only Now is set, so MaxPerKind and any other options keep their defaults.
std::vector<TIndicator> Find(const Bytes& bytes, int64_t now = kNow)
{
    auto l = testutil::Load(bytes);
    TIndicatorOptions o;
    o.Now = now;
    return Indicators(*l, o);
}

// Used only in failure output, so a failing expectation shows every finding with its severity,
// category, offset+size and message.
std::string Describe(const std::vector<TIndicator>& list)
{
    std::string out;
    for (const TIndicator& x : list)
        out += Format("  %s %s 0x%llX+0x%llX %s\n", std::string(IndicatorSeverityText(x.Severity)).c_str(),
                      std::string(IndicatorCategoryText(x.Category)).c_str(), static_cast<unsigned long long>(x.Offset),
                      static_cast<unsigned long long>(x.Size), x.Message.c_str());
    return out;
}

// A fixed seed makes the bytes the same on every run, and each byte takes the low 8 bits of a
// draw. Near-uniform bytes give the "entropy of 7.9" the packed-code case expects.
Bytes Random(size_t n, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// A minimal executable to hide somewhere: "MZ", e_lfanew 0x40, "PE\0\0".
Bytes TinyPE()
{
    // The signature sits where the e_lfanew passed to MakeMZ points, so a scan that follows the MZ
    // header reaches both headers. The "+0x30" and "+0x0" offsets in the content cases are where
    // this blob begins.
    Bytes b = testpe::MakeMZ(0x40, 0x60);
    b.Put32(0x40, 0x4550);
    return b;
}

// Appends a certificate table of one entry: dwLength, revision, type 2 and
// the content, then `after` bytes that follow the table.
void AppendCertificate(Bytes& b, const std::vector<uint8_t>& content, uint32_t length, const Bytes& after = {})
{
    // Rounds the file size up to a multiple of eight, so 0x1203 becomes 0x1208. The table starts
    // there, and Fit pads the gap.
    const uint32_t table = static_cast<uint32_t>((b.size() + 7) / 8 * 8);
    b.Fit(table);
    // The entry header takes 8 bytes: dwLength, then revision 0x0200, then type 2. The content
    // follows immediately.
    b.Put32(table, length).Put16(table + 4, 0x0200).Put16(table + 6, 2).PutBytes(table + 8, content);
    // Grows the file to the declared length, so with length 16 and 5 bytes of content, bytes 13 to
    // 15 of the entry are zero padding.
    b.Fit(table + length);
    // Data directory 4 (the certificate table) takes the file offset and size, not an RVA. Its
    // slot is kOpt + 96 + 8 * 4.
    b.Put32(kOpt + 96 + 8 * 4, table).Put32(kOpt + 96 + 8 * 4 + 4, length);
    // These bytes land after the table, which the "data after the certificate table" case expects
    // to see reported as bytes that follow it.
    b.PutBytes(b.size(), after);
}

// A debug directory at .rdata+0x800 with one entry of the type and stamp.
auto DebugEntry(uint32_t type, uint32_t stamp)
{
    // Writes TimeDateStamp at +4 and Type at +12 of a 28-byte debug directory entry; every other
    // field stays zero. Directory 6 is given the entry's RVA and size. The cases use type 2,
    // reported as CodeView, and type 16, which accompanies a hash-like time stamp.
    return [=](PEBuilder& pe, Bytes& rdata) {
        rdata.Put32(0x800 + 4, stamp).Put32(0x800 + 12, type);
        pe.SetDirectory(6, kRData + 0x800, 28);
    };
}

// Check matches an expectation to the first finding of the category whose message contains Text.
// Expectations that share a category therefore need texts that tell their findings apart.
struct Expect {
    EIndicatorCategory Category;
    EIndicatorSeverity Severity;
    std::string Text;    // a part of the message
    bool Absent = false; // no finding of the category holds the text
    // -1 leaves the offset unchecked.
    int64_t Offset = -1; // when set: the finding's offset (from the file's start, or .rdata's raw data: below)
};

struct Case {
    const char* Label;
    Spec In;
    std::vector<Expect> Out;
    // Per-case present, so a case can judge time stamps against another date.
    int64_t Now = kNow;
};

// One-letter aliases that keep each case's expectations on a line or two.
constexpr auto H = EIndicatorCategory::Headers, S = EIndicatorCategory::Sections, I = EIndicatorCategory::Imports,
               T = EIndicatorCategory::Strings, C = EIndicatorCategory::Content, G = EIndicatorCategory::Signature;
constexpr auto Inf = EIndicatorSeverity::Info, N = EIndicatorSeverity::Notice, W = EIndicatorSeverity::Warning;

// The offset of .rdata's raw data in the plain program, as Build lays it out.
constexpr int64_t kRDataRaw = 0x400;

// Builds the file once per case and runs Indicators with the case's Now. Each expectation is then
// checked against that one list.
void Check(const Case& c)
{
    const Bytes bytes = Build(c.In);
    const auto list = Find(bytes, c.Now);
    for (const Expect& e : c.Out) {
        const auto hit = std::find_if(list.begin(), list.end(), [&](const TIndicator& x) {
            return x.Category == e.Category && x.Message.find(e.Text) != std::string::npos;
        });
        if (e.Absent) {
            EXPECT_EQ(hit, list.end()) << c.Label << ": \"" << e.Text << "\" found in\n" << Describe(list);
            continue;
        }
        // A failing ASSERT returns from Check, which skips this case's remaining expectations; the
        // TEST's loop still runs the other cases.
        ASSERT_NE(hit, list.end()) << c.Label << ": no \"" << e.Text << "\" in\n" << Describe(list);
        EXPECT_EQ(hit->Severity, e.Severity) << c.Label << ": " << hit->Message;
        if (e.Offset >= 0) EXPECT_EQ(hit->Offset, static_cast<uint64_t>(e.Offset)) << c.Label << ": " << hit->Message;
        // Checked for every expected finding, so each reported range must lie inside the file,
        // including those added by Patch.
        EXPECT_LE(hit->Offset + hit->Size, bytes.size()) << c.Label << ": " << hit->Message;
    }
}

} // namespace

// The baseline every case changes in one field. Because it trips nothing, any finding in a case
// comes from that one change.
TEST(Indicators, PlainProgramTripsNothing)
{
    const auto list = Find(Build({}));
    EXPECT_TRUE(list.empty()) << Describe(list);
}

TEST(Indicators, HeadersAndSections)
{
    // 0x88: the PE signature at kOpt - 24 (0x80), plus 4 for the signature and 2 each for Machine
    // and NumberOfSections. The JSON test expects the same offset, 0x88.
    const uint32_t ts = kOpt - 24 + 8;
    const std::vector<Case> cases = {
        {"checksum wrong",
         {.Patch = [](Bytes& b) { b.Put32(kOpt + 64, 0x1234); }},
         {{H, N, "CheckSum 0x00001234 is wrong", false, kOpt + 64}}},
        {"time stamp 0", {.TimeStamp = 0}, {{H, Inf, "TimeDateStamp is 0", false, ts}}},
        {"time stamp in the future",
         {.TimeStamp = static_cast<uint32_t>(kNow + 3 * 86400)},
         {{H, N, "lies in the future: 2026-01-04", false, ts}}},
        {"an hour ahead is the clock's slack",
         {.TimeStamp = static_cast<uint32_t>(kNow + 3600)},
         {{H, N, "future", true}}},
        // A reproducible build writes a hash in place of the time.
        {"a hash, not a time", {.TimeStamp = 0xF0000000, .Edit = DebugEntry(16, 0xF0000000)}, {{H, N, "future", true}}},
        {"SizeOfImage too small",
         {.Patch = [](Bytes& b) { b.Put32(kOpt + 56, 0x2000); }},
         {{H, W, "SizeOfImage 0x2000 ends before the sections do (at 0x", false, kOpt + 56}}},
        {"SizeOfImage too large",
         {.Patch = [](Bytes& b) { b.Put32(kOpt + 56, 0x100000); }},
         {{H, N, "SizeOfImage 0x100000 is larger than the sections need (0x8000)"}}},
        {"SizeOfHeaders inside the section table",
         {.Patch = [](Bytes& b) { b.Put32(kOpt + 60, 0x100); }},
         {{H, W, "SizeOfHeaders 0x100 ends inside the headers", false, kOpt + 60}}},
        {"SizeOfHeaders over the first section",
         {.Patch = [](Bytes& b) { b.Put32(kOpt + 60, 0x300); }},
         {{H, N, "reaches into the sections' raw data, which starts at 0x200"}}},
        {"entry point 0", {.EntryPoint = 0}, {{H, W, "The entry point is 0", false, kOpt + 16}}},
        {"a DLL without an entry point", {.Dll = true, .EntryPoint = 0}, {{H, W, "entry point", true}}},
        {"entry point outside", {.EntryPoint = 0x90000}, {{H, W, "0x90000 lies outside every section"}}},
        {"entry point in the headers", {.EntryPoint = 0x10}, {{H, W, "0x10 lies in the headers"}}},
        {"entry point in data",
         {.EntryPoint = kRData + 4},
         {{H, W, "lies in section 2 (\".rdata\"), which is not marked executable"}}},
        {"entry point in writable code",
         {.TextCharacteristics = 0xE0000020},
         {{H, W, "lies in the writable section 1 (\".text\")"},
          {S, W, "Section 1 (\".text\") is both writable and executable", false, 0x80 + 24 + 224}}},
        {"entry point in the last section",
         {.EntryPoint = kSym + 0x10},
         {{H, N, "lies in the last section 3 (\".sym\")"}}},
        {"writable and executable without raw data",
         {.Edit =
              [](PEBuilder& pe, Bytes&) {
                  // A fourth section with no file bytes, writable and executable. The expectations
                  // grade it Notice, where the same flags on .text, which has raw data, are a
                  // Warning.
                  testpe::Section& s = pe.AddSection(".textbss", 0x9000, {}, 0xE0000020);
                  // The 0x1000 set here is the figure the message quotes as "bytes in memory".
                  s.VirtualSize = 0x1000;
              }},
         {{S, N, "(\".textbss\") is both writable and executable"},
          {S, N, "is executable with 0x1000 bytes in memory and none in the file"}}},
        {"raw data shared",
         {.Edit = [](PEBuilder& pe, Bytes&) { pe.AddSection(".dup", 0x9000, Bytes(0x200, 1)).RawPointer = 0x400; }},
         // Four section headers: the raw data starts at 0x400.
         {{S, W, "The raw data of section 4 (\".dup\") overlaps that of section 1 (\".text\") (0x200 bytes)", false,
           0x400}}},
        {"virtual size far beyond the raw size",
         {.Edit = [](PEBuilder& pe,
                     Bytes&) { pe.AddSection(".big", 0x9000, Bytes(0x200, 1), 0x40000040).VirtualSize = 0x100000; }},
         {{S, N, "takes 0x100000 bytes in memory for 0x200 in the file"}}},
        {"a little more is ordinary",
         {.Edit = [](PEBuilder& pe,
                     Bytes&) { pe.AddSection(".big", 0x9000, Bytes(0x200, 1), 0x40000040).VirtualSize = 0x3000; }},
         {{S, N, "in memory", true}}},
        {"name not printable",
         {.TextName = "\x01\x7F"},
         {{S, N, "The name of section 1 is not printable: 01 7F", false, 0x80 + 24 + 224}}},
        {"no name", {.TextName = ""}, {{S, N, "Section 1 has no name"}}},
        {"packer's name", {.TextName = "upx1"}, {{S, W, "Section 1 (\"upx1\") has the name UPX gives its sections"}}},
        {"raw data past the end",
         {.Patch = [](Bytes& b) { b.resize(b.size() - 0x100); }},
         {{S, N, "The raw data of section 3 (\".sym\") runs past the end of the file (0x100 bytes missing)"}}},
    };
    // Each case builds its own file, and failures carry the case's label.
    for (const Case& c : cases) Check(c);
}

TEST(Indicators, Imports)
{
    // Builds one import module of named thunks; the module defaults to KERNEL32.dll so the cases
    // list only function names.
    auto by = [](std::vector<std::string> names, const std::string& module = "KERNEL32.dll") {
        testpe::ImportModule m{module, {}};
        for (auto& n : names) m.Thunks.push_back({n});
        return m;
    };
    // Ordinal thunks set the top bit of the thunk value with the ordinal in the low bits (4 and
    // 0x73). A and W variants are expected folded into one name, such as SetWindowsHookEx.
    const std::vector<Case> cases = {
        {"nothing imported", {.Imp = {}}, {{I, W, "The program imports nothing"}}},
        {"a DLL importing nothing", {.Dll = true, .Imp = {}}, {{I, Inf, "The DLL imports nothing"}}},
        {"the loader alone",
         {.Imp = {by({"LoadLibraryA", "GetProcAddress", "VirtualAlloc"})}},
         {{I, W, "Only the functions that load other code are imported (LoadLibrary, GetProcAddress, VirtualAlloc)"}}},
        {"little beside the loader",
         {.Imp = {by({"LoadLibraryW", "GetProcAddress", "Sleep"}), by({"MessageBoxA"}, "USER32.dll")}},
         {{I, N, "Only 4 functions are imported, among them LoadLibrary, GetProcAddress"}}},
        // ws2_32 ordinal 4 is connect: named from the known ordinals.
        {"by ordinal only",
         {.Imp = {{"ws2_32.dll", {{"", 0, 0x80000004}, {"", 0, 0x80000073}}}}},
         {{I, N, "All 2 imported functions are imported by ordinal"}, {I, Inf, "Imports for network: connect"}}},
        {"process injection",
         {.Imp = {by({"OpenProcess", "VirtualAllocEx", "WriteProcessMemory", "CreateRemoteThread"})}},
         {{I, W,
           "Imports for process injection: OpenProcess, VirtualAllocEx, WriteProcessMemory, CreateRemoteThread"}}},
        {"one telling function",
         {.Imp = {by({"WriteProcessMemory", "GetStdHandle"})}},
         {{I, N, "Imports for process injection: WriteProcessMemory"}}},
        {"what every runtime imports",
         {.Imp = {by({"IsDebuggerPresent", "GetStdHandle"})}},
         {{I, Inf, "Imports for anti-debugging: IsDebuggerPresent"}}},
        {"A and W folded, one finding a group",
         {.Imp = {by({"SetWindowsHookExW", "GetKeyState"}, "USER32.dll"), by({"SetWindowsHookExA"}, "USER32.dll"),
                  by({"RegSetValueExW", "CreateServiceA"}, "ADVAPI32.dll")}},
         {{I, N, "Imports for keyboard hooks and key logging: SetWindowsHookEx, GetKeyState"},
          {I, N, "Imports for service and registry persistence: RegSetValueEx, CreateService"}}},
    };
    for (const Case& c : cases) Check(c);
    // One finding per group, however many of its functions are imported.
    const auto list =
        Find(Build({.Imp = {by({"WriteProcessMemory", "CreateRemoteThread", "QueueUserAPC", "SetThreadContext"})}}));
    // Four functions of one group give one Imports finding in total, not one per function, since
    // the plain program contributes no other Imports finding.
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const TIndicator& x) { return x.Category == I; }), 1)
        << Describe(list);
}

TEST(Indicators, Strings)
{
    // 84 characters, the length the Base64 case expects quoted in its message.
    const std::string b64 = "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsuIE1hbnkgaGFuZHMgbWFrZSBsaWdodCB3b3JrLiBNYW55IGhh";
    const std::vector<Case> cases = {
        {"URL",
         {.Ansi = {{0x100, "get http://evil.example/payload.bin now"}}},
         {{T, Inf, "URL: http://evil.example/payload.bin", false, kRDataRaw + 0x104}}},
        {"URL in UTF-16",
         {.Wide = {{0x300, "open https://wide.example/a?b=c"}}},
         {{T, Inf, "URL (UTF-16): https://wide.example/a?b=c", false, kRDataRaw + 0x300 + 2 * 5}}},
        {"a namespace is no place",
         {.Ansi = {{0x100, "xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\""}}},
         {{T, Inf, "URL", true}}},
        {"IPv4",
         {.Ansi = {{0x100, "connect 10.20.30.40:8080"}}},
         {{T, Inf, "IPv4 address: 10.20.30.40", false, kRDataRaw + 0x108}}},
        {"IPv6",
         {.Ansi = {{0x100, "host fe80::1ff:fe23:4567:890a"}}},
         {{T, Inf, "IPv6 address: fe80::1ff:fe23:4567:890a"}}},
        {"e-mail",
         {.Ansi = {{0x100, "write to bob.smith@evil.example."}}},
         {{T, Inf, "E-mail address: bob.smith@evil.example"}}},
        {"registry",
         {.Ansi = {{0x100, "HKEY_CURRENT_USER\\Software\\Vendor\\App"}}},
         {{T, Inf, "Registry path: HKEY_CURRENT_USER\\Software\\Vendor\\App", false, kRDataRaw + 0x100}}},
        {"a run key",
         {.Wide = {{0x100, "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}}},
         {{T, N,
           "Registry path where programs are started from (UTF-16): "
           "Software\\Microsoft\\Windows\\CurrentVersion\\Run"}}},
        {"file path",
         {.Ansi = {{0x100, "C:\\Users\\Public\\evil.exe"}}},
         {{T, Inf, "File path: C:\\Users\\Public\\evil.exe"}}},
        {"Base64", {.Ansi = {{0x100, b64}}}, {{T, Inf, "Base64 text (84 characters): " + b64}}},
        // The certificate table's names and URLs are the signer's, not the program's.
        {"URLs of the signer",
         {.Patch =
              [](Bytes& b) {
                  // A few DER-like bytes followed by a URL, 30 bytes in all. The length 8 + 32
                  // covers the 8-byte entry header and the content rounded up to a multiple of
                  // eight (38 becomes 40). The expectation is that no URL from inside the
                  // certificate table is reported.
                  std::string der = "0\x03\x01\x01\xFFhttp://crl.example/ca.crl";
                  AppendCertificate(b, std::vector<uint8_t>(der.begin(), der.end()), 8 + 32);
              }},
         {{T, Inf, "crl.example", true}}},
    };
    for (const Case& c : cases) Check(c);

    // At most MaxPerKind of a kind, the rest counted; the same text once.
    Spec many;
    // 30 strings at 0x20 spacing, each at most 22 characters plus a terminator, so no two run
    // together. Since i % 25 repeats five hosts, there are 25 distinct URLs.
    for (uint32_t i = 0; i < 30; ++i) many.Ansi.push_back({0x20 * i, Format("http://host%u.example/", i % 25)});
    auto l = testutil::Load(Build(many));
    TIndicatorOptions o;
    o.Now = kNow;
    // With ten URL findings allowed, 25 distinct URLs give ten findings plus one summary, the "15
    // more" being 25 - 10. The five repeats are counted nowhere.
    o.MaxPerKind = 10;
    const auto list = Indicators(*l, o);
    // Exactly 11 holds only because the plain program contributes no finding of its own.
    ASSERT_EQ(list.size(), 11u) << Describe(list);
    EXPECT_EQ(list.back().Message, "... and 15 more URLs");
    EXPECT_EQ(list.back().Category, T);
}

TEST(Indicators, ContentAndSignature)
{
    // Five bytes of content. With length 16, 8 + 5 = 13 rounds up to 16, so nothing lies beyond
    // the signature. With length 24, the 8 bytes past 16 are what the "0x8 bytes beyond its
    // signatures" case reports once a byte in them is set.
    const std::vector<uint8_t> der = {0x30, 0x03, 0x01, 0x01, 0xFF};
    const std::vector<Case> cases = {
        {"packed code", {.Text = Random(0xE00)}, {{C, W, "Section 1 (\".text\") has an entropy of 7.9", false, 0x200}}},
        {"packed data",
         {.Edit = [](PEBuilder& pe, Bytes&) { pe.AddSection(".blob", 0x9000, Random(0x2000), 0x40000040); }},
         {{C, N, "Section 4 (\".blob\") has an entropy of"}}},
        {"too short to judge", {.Text = Random(0x200)}, {{C, W, "entropy", true}}},
        {"packed overlay",
         {.Patch = [](Bytes& b) { b.PutBytes(b.size(), Random(0x2000)); }},
         {{C, N, "The overlay (0x2000 bytes after the sections) has an entropy of"}}},
        {"an executable in the overlay",
         {.Patch = [](Bytes& b) { b.PutBytes(b.size(), Bytes(0x30, 0x11)).PutBytes(b.size(), TinyPE()); }},
         {{C, W, "An executable (MZ and PE headers) lies inside the overlay at +0x30"}}},
        {"an executable in a resource",
         {.Edit =
              [](PEBuilder& pe, Bytes&) {
                  const Bytes rsrc = testpe::BuildResources(
                      {testpe::ResNode::Dir(10,
                                            {testpe::ResNode::Dir("DROP", {testpe::ResNode::Data_(0x409, TinyPE())})})},
                      0x9000);
                  pe.AddSection(".rsrc", 0x9000, rsrc, 0x40000040);
                  pe.SetDirectory(2, 0x9000, static_cast<uint32_t>(rsrc.size()));
              }},
         {{C, W, "lies inside resource RCDATA/DROP at +0x0"}}},
        {"the debug directory dated apart",
         {.Edit = DebugEntry(2, kStamp + 86400)},
         {{C, N, "The debug entry 1 (CodeView) is dated 2020-01-02, the file header 2020-01-01", false,
           kRDataRaw + 0x800}}},
        {"the debug directory dated alike", {.Edit = DebugEntry(2, kStamp)}, {{C, N, "dated", true}}},
        {"data after the certificate table",
         {.Patch = [&](Bytes& b) { AppendCertificate(b, der, 16, Bytes(0x10, 0x55)); }},
         {{G, W, "0x10 bytes follow the certificate table"},
          {G, W, "The signature does not verify: Malformed signature"}}},
        {"padding to eight bytes",
         {.Patch = [&](Bytes& b) { AppendCertificate(b, der, 16); }},
         {{G, W, "beyond its signatures", true}}},
        {"data in the padding",
         {.Patch =
              [&](Bytes& b) {
                  AppendCertificate(b, der, 24);
                  b.Put8(b.size() - 1, 0xAA);
              }},
         {{G, W, "The certificate table holds 0x8 bytes beyond its signatures"}}},
    };
    // These bytes do not form a valid signature, so the trailing-data case also expects the "does
    // not verify" warning.
    for (const Case& c : cases) Check(c);
}

TEST(Indicators, RichHeaderEdited)
{
    // Built by hand so e_lfanew at 0x100 leaves room at 0x80 to 0x9F for the Rich block, ahead of
    // the PE headers.
    PEBuilder pe;
    pe.Lfanew = 0x100;
    pe.TimeStamp = kStamp;
    pe.AddSection(".text", 0x1000, Bytes(0x10, 0xC3));
    Bytes b = pe.Build();
    const uint32_t key = 0x12345678; // not what the linker's checksum gives
    // Every dword is stored xored with the key, so the three that equal the key read as zero once
    // decoded. One entry pair at 0x90 and 0x94 follows, then "Rich" and the key itself. The block
    // spans 0x80 to 0xA0, the offset 0x80 and size 0x20 checked below.
    b.Put32(0x80, 0x536E6144u ^ key).Put32(0x84, key).Put32(0x88, key).Put32(0x8C, key);
    b.Put32(0x90, 0x01040000u ^ key).Put32(0x94, 3 ^ key).PutStr(0x98, "Rich").Put32(0x9C, key);
    const auto list = Find(b);
    const auto hit = std::find_if(list.begin(), list.end(), [](const TIndicator& x) { return x.Category == C; });
    ASSERT_NE(hit, list.end()) << Describe(list);
    EXPECT_EQ(hit->Severity, W);
    // Only the prefix quoting the stored key is pinned; the rest of the message is not compared.
    EXPECT_EQ(hit->Message.substr(0, 40), "The Rich header's checksum 0x12345678 do");
    EXPECT_EQ(hit->Offset, 0x80u);
    EXPECT_EQ(hit->Size, 0x20u);
}

TEST(Indicators, Checksum)
{
    // The loader's sum, one word at a time with the carry folded back, the
    // checksum field left out; a last odd byte is a word of its own.
    auto reference = [](const Bytes& b) {
        // Sums 16-bit little-endian words, folding the carry back after each step. Worked example:
        // 0xFFFF + 0x0002 = 0x10001 folds to 0x0002. The file length is added at the end.
        uint32_t sum = 0;
        for (size_t i = 0; i < b.size(); i += 2) {
            // Skips the two words of CheckSum at kOpt + 64, so whatever the field holds does not
            // change the sum.
            if (i >= kOpt + 64 && i < kOpt + 68) continue;
            sum += b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        return sum + static_cast<uint32_t>(b.size());
    };
    // Random code gives the sum nonzero words to work on. Setting the field to all ones checks
    // that it is left out, and the appended byte makes the length odd.
    Bytes b = Build({.Text = Random(0x200)});
    b.Put32(kOpt + 64, 0xFFFFFFFF);
    b.push_back(0xA5);
    const uint32_t sum = ComputePEChecksum(testutil::Load(b)->ExeImage());
    EXPECT_EQ(sum, reference(b));
    // Written as the linker writes it, the checksum trips nothing.
    b.Put32(kOpt + 64, sum);
    EXPECT_TRUE(Find(b).empty()) << Describe(Find(b));
}

TEST(Indicators, Matchers)
{
    using F = std::vector<TTextMatch> (*)(std::string_view);
    // One matcher, an input text and the substrings expected from it, in order.
    struct M {
        F Find;
        std::string Text;
        std::vector<std::string> Found;
    };
    const std::string b64 = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx";
    // Second lines reject look-alikes. Examples: too many or too few octets, an octet over 255, a
    // leading zero, an address glued to letters, a version string, clock times and C++ scopes,
    // doubled "::", and Base64 with padding or made of one repeated letter.
    const std::vector<M> cases = {
        {FindUrls, "go to http://a.example/x?y=1, then", {"http://a.example/x?y=1"}},
        {FindUrls, "HTTPS://A.EXAMPLE and ftp://f.example:21/pub", {"HTTPS://A.EXAMPLE", "ftp://f.example:21/pub"}},
        {FindUrls, "http:// nothing, xhttp://a.b, file://c/d", {}},
        {FindIPv4, "10.0.0.1 and 192.168.1.254", {"10.0.0.1", "192.168.1.254"}},
        {FindIPv4, "1.2.3.4.5 256.1.1.1 01.2.3.4 a1.2.3.4 1.2.3 6.0.0.0 version=\"5.1.2.3\"", {}},
        {FindIPv6, "fe80::1 ::1 2001:db8:0:0:0:0:2:1", {"fe80::1", "::1", "2001:db8:0:0:0:0:2:1"}},
        {FindIPv6, "12:30:45 std::string a::b 1:2:3:4:5:6:7 1::2::3 ff:ff:ff:ff:ff:ff", {}},
        {FindEmails, "mail bob.smith@evil.example. or x@y.example", {"bob.smith@evil.example", "x@y.example"}},
        {FindEmails, "a@b @foo.com x@y.c1 .@z.example", {}},
        {FindRegistryPaths, "HKEY_LOCAL_MACHINE\\Software\\X", {"HKEY_LOCAL_MACHINE\\Software\\X"}},
        {FindRegistryPaths,
         "key \"SOFTWARE\\Vendor\\My App\" and HKLM\\System",
         {"SOFTWARE\\Vendor\\My App", "HKLM\\System"}},
        {FindRegistryPaths, "HKEY__ Software\\ MySoftware\\x", {}},
        {FindFilePaths, "run C:\\Program Files\\App\\app.exe now", {"C:\\Program Files\\App\\app.exe"}},
        {FindFilePaths,
         "\\\\server\\share\\f.txt, %APPDATA%\\evil\\x.dll",
         {"\\\\server\\share\\f.txt", "%APPDATA%\\evil\\x.dll"}},
        {FindFilePaths, "X:\\:d:l \\\\O K:\\4[ C:\\", {}},
        {FindBase64, b64, {b64}},
        {FindBase64, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", {}},
        {FindBase64, b64.substr(0, 60) + "====", {}},
        {FindBase64, std::string(80, 'a'), {}},
    };
    for (const M& m : cases) {
        std::vector<std::string> found;
        // Start and Length index into the text passed in, so the substrings can be compared
        // directly.
        for (const TTextMatch& x : m.Find(m.Text)) found.push_back(m.Text.substr(x.Start, x.Length));
        EXPECT_EQ(found, m.Found) << m.Text;
    }
}

TEST(Indicators, FilesWithoutPEHeadersHaveNone)
{
    // NE, LE and bare MZ images have no PE headers. Indicators is expected to return nothing, and
    // the JSON member to be present as an empty array.
    for (const Bytes& b : {testpe::MakeNE(), testpe::MakeLE(), testpe::MakeMZ(0)}) {
        auto l = testutil::Load(b);
        EXPECT_TRUE(Indicators(*l).empty());
        EXPECT_EQ(ReaderToJson(*l)["indicators"], nlohmann::ordered_json::array());
    }
}

// The sample trips no warning: only its time stamp (until 2027), its
// debug record's path and its TLS callback.
TEST(Indicators, SampleTripsNoWarning)
{
    // Checked at two presents, so the time-stamp finding may change with the date but never rises
    // to Warning. The TLS-callback notice must be present at both.
    auto l = testutil::Load(sample::BuildSampleImage(OwnVersionInfo()), "sample.exe");
    for (const int64_t now : {kNow, int64_t{1893456000} /* 2030 */}) {
        TIndicatorOptions o;
        o.Now = now;
        const auto list = Indicators(*l, o);
        EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const TIndicator& x) { return x.Severity == W; }))
            << Describe(list);
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const TIndicator& x) {
            return x.Category == C && x.Message == "1 TLS callback(s) run before the entry point";
        })) << Describe(list);
    }
    // Default options, with no Now set.
    const auto real = Indicators(*l);
    EXPECT_TRUE(std::none_of(real.begin(), real.end(), [](const TIndicator& x) { return x.Severity == W; }))
        << Describe(real);
}

TEST(Indicators, WineProgramsTripNoWarning)
{
    // Guarded by MODULART_REQUIRE_CORPUS, since these files come from the corpus.
    MODULART_REQUIRE_CORPUS();
    for (const char* name :
         {"real/wine-notepad.exe", "real/wine-winemine.exe", "real/wine-clock.exe", "real/wine-winver.exe",
          "real/wine-fsutil.exe", "real/wine-msxml2.dll", "real/wine-olepro32.dll"}) {
        TPEReader r;
        r.SetFileName(testutil::CorpusPath(name));
        ASSERT_TRUE(r.Valid()) << name;
        const auto list = Indicators(r);
        EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const TIndicator& x) { return x.Severity == W; }))
            << name << "\n"
            << Describe(list);
    }
    // The loader's checksum of a signed file is what its header says.
    TPEReader signedFile;
    signedFile.SetFileName(testutil::CorpusPath("real/shim-fbx64.efi.signed"));
    // The EFI file has a PE32+ optional header, so Optional64's CheckSum is compared with the
    // computed sum.
    EXPECT_EQ(ComputePEChecksum(signedFile.ExeImage()), signedFile.ExeImage().Optional64().CheckSum);
}

// Every corpus file under the sanitizers: the findings' bytes lie in the
// file, and each category's findings stay together.
TEST(Indicators, CorpusFiles)
{
    MODULART_REQUIRE_CORPUS();
    size_t files = 0, findings = 0;
    // Files that throw EPEException or are not Valid are skipped and not counted in files.
    for (const std::string& path : testutil::CorpusFiles()) {
        TPEReader r;
        try {
            r.SetFileName(path);
        } catch (const EPEException&) {
            continue;
        }
        if (!r.Valid()) continue;
        const auto list = Indicators(r);
        ++files;
        findings += list.size();
        for (size_t i = 0; i < list.size(); ++i) {
            const TIndicator& x = list[i];
            EXPECT_FALSE(x.Message.empty()) << path;
            // Findings of size 0 carry no range and are exempt from the bound.
            if (x.Size) EXPECT_LE(x.Offset + x.Size, static_cast<uint64_t>(r.Size())) << path << ": " << x.Message;
            // Categories must not decrease along the list, which compares them by their enumerator
            // order.
            if (i) EXPECT_LE(list[i - 1].Category, x.Category) << path;
        }
    }
    EXPECT_GT(files, 0u);
    // More findings than files means the corpus averages more than one finding per file.
    EXPECT_GT(findings, files);
}

TEST(Indicators, JsonReportAndCommand)
{
    // Two findings are expected: a zero time stamp (info) and a loader-only import set (warning),
    // in category order.
    const Bytes bytes = Build({.TimeStamp = 0, .Imp = {{"KERNEL32.dll", {{"LoadLibraryA"}, {"GetProcAddress"}}}}});
    auto l = testutil::Load(bytes);
    const auto doc = ReaderToJson(*l);
    ASSERT_TRUE(doc.contains("indicators"));
    // After the members that came before it; later ones follow it.
    EXPECT_EQ(std::prev(doc.find("indicators")).key(), "manifest");
    const auto& list = doc["indicators"];
    ASSERT_EQ(list.size(), 2u) << list.dump(1);
    EXPECT_EQ(list[0], nlohmann::ordered_json({{"severity", "info"},
                                               {"category", "headers"},
                                               {"message", "The file header's TimeDateStamp is 0"},
                                               {"offset", 0x88},
                                               {"size", 4}}));
    EXPECT_EQ(list[1]["severity"], "warning");
    EXPECT_EQ(list[1]["category"], "imports");

    // The report's section comes last, one line a finding.
    std::vector<std::string> lines;
    BuildReport(*l, lines);
    const auto at = std::find(lines.begin(), lines.end(), "INDICATORS");
    ASSERT_NE(at, lines.end());
    // The heading and the two finding lines are the report's last three lines.
    ASSERT_EQ(lines.end() - at, 3);
    // The text report pads severity and category into columns and prints offset and size as eight
    // hex digits.
    EXPECT_EQ(at[1], "  info     headers    0x00000088 0x00000004 The file header's TimeDateStamp is 0");

    testutil::TempDir dir;
    const std::string file = dir.Path + "/app.exe";
    WriteFileAtomic(file, std::span<const uint8_t>(bytes.data(), bytes.size()));
    // The command prints one tab-separated line per finding, so two findings give two newlines.
    auto r = testutil::RunCli({"indicators", file});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')),
              "info\theaders\t0x00000088\t0x00000004\tThe file header's TimeDateStamp is 0");
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 2);
    r = testutil::RunCli({"indicators", file, "--json"});
    EXPECT_EQ(r.Status, 0);
    // With --json the command prints the same array as the reader's JSON member.
    EXPECT_EQ(nlohmann::ordered_json::parse(r.Out), list);
    const std::string text = dir.Path + "/text.txt";
    WriteFileAtomic(text, std::string_view("just some text"));
    // A file that is not an executable makes the command exit with status 1.
    EXPECT_EQ(testutil::RunCli({"indicators", text}).Status, 1);
}

// scan --fields picks the new members and runs only their stages.
TEST(Indicators, ScanFields)
{
    // Asking for indicators alone must bring in every stage they need, but not the CLR or class
    // stages.
    const TStageSet stages = JsonStagesFor({"indicators"});
    EXPECT_TRUE(stages.Contains(IndicatorStages()));
    EXPECT_FALSE(stages.Has(TStage::Clr));
    EXPECT_FALSE(stages.Has(TStage::Classes));

    const Bytes bytes = Build({.TimeStamp = 0});
    testutil::TempDir dir;
    const std::string file = dir.Path + "/app.exe";
    WriteFileAtomic(file, std::span<const uint8_t>(bytes.data(), bytes.size()));
    auto r = testutil::RunCli({"scan", file, "--jobs", "1", "--fields", "indicators,mitigations,checksums"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto line = nlohmann::ordered_json::parse(r.Out);
    std::vector<std::string> keys;
    for (const auto& [k, v] : line.items()) keys.push_back(k);
    // Each scan line starts with path and status, followed by the requested fields in the order
    // they were named.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "status", "indicators", "mitigations", "checksums"}));
    EXPECT_EQ(line["indicators"][0]["message"], "The file header's TimeDateStamp is 0");
    EXPECT_TRUE(line["checksums"].contains("IMPHASH"));
    // An unknown field name gives status 2 and is named on stderr.
    r = testutil::RunCli({"scan", file, "--fields", "indicators,nonsense"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("nonsense"), std::string::npos) << r.Err;
}

// Disassembly: programs built here with mingw-w64 (imports, an export, a
// string), hand-assembled x86, ARM64 and Thumb code in built images with the
// expected text of each line, the listing's chunks, GNU objdump on a corpus
// DLL's entry point and the command over every corpus file.
#include "PEBuilder.h"
#include "TestUtil.h"
#include "disasm/Disasm.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;

namespace {

// Runs the command through the shell and returns everything it wrote to standard output. Standard
// error is captured only when the command itself redirects it, as the build command does with
// 2>&1. If popen fails, the result is empty.
std::string Shell(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}
// `command -v` prints a path only when the tool is found, and its errors go to /dev/null, so empty
// output means the tool is not installed.
bool Have(const std::string& tool) { return !Shell("command -v " + tool + " 2>/dev/null").empty(); }

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    const std::string s = testutil::ReadFile(path);
    return {s.begin(), s.end()};
}

// The disassembly stages are set before LoadFromMemory, so this load runs them. Every image is
// given the name "test.exe", whatever file it came from.
std::unique_ptr<TPEReader> Open(std::vector<uint8_t>& bytes)
{
    auto r = std::make_unique<TPEReader>();
    r->SetLoadStages(DisasmStages());
    r->LoadFromMemory(bytes, "test.exe");
    return r;
}

// Lays each word out little-endian, as ARM64 stores instructions: 0x94000009 becomes 09 00 00 94,
// which is the byte column the expected listing shows.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}

// --- programs built with mingw-w64 -------------------------------------------------------------

constexpr const char* kProgram = R"(#include <windows.h>
__declspec(dllexport) __attribute__((noinline)) int Answer(int x) { return x * 3 + 42; }
static const char msg[] = "Hello from the disassembly test, a string longer than sixty characters";
void start(void)
{
    OutputDebugStringA(msg);
    DWORD t = GetTickCount();
    ExitProcess((UINT)Answer((int)t));
}
)";

// One toolchain to build with. The i686 entry symbol carries a leading underscore because 32-bit
// symbols are decorated that way. IatCall is a regex matched against the whole instruction text.
struct BuiltCase {
    const char* Compiler;
    const char* EntrySymbol;
    const char* IatCall; // the pattern of a call through an address table slot
};

class MingwProgram : public ::testing::TestWithParam<BuiltCase> {};

// Builds kProgram with the start function as the entry point, then checks that the first 40
// instructions from the entry resolve the string, the three imports and the direct call to Answer,
// in source order.
TEST_P(MingwProgram, NamesImportsExportAndString)
{
    const BuiltCase& c = GetParam();
    if (!Have(c.Compiler)) GTEST_SKIP() << c.Compiler << " (gcc-mingw-w64) is not installed";
    testutil::TempDir dir;
    {
        // The braces close the stream, so the source is flushed to disk before the compiler reads
        // it.
        std::ofstream(dir.Path + "/p.c") << kProgram;
    }
    const std::string exe = dir.Path + "/p.exe";
    // -nostartfiles with -e makes `start` itself the image's entry point, so the listing begins in
    // the test's own code. 2>&1 sends every diagnostic to the captured output.
    const std::string cmd = std::string(c.Compiler) + " -O1 -nostartfiles -e " + c.EntrySymbol + " -o " + exe + " " +
                            dir.Path + "/p.c -lkernel32 2>&1";
    // Any output at all, even a warning, fails the build step.
    ASSERT_EQ(Shell(cmd), "") << cmd;
    std::vector<uint8_t> bytes = ReadBytes(exe);
    auto reader = Open(bytes);
    const TDisassembler dis(*reader);
    ASSERT_TRUE(dis.Supported()) << dis.Unsupported();
    ASSERT_FALSE(dis.StartPoints().empty());
    EXPECT_EQ(dis.StartPoints()[0].Kind, EStartKind::Entry);
    const uint64_t entry = dis.StartPoints()[0].Address;

    // Zero stays as the "not found" mark, because a real export in a built image never lies at
    // address 0.
    uint64_t answer = 0;
    for (const TStartPoint& s : dis.StartPoints())
        if (s.Kind == EStartKind::Export && s.Name == "Answer") answer = s.Address;
    ASSERT_NE(answer, 0u);
    // Imports by ordinal have no Name and are left out. Each named function maps to ImageBase +
    // SlotRva, the VA an indirect call reads.
    std::map<std::string, uint64_t> slots; // function -> slot VA
    for (const TImportModuleRecord& m : reader->ImportRecords())
        for (const TImportFunctionRecord& f : m.Functions)
            if (f.Name) slots[*f.Name] = dis.ImageBase() + f.SlotRva;

    const auto lines = dis.Disassemble(entry, 40);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].Address, entry);
    // What the entry must show, in this order.
    const std::vector<std::string> wanted = {
        "\"Hello from the disassembly test, a string longer than sixty \"...",
        "KERNEL32.dll!OutputDebugStringA", "KERNEL32.dll!GetTickCount", "Answer", "KERNEL32.dll!ExitProcess"};
    // next indexes the next expected comment. Lines are scanned once, so each comment must come
    // after the one before it. Lines carrying other comments are skipped.
    size_t next = 0;
    for (const TDisasmLine& l : lines) {
        if (next == wanted.size()) break;
        if (l.Comment != wanted[next]) continue;
        SCOPED_TRACE(dis.LineText(l));
        const std::string& w = wanted[next];
        // The direct call is named from its export. Its text is "call 0x" followed by the target
        // in lower-case hex without padding, e.g. "call 0x401017".
        if (w == "Answer") {
            EXPECT_TRUE(l.IsCall && l.IsBranch);
            EXPECT_EQ(l.Target, answer);
            EXPECT_EQ(l.Text, "call 0x" + [&] {
                char b[24];
                std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(answer));
                return std::string(b);
            }());
        } else if (w.find('!') != std::string::npos) {
            EXPECT_TRUE(l.IsCall);
            EXPECT_TRUE(std::regex_match(l.Text, std::regex(c.IatCall))) << l.Text;
            EXPECT_EQ(l.Target, slots.at(w.substr(w.find('!') + 1)));
            EXPECT_EQ(l.TargetName, w);
        } else {
            EXPECT_EQ(l.TargetName, "");
            ASSERT_TRUE(l.Target);
        }
        ++next;
    }
    // On failure this names the first comment that was never reached.
    EXPECT_EQ(next, wanted.size()) << "missing: " << (next < wanted.size() ? wanted[next] : "");

    // The command prints the same lines, and the JSON the same fields.
    auto cli = testutil::RunCli({"disasm", exe, "--count", "40"});
    ASSERT_EQ(cli.Status, 0) << cli.Err;
    std::string expected;
    for (const TDisasmLine& l : lines) expected += dis.LineText(l) + "\n";
    EXPECT_EQ(cli.Out, expected);
    cli = testutil::RunCli({"disasm", exe, "--export", "Answer", "--count", "2", "--json"});
    ASSERT_EQ(cli.Status, 0) << cli.Err;
    const auto j = nlohmann::json::parse(cli.Out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["address"], dis.FormatAddress(answer));
    for (const char* k : {"address", "offset", "bytes", "instruction", "comment", "target", "targetName"})
        EXPECT_TRUE(j[0].contains(k)) << k;
    // An RVA is the VA less the image base. Listing from that RVA must give byte-for-byte the same
    // JSON as naming the export.
    char rva[24];
    std::snprintf(rva, sizeof rva, "0x%llx", static_cast<unsigned long long>(answer - dis.ImageBase()));
    EXPECT_EQ(testutil::RunCli({"disasm", exe, "--rva", rva, "--count", "2", "--json"}).Out, cli.Out);
}

// Tests are named "x64" or "x86" from the compiler's prefix.
INSTANTIATE_TEST_SUITE_P(Disasm, MingwProgram,
                         ::testing::Values(BuiltCase{"x86_64-w64-mingw32-gcc", "start", R"(call qword ptr \[rip \+ 0x[0-9a-f]+\])"},
                                           BuiltCase{"i686-w64-mingw32-gcc", "_start", R"(call dword ptr \[0x[0-9a-f]+\])"}),
                         [](const auto& info) { return std::string(info.param.Compiler).substr(0, 4) == "x86_" ? "x64" : "x86"; });

// --- hand-assembled code in built images ------------------------------------------------------

// An image with code at RVA 0x1000, a string at 0x3000, and at 0x4000 the
// export "Answer" (at answerRva), the import KERNEL32.dll!ExitProcess (slot
// 0x5000) and the delay-loaded USER32.dll!MessageBoxA (slot 0x5080); the
// string and the tables move up behind code of more than 8 KiB.
std::vector<uint8_t> CodeImage(uint16_t machine, bool pe64, std::vector<uint8_t> code, uint32_t answerRva,
                               const std::string& text)
{
    // Code always sits at RVA 0x1000, which is also the entry point, so the first start point is
    // the code's first byte.
    PEBuilder pe;
    pe.Machine = machine;
    pe.Pe64 = pe64;
    pe.ImageBase = pe64 ? 0x140000000ull : 0x400000;
    pe.EntryPoint = 0x1000;
    // The string section starts at 0x3000, or at the first page past the code if that is higher.
    // For example, 0x33E8 bytes of code end at 0x43E8, which aligns up to 0x5000.
    const uint32_t after = std::max<uint32_t>(0x3000, PEBuilder::Align(0x1000 + static_cast<uint32_t>(code.size()), 0x1000));
    pe.AddSection(".text", 0x1000, std::move(code));
    Bytes s(0x40);
    s.PutStr(0, text);
    pe.AddSection(".rdata", after, std::move(s), 0x40000040);
    testpe::SymbolTables t;
    // One export slot holds answerRva. The name "Answer" refers to slot index 0.
    t.ExportSlots = {{answerRva, ""}};
    t.ExportNames = {{"Answer", 0, 0}};
    t.Imports = {{"KERNEL32.dll", {{"ExitProcess", 1, 0}}, false, false, true, 0},
                 {"USER32.dll", {{"MessageBoxA", 2, 0}}, true, false, true, 0}};
    // The export and import tables go one page after the string section, at 0x4000 when the code
    // is small.
    t.Place(pe, after + 0x1000);
    return pe.Build();
}

// Lines holds the expected text of every line: a padded VA, the bytes in a 25-character column,
// the instruction, and "  ; comment" when something resolves.
struct HandCase {
    const char* Name;
    uint16_t Machine;
    bool Pe64;
    std::vector<uint8_t> Code;
    uint32_t AnswerRva;
    std::vector<std::string> Lines; // the listing from the entry point, as the command prints it
};

class HandAssembled : public ::testing::TestWithParam<HandCase> {};

// Lists exactly as many lines as expected from the first start point, the entry at RVA 0x1000, and
// compares the whole listing.
TEST_P(HandAssembled, ListsEachLine)
{
    const HandCase& c = GetParam();
    std::vector<uint8_t> bytes = CodeImage(c.Machine, c.Pe64, c.Code, c.AnswerRva, "Hello, hand-assembled world");
    auto reader = Open(bytes);
    const TDisassembler dis(*reader);
    ASSERT_TRUE(dis.Supported()) << dis.Unsupported();
    std::vector<std::string> got;
    for (const TDisasmLine& l : dis.Disassemble(dis.StartPoints().at(0).Address, c.Lines.size())) got.push_back(dis.LineText(l));
    EXPECT_EQ(got, c.Lines);
}

// x64 RIP-relative operands count from the next instruction: 0x1007 + 0x1FF9 = 0x3000 (the
// string), 0x100D + 0x4073 = 0x5080 (the delay-load slot), 0x1018 + 0x3FE8 = 0x5000 (the import
// slot). x86 uses absolute VAs instead. The ARM64 adrp at 0x1004 adds 2 pages to 0x1000, giving
// 0x3000. The adrp of x16 adds 4 pages, giving 0x5000. The ldr offset is 16 × 8 = 0x80. The Thumb
// ldr reads from (0x1004 + 4) + 0x14 = 0x101C, where the literal holding 0x403000 lies.
INSTANTIATE_TEST_SUITE_P(
    Disasm, HandAssembled,
    ::testing::Values(
        HandCase{"x64", 0x8664, true,
                 {0x48, 0x8D, 0x0D, 0xF9, 0x1F, 0x00, 0x00, // lea rcx, [rip + 0x1ff9] -> the string
                  0xFF, 0x15, 0x73, 0x40, 0x00, 0x00,       // call [rip + 0x4073] -> the delay-load slot
                  0xE8, 0x08, 0x00, 0x00, 0x00,             // call Answer
                  0xFF, 0x25, 0xE8, 0x3F, 0x00, 0x00,       // jmp [rip + 0x3fe8] -> the import slot
                  0x0F, 0x0B, 0x8D, 0x41, 0x2A, 0xC3},      // ud2; Answer: lea eax, [rcx + 0x2a]; ret
                 0x101A,
                 {"0000000140001000  48 8D 0D F9 1F 00 00     lea rcx, [rip + 0x1ff9]  ; \"Hello, hand-assembled world\"",
                  "0000000140001007  FF 15 73 40 00 00        call qword ptr [rip + 0x4073]  ; USER32.dll!MessageBoxA",
                  "000000014000100D  E8 08 00 00 00           call 0x14000101a  ; Answer",
                  "0000000140001012  FF 25 E8 3F 00 00        jmp qword ptr [rip + 0x3fe8]  ; KERNEL32.dll!ExitProcess",
                  "0000000140001018  0F 0B                    ud2",
                  "000000014000101A  8D 41 2A                 lea eax, [rcx + 0x2a]",
                  "000000014000101D  C3                       ret"}},
        HandCase{"x86", 0x014C, false,
                 {0x68, 0x00, 0x30, 0x40, 0x00,             // push offset string
                  0xFF, 0x15, 0x80, 0x50, 0x40, 0x00,       // call [0x405080] -> the delay-load slot
                  0xE8, 0x07, 0x00, 0x00, 0x00,             // call Answer
                  0xFF, 0x15, 0x00, 0x50, 0x40, 0x00,       // call [0x405000] -> the import slot
                  0xC3, 0x8D, 0x40, 0x2A, 0xC3},            // ret; Answer: lea eax, [eax + 0x2a]; ret
                 0x1017,
                 {"00401000  68 00 30 40 00           push 0x403000  ; \"Hello, hand-assembled world\"",
                  "00401005  FF 15 80 50 40 00        call dword ptr [0x405080]  ; USER32.dll!MessageBoxA",
                  "0040100B  E8 07 00 00 00           call 0x401017  ; Answer",
                  "00401010  FF 15 00 50 40 00        call dword ptr [0x405000]  ; KERNEL32.dll!ExitProcess",
                  "00401016  C3                       ret",
                  "00401017  8D 40 2A                 lea eax, [eax + 0x2a]",
                  "0040101A  C3                       ret"}},
        HandCase{"arm64", 0xAA64, true,
                 Words({0x94000009,   // bl Answer
                        0xD0000000,   // adrp x0, the string's page
                        0x91000000,   // add x0, x0, #0 -> the string
                        0x90000030,   // adrp x16, the slots' page
                        0xF9404211,   // ldr x17, [x16, #0x80] -> the delay-load slot
                        0xF9400210,   // ldr x16, [x16] -> the import slot
                        0xD63F0200,   // blr x16
                        0xD65F03C0,   // ret
                        0x00000000,   // no instruction
                        0x1100A800,   // Answer: add w0, w0, #0x2a
                        0xD65F03C0}), // ret
                 0x1024,
                 {"0000000140001000  09 00 00 94              bl #0x140001024  ; Answer",
                  "0000000140001004  00 00 00 D0              adrp x0, #0x140003000",
                  "0000000140001008  00 00 00 91              add x0, x0, #0  ; \"Hello, hand-assembled world\"",
                  "000000014000100C  30 00 00 90              adrp x16, #0x140005000",
                  "0000000140001010  11 42 40 F9              ldr x17, [x16, #0x80]  ; USER32.dll!MessageBoxA",
                  "0000000140001014  10 02 40 F9              ldr x16, [x16]  ; KERNEL32.dll!ExitProcess",
                  "0000000140001018  00 02 3F D6              blr x16",
                  "000000014000101C  C0 03 5F D6              ret",
                  "0000000140001020  00 00 00 00              db 0x00, 0x00, 0x00, 0x00",
                  "0000000140001024  00 A8 00 11              add w0, w0, #0x2a",
                  "0000000140001028  C0 03 5F D6              ret"}},
        HandCase{"thumb", 0x01C4, false,
                 {0x00, 0xF0, 0x0E, 0xF8, // bl Answer
                  0x05, 0x48,             // ldr r0, [pc, #0x14] -> a literal holding the string's address
                  0x45, 0xF2, 0x00, 0x0C, // movw r12, #0x5000
                  0xC0, 0xF2, 0x40, 0x0C, // movt r12, #0x40 -> the import slot
                  0xDC, 0xF8, 0x00, 0xF0, // ldr.w pc, [r12] -> the import slot
                  0x70, 0x47,             // bx lr
                  0x00, 0xBF, 0x00, 0xBF, 0x00, 0xBF, 0x00, 0xBF, // nop x 4
                  0x00, 0x30, 0x40, 0x00, // the literal: 0x403000
                  0x2A, 0x30, 0x70, 0x47}, // Answer: adds r0, #0x2a; bx lr
                 0x1020,
                 {"00401000  00 F0 0E F8              bl #0x401020  ; Answer",
                  "00401004  05 48                    ldr r0, [pc, #0x14]  ; \"Hello, hand-assembled world\"",
                  "00401006  45 F2 00 0C              movw ip, #0x5000",
                  "0040100A  C0 F2 40 0C              movt ip, #0x40  ; KERNEL32.dll!ExitProcess",
                  "0040100E  DC F8 00 F0              ldr.w pc, [ip]  ; KERNEL32.dll!ExitProcess",
                  "00401012  70 47                    bx lr",
                  "00401014  00 BF                    nop"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The export slot holds 0x1021, with the mode bit set, yet NameOf finds "Answer" at the even
// address 0x401020. Delay-load and ordinary import slots are named the same way.
TEST(Disasm, ThumbExportsWithTheirModeBit)
{
    // Thumb code addresses carry bit 0; the names and starting points leave it off.
    std::vector<uint8_t> bytes =
        CodeImage(0x01C4, false, {0x00, 0xF0, 0x0E, 0xF8, 0x70, 0x47}, 0x1021, "Hello, hand-assembled world");
    auto reader = Open(bytes);
    const TDisassembler dis(*reader);
    EXPECT_EQ(dis.NameOf(0x401020), "Answer");
    EXPECT_EQ(dis.NameOf(0x405000), "KERNEL32.dll!ExitProcess");
    EXPECT_EQ(dis.NameOf(0x405080), "USER32.dll!MessageBoxA");
}

TEST(Disasm, UnsupportedFilesSaySo)
{
    struct Case {
        testpe::Bytes Bytes;
        std::string Message;
    };
    // Machine 0x01F0 is given a real section, so the refusal comes from the machine type and not
    // from a missing section.
    PEBuilder ppc;
    ppc.Machine = 0x01F0;
    ppc.AddSection(".text", 0x1000, {0x4E, 0x80, 0x00, 0x20});
    std::vector<Case> cases = {
        {ppc.Build(), "Disassembly is not supported for the machine 0x01F0"},
        {testpe::MakeMZ(0, 0x200), "Disassembly is not supported for DOS executables"},
    };
    for (Case& c : cases) {
        auto reader = Open(c.Bytes);
        const TDisassembler dis(*reader);
        EXPECT_FALSE(dis.Supported());
        // Only the start of each message is fixed. Any text after it is free.
        EXPECT_EQ(dis.Unsupported().substr(0, c.Message.size()), c.Message);
        // An unsupported file yields no lines for any address, rather than a partial listing.
        EXPECT_TRUE(dis.Disassemble(0x401000, 10).empty());
    }
}

TEST(Disasm, AddressesTypedByTheUser)
{
    std::vector<uint8_t> bytes = CodeImage(0x8664, true, {0xC3}, 0x1000, "Hello, hand-assembled world");
    auto reader = Open(bytes);
    const TDisassembler dis(*reader);
    // With the second argument true, the text is an RVA added to the image base. Hex digits need
    // no prefix, and surrounding blanks and an upper-case "0X" are accepted.
    EXPECT_EQ(dis.ParseAddress("1000", true), 0x140001000u);
    EXPECT_EQ(dis.ParseAddress(" 0x140001000 ", false), 0x140001000u);
    EXPECT_EQ(dis.ParseAddress("0X1a", true), 0x14000001Au);
    // Rejected: empty text, a bare prefix, a non-hex digit, a separator, and 17 hex digits, which
    // is one more than 64 bits hold.
    for (const char* bad : {"", "0x", "12G", "1:2", "12345678901234567"}) EXPECT_FALSE(dis.ParseAddress(bad, false)) << bad;
    EXPECT_FALSE(dis.RegionOf(0x140002000)); // past .text's bytes
    // 0x100 lies below the image base, so it belongs to no region.
    EXPECT_FALSE(dis.RegionOf(0x100));
    EXPECT_EQ(dis.RegionOf(0x140001000)->Name, ".text");
    // Addresses inside the image's first page map to a region named "headers".
    EXPECT_EQ(dis.RegionOf(0x140000010)->Name, "headers");
}

// --- the listing in chunks ----------------------------------------------------------------------

// A section of `size` bytes of real x86-64 instructions of many lengths, with
// the export "Answer" at answerRva.
std::vector<uint8_t> BigCode(uint32_t size, uint32_t answerRva)
{
    // Nine encodings from 1 to 10 bytes long. Index (i × 7 + i / 3) mod 9 walks them out of order:
    // i = 0, 1, 2, 3 pick entries 0, 7, 5, 4.
    const std::vector<std::vector<uint8_t>> pattern = {
        {0x55}, {0x48, 0x89, 0xE5}, {0x48, 0x83, 0xEC, 0x20}, {0xE8, 0x10, 0x00, 0x00, 0x00},
        {0x8B, 0x05, 0x00, 0x10, 0x00, 0x00}, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, {0x90}, {0xC3}, {0xFF}};
    std::vector<uint8_t> code;
    for (size_t i = 0; code.size() < size; ++i) {
        const auto& p = pattern[(i * 7 + i / 3) % pattern.size()];
        code.insert(code.end(), p.begin(), p.end());
    }
    // Cuts the last pattern short so the section is exactly `size` bytes, even if that ends
    // partway into an instruction.
    code.resize(size);
    return CodeImage(0x8664, true, std::move(code), answerRva, "Hello, hand-assembled world");
}

TEST(DisasmListing, CoversEveryByteOnceAndStartsLinesAtAnchors)
{
    // 13288 bytes of code give four chunks. Answer is placed 3 bytes past the 4096-byte mark, so
    // an export start point lies near a chunk border.
    std::vector<uint8_t> bytes = BigCode(3 * 4096 + 1000, 0x1000 + 4096 + 3);
    auto reader = Open(bytes);
    // The listing is given shared ownership of the disassembler.
    auto dis = std::make_shared<const TDisassembler>(*reader);
    const auto region = dis->RegionOf(0x140001000);
    ASSERT_TRUE(region);
    TDisasmListing listing(dis, *region);
    ASSERT_EQ(listing.ChunkCount(), 4u);
    // Fetched backwards (each fetch may move the rows after it), then read forwards.
    for (uint64_t row = listing.RowCount(); row-- > 0;) listing.Fetch(std::min(row, listing.RowCount() - 1));
    // Decoding every chunk makes Line return a line for every row in the loop below.
    for (size_t c = 0; c < listing.ChunkCount(); ++c) listing.Decode(c);
    uint64_t at = region->Start;
    bool sawAnswer = false;
    // Each line must start where the one before it ended, so no byte is skipped or listed twice.
    for (uint64_t row = 0; row < listing.RowCount(); ++row) {
        const TDisasmLine* l = listing.Line(row);
        ASSERT_NE(l, nullptr) << row;
        ASSERT_EQ(l->Address, at) << row;
        at += l->Size;
        sawAnswer = sawAnswer || l->Address == 0x140001000 + 4096 + 3;
    }
    EXPECT_EQ(at, region->Start + region->Size);
    EXPECT_TRUE(sawAnswer);
    // Each address finds the row that holds it.
    for (uint64_t a : {region->Start, region->Start + 4095, region->Start + 4096, region->Start + region->Size - 1}) {
        const auto row = listing.RowOfAddress(a);
        ASSERT_TRUE(row) << a;
        const TDisasmLine* l = listing.Line(*row);
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(a >= l->Address && a < l->Address + l->Size) << a;
    }
    // A place the user goes to starts a line from then on.
    const uint64_t inside = 0x140001000 + 2 * 4096 + 1;
    // A mid-instruction address, once anchored, must begin its own line instead of falling inside
    // another.
    listing.AddAnchor(inside);
    const auto row = listing.RowOfAddress(inside);
    ASSERT_TRUE(row);
    EXPECT_EQ(listing.Line(*row)->Address, inside);
    // One past the region's end has no row.
    EXPECT_FALSE(listing.RowOfAddress(region->Start + region->Size));
}

TEST(DisasmListing, TheLastRowDecodesOnlyTheLastChunks)
{
    // 8 MiB of code makes a listing of many chunks. Constructing it must decode none of them.
    std::vector<uint8_t> bytes = BigCode(8u << 20, 0x1000);
    auto reader = Open(bytes);
    auto dis = std::make_shared<const TDisassembler>(*reader);
    TDisasmListing listing(dis, *dis->RegionOf(0x140001000));
    EXPECT_EQ(listing.DecodeCount(), 0u);
    const TDisasmLine* last = nullptr;
    // RowCount is read afresh on each try, because decoding can change the row count. The loop
    // stops once the last line reaches the region's end, or after four tries.
    for (int i = 0; i < 4 && !(last && last->Address + last->Size == listing.Region().Start + listing.Region().Size); ++i)
        last = listing.Fetch(listing.RowCount() - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Address + last->Size, listing.Region().Start + listing.Region().Size);
    // Reaching the last row may decode at most four chunks, not every chunk before it.
    EXPECT_LE(listing.DecodeCount(), 4u);
}

// --- GNU objdump on a corpus DLL ----------------------------------------------------------------

// One instruction in a form both syntaxes reduce to: lower case, no blanks,
// no "ptr", no brackets, no scale 1, every number in decimal, objdump's
// symbol comments gone.
std::string Normalise(std::string s)
{
    // Drops objdump's trailing " <symbol>" and its " # address" comment, which only objdump
    // prints.
    if (auto p = s.find(" <"); p != std::string::npos) s.erase(p);
    if (auto p = s.find(" #"); p != std::string::npos) s.erase(p);
    std::string t;
    for (char ch : s)
        if (!std::isspace(static_cast<unsigned char>(ch))) t += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Each replacement repeats until none is left. For example, "mov rax, QWORD PTR [rbx*1+0x10]"
    // becomes "movrax,qwordrbx+0x10" at this point.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"ptr", ""}, {"*1]", "]"}, {"*1+", "+"}, {"*1-", "-"}, {"[", ""}, {"]", ""}})
        for (size_t p; (p = t.find(from)) != std::string::npos;) t.replace(p, from.size(), to);
    std::string out;
    for (size_t i = 0; i < t.size();) {
        // Converts hex only where "0x" begins a number, not in the middle of a word. "rbx+0x10"
        // becomes "rbx+16".
        if (t.compare(i, 2, "0x") == 0 && (i == 0 || !std::isalnum(static_cast<unsigned char>(t[i - 1])))) {
            size_t j = i + 2;
            while (j < t.size() && std::isxdigit(static_cast<unsigned char>(t[j]))) ++j;
            out += std::to_string(std::stoull(t.substr(i + 2, j - i - 2), nullptr, 16));
            i = j;
        } else {
            out += t[i++];
        }
    }
    // A zero displacement reduces to nothing, so "[rax+0x0]" and "[rax]" both end as "rax".
    if (out.size() > 2 && out.compare(out.size() - 2, 2, "+0") == 0) out.erase(out.size() - 2);
    return out;
}

TEST(Disasm, AgreesWithObjdumpOnACorpusEntryPoint)
{
    MODULART_REQUIRE_CORPUS();
    const std::string objdump = "x86_64-w64-mingw32-objdump";
    if (!Have(objdump)) GTEST_SKIP() << objdump << " (binutils-mingw-w64-x86-64) is not installed";
    const std::string file = testutil::CorpusPath("real/wine-olepro32.dll");
    std::vector<uint8_t> bytes = ReadBytes(file);
    auto reader = Open(bytes);
    const TDisassembler dis(*reader);
    // objdump is run for x86-64, so the DLL must decode as that architecture.
    ASSERT_EQ(dis.Arch(), EDisasmArch::X86_64);
    const uint64_t entry = dis.StartPoints().at(0).Address;
    const auto lines = dis.Disassemble(entry, 48);
    ASSERT_EQ(lines.size(), 48u);
    // The stop address is exclusive: the end of the 48th instruction.
    const uint64_t end = lines.back().Address + lines.back().Size;
    char range[96];
    std::snprintf(range, sizeof range, " --start-address=0x%llx --stop-address=0x%llx ", static_cast<unsigned long long>(entry),
                  static_cast<unsigned long long>(end));
    // Intel syntax, one instruction per line (-w), and no byte column, so each line is an address
    // and text. The path is single-quoted for the shell.
    std::istringstream out(Shell(objdump + " -d -M intel -w --no-show-raw-insn" + range + "'" + file + "'"));
    std::vector<std::pair<uint64_t, std::string>> theirs;
    // Matches "address: instruction" lines only. Headers such as "6a001000 <name>:" have a blank
    // before the colon and are skipped.
    static const std::regex insn(R"(^\s*([0-9a-f]+):\s+(.*\S)\s*$)");
    for (std::string line; std::getline(out, line);) {
        std::smatch m;
        if (std::regex_match(line, m, insn)) theirs.push_back({std::stoull(m[1], nullptr, 16), m[2]});
    }
    // Equal counts over the same address range mean both tools split the bytes into the same
    // instructions.
    ASSERT_EQ(theirs.size(), lines.size());
    // The same instruction under two names.
    const std::map<std::string, std::string> synonyms = {{"xchgax,ax", "nop"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(dis.LineText(lines[i]) + "  |  " + theirs[i].second);
        EXPECT_EQ(theirs[i].first, lines[i].Address);
        std::string ours = lines[i].Text, objd = theirs[i].second;
        // Branch targets: objdump prints them without "0x".
        static const std::regex bare(R"(^(\w+)\s+([0-9a-f]+)( <.*>)?$)");
        std::smatch m;
        if (std::regex_match(objd, m, bare)) objd = m[1].str() + " 0x" + m[2].str();
        std::string n = Normalise(objd);
        if (auto it = synonyms.find(n); it != synonyms.end()) n = it->second;
        EXPECT_EQ(Normalise(ours), n);
    }
}

// --- the command over the corpus ----------------------------------------------------------------

TEST(Disasm, CommandOnEveryCorpusEntryPoint)
{
    MODULART_REQUIRE_CORPUS();
    size_t listed = 0;
    for (const std::string& f : testutil::CorpusFiles()) {
        SCOPED_TRACE(f);
        const auto r = testutil::RunCli({"disasm", f});
        // A listing, or one line saying why there is none; never a crash.
        ASSERT_TRUE(r.Status == 0 || r.Status == 1) << r.Status << r.Err;
        if (r.Status == 0) {
            ++listed;
            EXPECT_FALSE(r.Out.empty());
        } else {
            EXPECT_NE(r.Err, "");
        }
    }
    // Refusals are allowed, but more than 20 corpus files must give a listing.
    EXPECT_GT(listed, 20u);
}

TEST(Disasm, CommandUsage)
{
    std::vector<uint8_t> bytes = CodeImage(0x8664, true, {0xC3}, 0x1000, "Hello, hand-assembled world");
    testutil::TempDir dir;
    const std::string exe = dir.Path + "/c.exe";
    // The command reads a file from disk, so the built image is written out byte for byte.
    std::ofstream(exe, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A zero count and an unparsable address each give status 2. So does asking for the entry
    // point together with an RVA.
    EXPECT_EQ(testutil::RunCli({"disasm", exe, "--count", "0"}).Status, 2);
    EXPECT_EQ(testutil::RunCli({"disasm", exe, "--entry", "--rva", "1000"}).Status, 2);
    EXPECT_EQ(testutil::RunCli({"disasm", exe, "--va", "nothex"}).Status, 2);
    const auto missing = testutil::RunCli({"disasm", exe, "--export", "Nothing"});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err, "The file exports no function named \"Nothing\"\n");
    // "9000" is read as hex, giving VA 0x140009000, past every byte the file holds.
    const auto outside = testutil::RunCli({"disasm", exe, "--rva", "9000"});
    EXPECT_EQ(outside.Status, 1);
    EXPECT_EQ(outside.Err, "The address 0000000140009000 lies outside the file's bytes\n");
    // The code section holds a single byte, so the default listing stops after one line, at the
    // region's end.
    EXPECT_EQ(testutil::RunCli({"disasm", exe, "--entry"}).Out, "0000000140001000  C3                       ret\n");
}

} // namespace

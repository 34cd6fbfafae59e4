// modulart-test-images DIR: writes the programs the test builders make, one
// of each kind the reader tells apart, for the tests that run the command-line
// tool over files: PE32 and PE32+ with resources, symbols and a Rich header,
// a managed DLL, NE, LE (a driver and a bare header), LX, and a DOS program.
#include "../FixtureImages.h"
#include "../MetadataBuilder.h"
#include "../NeBuilder.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testpe::Bytes;

Bytes SymbolProgram(bool pe64)
{
    testpe::SymbolTables t;
    t.ExportSlots = {{0, "NTDLL.RtlAllocateHeap"}, {0x1000, ""}};
    t.ExportNames = {{"HeapAlloc", 0}};
    t.Imports = {{"KERNEL32.dll", {{"Sleep", 5}}, false, false, true, 0xFFFFFFFF},
                 {"WS2_32.dll", {{"", 0, 0x80000011}}, true}};
    t.Bound = {{"KERNEL32.dll", 7, {{"NTDLL.DLL", 8}}}};
    testpe::PEBuilder pe;
    pe.Pe64 = pe64;
    if (pe64) pe.Machine = 0x8664;
    t.Place(pe, 0x2000);
    return pe.Build();
}

Bytes VxdProgram()
{
    std::vector<uint8_t> area = testne::ResEntry16(16, 1, testne::VersionResource16());
    return testne::MakeVxd(area);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: modulart-test-images DIR\n");
        return 2;
    }
    const std::vector<std::pair<std::string, Bytes>> images = {
        {"native32.exe", testpe::NativeProgram()},
        {"rich32.exe", testpe::RichProgram(false)},
        {"rich64.exe", testpe::RichProgram(true)},
        {"symbols32.dll", SymbolProgram(false)},
        {"symbols64.dll", SymbolProgram(true)},
        {"managed.dll", testpe::ManagedProgram()},
        {"signatures.dll", testpe::SignatureMetadata().Image()},
        {"program16.exe", testne::MakeNe(testne::StandardResources())},
        {"driver.386", VxdProgram()},
        {"bare-le.exe", testpe::MakeLE()},
        {"module.lx", testne::MakeLx()},
        {"dos.exe", testpe::MakeMZ(0x40, 0x200)},
    };
    for (const auto& [name, bytes] : images) {
        const std::string path = std::string(argv[1]) + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

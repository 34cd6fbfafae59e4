// The load stages called on their own, over an image built from a fixture
// without a reader: what one stage hands on to the next, and what a stage
// keeps when a fault ends it; and the reader running the stages a caller names.
#include "NeBuilder.h"
#include "PEBuilder.h"
#include "core/OwnIdentity.h"
#include "core/Errors.h"
#include "core/ExeImage.h"
#include "reader/PEReader.h"
#include "reader/Symbols.h"
#include "report/Json.h"
#include "resources/Resources.h"
#include "tools/SampleImage.h"

#include <gtest/gtest.h>

using namespace modulart;
using testpe::Bytes;
using testpe::PEBuilder;

namespace {

constexpr uint32_t kVA = 0x2000; // RVA of the fixture's one data section

} // namespace

TEST(Stages, TheImportStageSpendsTheNameBudgetTheExportStageLeft)
{
    Bytes s(0x400);
    // The export directory at 0: one function, named "Alpha".
    s.Put32(16, 1).Put32(20, 1).Put32(24, 1).Put32(28, kVA + 0x40).Put32(32, kVA + 0x50).Put32(36, kVA + 0x60);
    s.Put32(0x40, 0x1000).Put32(0x50, kVA + 0x80).Put16(0x60, 0).PutStr(0x80, "Alpha");
    // The import directory at 0x100: "a.dll" with the function "One".
    s.Put32(0x100, kVA + 0x180).Put32(0x10C, kVA + 0x1A0).PutStr(0x1A0, "a.dll");
    s.Put32(0x180, kVA + 0x1C0).Put16(0x1C0, 1).PutStr(0x1C2, "One");
    PEBuilder pe;
    pe.AddSection(".data", kVA, s);
    pe.SetDirectory(0, kVA, 40);
    pe.SetDirectory(1, kVA + 0x100, 40);
    const Bytes b = pe.Build();
    const TExeImage image{TByteView(b.data(), b.size())};

    uint64_t nameBytes = 0;
    TExportsResult exports;
    ReadExports(image, exports, nameBytes);
    ASSERT_EQ(exports.Items.size(), 1u);
    EXPECT_EQ(exports.Items[0].Name, "Alpha");
    EXPECT_EQ(nameBytes, 5u);
    TImportsResult imports;
    ReadImports(image, imports, nameBytes);
    ASSERT_EQ(imports.Modules.size(), 1u);
    ASSERT_EQ(imports.Modules[0].Functions.size(), 1u);
    EXPECT_EQ(imports.Modules[0].Functions[0].Name, "One");
    EXPECT_EQ(imports.Refs.size(), 1u);
    EXPECT_EQ(nameBytes, 5u + 5 + 3);

    // With room left for the module's name but not for its function's, the
    // import stage ends there and keeps the module it read.
    nameBytes = kMaxSymbolNameBytes - 5;
    try {
        ReadImports(image, imports, nameBytes);
        ADD_FAILURE() << "the name budget did not end the stage";
    } catch (const EPEException& e) {
        EXPECT_STREQ(e.what(), "Import names exceed the limit of the reader");
    }
    ASSERT_EQ(imports.Modules.size(), 1u);
    EXPECT_EQ(imports.Modules[0].Name, "a.dll");
    EXPECT_TRUE(imports.Modules[0].Functions.empty());
    EXPECT_TRUE(imports.Refs.empty());
}

TEST(Stages, TheResourceStageIndexesWhatItListedBeforeAFault)
{
    // root(0) -> RCDATA(24) -> "PACKAGEINFO"(48) -> two languages, then an
    // entry count that runs past the image.
    Bytes r(0x200);
    r.Put16(14, 1).Put32(16, 10).Put32(20, 0x80000000u | 24);
    r.Put16(24 + 14, 0).Put16(24 + 12, 1).Put32(24 + 16, 0x80000000u | 0x140).Put32(24 + 20, 0x80000000u | 48);
    r.Put16(48 + 14, 0xFFFF).Put32(48 + 16, 1033).Put32(48 + 20, 0x100).Put32(48 + 24, 1031).Put32(48 + 28, 0x100);
    r.Put32(0x100, 0x3000 + 0x180).Put32(0x104, 4);
    r.Put16(0x140, 11).PutWStr(0x142, "PACKAGEINFO");
    PEBuilder pe;
    pe.AddSection(".rsrc", 0x3000, r, 0x40000040);
    pe.SetDirectory(2, 0x3000, 0x200);
    const Bytes b = pe.Build();
    const TExeImage image{TByteView(b.data(), b.size())};

    TResourcesResult out;
    EXPECT_THROW(ReadResources(image, out), EReadError);
    ASSERT_GE(out.Items.size(), 2u);
    EXPECT_EQ(out.Items[0].Name, "PACKAGEINFO");
    EXPECT_EQ(out.Items[1].Lang, "1031");
    EXPECT_TRUE(out.HasPackageInfo);
    EXPECT_EQ(out.Index.Find(10, "packageinfo"), 0);
    EXPECT_EQ(ResourceBytes(image.Bytes(), out.Items[0]).Size(), 4u);
}

// --- stages a caller names: one stage at the open, the rest on demand

namespace {

std::vector<uint8_t> SampleBytes() { return sample::BuildSampleImage(OwnVersionInfo()); }

// The sample cut short: the export, import, resource, debug, exception, load
// configuration, TLS and relocation stages each end with a fault.
std::vector<uint8_t> CutSample(size_t size)
{
    std::vector<uint8_t> b = SampleBytes();
    b.resize(size);
    return b;
}

} // namespace

TEST(Stages, EnsureAfterAnOpenWithOneStageEqualsAFullOpen)
{
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        size_t MinDiagnostics;
    } images[] = {
        {"sample", SampleBytes(), 0},
        {"sample cut in its sections", CutSample(0x800), 8},
        {"sample cut in its data", CutSample(0xA00), 3},
        {"NE program", testne::MakeNe(testne::StandardResources()), 0},
        {"LX module", testne::MakeLx(), 0},
    };
    for (const auto& image : images) {
        TPEReader full;
        full.LoadFromMemory(image.Bytes, "image.exe");
        ASSERT_TRUE(full.Valid()) << image.Name;
        EXPECT_GE(full.Diagnostics().size(), image.MinDiagnostics) << image.Name;
        const std::string expected = ReaderToJson(full).dump(1);
        for (unsigned i = 0; i < kStageCount; ++i) {
            const TStage stage = static_cast<TStage>(i);
            SCOPED_TRACE(std::string(image.Name) + ", opened with " + std::string(StageName(stage)));
            TPEReader r;
            r.SetLoadStages(stage);
            r.LoadFromMemory(image.Bytes, "image.exe");
            ASSERT_TRUE(r.Valid());
            // Only the stage and what it builds on ran.
            for (unsigned j = 0; j < kStageCount; ++j) {
                const TStage other = static_cast<TStage>(j);
                EXPECT_EQ(r.Loaded(other), WithPrerequisites(stage).Has(other)) << StageName(other);
            }
            r.Ensure(TStageSet::All());
            EXPECT_EQ(ReaderToJson(r).dump(1), expected);
            ASSERT_EQ(r.Diagnostics().size(), full.Diagnostics().size());
            for (size_t d = 0; d < r.Diagnostics().size(); ++d) {
                EXPECT_EQ(r.Diagnostics()[d].Stage, full.Diagnostics()[d].Stage);
                EXPECT_EQ(r.Diagnostics()[d].Message, full.Diagnostics()[d].Message);
            }
        }
    }
}

TEST(Stages, PrerequisitesAndNames)
{
    EXPECT_EQ(WithPrerequisites(TStage::Imports), TStageSet(TStage::Imports) | TStage::Exports);
    EXPECT_EQ(WithPrerequisites(TStage::Forms), TStageSet(TStage::Forms) | TStage::Resources);
    EXPECT_EQ(WithPrerequisites(TStage::PackageInfo), TStageSet(TStage::PackageInfo) | TStage::Resources);
    EXPECT_EQ(WithPrerequisites(TStage::VersionInfo),
              TStageSet(TStage::VersionInfo) | TStage::NeTables | TStage::LeTables);
    EXPECT_EQ(WithPrerequisites(TStage::Strings), TStageSet(TStage::Strings));
    for (unsigned i = 0; i < kStageCount; ++i) {
        const TStage stage = static_cast<TStage>(i);
        EXPECT_EQ(StageByName(StageName(stage)), stage);
    }
    EXPECT_FALSE(StageByName("everything"));
}

TEST(Stages, EnsureOnAReaderWithoutAFileDoesNothing)
{
    TPEReader r;
    r.Ensure(TStageSet::All());
    EXPECT_FALSE(r.Loaded(TStage::Exports));
    r.SetLoadStages(TStageSet::None());
    const std::vector<uint8_t> bytes = SampleBytes();
    r.LoadFromMemory(bytes, "sample.exe");
    ASSERT_TRUE(r.Valid());
    EXPECT_EQ(r.ExportCount(), 0u);
    r.Ensure(TStage::Exports);
    EXPECT_EQ(r.ExportCount(), 3u);
    EXPECT_FALSE(r.Loaded(TStage::Imports));
    r.Close();
    r.Ensure(TStage::Imports);
    EXPECT_FALSE(r.Loaded(TStage::Imports));
}

// Each member of the JSON document built alone, from a reader that ran only
// the stages the member table names for it, equals that member of the full
// document.
TEST(JsonMembers, EachMemberAloneEqualsItsPartOfTheFullDocument)
{
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } images[] = {
        {"sample", SampleBytes()},
        {"sample cut in its data", CutSample(0xA00)},
        {"NE program", testne::MakeNe(testne::StandardResources())},
        {"LX module", testne::MakeLx()},
    };
    for (const auto& image : images) {
        TPEReader full;
        full.LoadFromMemory(image.Bytes, "image.exe");
        const nlohmann::ordered_json doc = ReaderToJson(full);
        for (const TJsonMemberInfo& member : JsonMemberTable()) {
            const std::string name(member.Name);
            SCOPED_TRACE(std::string(image.Name) + ", member " + name);
            TPEReader r;
            r.SetLoadStages(JsonStagesFor({name}));
            r.LoadFromMemory(image.Bytes, "image.exe");
            const nlohmann::ordered_json alone = ReaderToJson(r, {name});
            if (!doc.contains(name)) {
                EXPECT_TRUE(alone.empty());
                continue;
            }
            ASSERT_EQ(alone.size(), 1u);
            EXPECT_EQ(alone.at(name), doc.at(name));
        }
    }
    // The header tables, sections and directories need no stage beyond the headers.
    EXPECT_TRUE(JsonStagesFor({"headers", "sections", "directories"}).Empty());
    EXPECT_EQ(JsonStagesFor({"imports"}), TStageSet(TStage::Imports) | TStage::Exports);
    EXPECT_EQ(JsonStagesFor({"diagnostics"}), TStageSet::All());
}

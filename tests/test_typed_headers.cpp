// The typed header objects of the JSON document (headers.dosFields,
// fileFields, optionalFields): the structures' own field names, the values
// as numbers, the same fields as the rows.
#include "NeBuilder.h"
#include "PEBuilder.h"
#include "TestUtil.h"

#include "core/Errors.h"
#include "report/Json.h"

#include <gtest/gtest.h>

using namespace modulart;
using json = nlohmann::ordered_json;
using testpe::Bytes;
using testutil::Load;

namespace {

// Every value below an object is an unsigned JSON integer.
void ExpectOnlyNumbers(const json& j, const std::string& where)
{
    // items() walks objects and arrays alike, so arrays such as e_res are checked element by
    // element, with the index as the key in the path.
    for (const auto& [key, value] : j.items()) {
        if (value.is_structured()) ExpectOnlyNumbers(value, where + "." + key);
        else EXPECT_TRUE(value.is_number_unsigned()) << where << "." << key << " = " << value.dump();
    }
}

} // namespace

TEST(TypedHeaderJson, PeHeadersByTheirFieldNames)
{
    // The same checks run for a PE32 and a PE32+ image, which differ in machine, image base and
    // optional-header layout.
    for (const bool pe64 : {false, true}) {
        SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
        testpe::PEBuilder pe;
        pe.Pe64 = pe64;
        pe.Machine = pe64 ? 0x8664 : 0x014C;
        pe.TimeStamp = 0x5F3E2D1C;
        pe.ImageBase = pe64 ? 0x140000000ull : 0x400000;
        pe.DllCharacteristics = 0x8160;
        // With six directory entries declared, directory 7 lies outside the table, so
        // DataDirectory must stop at six.
        pe.NumberOfRvaAndSizes = 6;
        pe.SetDirectory(1, 0x2000, 0x28);
        pe.SetDirectory(7, 0x3000, 0x10); // beyond NumberOfRvaAndSizes: not an entry
        pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0xC3));
        auto l = Load(pe.Build());
        const json h = ReaderToJson(*l)["headers"];
        for (const char* member : {"dosFields", "fileFields", "optionalFields"}) ExpectOnlyNumbers(h[member], member);

        const json& dos = h["dosFields"];
        EXPECT_EQ(dos["e_magic"], 0x5A4D);
        EXPECT_EQ(dos["e_lfanew"], 0x80);
        // The reserved word fields stay arrays of 4 and 10 words rather than being flattened into
        // separate members.
        EXPECT_EQ(dos["e_res"].size(), 4u);
        EXPECT_EQ(dos["e_res2"].size(), 10u);

        const json& file = h["fileFields"];
        EXPECT_EQ(file["Signature"], 0x4550);
        EXPECT_EQ(file["Machine"], pe.Machine);
        EXPECT_EQ(file["NumberOfSections"], 1);
        EXPECT_EQ(file["TimeDateStamp"], 0x5F3E2D1C);
        // 224 and 240 are the optional-header sizes of PE32 and PE32+ with sixteen directory
        // slots.
        EXPECT_EQ(file["SizeOfOptionalHeader"], pe64 ? 240 : 224);

        const json& opt = h["optionalFields"];
        EXPECT_EQ(opt["Magic"], pe64 ? 0x20B : 0x10B);
        // The version rows are two fields each.
        EXPECT_EQ(opt["MajorLinkerVersion"], 14);
        EXPECT_EQ(opt["MinorLinkerVersion"], 20);
        EXPECT_EQ(opt["MajorOperatingSystemVersion"], 6);
        EXPECT_EQ(opt["MinorOperatingSystemVersion"], 0);
        EXPECT_EQ(opt["MajorSubsystemVersion"], 6);
        EXPECT_EQ(opt["AddressOfEntryPoint"], 0x1000);
        // 0x140000000 needs more than 32 bits, so the PE32+ case shows the value is not cut down.
        EXPECT_EQ(opt["ImageBase"], pe.ImageBase); // all 64 bits
        EXPECT_EQ(opt["DllCharacteristics"], 0x8160);
        // BaseOfData exists only in the PE32 optional header, so it must be absent for PE32+.
        EXPECT_EQ(opt.contains("BaseOfData"), !pe64);
        EXPECT_EQ(opt["NumberOfRvaAndSizes"], 6);
        ASSERT_EQ(opt["DataDirectory"].size(), 6u);
        EXPECT_EQ(opt["DataDirectory"][1], (json{{"VirtualAddress", 0x2000}, {"Size", 0x28}}));
        // The rows stay as they were, and come first.
        std::vector<std::string> keys;
        for (const auto& [key, value] : h.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"dos", "file", "optional", "dosFields", "fileFields", "optionalFields"}));
        EXPECT_EQ(h["optional"].size() + 5, opt.size()); // four version rows split in two, DataDirectory added
    }
}

TEST(TypedHeaderJson, NeAndLeHeadersAreTheFileTableTyped)
{
    struct Case {
        const char* What;
        Bytes Image;
        const char* Magic;
        uint64_t Signature;
    };
    // NE and LE share one rule: fileFields is named by the format's own magic field, there is no
    // PE Machine field, and optionalFields is an empty object.
    const Case cases[] = {
        {"NE", testne::MakeNe(testne::StandardResources()), "ne_magic", 0x454E},
        {"LE", testne::MakeVxd(testne::ResEntry16(16, 1, testne::VersionResource16())), "e32_magic", 0x454C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto l = Load(c.Image);
        const json h = ReaderToJson(*l)["headers"];
        ExpectOnlyNumbers(h["fileFields"], "fileFields");
        EXPECT_EQ(h["fileFields"][c.Magic], c.Signature);
        EXPECT_FALSE(h["fileFields"].contains("Machine"));
        EXPECT_EQ(h["optionalFields"], json::object());
    }
    auto ne = Load(testne::MakeNe(testne::StandardResources()));
    const json fields = ReaderToJson(*ne)["headers"]["fileFields"];
    // ne_ver and ne_rev stay two members, and the LE e32_res3 reserved area is one array of 12
    // elements.
    EXPECT_TRUE(fields.contains("ne_ver") && fields.contains("ne_rev"));
    auto le = Load(testne::MakeVxd({}));
    EXPECT_EQ(ReaderToJson(*le)["headers"]["fileFields"]["e32_res3"].size(), 12u);
}

// A header cut short: the typed object holds the fields its rows were made of.
TEST(TypedHeaderJson, CutHeaderHoldsTheFieldsRead)
{
    Bytes b = testpe::MakeNE(20); // ends inside ne_csip
    std::vector<uint8_t> bytes(b.begin(), b.end());
    TPEReader r;
    // The load throws on the cut header, yet the reader keeps what it read, so the JSON can still
    // be built from it.
    EXPECT_THROW(r.LoadFromMemory(bytes, "ne.exe"), EReadError);
    const json fields = ReaderToJson(r)["headers"]["fileFields"];
    std::vector<std::string> keys;
    // The keys follow the header's field order and end at ne_stack, the last field held whole by
    // the 20 bytes.
    for (const auto& [key, value] : fields.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ne_magic", "ne_ver", "ne_rev", "ne_enttab", "ne_cbenttab", "ne_crc", "ne_flags",
                                              "ne_autodata", "ne_heap", "ne_stack"}));
}

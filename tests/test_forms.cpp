// Form streams to form text: fixtures made by an independent converter (Free
// Pascal's ObjectTextToBinary, see tests/fixtures/forms), hand-built streams
// for the value types it does not write, damaged streams.
#include "FormBytes.h"
#include "FixtureImages.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "core/Text.h"
#include "runtime/Forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace modulart;
using testutil::FormBytes;

namespace {

std::string Fixture(const std::string& name)
{
    return testutil::ReadFile(std::string(MODULART_SOURCE_DIR) + "/tests/fixtures/forms/" + name);
}

TByteView ViewOf(const std::string& s) { return TByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

std::string ErrorOf(const TByteView& data)
{
    try {
        FormBinaryToText(data);
    } catch (const EFormError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

// Each fixture text is written exactly as the converter writes it back, so
// the way through the binary form must give the same bytes.
TEST(Forms, RoundTripThroughIndependentConverter)
{
    for (const char* name : {"values", "wide"}) {
        SCOPED_TRACE(name);
        const std::string bin = Fixture(std::string(name) + ".bin");
        const std::string txt = Fixture(std::string(name) + ".txt");
        ASSERT_FALSE(bin.empty());
        EXPECT_EQ(FormBinaryToText(ViewOf(bin)), txt);
    }
}

TEST(Forms, ValueTypesTheFixturesLack)
{
    FormBytes f;
    f.Object("TX", "X");
    f.Prop("N", 0);
    f.Prop("S", 15).Single(1.5f);
    f.Prop("S2", 15).Single(0.1f);
    f.Prop("C", 16).U64(123456);
    f.Prop("C2", 16).U64(static_cast<uint64_t>(-15000));
    f.Prop("D", 17).Double(45000.25);
    f.Prop("D2", 17).Double(1e20);
    f.Prop("D3", 17).Double(0.000001);
    f.Prop("U", 20).U32(5).Raw("caf\xC3\xA9");
    f.Prop("F", 21).Double(1.5);
    f.Prop("F2", 21).Double(1e-7);
    f.Prop("F3", 21).Double(-1e20);
    f.Prop("F4", 21).Double(0.0);
    f.Prop("I", 0x80 | 2).Byte(0xFF); // only the low 7 bits name the type
    f.Prop("Col", 14);
    f.Byte(2).Byte(0).Byte(1).Prop("A", 2).Byte(1).Byte(0); // item [0]
    f.Byte(3).U16(300).Byte(1).Byte(0);                      // item [300]
    f.Byte(1).Byte(0);                                       // item without index
    f.Byte(0);
    f.Byte(0).Byte(0);
    const std::string expected = "object X: TX\r\n"
                                 "  N = Null\r\n"
                                 "  S = 1.5s\r\n"
                                 "  S2 = 0.100000001490116s\r\n"
                                 "  C = 12.3456c\r\n"
                                 "  C2 = -1.5c\r\n"
                                 "  D = 45000.25d\r\n"
                                 "  D2 = 1E20d\r\n"
                                 "  D3 = 1E-6d\r\n"
                                 "  U = 'caf'#233\r\n"
                                 "  F = 1.500000000000000000\r\n"
                                 "  F2 = 0.000000100000000000\r\n"
                                 "  F3 = -1E20\r\n"
                                 "  F4 = 0.000000000000000000\r\n"
                                 "  I = -1\r\n"
                                 "  Col = <\r\n"
                                 "    item [0]\r\n"
                                 "      A = 1\r\n"
                                 "    end\r\n"
                                 "    item [300]\r\n"
                                 "    end\r\n"
                                 "    item\r\n"
                                 "    end>\r\n"
                                 "end\r\n";
    EXPECT_EQ(FormBinaryToText(f.View()), expected);
}

TEST(Forms, NonAsciiIdentifiersGiveByteOrderMark)
{
    FormBytes f;
    f.Object("TForm1", "Form1");
    f.Prop("Gr\xC3\xB6\xC3\x9F" "e", 7).Str("cl\xC3\xA9");
    f.Prop("Caption", 6).Str("caf\xE9"); // Windows-1252
    f.Byte(0).Byte(0);
    const std::string text = FormBinaryToText(f.View());
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    const std::vector<std::string> expected = {"object Form1: TForm1", "  Gr\xC3\xB6\xC3\x9F" "e = cl\xC3\xA9",
                                               "  Caption = 'caf\xC3\xA9'", "end"};
    EXPECT_EQ(FormTextLines(text), expected);

    // Without non-ASCII identifiers: no mark, the text is Windows-1252.
    FormBytes g;
    g.Object("TForm1", "Form1").Prop("Caption", 6).Str("caf\xE9 \x80").Byte(0).Byte(0);
    const std::string plain = FormBinaryToText(g.View());
    EXPECT_EQ(plain, "object Form1: TForm1\r\n  Caption = 'caf\xE9 \x80'\r\nend\r\n");
    EXPECT_EQ(FormTextLines(plain)[1], "  Caption = 'caf\xC3\xA9 \xE2\x82\xAC'");
}

TEST(Forms, DamagedStreams)
{
    // A value type above 21 names the object (or its class) and the property.
    FormBytes bad;
    bad.Object("TForm1", "Form1").Prop("Left", 2).Byte(1).Prop("Top", 22);
    EXPECT_EQ(ErrorOf(bad.View()), "Error reading Form1.Top: 22");
    FormBytes unnamed;
    unnamed.Object("TForm1", "").Prop("Left", 0x80 | 30);
    EXPECT_EQ(ErrorOf(unnamed.View()), "Error reading TForm1.Left: 30");
    FormBytes inItem;
    inItem.Object("TForm1", "F").Prop("Items", 14).Byte(1).Prop("Width", 99);
    EXPECT_EQ(ErrorOf(inItem.View()), "Error reading F.Width: 99");

    // Where an integer or the item marker must come, anything else.
    FormBytes position;
    position.Byte(0xF2).Byte(6).Str("x");
    EXPECT_EQ(ErrorOf(position.View()), "Invalid property value");
    FormBytes marker;
    marker.Object("T", "").Prop("Items", 14).Byte(2).Byte(5).Byte(7);
    EXPECT_EQ(ErrorOf(marker.View()), "Invalid property value");

    // Every cut of a whole stream ends early.
    const std::string bin = Fixture("values.bin");
    ASSERT_GT(bin.size(), 100u);
    for (size_t n = 4; n < bin.size(); ++n)
        ASSERT_EQ(ErrorOf(TByteView(reinterpret_cast<const uint8_t*>(bin.data()), n)), "Stream read error") << n;

    // A length beyond the data.
    FormBytes longBinary;
    longBinary.Object("T", "").Prop("B", 10).U32(0xFFFFFFFF).Raw("ab");
    EXPECT_EQ(ErrorOf(longBinary.View()), "Stream read error");
}

TEST(Forms, NestingIsBounded)
{
    FormBytes lists;
    lists.Object("T", "").Str("P");
    for (int i = 0; i < 100000; ++i) lists.Byte(1);
    EXPECT_EQ(ErrorOf(lists.View()), "Form nesting too deep");

    FormBytes objects;
    for (int i = 0; i < 1000; ++i) objects.Object("T", "").Byte(0);
    EXPECT_EQ(ErrorOf(objects.View()), "Form nesting too deep");
}

TEST(Forms, RenderFormOnlyForFormStreams)
{
    std::vector<std::string> lines = {"old"};
    const std::string notForm = "TPF1....";
    RenderForm(ViewOf(notForm), lines);
    EXPECT_TRUE(lines.empty());

    RenderForm(ViewOf(Fixture("wide.bin")), lines);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "object Form2: TForm2");
    EXPECT_EQ(lines[1], "  Wide = 'caf'#233");
    EXPECT_EQ(lines[4], "end");

    // A damaged form raises; what the list held is gone.
    lines = {"old"};
    EXPECT_THROW(RenderForm(ViewOf(std::string("TPF0\x02T")), lines), EFormError);
}

namespace {

// Form streams found by scanning the file's bytes for the signature (a way
// independent of the resource list); those that convert, by their first line.
std::map<std::string, std::vector<std::string>> FormsInFile(const std::string& path)
{
    const std::string bytes = testutil::ReadFile(path);
    std::map<std::string, std::vector<std::string>> forms;
    for (size_t at = bytes.find("TPF0"); at != std::string::npos; at = bytes.find("TPF0", at + 1)) {
        try {
            std::vector<std::string> lines;
            RenderForm(ViewOf(bytes).Sub(at, bytes.size() - at), lines);
            forms[lines.at(0)] = lines;
        } catch (const EFormError&) {
        }
    }
    return forms;
}

} // namespace

// The program launcher-win32.exe was built from another revision of its
// Unit1 than the .dfm beside it: its form has a larger client area, an image
// (TImage with picture data) and an edit box 21 pixels high. These are the
// only differences; the other forms match their sources line for line.
TEST(Forms, CorpusFormsMatchTheirSources)
{
    MODULART_REQUIRE_CORPUS();
    const std::string dir = testutil::CorpusPath("native-pascal/");
    struct Case {
        const char* Exe;
        const char* Dfm;
        std::vector<std::pair<std::string, std::string>> Changed; // line of the .dfm, line of the program
        const char* ExtraObject;                                  // object only the program holds
    };
    const Case kCases[] = {
        {"launcher-win32.exe",
         "launcher-Unit1.dfm",
         {{"  ClientHeight = 216", "  ClientHeight = 461"},
          {"  ClientWidth = 595", "  ClientWidth = 661"},
          {"    Height = 41", "    Height = 21"}},
         "  object Image1: TImage"},
        {"launcher-win32.exe", "launcher-Unit2.dfm", {}, nullptr},
        {"launcher-win32.exe", "launcher-Unit3.dfm", {}, nullptr},
        {"multithread-cpp-win32.exe", "multithread-cpp-Unit1.dfm", {}, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Dfm);
        const auto forms = FormsInFile(dir + c.Exe);
        std::vector<std::string> source = SplitLines(testutil::ReadFile(dir + c.Dfm));
        ASSERT_FALSE(source.empty());
        auto it = forms.find(source[0]);
        ASSERT_NE(it, forms.end());
        std::vector<std::string> ours = it->second;
        if (c.ExtraObject) {
            auto first = std::find(ours.begin(), ours.end(), c.ExtraObject);
            ASSERT_NE(first, ours.end());
            auto last = std::find(first, ours.end(), "  end");
            ASSERT_NE(last, ours.end());
            ours.erase(first, last + 1);
        }
        for (const auto& [inSource, inProgram] : c.Changed) {
            auto at = std::find(source.begin(), source.end(), inSource);
            ASSERT_NE(at, source.end()) << inSource;
            *at = inProgram;
        }
        EXPECT_EQ(ours, source);
    }
}

// --- These need the resource list behind RCDataItems (runtime/ResourceSource.cpp).

// The form list holds the RCDATA resources that are form streams, in
// resource order; a form's text is the converter's text of its stream.
TEST(Forms, BuiltProgramFormListAndText)
{
    auto l = testutil::Load(testpe::NativeProgram());
    EXPECT_EQ(l->Forms(), (std::vector<std::string>{"TFORM1", "TFORMWIDE"}));
    std::vector<std::string> lines{"old"};
    l->GetFormSource(1, lines);
    EXPECT_EQ(lines, SplitLines(Fixture("wide.txt")));

    testutil::TempDir dir;
    const auto bytes = testpe::NativeProgram();
    const std::string exe = dir.Path + "/native.exe";
    WriteFileAtomic(exe, std::span<const uint8_t>(bytes.data(), bytes.size()));
    const auto ok = testutil::RunCli({"form", exe, "tform1"});
    EXPECT_EQ(ok.Status, 0) << ok.Err;
    // The command writes UTF-8; the fixture's text is Windows-1252.
    std::string expected = AnsiToUtf8(Fixture("values.txt"));
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    EXPECT_EQ(ok.Out, expected);
    const auto missing = testutil::RunCli({"form", exe, "NOTAFORM"});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err, "modulart form: no form named \"NOTAFORM\"\n");
}

TEST(Forms, CorpusFormList)
{
    MODULART_REQUIRE_CORPUS();
    TPEReader r;
    r.SetFileName(testutil::CorpusPath("native-pascal/launcher-win32.exe"));
    EXPECT_EQ(r.Forms(), (std::vector<std::string>{"TFORM1", "TFORM_MODEL", "TFORM_MODELLESS"}));
    std::vector<std::string> lines;
    r.GetFormSource(1, lines);
    const std::vector<std::string> source =
        SplitLines(testutil::ReadFile(testutil::CorpusPath("native-pascal/launcher-Unit2.dfm")));
    EXPECT_EQ(lines, source);

    TPEReader cpp;
    cpp.SetFileName(testutil::CorpusPath("native-pascal/multithread-cpp-win32.exe"));
    EXPECT_EQ(cpp.Forms(), std::vector<std::string>{"TFORM1"});
}

TEST(Forms, CommandLineForm)
{
    MODULART_REQUIRE_CORPUS();
    const std::string exe = testutil::CorpusPath("native-pascal/launcher-win32.exe");
    const auto ok = testutil::RunCli({"form", exe, "tform_modelless"});
    EXPECT_EQ(ok.Status, 0) << ok.Err;
    std::string expected = testutil::ReadFile(testutil::CorpusPath("native-pascal/launcher-Unit3.dfm"));
    expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
    EXPECT_EQ(ok.Out, expected);
}

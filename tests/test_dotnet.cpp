// The .NET metadata read to the end: signatures decoded from blobs built
// byte by byte, assemblies compiled by mcs with every kind of member (names,
// signatures, attributes, P/Invoke, resources, IL), the corpus's managed
// files, and damaged metadata that must end in diagnostics, never faults.
#include "FixtureImages.h"
#include "MetadataBuilder.h"
#include "TestUtil.h"
#include "integrity/StrongName.h"
#include "report/DotNetViews.h"
#include "report/Json.h"
#include "report/Report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

using namespace modulart;
using testpe::Bytes;
using testutil::Load;

namespace {

using Row = testpe::MdRow;
using testpe::MdBuilder;
using testpe::SignatureMetadata;

struct Managed {
    testutil::Loaded File;
    std::unique_ptr<TDotNet> Net;
};

Managed Open(const Bytes& image)
{
    Managed m{Load(image, "managed.dll"), nullptr};
    m.Net = OpenDotNet(*m.File);
    return m;
}

// Everything a front end asks of the metadata, so that a damaged file goes
// through every path.
void TouchEverything(const TPEReader& reader, const TDotNet& net)
{
    (void)DotNetJson(net).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    for (unsigned t = 0; t < kTableBitCount; ++t) (void)DotNetTableLines(net, t);
    (void)DotNetTypeLines(net);
    for (uint32_t r = 1; r <= net.Md().Rows(ETable::MethodDef); ++r) (void)net.IlListing(Token(ETable::MethodDef, r));
    std::vector<std::string> lines;
    TReportLines out(lines);
    DotNetReportLines(reader, out);
}

bool HasDiagnostic(const TDotNet& net, const std::string& part)
{
    for (const auto& d : net.Md().Diagnostics())
        if (d.Message.find(part) != std::string::npos) return true;
    return false;
}

} // namespace

// Every element type and the signature forms, decoded against TypeRefs,
// a generic type and a generic method.
TEST(DotNetSignatures, ElementTypesAsCSharpText)
{
    const MdBuilder b = SignatureMetadata();
    const Managed m = Open(b.Image());
    ASSERT_TRUE(m.Net);
    const TClrNames& n = m.Net->Names();
    // Qualified is off here and set per case below; the two leading values stay the same for every
    // signature in this test.
    const TSigContext ctx{1, 1, false};
    // These are TypeDefOrRef coded indexes: the low two bits pick the table and the rest give the
    // row. So list is TypeRef row 1, vol is TypeRef row 2 and box is TypeDef row 1, which the
    // expected texts show as List, IsVolatile and Box<T>.
    const uint8_t list = (1 << 2) | 1, vol = (2 << 2) | 1, box = (1 << 2) | 0;
    struct Case {
        Bytes Sig;
        std::string Text;
        bool Qualified = false;
    };
    // Each case pairs raw signature bytes with the C# text expected from them. Array shapes print
    // only their rank: the size 5 and lower bound 0 in the string[,,] case do not appear. Function
    // pointers list parameters first and the return type last, so the unmanaged case is one void*
    // parameter returning int. Type variable 0 prints as T or U elsewhere, while !5 and !!1 keep
    // the numeric form. The last three cases show that a missing element type, an unknown byte or
    // TypeRef row 31 (0x7D) become marked text, not a failure.
    const Case cases[] = {
        {{0x08}, "int"},
        {{0x0E}, "string"},
        {{0x1C}, "object"},
        {{0x18}, "IntPtr"},
        {{0x16}, "TypedReference"},
        {{0x1D, 0x08}, "int[]"},
        {{0x1D, 0x1D, 0x05}, "byte[][]"},
        {{0x14, 0x08, 0x02, 0x00, 0x00}, "int[,]"},
        {{0x14, 0x0E, 0x03, 0x01, 0x05, 0x01, 0x00}, "string[,,]"},
        {{0x0F, 0x08}, "int*"},
        {{0x0F, 0x0F, 0x01}, "void**"},
        {{0x10, 0x0E}, "ref string"},
        {{0x15, 0x12, list, 0x01, 0x13, 0x00}, "List<T>"},
        {{0x15, 0x12, list, 0x01, 0x1E, 0x00}, "List<U>"},
        {{0x15, 0x12, list, 0x01, 0x15, 0x12, list, 0x01, 0x08}, "List<List<int>>"},
        {{0x15, 0x12, list, 0x01, 0x08}, "System.Collections.Generic.List<int>", true},
        {{0x12, box}, "Box<T>"},
        {{0x12, box}, "Demo.Box<T>", true},
        {{0x15, 0x12, box, 0x01, 0x0E}, "Box<string>"},
        {{0x1F, vol, 0x08}, "int modreq(IsVolatile)"},
        {{0x20, vol, 0x08}, "int modopt(IsVolatile)"},
        {{0x1B, 0x00, 0x02, 0x01, 0x08, 0x0E}, "delegate*<int, string, void>"},
        {{0x1B, 0x02, 0x01, 0x08, 0x0F, 0x01}, "delegate* unmanaged[Stdcall]<void*, int>"},
        {{0x45, 0x10, 0x08}, "ref int pinned"},
        {{0x13, 0x05}, "!5"},
        {{0x1E, 0x01}, "!!1"},
        {{0x99}, "<bad element 0x99>"},
        {{0x1D}, "<bad signature>[]"},
        {{0x12, 0x7D}, "<bad type 0x7D>"},
    };
    // Each case starts from the shared context with only Qualified changed, and the bytes are
    // printed on failure so a mismatch names its case.
    for (const Case& c : cases) {
        TSigContext x = ctx;
        x.Qualified = c.Qualified;
        EXPECT_EQ(n.TypeSig(c.Sig, x), c.Text) << testing::PrintToString(std::vector<uint8_t>(c.Sig));
    }

    // Method, field, property, locals and method-spec signatures.
    const Bytes method = {0x30, 0x01, 0x02, 0x13, 0x00, 0x1E, 0x00, 0x1D, 0x0E}; // generic, has this
    // 0x30 combines HASTHIS and GENERIC. It is followed by one generic parameter and two
    // parameters; the return type is !0 (the type's T), then come !!0 (the method's U) and
    // string[].
    const TMethodSig ms = n.MethodSig(method, ctx);
    EXPECT_TRUE(ms.Ok && ms.HasThis);
    EXPECT_EQ(ms.GenericCount, 1u);
    EXPECT_EQ(ms.Return, "T");
    EXPECT_EQ(ms.Params, (std::vector<std::string>{"U", "string[]"}));
    // 0x05 is the vararg convention with two parameters returning void. The sentinel 0x41 comes
    // after the first parameter, so Sentinel records position 1.
    const TMethodSig vararg = n.MethodSig(Bytes{0x05, 0x02, 0x01, 0x08, 0x41, 0x0E}, ctx);
    EXPECT_EQ(vararg.Sentinel, 1);
    // A field signature opens with 0x06; the next line's 0x07 is the locals prefix, so as a field
    // it becomes marked text.
    EXPECT_EQ(n.FieldSig(Bytes{0x06, 0x1F, vol, 0x08}, ctx), "int modreq(IsVolatile)");
    EXPECT_EQ(n.FieldSig(Bytes{0x07, 0x08}, ctx), "<bad field signature>");
    // 0x28 is a property with HASTHIS, one parameter (int) and type string.
    const TPropertySig ps = n.PropertySig(Bytes{0x28, 0x01, 0x0E, 0x08}, ctx);
    EXPECT_TRUE(ps.Ok && ps.HasThis);
    EXPECT_EQ(ps.Type, "string");
    EXPECT_EQ(ps.Params, std::vector<std::string>{"int"});
    // A locals signature with a count of two: int, then a pinned by-ref byte, with pinned printed
    // after the type.
    EXPECT_EQ(n.LocalsSig(Bytes{0x07, 0x02, 0x08, 0x45, 0x10, 0x05}, ctx),
              (std::vector<std::string>{"int", "ref byte pinned"}));
    // 0x0A opens a method instantiation; its two type arguments come back one per entry.
    EXPECT_EQ(n.MethodSpecSig(Bytes{0x0A, 0x02, 0x08, 0x0E}, ctx), (std::vector<std::string>{"int", "string"}));
    // A count larger than the bytes left ends the signature, not the reader.
    EXPECT_FALSE(n.MethodSig(Bytes{0x00, 0x7F, 0x01}, ctx).Ok);
    // MethodDefText takes a plain row number; row 1 of the fixture is a static generic method with
    // no parameters.
    EXPECT_EQ(n.MethodDefText(1), "static void M<U>()");
}

TEST(DotNetSignatures, CompressedIntegers)
{
    struct Case {
        Bytes In;
        std::optional<uint32_t> Value;
        unsigned Size;
    };
    // A first byte with top bit 0 is a one-byte value. Top bits 10 give two bytes with 14 value
    // bits, and 110 give four bytes with 29 bits, so 0x80 0x80 is 0x80 and 0xC0 0x00 0x40 0x00 is
    // 0x4000. Input too short for its prefix, the prefix 111 in 0xFF, and empty input all give
    // nullopt; Size is unused then.
    const Case cases[] = {
        {{0x03}, 3, 1},
        {{0x7F}, 0x7F, 1},
        {{0x80, 0x80}, 0x80, 2},
        {{0xBF, 0xFF}, 0x3FFF, 2},
        {{0xC0, 0x00, 0x40, 0x00}, 0x4000, 4},
        {{0xDF, 0xFF, 0xFF, 0xFF}, 0x1FFFFFFF, 4},
        {{0x80}, std::nullopt, 0},
        {{0xC0, 0, 0}, std::nullopt, 0},
        {{0xFF}, std::nullopt, 0},
        {{}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        // Reading starts at offset 0; on success the result carries both the value and the number
        // of bytes it took.
        const auto r = ReadCompressed(c.In, 0);
        ASSERT_EQ(r.has_value(), c.Value.has_value()) << testing::PrintToString(std::vector<uint8_t>(c.In));
        if (r) {
            EXPECT_EQ(r->Value, *c.Value);
            EXPECT_EQ(r->Size, c.Size);
        }
    }
}

// Column widths follow the heap-size flags and the row counts of the tables
// an index may name.
TEST(DotNetTables, ColumnWidthsFollowHeapFlagsAndRowCounts)
{
    MdBuilder b;
    // Each of the three low bits widens one heap's indexes, so every string, GUID and blob column
    // here takes 4 bytes.
    b.HeapSizes = 0x07; // strings, GUIDs and blobs: 4-byte indexes
    Row module;
    // The Module row is a 2-byte Generation, then the name index and three GUID indexes, each 4
    // bytes under these flags: 2 + 4 * 4 = 18.
    module.U16(0).U32(b.Str("wide.dll")).U32(1).U32(0).U32(0);
    b.Add(ETable::Module, module);
    const Managed m = Open(b.Image());
    ASSERT_TRUE(m.Net);
    EXPECT_EQ(m.Net->Md().Table(ETable::Module).RowSize, 2u + 4 * 4);
    EXPECT_EQ(m.Net->ModuleName(), "wide.dll");
    EXPECT_TRUE(m.Net->Md().Diagnostics().empty());

    // A table past 65535 rows widens the indexes into it: 70000 Field rows
    // make TypeDef's FieldList 4 bytes wide (and a coded index over Field
    // too once the rows pass its 2-byte limit).
    MdBuilder big;
    // This builder keeps narrow heaps, so its Module row uses 2-byte indexes throughout.
    big.Add(ETable::Module, Row().U16(0).U16(big.Str("big.dll")).U16(0).U16(0).U16(0));
    // FieldList is written as U32 because 70000 Field rows exceed 65535; the other index columns
    // stay at 2 bytes.
    big.Add(ETable::TypeDef, Row().U32(0).U16(big.Str("<Module>")).U16(0).U16(0).U32(1).U16(1));
    // Only the number of Field rows matters here; each row is three 2-byte columns.
    for (int i = 0; i < 70000; ++i) big.Add(ETable::Field, Row().U16(0x16).U16(0).U16(0));
    const Managed w = Open(big.Image());
    ASSERT_TRUE(w.Net);
    // 4 bytes of flags, 2 each for name, namespace and Extends, 4 for FieldList and 2 for
    // MethodList: 16.
    EXPECT_EQ(w.Net->Md().Table(ETable::TypeDef).RowSize, 4u + 2 + 2 + 2 + 4 + 2);
    EXPECT_EQ(w.Net->Md().Rows(ETable::Field), 70000u);
    // Column 4 is FieldList, shown as the target table and row.
    EXPECT_EQ(w.Net->Md().CellText(static_cast<unsigned>(ETable::TypeDef), 1, 4), "Field[1]");
    EXPECT_TRUE(w.Net->Md().Diagnostics().empty());
}

// Hostile metadata: each case ends in its diagnostic (and a marked text),
// and every view still runs.
TEST(DotNetHardening, DamagedMetadataBecomesDiagnostics)
{
    struct Case {
        const char* Name;
        std::function<Bytes()> Make;
        std::string Diagnostic;
        std::function<void(const TDotNet&)> Check;
    };
    // Builds the frame every case shares: a Module, a TypeRef to System.Object, the <Module>
    // TypeDef, and TypeDef 2 in namespace Ns. The case supplies TypeDef 2's Extends index and name
    // offset. Both TypeDefs start their field and method lists at 1.
    auto typeDefs = [](MdBuilder& b, uint16_t extends, uint16_t nameOffset) {
        b.Add(ETable::Module, Row().U16(0).U16(b.Str("bad.dll")).U16(0).U16(0).U16(0));
        b.Add(ETable::TypeRef, Row().U16(0).U16(b.Str("Object")).U16(b.Str("System")));
        b.Add(ETable::TypeDef, Row().U32(0).U16(b.Str("<Module>")).U16(0).U16(0).U16(1).U16(1));
        b.Add(ETable::TypeDef, Row().U32(1).U16(nameOffset).U16(b.Str("Ns")).U16(extends).U16(1).U16(1));
    };
    // Each case builds broken bytes, names a substring its diagnostic must contain, and may check
    // the marked text that the broken value became.
    const std::vector<Case> cases = {
        {"cut tables",
         [&] {
             MdBuilder b;
             typeDefs(b, (1 << 2) | 1, b.Str("A"));
             Bytes t = b.TablesStream();
             // The tables stream header is 24 bytes, followed by one 4-byte row count per present
             // table in table order. Here those tables are Module, TypeRef and TypeDef, so
             // TypeDef's count sits at 24 + 8 = 32.
             t.Put32(24 + 2 * 4, 40); // TypeDef (the third count) claims 40 rows
             return testpe::MdManaged(b.Root(t));
         },
         "lie inside the tables stream",
         [](const TDotNet& n) {
             // Table().Rows keeps the claimed count, while Md().Rows gives only the rows the
             // stream can actually hold.
             EXPECT_EQ(n.Md().Table(ETable::TypeDef).Rows, 40u);
             EXPECT_LT(n.Md().Rows(ETable::TypeDef), 40u);
         }},
        {"row counts cut",
         [&] {
             MdBuilder b;
             typeDefs(b, (1 << 2) | 1, b.Str("A"));
             Bytes t = b.TablesStream();
             // Only Module's count survives, so reading TypeRef's count fails and no TypeDef rows
             // are read.
             t.resize(24 + 4); // only the first count
             return testpe::MdManaged(b.Root(t));
         },
         "row count of table TypeRef", [](const TDotNet& n) { EXPECT_EQ(n.Md().Rows(ETable::TypeDef), 0u); }},
        {"index past a table's end",
         [&] {
             MdBuilder b;
             // (99 << 2) | 1 is TypeRef row 99, encoded as 0x18D, while the frame has a single
             // TypeRef.
             typeDefs(b, (99 << 2) | 1, b.Str("A"));
             return b.Image();
         },
         "names no row",
         [](const TDotNet& n) {
             // Row 2, column 3 is TypeDef 2's Extends; the table cell and the type view show the
             // same marked raw index.
             EXPECT_EQ(n.Md().CellText(static_cast<unsigned>(ETable::TypeDef), 2, 3), "<bad TypeDefOrRef 0x18D>");
             EXPECT_EQ(n.Types().at(1).BaseType, "<bad TypeDefOrRef 0x18D>");
         }},
        {"string offset past the heap",
         [&] {
             MdBuilder b;
             // The name offset 0x7FF0 lies past the small string heap; the namespace still reads,
             // so only the name part is marked.
             typeDefs(b, (1 << 2) | 1, 0x7FF0);
             return b.Image();
         },
         "past the end of the \"#Strings\" heap",
         [](const TDotNet& n) { EXPECT_EQ(n.Types().at(1).FullName, "Ns.<bad string 0x7FF0>"); }},
        {"blob length past its heap",
         [&] {
             MdBuilder b;
             typeDefs(b, (1 << 2) | 1, b.Str("A"));
             // The signature index is the blob heap's size before the push, so it points at the
             // byte pushed next: a length of 127 with nothing after it.
             b.Add(ETable::Field, Row().U16(0x6).U16(b.Str("f")).U16(static_cast<uint16_t>(b.Blobs.size())));
             b.Blobs.push_back(0x7F); // 127 bytes said, none there
             return b.Image();
         },
         "runs past the end of the \"#Blob\" heap",
         [](const TDotNet& n) { EXPECT_EQ(n.Types().at(1).Fields.at(0).Text, "<bad field signature> f"); }},
        {"self-nested type",
         [&] {
             MdBuilder b;
             typeDefs(b, (1 << 2) | 1, b.Str("A"));
             // NestedClass row (2, 2) lists TypeDef 2 as its own enclosing type.
             b.Add(ETable::NestedClass, Row().U16(2).U16(2));
             return b.Image();
         },
         "nested in itself",
         [](const TDotNet& n) { EXPECT_NE(n.Types().at(1).FullName.find("<nested in itself>"), std::string::npos); }},
        {"types nested in each other",
         [&] {
             MdBuilder b;
             typeDefs(b, (1 << 2) | 1, b.Str("A"));
             // TypeDef 3 is added, then two rows make 2 enclosed by 3 and 3 enclosed by 2, a cycle
             // of two types; only the diagnostic is checked.
             b.Add(ETable::TypeDef, Row().U32(2).U16(b.Str("B")).U16(0).U16(0).U16(1).U16(1));
             b.Add(ETable::NestedClass, Row().U16(2).U16(3));
             b.Add(ETable::NestedClass, Row().U16(3).U16(2));
             return b.Image();
         },
         "nested in itself", nullptr},
        {"a signature that refers to itself",
         [&] {
             // Decoding the base type follows TypeSpec 1 into itself again and again. It must stop
             // at the depth limit named in the diagnostic and mark the text.
             MdBuilder b;
             typeDefs(b, (1 << 2) | 2, b.Str("A"));                                  // extends TypeSpec 1
             b.Add(ETable::TypeSpec, Row().U16(b.Blob({0x1D, 0x12, (1 << 2) | 2}))); // TypeSpec 1 = TypeSpec 1[]
             return b.Image();
         },
         "deeper than 64",
         [](const TDotNet& n) { EXPECT_NE(n.Types().at(1).BaseType.find("<too deep>"), std::string::npos); }},
        {"a table the standard does not define",
         [&] {
             MdBuilder b;
             typeDefs(b, (1 << 2) | 1, b.Str("A"));
             // Table number 50 gets a row; both TypeDef rows must still be read despite it.
             b.Add(static_cast<ETable>(50), Row().U16(0));
             return b.Image();
         },
         "does not define", [](const TDotNet& n) { EXPECT_EQ(n.Md().Rows(ETable::TypeDef), 2u); }},
        {"lists that run backwards",
         [&] {
             MdBuilder b;
             b.Add(ETable::Module, Row().U16(0).U16(b.Str("bad.dll")).U16(0).U16(0).U16(0));
             // Four TypeDefs whose field lists start at 3, 1, 3 and 1 over three fields, so the
             // lists run backwards and overlap.
             for (uint16_t start : {3, 1, 3, 1})
                 b.Add(ETable::TypeDef, Row().U32(0).U16(b.Str("T")).U16(0).U16(0).U16(start).U16(1));
             for (int i = 0; i < 3; ++i)
                 b.Add(ETable::Field, Row().U16(0x16).U16(b.Str("f")).U16(b.Blob({0x06, 0x08})));
             return b.Image();
         },
         "list at 1",
         [](const TDotNet& n) {
             // Summing the fields of every type catches any field that ends up in two types'
             // lists.
             size_t fields = 0;
             for (const auto& t : n.Types()) fields += t.Fields.size();
             EXPECT_LE(fields, 3u); // no field is listed twice
         }},
        {"stream past the end of the file",
         [&] {
             MdBuilder b;
             typeDefs(b, (1 << 2) | 1, b.Str("A"));
             Bytes root = b.Root(b.TablesStream());
             // The "#Blob" header (the fifth) says it is 1 MB long.
             size_t at = 20 + 12;
             for (int i = 0; i < 4; ++i) {
                 const std::string name(reinterpret_cast<const char*>(root.data() + at + 8));
                 // (size + 4) / 4 * 4 is the name plus its NUL rounded up to 4 bytes: "#~" takes 4
                 // and "#Strings" takes 12.
                 at += 8 + (name.size() + 4) / 4 * 4;
             }
             // The size is the second word of the fifth header.
             root.Put32(at + 4, 0x100000);
             return testpe::MdManaged(root);
         },
         "runs past the end of the file", nullptr},
    };
    // Each case opens its image, runs every view, then applies its check and looks for its
    // diagnostic. On failure the first diagnostic, or "(none)", is printed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes image = c.Make();
        Managed m = Open(image);
        ASSERT_TRUE(m.Net);
        TouchEverything(*m.File, *m.Net);
        if (c.Check) c.Check(*m.Net);
        EXPECT_TRUE(HasDiagnostic(*m.Net, c.Diagnostic))
            << (m.Net->Md().Diagnostics().empty() ? "(none)" : m.Net->Md().Diagnostics()[0].Message);
        // However damaged the file, the diagnostic list must stay within kMaxMdDiagnostics.
        EXPECT_LE(m.Net->Md().Diagnostics().size(), kMaxMdDiagnostics);
    }
}

TEST(DotNetTables, NativeFilesAddNothing)
{
    // The views must run on a tables header that has no rows behind it.
    const auto sample = testpe::ManagedProgram(); // tables header only, rows absent
    Managed m = Open(sample);
    ASSERT_TRUE(m.Net);
    TouchEverything(*m.File, *m.Net);

    {
        // A PE with only a .text section and no managed metadata must give no TDotNet, a null
        // "dotnet" member and no report lines.
        testpe::PEBuilder pe;
        pe.AddSection(".text", 0x1000, Bytes(0x200));
        Managed native = Open(pe.Build());
        EXPECT_FALSE(native.Net);
        // Only the "dotnet" member is requested.
        const auto doc = ReaderToJson(*native.File, std::vector<std::string>{"dotnet"});
        EXPECT_TRUE(doc["dotnet"].is_null());
        std::vector<std::string> lines;
        TReportLines out(lines);
        DotNetReportLines(*native.File, out);
        EXPECT_TRUE(lines.empty());
    }
}

// The JSON member comes after the members that were there before it.
TEST(DotNetTables, JsonMemberFollowsTheOlderOnes)
{
    const auto table = JsonMemberTable();
    ASSERT_FALSE(table.empty());
    // Gives a member's index in the table, or table.size() when no member has that name.
    const auto at = [&](std::string_view n) {
        return std::find_if(table.begin(), table.end(), [&](const auto& m) { return m.Name == n; }) - table.begin();
    };
    EXPECT_GT(at("dotnet"), at("detections"));
    EXPECT_GT(at("dotnet"), at("mitigations"));
}

// --- assemblies compiled by mcs

namespace {

// Runs "command -v mcs" through the shell with all output discarded; only a zero exit status
// counts.
bool HaveMcs() { return std::system("command -v mcs >/dev/null 2>&1") == 0; }
constexpr const char* kNoMcs = "mcs (the C# compiler, Debian mono-mcs) is not installed";

// A ".resources" file in the System.Resources layout (version 2) with a
// string and an int.
Bytes ResourcesFile()
{
    // Writes a one-byte length prefix and then the characters, which holds because every string
    // written this way is under 128 bytes.
    auto str7 = [](Bytes& b, const std::string& s) {
        b.push_back(static_cast<uint8_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    };
    Bytes header;
    str7(header, "System.Resources.ResourceReader, mscorlib");
    str7(header, "System.Resources.RuntimeResourceSet");
    Bytes b;
    // The header is the magic number, a header version of 1, and the byte length of the two type
    // names that follow.
    b.Put32(0, 0xBEEFCACE).Put32(4, 1).Put32(8, static_cast<uint32_t>(header.size()));
    b.PutBytes(12, header);
    b.Put32(b.size(), 2).Put32(b.size(), 2).Put32(b.size(), 0); // version, resources, types
    while (b.size() % 8) b.push_back("PAD"[b.size() % 3]);
    b.Put32(b.size(), 0x1111).Put32(b.size(), 0x2222); // name hashes
    // Names: "Greeting" then "Answer", each UTF-16 with its data offset.
    Bytes names;
    const auto name = [&](const std::string& n, uint32_t data) {
        // Each name entry is a one-byte length counting UTF-16 bytes (16 for "Greeting"), then the
        // characters, then a 4-byte offset into the data section.
        names.push_back(static_cast<uint8_t>(n.size() * 2));
        names.PutWStr(names.size(), n);
        names.Put32(names.size(), data);
    };
    name("Greeting", 0);
    // Greeting's entry takes 1 + 16 + 4 = 21 bytes, so Answer's entry begins at 21 within the
    // names section.
    const uint32_t second = static_cast<uint32_t>(names.size());
    const std::string greeting = "Hello, resources";
    // Answer's value follows Greeting's: one type byte, one length byte and 16 characters, so 2 +
    // 16 = 18.
    name("Answer", static_cast<uint32_t>(2 + greeting.size()));
    b.Put32(b.size(), 0).Put32(b.size(), second); // name positions
    // The data section comes after this 4-byte offset field and the names section, so its offset
    // counts both.
    const uint32_t dataSection = static_cast<uint32_t>(b.size() + 4 + names.size());
    b.Put32(b.size(), dataSection);
    b.PutBytes(b.size(), names);
    // Each value is a type code byte followed by its payload: code 1 takes a length-prefixed
    // string and code 8 takes a 4-byte integer.
    b.push_back(1); // string
    str7(b, greeting);
    b.push_back(8); // int
    b.Put32(b.size(), 42);
    return b;
}

// The C# source that the compiled tests check against. It has generic, nested, enum, interface,
// abstract, struct, delegate and static types. Its attributes take enum, Type, array and named
// arguments. It also has two P/Invokes, pointer, array, volatile and generic fields, an event, an
// indexer, by-ref parameters, try/catch/finally, a switch, a 64-bit constant and a new()
// constraint.
constexpr const char* kDemoSource = R"cs(
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
[assembly: System.Reflection.AssemblyVersion("1.2.3.4")]
[assembly: System.Reflection.AssemblyTitle("Demo title")]
namespace Demo {
    public class Box<T> {
        public T Value;
        public List<T> Items = new List<T>();
        public T Get(int index) { return Items[index]; }
        public static U Convert<U>(T x, Func<T, U> f) { return f(x); }
    }
    public class Outer { public class Inner { public int X; } }
    public enum Color : byte { Red = 1, Green = 2 }
    public interface IShape { double Area(); }
    public abstract class Shape : IShape { public abstract double Area(); }
    public struct Point { public int X, Y; }
    public delegate void Notify(string message);
    [Obsolete("old stuff", true)]
    public sealed class Attributed { }
    [AttributeUsage(AttributeTargets.All)]
    public class TagAttribute : Attribute {
        public TagAttribute(Color c, Type t, string[] names) { }
        public int Level;
    }
    [Tag(Color.Green, typeof(string), new[] { "a", "b" }, Level = 3)]
    public static class Native {
        [DllImport("user32.dll", CharSet = CharSet.Unicode, EntryPoint = "MessageBoxW", SetLastError = true)]
        public static extern int MessageBox(IntPtr hWnd, string text, string caption, uint type);
        [DllImport("libc", CallingConvention = CallingConvention.Cdecl)]
        static extern int puts(string s);
    }
    public unsafe class Sigs {
        public int* Pointer;
        public int[,] Grid;
        public int[][] Jagged;
        public volatile int Flag;
        public Dictionary<string, List<int>> Map;
        public event EventHandler Changed;
        public int Count { get { return 0; } set { } }
        public string this[int i] { get { return null; } }
        public void ByRef(ref int a, out string b) { b = null; }
        public static void Main(string[] args) { Console.WriteLine("Hello, IL"); }
        public int Try(int x) {
            try { return 10 / x; }
            catch (DivideByZeroException) { return -1; }
            finally { Console.WriteLine("done"); }
        }
        public int Pick(int k) {
            switch (k) { case 0: return 5; case 1: return 7; case 2: return 9; default: return 0; }
        }
        public long Big() { return 0x123456789AL; }
        public T Make<T>() where T : new() { return new T(); }
    }
}
)cs";

// Dir holds the compiler's inputs and outputs. Path is the built assembly, left empty when the
// build failed. Note keeps the bytes of the plain embedded resource for comparison.
struct Compiled {
    testutil::TempDir Dir;
    std::string Path;
    Bytes Note;
};

// Compiles the demo with two embedded resources; empty Path when mcs fails.
std::unique_ptr<Compiled> CompileDemo()
{
    auto c = std::make_unique<Compiled>();
    const std::string dir = c->Dir.Path;
    std::ofstream(dir + "/demo.cs") << kDemoSource;
    const Bytes res = ResourcesFile();
    std::ofstream(dir + "/strings.resources", std::ios::binary)
        .write(reinterpret_cast<const char*>(res.data()), static_cast<std::streamsize>(res.size()));
    const std::string note = "note text\n";
    c->Note.assign(note.begin(), note.end());
    std::ofstream(dir + "/note.txt", std::ios::binary) << note;
    // Compiles inside the temporary directory as an unsafe library. The .resources file is
    // embedded as "Demo.Strings.resources" and the text file as "note.txt", and the compiler's
    // output goes to mcs.log.
    const std::string cmd = "cd '" + dir +
                            "' && mcs -unsafe -target:library -resource:strings.resources,Demo.Strings.resources "
                            "-resource:note.txt,note.txt -out:demo.dll demo.cs >mcs.log 2>&1";
    // Path is set only on a zero exit status, so an empty Path marks a failed build.
    if (std::system(cmd.c_str()) == 0) c->Path = dir + "/demo.dll";
    return c;
}

// Returns the first type with that full name, or nullptr when there is none.
const TDotNetType* FindType(const std::vector<TDotNetType>& types, const std::string& fullName)
{
    for (const auto& t : types)
        if (t.FullName == fullName) return &t;
    return nullptr;
}

std::vector<std::string> Texts(const std::vector<TDotNetMember>& members)
{
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.Text);
    return out;
}

class DotNetCompiled : public testing::Test {
protected:
    // Compiles once for the whole suite; when mcs is absent, Demo stays null and every test skips
    // in SetUp.
    static void SetUpTestSuite()
    {
        if (!HaveMcs()) return;
        // The suite owns this raw pointer until TearDownTestSuite deletes it.
        Demo = CompileDemo().release();
    }
    static void TearDownTestSuite()
    {
        delete Demo;
        Demo = nullptr;
    }
    // Each test opens the built assembly with a fresh reader; a failed build fails here and prints
    // the compiler's log.
    void SetUp() override
    {
        if (!HaveMcs()) GTEST_SKIP() << kNoMcs;
        ASSERT_FALSE(Demo->Path.empty()) << testutil::ReadFile(Demo->Dir.Path + "/mcs.log");
        File = std::make_unique<TPEReader>();
        File->SetFileName(Demo->Path);
        ASSERT_TRUE(File->Valid());
        Net = OpenDotNet(*File);
        ASSERT_TRUE(Net);
    }
    static Compiled* Demo;
    std::unique_ptr<TPEReader> File;
    std::unique_ptr<TDotNet> Net;
};
Compiled* DotNetCompiled::Demo = nullptr;

} // namespace

TEST_F(DotNetCompiled, TypesWithNestingGenericsAndKinds)
{
    // Types() returns one entry per TypeDef row, <Module> included.
    const auto types = Net->Types();
    EXPECT_EQ(types.size(), Net->Md().Rows(ETable::TypeDef));
    struct Case {
        const char* FullName;
        const char* Name;
        const char* Kind;
        const char* Flags;
    };
    // FullName joins nested types with '+' and shows generic parameters, while Name joins with
    // '.'. Kind separates enum, interface, struct and delegate from class.
    const Case cases[] = {
        {"<Module>", "<Module>", "class", "internal"},
        {"Demo.Box<T>", "Box<T>", "class", "public beforefieldinit"},
        {"Demo.Outer+Inner", "Outer.Inner", "class", "public beforefieldinit"},
        {"Demo.Color", "Color", "enum", "public sealed"},
        {"Demo.IShape", "IShape", "interface", "public abstract"},
        {"Demo.Shape", "Shape", "class", "public abstract beforefieldinit"},
        {"Demo.Point", "Point", "struct", "public sealed sequential beforefieldinit"},
        {"Demo.Notify", "Notify", "delegate", "public sealed"},
        {"Demo.Native", "Native", "class", "public static beforefieldinit"},
    };
    for (const Case& c : cases) {
        const TDotNetType* t = FindType(types, c.FullName);
        ASSERT_TRUE(t) << c.FullName;
        EXPECT_EQ(t->Name, c.Name);
        EXPECT_EQ(t->Kind, c.Kind) << c.FullName;
        EXPECT_EQ(t->FlagsText, c.Flags) << c.FullName;
    }
    const TDotNetType* inner = FindType(types, "Demo.Outer+Inner");
    EXPECT_EQ(inner->Namespace, "Demo");
    // RawName is the metadata name joined with '+' and keeps the backtick arity of generics, as in
    // "Demo.Box`1".
    EXPECT_EQ(inner->RawName, "Demo.Outer+Inner");
    // Enclosing holds the enclosing type's token.
    EXPECT_EQ(FindType(types, "Demo.Outer")->Token, inner->Enclosing);
    EXPECT_EQ(FindType(types, "Demo.Box<T>")->RawName, "Demo.Box`1");
    EXPECT_EQ(FindType(types, "Demo.Box<T>")->GenericParams, std::vector<std::string>{"T"});
    EXPECT_EQ(FindType(types, "Demo.Shape")->Interfaces, std::vector<std::string>{"Demo.IShape"});
    EXPECT_EQ(FindType(types, "Demo.Shape")->BaseType, "System.Object");
}

TEST_F(DotNetCompiled, MemberSignatures)
{
    const auto types = Net->Types();
    // Methods come in metadata order, with the compiler-generated constructor first.
    const auto box = Texts(FindType(types, "Demo.Box<T>")->Methods);
    EXPECT_EQ(box,
              (std::vector<std::string>{"void .ctor()", "T Get(int index)", "static U Convert<U>(T x, Func<T, U> f)"}));
    EXPECT_EQ(Texts(FindType(types, "Demo.Box<T>")->Fields), (std::vector<std::string>{"T Value", "List<T> Items"}));
    const TDotNetType* sigs = FindType(types, "Demo.Sigs");
    const auto fields = Texts(sigs->Fields);
    // Each expected field only has to appear somewhere; the order of Sigs's fields is not checked.
    for (const char* f : {"int* Pointer", "int[,] Grid", "int[][] Jagged", "int modreq(IsVolatile) Flag",
                          "Dictionary<string, List<int>> Map"})
        EXPECT_NE(std::find(fields.begin(), fields.end(), f), fields.end()) << f;
    const auto methods = Texts(sigs->Methods);
    // The out parameter shows as ref because the signature marks it only as by-ref, and the
    // indexer's getter appears under its method name get_Item.
    for (const char* m : {"void ByRef(ref int a, ref string b)", "static void Main(string[] args)", "int Try(int x)",
                          "T Make<T>()", "string get_Item(int i)"})
        EXPECT_NE(std::find(methods.begin(), methods.end(), m), methods.end()) << m;
    // Properties list their accessors, and the indexer shows as Item with its parameter type.
    EXPECT_EQ(Texts(sigs->Properties),
              (std::vector<std::string>{"int Count { get; set; }", "string Item[int] { get; }"}));
    EXPECT_EQ(Texts(sigs->Events), std::vector<std::string>{"event EventHandler Changed"});
    // An enum's first field is its underlying value__; the constants carry the enum's own type.
    EXPECT_EQ(Texts(FindType(types, "Demo.Color")->Fields),
              (std::vector<std::string>{"byte value__", "const Color Red", "const Color Green"}));
    const auto shape = Texts(FindType(types, "Demo.Shape")->Methods);
    EXPECT_NE(std::find(shape.begin(), shape.end(), "abstract double Area()"), shape.end());
    const TDotNetMember& main =
        *std::find_if(sigs->Methods.begin(), sigs->Methods.end(), [](const auto& m) { return m.Name == "Main"; });
    EXPECT_EQ(main.FlagsText, "public static hidebysig");
    // Main has a body, so its RVA is non-zero.
    EXPECT_NE(main.Rva, 0u);
}

TEST_F(DotNetCompiled, AssemblyReferencesAndAttributes)
{
    const TDotNetAssembly a = Net->Assembly();
    // The assembly name is the output file's base name, and its version comes from the
    // AssemblyVersion attribute.
    EXPECT_EQ(a.Name, "demo");
    EXPECT_EQ(a.Version, "1.2.3.4");
    EXPECT_EQ(a.Culture, "");
    // The token is empty because the assembly carries no public key.
    EXPECT_EQ(AssemblyToken(a), ""); // not strong-named
    std::vector<std::string> attrs;
    for (const auto& x : a.Attributes) attrs.push_back(x.Text);
    EXPECT_NE(std::find(attrs.begin(), attrs.end(), "System.Reflection.AssemblyTitleAttribute(\"Demo title\")"),
              attrs.end());

    const auto refs = Net->References();
    ASSERT_EQ(refs.size(), Net->Md().Rows(ETable::AssemblyRef));
    EXPECT_EQ(refs[0].Name, "mscorlib");
    EXPECT_EQ(refs[0].Version, "4.0.0.0");
    EXPECT_EQ(ReferenceToken(refs[0]), "b77a5c561934e089");

    const auto types = Net->Types();
    // Constructor arguments are decoded from the attribute's blob into C#-like text.
    EXPECT_EQ(FindType(types, "Demo.Attributed")->Attributes.at(0).Text,
              "System.ObsoleteAttribute(\"old stuff\", true)");
    const TDotNetAttribute& tag = FindType(types, "Demo.Native")->Attributes.at(0);
    EXPECT_TRUE(tag.ArgsRead);
    EXPECT_EQ(tag.Type, "Demo.TagAttribute");
    // The enum by its underlying byte, the type by its serialized name, the array, the named field.
    EXPECT_EQ(tag.Text.substr(0, 45), "Demo.TagAttribute((Demo.Color)2, typeof(Syste");
    EXPECT_NE(tag.Text.find("new[] { \"a\", \"b\" }, Level = 3)"), std::string::npos) << tag.Text;
}

TEST_F(DotNetCompiled, PInvokeResourcesAndUserStrings)
{
    const auto p = Net->PInvokes();
    // Both extern methods are reported, in the order the tests below rely on.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].Module, "user32.dll");
    EXPECT_EQ(p[0].EntryPoint, "MessageBoxW");
    EXPECT_EQ(p[0].CharSet, "unicode");
    // MessageBox sets no calling convention and shows winapi; puts asks for Cdecl.
    EXPECT_EQ(p[0].CallingConvention, "winapi");
    EXPECT_TRUE(p[0].SetLastError);
    EXPECT_EQ(p[0].Member, "static extern int MessageBox(IntPtr hWnd, string text, string caption, uint type)");
    EXPECT_EQ(p[1].Module, "libc");
    EXPECT_EQ(p[1].CallingConvention, "cdecl");
    EXPECT_EQ(p[1].Member, "static extern int puts(string s)");

    const auto res = Net->Resources();
    // There are two resources: the .resources file and note.txt.
    ASSERT_EQ(res.size(), 2u);
    const auto strings =
        std::find_if(res.begin(), res.end(), [](const auto& r) { return r.Name == "Demo.Strings.resources"; });
    const auto note = std::find_if(res.begin(), res.end(), [](const auto& r) { return r.Name == "note.txt"; });
    ASSERT_NE(strings, res.end());
    ASSERT_NE(note, res.end());
    // The .resources file is parsed into entries, which must match the layout ResourcesFile wrote.
    EXPECT_TRUE(strings->Embedded && strings->Public && strings->IsResourcesFile);
    ASSERT_EQ(strings->Entries.size(), 2u);
    EXPECT_EQ(strings->Entries[0].Name, "Greeting");
    EXPECT_EQ(strings->Entries[0].Type, "string");
    EXPECT_EQ(strings->Entries[0].Value, "Hello, resources");
    EXPECT_EQ(strings->Entries[1].Name, "Answer");
    EXPECT_EQ(strings->Entries[1].Type, "int");
    EXPECT_EQ(strings->Entries[1].Value, "42");
    // An embedded resource's bytes are reachable in the image.
    EXPECT_FALSE(note->IsResourcesFile);
    ASSERT_EQ(note->Size, Demo->Note.size());
    // DataOffset and Size locate the resource in the file image, and those bytes must equal
    // note.txt's content.
    const auto bytes = File->Image().Bytes(note->DataOffset, note->Size);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Demo->Note.begin()));

    std::vector<std::string> us;
    // Each user string listed must also read back by its heap offset.
    for (const auto& s : Net->Md().UserStrings()) {
        us.push_back(s.Text);
        EXPECT_EQ(Net->Md().UserString(s.Offset), s.Text);
    }
    // These are the demo's only string literals, in heap order.
    EXPECT_EQ(us, (std::vector<std::string>{"Hello, IL", "done"}));
    EXPECT_TRUE(Net->Md().Diagnostics().empty());
}

TEST_F(DotNetCompiled, MethodBodiesAsIl)
{
    const auto types = Net->Types();
    const TDotNetType* sigs = FindType(types, "Demo.Sigs");
    // Gives the token of the Sigs method with that name, or 0 when there is none.
    auto token = [&](const char* name) {
        for (const auto& m : sigs->Methods)
            if (m.Name == name) return m.Token;
        return 0u;
    };
    // Keeps only instruction lines by dropping those that begin with "//", such as the locals and
    // clause notes.
    auto code = [&](const char* name) {
        std::vector<std::string> il;
        for (const std::string& l : Net->IlListing(token(name)))
            if (l.rfind("//", 0) != 0) il.push_back(l);
        return il;
    };
    EXPECT_EQ(code("Main"),
              (std::vector<std::string>{"IL_0000: ldstr \"Hello, IL\"",
                                        "IL_0005: call void System.Console::WriteLine(string)", "IL_000A: ret"}));
    const auto big = code("Big");
    // 0x123456789A is 78187493530, printed in decimal.
    EXPECT_EQ(big.at(0), "IL_0000: ldc.i8 78187493530");
    const auto pick = code("Pick");
    // The second line holds the switch and its jump targets.
    EXPECT_NE(pick.at(1).find("switch (IL_"), std::string::npos) << pick.at(1);
    const auto make = code("Make");
    // new T() becomes a call to Activator.CreateInstance, whose return type shows as the method
    // parameter !!0.
    EXPECT_NE(std::find(make.begin(), make.end(), "IL_0000: call !!0 System.Activator::CreateInstance<T>()"),
              make.end())
        << testing::PrintToString(make);

    // The try method: a fat header with locals and two clauses.
    const TMethodBody body =
        ReadMethodBody(File->ExeImage(), Net->Md().Cell(ETable::MethodDef, TokenRow(token("Try")), 0));
    EXPECT_TRUE(body.Present && body.Fat);
    // A non-zero token names the locals signature.
    EXPECT_NE(body.LocalVarSigTok, 0u);
    ASSERT_EQ(body.Clauses.size(), 2u);
    // The catch clause comes first and carries the exception type's token; the finally clause
    // comes second.
    EXPECT_EQ(ClauseKind(body.Clauses[0].Flags), "catch");
    EXPECT_EQ(Net->Names().MemberText(body.Clauses[0].ClassTokenOrFilter), "System.DivideByZeroException");
    EXPECT_EQ(ClauseKind(body.Clauses[1].Flags), "finally");
    const auto listing = Net->IlListing(token("Try"));
    // The locals line gives the signature's token, the init flag and each local's type.
    EXPECT_NE(std::find(listing.begin(), listing.end(), "// Locals 0x11000002 (init): V_0: int"), listing.end())
        << testing::PrintToString(listing);
    EXPECT_NE(std::find(listing.begin(), listing.end(),
                        "// .try IL_0000 to IL_000A catch System.DivideByZeroException handler IL_000A to IL_0012"),
              listing.end());
    // A generic method's body names its own and its type's parameters where
    // a MethodSpec or TypeSpec does; a MemberRef's signature keeps the
    // placeholders of the member it names.
    const auto convert = Net->IlListing(FindType(types, "Demo.Box<T>")->Methods[2].Token);
    EXPECT_NE(std::find(convert.begin(), convert.end(), "IL_0002: callvirt !1 System.Func<T, U>::Invoke(!0)"),
              convert.end())
        << testing::PrintToString(convert);
}

TEST_F(DotNetCompiled, CommandLineJsonAndReport)
{
    // --pinvoke prints one tab-separated line per import: module, entry point, calling convention,
    // character set and member text.
    auto r = testutil::RunCli({"dotnet", Demo->Path, "--pinvoke"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "user32.dll\tMessageBoxW\twinapi\tunicode\tstatic extern int "
                                                 "MessageBox(IntPtr hWnd, string text, string caption, uint type)");
    // --table prints a header of column names and then the rows.
    r = testutil::RunCli({"dotnet", Demo->Path, "--table", "AssemblyRef"});
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "Row\tMajorVersion\tMinorVersion\tBuildNumber\tRevisionNumber\tFlags\t"
                                                 "PublicKeyOrToken\tName\tCulture\tHashValue");
    EXPECT_NE(r.Out.find("\tmscorlib\t"), std::string::npos);
    // --il takes a method token in hex.
    r = testutil::RunCli({"dotnet", Demo->Path, "--il", "0x06000001"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("IL_0000: "), std::string::npos);
    // With --json, --us prints an array of objects that have a "text" member.
    r = testutil::RunCli({"dotnet", Demo->Path, "--us", "--json"});
    EXPECT_EQ(nlohmann::json::parse(r.Out)[0]["text"], "Hello, IL");
    // Two view options together and an unknown table name both exit with 2, while a method token
    // past the table exits with 1.
    r = testutil::RunCli({"dotnet", Demo->Path, "--types", "--refs"});
    EXPECT_EQ(r.Status, 2);
    r = testutil::RunCli({"dotnet", Demo->Path, "--table", "NoSuchTable"});
    EXPECT_EQ(r.Status, 2);
    r = testutil::RunCli({"dotnet", Demo->Path, "--il", "0x06000999"});
    EXPECT_EQ(r.Status, 1);
    // A native program has no metadata to show.
    testpe::PEBuilder pe;
    pe.AddSection(".text", 0x1000, Bytes(0x200));
    const Bytes native = pe.Build();
    const std::string nativePath = Demo->Dir.Path + "/native.exe";
    std::ofstream(nativePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(native.data()), static_cast<std::streamsize>(native.size()));
    // A file without metadata exits with 1 and prints this message on standard error.
    r = testutil::RunCli({"dotnet", nativePath});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "The file has no .NET metadata\n");

    // The JSON member holds one type per TypeDef row and an empty diagnostics list.
    const auto doc = ReaderToJson(*File, std::vector<std::string>{"dotnet"});
    EXPECT_EQ(doc["dotnet"]["assembly"]["name"], "demo");
    EXPECT_EQ(doc["dotnet"]["types"].size(), Net->Md().Rows(ETable::TypeDef));
    EXPECT_EQ(doc["dotnet"]["diagnostics"].size(), 0u);

    std::vector<std::string> lines;
    BuildReport(*File, lines);
    // Gives a heading's line index, or lines.size() when the heading is absent.
    const auto at = [&](const char* heading) { return std::find(lines.begin(), lines.end(), heading) - lines.begin(); };
    const auto detections = at("DETECTIONS");
    // Every .NET heading must be present, and when DETECTIONS exists each one must come after it.
    for (const char* h : {".NET ASSEMBLY", ".NET REFERENCES", ".NET TYPES", ".NET P/INVOKE", ".NET RESOURCES"}) {
        EXPECT_LT(at(h), static_cast<long>(lines.size())) << h;
        if (detections < static_cast<long>(lines.size())) EXPECT_GT(at(h), detections) << h;
    }
    // The resource entry line gives name, type and value in fixed columns.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "    Greeting                             string       Hello, resources"),
        lines.end());
}

// The public key token is the reversed tail of the key's SHA-1.
TEST(DotNetStrongName, TokenFromKey)
{
    const std::string key = "abc";
    // The token is the digest's last eight bytes in reverse: 7850c26c 9cd0d89d turns into
    // 9dd8d09c6cc25078.
    const auto token = PublicKeyToken(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    // SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d
    EXPECT_EQ(HexBytes(token), "9dd8d09c6cc25078");
    // An empty key gives an empty token.
    EXPECT_TRUE(PublicKeyToken({}).empty());
}

// Every managed file of the corpus reads without a diagnostic; the views
// agree with the row counts of their tables.
TEST(DotNetCorpus, ManagedFilesReadWhole)
{
    if (!testutil::HaveCorpus()) GTEST_SKIP() << testutil::NoCorpusLine();
    std::vector<std::string> files;
    for (const auto& f : testutil::CorpusFiles()) {
        const std::string name = std::filesystem::path(f).filename().string();
        // Selects files named "mono-..." under a /real/ directory, plus every file under
        // /testbins/cil/.
        if ((name.rfind("mono-", 0) == 0 && f.find("/real/") != std::string::npos) ||
            f.find("/testbins/cil/") != std::string::npos)
            files.push_back(f);
    }
    // The filter must find at least one file, or the loop below would pass without checking
    // anything.
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        TPEReader reader;
        reader.SetFileName(f);
        ASSERT_TRUE(reader.Valid());
        const auto net = OpenDotNet(reader);
        ASSERT_TRUE(net);
        // Types and references must cover every row of their tables.
        EXPECT_EQ(net->Types().size(), net->Md().Rows(ETable::TypeDef));
        EXPECT_EQ(net->References().size(), net->Md().Rows(ETable::AssemblyRef));
        TouchEverything(reader, *net);
        // Every resource must read without an error.
        for (const auto& r : net->Resources()) EXPECT_EQ(r.Error, "") << r.Name;
        EXPECT_TRUE(net->Md().Diagnostics().empty()) << net->Md().Diagnostics()[0].Message;
        // Every selected file must carry an assembly.
        EXPECT_TRUE(net->Assembly().Present);
    }
}

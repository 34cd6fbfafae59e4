// The application manifest: a table of manifest texts with what they give
// (every field kind, prefixed namespaces, settings in the wrong namespace,
// the encodings) and a table of faults with their line and column; the size
// limit at its boundary; a built image with two manifest resources through
// the JSON member, the report and the command; the corpus.
#include "PEBuilder.h"
#include "ResBuilder.h"
#include "TestUtil.h"
#include "core/FileWriter.h"
#include "report/Json.h"
#include "report/Report.h"
#include "runtime/Manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace modulart;
using testpe::ResNode;

namespace {

// Each tree line gets a newline after it. So every expected text in the tables below ends in "\n",
// and an empty tree gives an empty string.
std::string Lines(const TManifest& m)
{
    std::string out;
    for (const std::string& l : ManifestTreeLines(ManifestTree(m))) out += l + "\n";
    return out;
}

// A single manifest that fills every section of the tree. The description holds a real line break,
// and dpiAwareness has blanks around its value. The supportedOS ids differ in letter case, and the
// last one has no name in the expected lines. The typelib has an empty helpdir.
const char* const kFull = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Contoso.Tool" version="1.2.3.4" processorArchitecture="x86"
                    publicKeyToken="0123456789abcdef" language="*"/>
  <description>Contoso
tool</description>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security><requestedPrivileges>
      <requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>
    </requestedPrivileges></security>
  </trustInfo>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
      <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings"> PerMonitorV2, PerMonitor </dpiAwareness>
      <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
      <activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>
      <heapType xmlns="http://schemas.microsoft.com/SMI/2020/WindowsSettings">SegmentHeap</heapType>
      <gdiScaling xmlns="http://schemas.microsoft.com/SMI/2017/WindowsSettings">true</gdiScaling>
      <printerDriverIsolation xmlns="http://schemas.microsoft.com/SMI/2011/WindowsSettings">true</printerDriverIsolation>
      <disableWindowFiltering xmlns="http://schemas.microsoft.com/SMI/2011/WindowsSettings">true</disableWindowFiltering>
    </windowsSettings>
  </application>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <supportedOS Id="{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}"/>
      <supportedOS Id="{00000000-0000-0000-0000-000000000001}"/>
      <maxversiontested Id="10.0.18362.1"/>
    </application>
  </compatibility>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
  <file name="contoso.dll" hash="a1b2c3" hashalg="SHA1">
    <comClass clsid="{11111111-2222-3333-4444-555555555555}" threadingModel="Apartment" progid="Contoso.Thing"
              description="A thing"/>
    <typelib tlbid="{66666666-7777-8888-9999-000000000000}" version="1.0" helpdir="" flags="HASDISKIMAGE"/>
    <windowClass versioned="no">ContosoWindow</windowClass>
  </file>
</assembly>
)";

// The word SIZE is replaced with the text's byte count before comparing. The expected lines show
// several rules of the tree. The description's line break is escaped as \n. The dpiAwareness value
// loses its outer blanks. Each supportedOS id keeps its letter case, and the last is named
// unknown. The empty helpdir appears as a bare key with no colon.
const char* const kFullLines = R"(Manifest
  size: SIZE bytes
  encoding: UTF-8
Identity
  name: Contoso.Tool
  version: 1.2.3.4
  type: win32
  processorArchitecture: x86
  publicKeyToken: 0123456789abcdef
  language: *
  description: Contoso\ntool
Security
  requestedExecutionLevel: requireAdministrator
  uiAccess: false
Windows settings
  dpiAware: true/pm
  dpiAwareness: PerMonitorV2, PerMonitor
  longPathAware: true
  activeCodePage: UTF-8
  heapType: SegmentHeap
  gdiScaling: true
  printerDriverIsolation: true
  disableWindowFiltering: true
Compatibility
  supportedOS: Windows Vista {e2011457-1546-43c5-a5fe-008deee3d3f0}
  supportedOS: Windows 7 {35138b9a-5d96-4fbd-8e2d-a2440225f93a}
  supportedOS: Windows 8 {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}
  supportedOS: Windows 8.1 {1f676c76-80e1-4239-95bb-83d0f6d0da78}
  supportedOS: Windows 10/11 {8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}
  supportedOS: unknown {00000000-0000-0000-0000-000000000001}
  maxversiontested: 10.0.18362.1
Dependencies
  dependentAssembly: Microsoft.Windows.Common-Controls 6.0.0.0
    name: Microsoft.Windows.Common-Controls
    version: 6.0.0.0
    type: win32
    processorArchitecture: *
    publicKeyToken: 6595b64144ccf1df
    language: *
Files
  file: contoso.dll
    hash: a1b2c3
    hashalg: SHA1
    comClass: {11111111-2222-3333-4444-555555555555}
      threadingModel: Apartment
      progid: Contoso.Thing
      description: A thing
    typelib: {66666666-7777-8888-9999-000000000000}
      version: 1.0
      helpdir
      flags: HASDISKIMAGE
    windowClass: ContosoWindow
      versioned: no
)";

// Replaces every occurrence. The next search starts after the inserted text, so a replacement that
// contains what is never scanned again and the loop ends. Example with "SIZE: SIZE", "SIZE", "12":
// the first match is at 0, giving "12: SIZE". The search then resumes at 2 and finds the second
// match at 4, giving "12: 12". The search from 6 finds nothing.
std::string Replace(std::string s, const std::string& what, const std::string& with)
{
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
    return s;
}

// ASCII text as UTF-16.
std::string Utf16(std::string_view ascii, bool bigEndian, bool bom)
{
    // Each input byte becomes a pair, after an optional two-byte mark. Little-endian puts the
    // character then a zero; big-endian puts the zero first. So "ab" little-endian with a mark is
    // FF FE 61 00 62 00. Bytes above ASCII would be widened unchanged, not converted.
    std::string out;
    if (bom) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
}

} // namespace

TEST(Manifest, Readings)
{
    // The prefixes are arbitrary, and trustInfo sits in the asm.v2 namespace. The expected lines
    // still show its execution level, so elements are matched by the namespace their prefix is
    // bound to, not by the prefix text. dpiAware keeps its letter case "True/PM" as written.
    const std::string prefixed = R"(<asmv1:assembly xmlns:asmv1="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"
    xmlns:asmv3="urn:schemas-microsoft-com:asm.v3">
  <asmv1:assemblyIdentity name="P" version="1.0.0.0"/>
  <ms_asmv2:trustInfo xmlns:ms_asmv2="urn:schemas-microsoft-com:asm.v2">
    <ms_asmv2:security><ms_asmv2:requestedPrivileges>
      <ms_asmv2:requestedExecutionLevel level="highestAvailable" uiAccess="true"/>
    </ms_asmv2:requestedPrivileges></ms_asmv2:security>
  </ms_asmv2:trustInfo>
  <asmv3:application>
    <asmv3:windowsSettings xmlns:ws="http://schemas.microsoft.com/SMI/2005/WindowsSettings">
      <ws:dpiAware>True/PM</ws:dpiAware>
    </asmv3:windowsSettings>
  </asmv3:application>
  <c:compatibility xmlns:c="urn:schemas-microsoft-com:compatibility.v1"><c:application>
    <c:supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
  </c:application></c:compatibility>
</asmv1:assembly>)";
    // trustInfo is in an unrelated namespace. compatibility has no xmlns, so it inherits asm.v1
    // from the root. Each of the two gives a notice and is left out of the tree. Windows settings
    // are listed whatever their namespace. Only dpiAwareness, which sits outside the one namespace
    // Windows reads it in, adds a notice.
    const std::string wrongNamespaces = R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1">
  <trustInfo xmlns="urn:example:other"><security><requestedPrivileges>
    <requestedExecutionLevel level="requireAdministrator"/></requestedPrivileges></security></trustInfo>
  <compatibility><application><supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/></application></compatibility>
  <application xmlns="urn:schemas-microsoft-com:asm.v3"><windowsSettings>
    <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">PerMonitorV2</dpiAwareness>
    <autoElevate xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</autoElevate>
  </windowsSettings></application>
</assembly>)";
    // The literal is split after the escapes. Otherwise the hex escape would take in the following
    // "b", which is itself a hex digit.
    const std::string umlaut = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"><description>\xC3\x9C"
                               "bersicht</description></assembly>";
    const std::string utf16Body = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"><description>Tool</description>"
                                  "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
                                  "<requestedExecutionLevel level=\"asInvoker\"/></requestedPrivileges></security>"
                                  "</trustInfo></assembly>";
    // ENCODING is replaced per case, because the UTF-16 cases differ only in that line.
    const std::string utf16Lines = "Manifest\n  size: SIZE bytes\n  encoding: ENCODING\nIdentity\n  description: Tool\n"
                                   "Security\n  requestedExecutionLevel: asInvoker\n";
    struct Case {
        const char* Label;
        std::string Text;
        std::string Expected; // the tree's lines; SIZE: the text's size
    };
    // In the Windows-1252 case, the bytes that are not UTF-8 are shown re-encoded as UTF-8. The
    // first one is reported at byte 67, counted from zero: the start tag takes 51 bytes,
    // "<description>" 13 and "Caf" 3. Zero padding after UTF-8 or UTF-16 text is ignored. A single
    // odd byte after UTF-16 text is dropped with a notice.
    const std::vector<Case> cases = {
        {"every field kind", kFull, kFullLines},
        {"prefixed namespaces", prefixed,
         "Manifest\n  size: SIZE bytes\n  encoding: UTF-8\nIdentity\n  name: P\n  version: 1.0.0.0\n"
         "Security\n  requestedExecutionLevel: highestAvailable\n  uiAccess: true\n"
         "Windows settings\n  dpiAware: True/PM\n"
         "Compatibility\n  supportedOS: Windows 7 {35138b9a-5d96-4fbd-8e2d-a2440225f93a}\n"},
        {"elements in namespaces Windows does not read them in", wrongNamespaces,
         "Manifest\n  size: SIZE bytes\n  encoding: UTF-8\n"
         "Windows settings\n  dpiAwareness: PerMonitorV2\n  autoElevate: true\nNotices\n"
         "  notice: <trustInfo> in namespace \"urn:example:other\" is not read (Windows reads it in "
         "\"urn:schemas-microsoft-com:asm.v1\")\n"
         "  notice: <compatibility> in namespace \"urn:schemas-microsoft-com:asm.v1\" is not read (Windows reads it in "
         "\"urn:schemas-microsoft-com:compatibility.v1\")\n"
         "  notice: dpiAwareness is in namespace \"http://schemas.microsoft.com/SMI/2005/WindowsSettings\"; Windows reads "
         "it only in \"http://schemas.microsoft.com/SMI/2016/WindowsSettings\"\n"},
        {"not an assembly", "<root><assemblyIdentity name=\"x\"/></root>",
         "Manifest\n  size: SIZE bytes\n  encoding: UTF-8\nNotices\n  notice: The root element is <root> in namespace \"\", "
         "not an assembly: nothing was read from it\n"},
        {"UTF-8 with BOM, padded with zeros", "\xEF\xBB\xBF" + umlaut + std::string(5, '\0'),
         "Manifest\n  size: SIZE bytes\n  encoding: UTF-8 with BOM\nIdentity\n  description: \xC3\x9C" "bersicht\n"},
        {"not UTF-8: Windows-1252", "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"><description>Caf\xE9 \x80"
                                    "</description></assembly>",
         "Manifest\n  size: SIZE bytes\n  encoding: UTF-8\nIdentity\n  description: Caf\xC3\xA9 \xE2\x82\xAC\nNotices\n"
         "  notice: The text is not valid UTF-8 (first at byte 67): bytes that are not were read as Windows-1252 "
         "characters\n"},
        {"UTF-16 LE with BOM", Utf16(utf16Body, false, true), Replace(utf16Lines, "ENCODING", "UTF-16 LE with BOM")},
        {"UTF-16 BE with BOM", Utf16(utf16Body, true, true), Replace(utf16Lines, "ENCODING", "UTF-16 BE with BOM")},
        {"UTF-16 LE without BOM, zero padded", Utf16(utf16Body, false, false) + std::string(4, '\0'),
         Replace(utf16Lines, "ENCODING", "UTF-16 LE")},
        {"UTF-16 LE, half a character at the end", Utf16(utf16Body, false, true) + "x",
         Replace(utf16Lines, "ENCODING", "UTF-16 LE with BOM") +
             "Notices\n  notice: The UTF-16 text ends in half a character; its last byte is not read\n"},
    };
    for (const Case& c : cases) {
        // Adds the label to any failure inside the loop body.
        SCOPED_TRACE(c.Label);
        const TManifest m = ParseManifest(c.Text);
        // GoogleTest evaluates the streamed message only when the expectation fails, that is when
        // Error is set. So the dereference happens only then.
        EXPECT_FALSE(m.Error) << m.Error->Message;
        // SIZE becomes the raw byte count, including any byte order mark and zero padding. For the
        // UTF-16 cases that is twice the ASCII body, plus the mark and padding.
        EXPECT_EQ(Lines(m), Replace(c.Expected, "SIZE", std::to_string(c.Text.size())));
    }

    // What the tree does not show: absent attributes are none, present empty ones empty.
    const TManifest full = ParseManifest(std::string_view(kFull));
    ASSERT_EQ(full.Files.size(), 1u);
    ASSERT_EQ(full.Files[0].TypeLibs.size(), 1u);
    // helpdir="" is kept as a present empty string. This differs from the empty optional that an
    // absent attribute gives.
    EXPECT_EQ(full.Files[0].TypeLibs[0].HelpDir, std::optional<std::string>(""));
    ASSERT_EQ(full.WindowsSettings.size(), 8u);
    // Index 1 is dpiAwareness, the second setting in document order. Each setting keeps the
    // namespace it was declared in.
    EXPECT_EQ(full.WindowsSettings[1].Namespace, "http://schemas.microsoft.com/SMI/2016/WindowsSettings");
    const TManifest prefixedM = ParseManifest(prefixed);
    ASSERT_TRUE(prefixedM.Identity);
    // The prefixed identity has no type attribute, and the text has no description element. So
    // both optionals stay empty.
    EXPECT_FALSE(prefixedM.Identity->Type);
    EXPECT_FALSE(prefixedM.Description);
}

TEST(Manifest, FaultsWithTheirPlace)
{
    const std::string head = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">\n";
    struct Case {
        const char* Label;
        std::string Text;
        uint32_t Line, Column;
        const char* What; // the message after "line L, column C: "
    };
    // Worked places, with lines and columns counted from 1. In "only blanks" the CRLF is one line
    // break, and the two blanks put the end at column 3. In "unquoted attribute", 2 blanks, the
    // 17-character tag, a blank and "name=" fill columns 1 to 25, so the value starts at 26. "a
    // second root" starts at 12, after the 11-character end tag. In "columns count characters",
    // the 13-character start tag and two two-byte characters put the end tag at column 16, not the
    // 18 a byte count would give.
    const std::vector<Case> cases = {
        {"empty", "", 1, 1, "the text is empty"},
        {"only zeros (resource padding)", std::string(8, '\0'), 1, 1, "the text is empty"},
        {"only blanks", "  \r\n  ", 2, 3, "there is no root element"},
        {"only a comment", "<!-- x -->\n", 2, 1, "there is no root element"},
        {"end tag of another element", head + "  <assemblyIdentity name=\"a\">\n</assembly>", 3, 1,
         "the end tag </assembly> does not match the element it should close"},
        {"unclosed at the end", head + "  <dependency>\n", 3, 1, "an element is not closed before the end of the text"},
        {"unquoted attribute", head + "  <assemblyIdentity name=a/>\n</assembly>", 2, 26,
         "an attribute is not written correctly (name=\"value\")"},
        {"attribute without value", head + "  <file name/>\n</assembly>", 2, 14,
         "an attribute is not written correctly (name=\"value\")"},
        {"junk after the root", head + "</assembly>\n   junk\n", 3, 4, "text after the root element"},
        {"text before the root", "junk" + head + "</assembly>", 1, 1, "text before the root element"},
        {"a second root", head + "</assembly><assembly/>", 2, 12, "a second root element <assembly>"},
        {"columns count characters", head + "<description>\xC3\x9C\xC3\x9C</descriptio>", 2, 16,
         "the end tag </descriptio> does not match the element it should close"},
        {"a zero inside", head + std::string("  <file\0/>", 10) + "</assembly>", 2, 8,
         "a zero character, which XML does not allow"},
        {"unclosed comment", head + "<!-- closed -->\n  <!-- never closed\n</assembly>", 3, 3, "a comment is not closed"},
        {"unclosed declaration", "<?xml version=\"1.0\"\n<assembly/>", 1, 1,
         "a declaration or processing instruction is not closed"},
        {"unclosed CDATA", head + "<description><![CDATA[x</description></assembly>", 2, 14, "a CDATA section is not closed"},
        {"UTF-16 places are the text's", Utf16(head + "</assembly>junk", false, true), 2, 12,
         "text after the root element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        const TManifest m = ParseManifest(c.Text);
        ASSERT_TRUE(m.Error);
        // The message is built from the same line and column that the numeric fields must hold. So
        // the text and the fields cannot disagree unnoticed.
        EXPECT_EQ(m.Error->Message,
                  "Manifest is not well-formed XML: line " + std::to_string(c.Line) + ", column " + std::to_string(c.Column) +
                      ": " + c.What);
        EXPECT_EQ(m.Error->Line, c.Line);
        EXPECT_EQ(m.Error->Column, c.Column);
        // The text stays for the viewer; the tree shows only the error.
        const auto tree = ManifestTree(m);
        ASSERT_EQ(tree.size(), 1u);
        EXPECT_EQ(tree[0].Key, "Error");
        EXPECT_FALSE(m.Identity);
    }
    // After a fault the text is kept byte for byte as given.
    EXPECT_EQ(ParseManifest(head + "</assembly>junk").Text, head + "</assembly>junk");
}

TEST(Manifest, SizeLimit)
{
    // Exactly at the limit it is read; one byte over, it is refused unread.
    const std::string open = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"><description>x</description><!--";
    const std::string close = "--></assembly>";
    // The filler is the limit minus both ends, so the total is exactly kMaxManifestBytes.
    std::string text = open + std::string(kMaxManifestBytes - open.size() - close.size(), 'y') + close;
    ASSERT_EQ(text.size(), kMaxManifestBytes);
    const TManifest at = ParseManifest(text);
    EXPECT_FALSE(at.Error);
    EXPECT_EQ(at.Description, std::optional<std::string>("x"));
    // One more y inside the comment gives the limit plus one byte, still well-formed. The message
    // shows 4194305 against the limit of 4194304.
    text.insert(open.size(), "y");
    const TManifest over = ParseManifest(text);
    ASSERT_TRUE(over.Error);
    EXPECT_EQ(over.Error->Message, "Manifest is too large to read: 4194305 bytes (the limit is 4194304)");
    EXPECT_EQ(over.Error->Line, 0u);
    EXPECT_TRUE(over.Text.empty());

    // Lists keep kMaxManifestEntries entries and say how many more there were.
    std::string many = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"><dependency>";
    // Builds three more dependencies than the limit, each with a distinct name. Only the first
    // kMaxManifestEntries are kept. A single notice counts the three that were dropped and states
    // the limit of 4096.
    for (size_t i = 0; i < kMaxManifestEntries + 3; ++i)
        many += "<dependentAssembly><assemblyIdentity name=\"d" + std::to_string(i) + "\"/></dependentAssembly>";
    many += "</dependency></assembly>";
    const TManifest m = ParseManifest(many);
    EXPECT_EQ(m.Dependencies.size(), kMaxManifestEntries);
    EXPECT_EQ(m.Notices, std::vector<std::string>{"3 more dependencies are not listed (the limit is 4096)"});
}

TEST(Manifest, FileOrExecutable)
{
    // The answer comes from the content alone. The accepted inputs begin, after an optional byte
    // order mark or blanks, with '<' in UTF-8 or UTF-16 LE. A leading MZ, a text without a leading
    // '<' and empty input are refused. The UTF-16 case without a mark uses the length-taking
    // constructor so its zero bytes are kept.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<?xml version=\"1.0\"?><assembly/>", true},   {"\r\n  <assembly/>", true},
        {"\xEF\xBB\xBF<assembly/>", true},               {"\xFF\xFE<\0a\0", true},
        {std::string("<\0a\0", 4), true},                {"MZ<assembly/>", false},
        {"assembly", false},                             {"", false},
    };
    // The text is streamed on failure only to show which case failed.
    for (const auto& [text, manifest] : cases)
        EXPECT_EQ(LooksLikeManifestFile(TByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())), manifest)
            << text;
}

TEST(Manifest, BuiltImageThroughJsonReportAndCommand)
{
    // Manifest 1 (language 1033) well formed, manifest 2 (language 0) not.
    const std::string good = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"><trustInfo "
                             "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
                             "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
                             "</requestedPrivileges></security></trustInfo></assembly>";
    const std::string bad = "<assembly>\n  <file name=x/>\n</assembly>";
    auto data = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // A type-24 directory, the manifest resource type, holds names 1 and 2, each with one language
    // leaf. Name 1 under language 1033 holds the well-formed text. Name 2 under language 0 holds
    // the malformed one.
    const testpe::Bytes image = testpe::ImageWithResources(
        {ResNode::Dir(24, {ResNode::Dir(1, {ResNode::Data_(1033, data(good))}), ResNode::Dir(2, {ResNode::Data_(0, data(bad))})})});
    auto l = testutil::Load(image);
    ASSERT_TRUE(l->Valid());

    // There is one entry per manifest resource, in resource order. The malformed one is included,
    // with Error set.
    const std::vector<TManifest> list = ImageManifests(l->ImageResources());
    ASSERT_EQ(list.size(), 2u);
    ASSERT_TRUE(list[0].Source);
    EXPECT_EQ(list[0].Source->Name, "1");
    EXPECT_EQ(list[0].Source->Lang, "1033");
    EXPECT_EQ(list[0].ExecutionLevel, std::optional<std::string>("requireAdministrator"));
    ASSERT_TRUE(list[1].Error);

    // Asking only for the "manifest" field gives a document with just that member.
    const auto doc = ReaderToJson(*l, std::vector<std::string>{"manifest"});
    ASSERT_EQ(doc.size(), 1u);
    // The member describes the first manifest, with source index 0. The other manifests go into
    // "others", each with its own source and error.
    const auto& j = doc["manifest"];
    EXPECT_EQ(j["source"]["index"], 0);
    EXPECT_EQ(j["source"]["lang"], "1033");
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_EQ(j["requestedExecutionLevel"]["level"], "requireAdministrator");
    // The well-formed text has no assemblyIdentity, so identity is null rather than an empty
    // object.
    EXPECT_TRUE(j["identity"].is_null());
    ASSERT_EQ(j["others"].size(), 1u);
    EXPECT_EQ(j["others"][0]["source"]["name"], "2");
    EXPECT_EQ(j["others"][0]["error"]["line"], 2);
    EXPECT_EQ(j["others"][0]["error"]["column"], 14);
    // The member comes right after mitigations.
    const auto whole = ReaderToJson(*l);
    ASSERT_TRUE(whole.contains("manifest"));
    // ordered_json keeps insertion order. So the member just before "manifest" shows where it was
    // placed.
    EXPECT_EQ(std::prev(whole.find("manifest")).key(), "mitigations");

    // The report's last section.
    std::vector<std::string> report;
    BuildReport(*l, report);
    const auto at = std::find(report.begin(), report.end(), "MANIFEST");
    ASSERT_NE(at, report.end());
    // The section runs to the blank line before the next one.
    const std::vector<std::string> section(at, std::find(at, report.end(), std::string()));
    // Report values start at a shared column. The malformed manifest shows only its resource and
    // its Error line.
    const std::vector<std::string> expected = {
        "MANIFEST",
        "  Manifest",
        "    resource:                  1, language 1033",
        "    size:                      " + std::to_string(good.size()) + " bytes",
        "    encoding:                  UTF-8",
        "  Security",
        "    requestedExecutionLevel:   requireAdministrator",
        "    uiAccess:                  false",
        "  resource:                    2, language 0",
        "  Error:                       Manifest is not well-formed XML: line 2, column 14: an attribute is not written "
        "correctly (name=\"value\")",
    };
    EXPECT_EQ(section, expected);

    // The command: the good one on stdout, the bad one's message on stderr, exit 1.
    testutil::TempDir dir;
    const std::string exe = dir.Path + "/m.exe";
    WriteFileAtomic(exe, std::span<const uint8_t>(image.data(), image.size()));
    auto r = testutil::RunCli({"manifest", exe});
    // The exit status is 1 because one of the two manifests failed, even though the well-formed
    // one was printed.
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "Manifest\n  resource: 1, language 1033\n  size: " + std::to_string(good.size()) +
                         " bytes\n  encoding: UTF-8\nSecurity\n  requestedExecutionLevel: requireAdministrator\n"
                         "  uiAccess: false\n");
    EXPECT_EQ(r.Err, "Resource 2, language 0: Manifest is not well-formed XML: line 2, column 14: an attribute is not "
                     "written correctly (name=\"value\")\n");
    r = testutil::RunCli({"manifest", exe, "--json"});
    EXPECT_EQ(r.Status, 1);
    // The --json output must equal the member that ReaderToJson built for the same image.
    EXPECT_EQ(nlohmann::ordered_json::parse(r.Out), j);

    // A manifest file, told by its content; then a malformed one, and an executable without a manifest.
    const std::string file = dir.Path + "/app.manifest";
    // A UTF-8 byte order mark goes in front, so the file must be recognised by its content and
    // reported with that encoding.
    WriteFileAtomic(file, std::string_view("\xEF\xBB\xBF" + good));
    r = testutil::RunCli({"manifest", file});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("  encoding: UTF-8 with BOM\n"), std::string::npos) << r.Out;
    r = testutil::RunCli({"manifest", file, "--json"});
    EXPECT_EQ(r.Status, 0);
    const auto fileJson = nlohmann::ordered_json::parse(r.Out);
    // A manifest read from a plain file has no resource behind it, so source is null.
    EXPECT_TRUE(fileJson["source"].is_null());
    EXPECT_EQ(fileJson["requestedExecutionLevel"], j["requestedExecutionLevel"]);
    WriteFileAtomic(file, std::string_view(bad));
    r = testutil::RunCli({"manifest", file});
    EXPECT_EQ(r.Status, 1);
    // For a standalone file, the fault goes to stderr without the "Resource ..." prefix, and
    // nothing goes to stdout.
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "Manifest is not well-formed XML: line 2, column 14: an attribute is not written correctly (name=\"value\")\n");
    // A built image with no resources overwrites the executable, so the command finds no manifest.
    const testpe::Bytes plain = testpe::PEBuilder().Build();
    WriteFileAtomic(exe, std::span<const uint8_t>(plain.data(), plain.size()));
    r = testutil::RunCli({"manifest", exe});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "The file has no manifest\n");
    auto none = testutil::Load(plain);
    // The member is still present but null.
    EXPECT_TRUE(ReaderToJson(*none, std::vector<std::string>{"manifest"})["manifest"].is_null());
}

TEST(Manifest, Corpus)
{
    MODULART_REQUIRE_CORPUS();
    // Every manifest of the corpus parses without a fault; the real programs'
    // all ask for an execution level or name a dependency.
    size_t files = 0, manifests = 0;
    for (const std::string& path : testutil::CorpusFiles()) {
        const std::string bytes = testutil::ReadFile(path);
        TPEReader reader;
        // Files the reader throws on, invalid images and images without manifests are skipped.
        // files counts only images that hold at least one manifest.
        try {
            reader.LoadFromMemory({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, path);
        } catch (const std::exception&) {
            continue;
        }
        if (!reader.Valid()) continue;
        const std::vector<TManifest> list = ImageManifests(reader.ImageResources());
        if (list.empty()) continue;
        ++files;
        for (const TManifest& m : list) {
            SCOPED_TRACE(path);
            ++manifests;
            EXPECT_FALSE(m.Error) << m.Error->Message;
            // Any one of the three is enough: an execution level, a dependency or an identity.
            EXPECT_TRUE(m.ExecutionLevel || !m.Dependencies.empty() || m.Identity);
            // A fault gives a single Error entry. Two or more entries means fields were read.
            EXPECT_GE(ManifestTree(m).size(), 2u);
        }
    }
    std::cout << files << " corpus files hold " << manifests << " manifests\n";
    // The counts are printed for the log. At least one corpus file must hold a manifest.
    EXPECT_GT(files, 0u);
}

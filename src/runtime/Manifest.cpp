/*
 * Turns the bytes of a side-by-side manifest into a TManifest. Decode picks the encoding from a
 * byte-order mark or the first bytes and yields UTF-8 text plus notices. ParseManifest checks the
 * size and zero characters, parses with pugixml as a fragment, checks the top level with
 * DocumentRoot, then TCollector walks the root's children and fills the manifest, capping each
 * list. ImageManifests applies this to every manifest resource of an image; ManifestTree and
 * ManifestTreeLines turn one result into labelled groups and indented lines. Parse failures become
 * one error that carries a line and column from Place.
 */
#include "runtime/Manifest.h"

#include "core/Text.h"
#include "runtime/Utf8.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>

namespace modulart {

namespace {

// Namespaces are compared as exact strings; IsAsm also accepts an element with no namespace at
// all.
constexpr std::string_view kAsmV1 = "urn:schemas-microsoft-com:asm.v1";
constexpr std::string_view kAsmV2 = "urn:schemas-microsoft-com:asm.v2";
constexpr std::string_view kAsmV3 = "urn:schemas-microsoft-com:asm.v3";
constexpr std::string_view kCompatibility = "urn:schemas-microsoft-com:compatibility.v1";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Manifest resources of one image read at most; a directory may list
// thousands.
constexpr size_t kMaxManifestResources = 64;

// Steps up the element chain when a prefix is resolved: the elements read lie
// a few levels below the root.
constexpr unsigned kMaxNamespaceSteps = 64;

// Only these four characters count as blanks, as in XML; other control or Unicode spaces are kept.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Cuts blanks from both ends: "  a b\r\n" gives "a b", and an all-blank input gives an empty
// string.
std::string Trimmed(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && Blank(s[b])) ++b;
    while (e > b && Blank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// ---- Decoding ---------------------------------------------------------------------

struct TDecoded {
    // Always UTF-8, whatever encoding the bytes had.
    std::string Text;
    // A label for display, such as "UTF-8 with BOM".
    std::string Encoding;
    // Notices about the decoding; they become the first notices of the manifest.
    std::vector<std::string> Notices;
};

// start is 2 after a byte-order mark, 0 without one. Only whole 16-bit units are read: 7 bytes
// with a mark leave 5, so 2 units and a notice for the odd byte.
TDecoded DecodeUtf16(const TByteView& bytes, uint64_t start, bool bigEndian, const char* encoding)
{
    TDecoded d;
    d.Encoding = encoding;
    const uint64_t units = (bytes.Size() - start) / 2;
    std::u16string text;
    text.reserve(static_cast<size_t>(units));
    for (uint64_t i = 0; i < units; ++i) {
        const uint16_t u = bytes.U16(start + 2 * i);
        // For big-endian text the two bytes of each unit, as U16 reads them, are swapped.
        text += static_cast<char16_t>(bigEndian ? static_cast<uint16_t>((u >> 8) | (u << 8)) : u);
    }
    while (!text.empty() && text.back() == 0) text.pop_back();
    if ((bytes.Size() - start) % 2 != 0) d.Notices.push_back("The UTF-16 text ends in half a character; its last byte is not read");
    // Trailing zero units have been dropped first, so padding after the text does not reach the
    // parser as zero characters.
    d.Text = Utf16ToUtf8(text);
    return d;
}

// The marks are tested before the mark-less UTF-16 forms, and UTF-8 is the fallback. at() gives -1
// past the end, so input of 0 or 1 bytes always falls through to UTF-8.
TDecoded Decode(const TByteView& bytes)
{
    const uint64_t n = bytes.Size();
    const auto at = [&](uint64_t i) { return bytes.Has(i, 1) ? bytes.U8(i) : -1; };
    if (at(0) == 0xFF && at(1) == 0xFE) return DecodeUtf16(bytes, 2, false, "UTF-16 LE with BOM");
    if (at(0) == 0xFE && at(1) == 0xFF) return DecodeUtf16(bytes, 2, true, "UTF-16 BE with BOM");
    // Without a mark, UTF-16 is recognised only by a "<" next to a zero byte, the first character
    // of any XML text.
    if (at(0) == '<' && at(1) == 0) return DecodeUtf16(bytes, 0, false, "UTF-16 LE");
    if (at(0) == 0 && at(1) == '<') return DecodeUtf16(bytes, 0, true, "UTF-16 BE");
    TDecoded d;
    uint64_t start = 0;
    d.Encoding = "UTF-8";
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        start = 3;
        d.Encoding = "UTF-8 with BOM";
    }
    // Trailing zero bytes are cut, as for UTF-16, but only down to the mark; zeros inside the text
    // stay and are rejected later by ParseManifest.
    uint64_t end = n;
    while (end > start && bytes.U8(end - 1) == 0) --end;
    const std::span<const uint8_t> span = bytes.Bytes(start, end - start);
    const std::string_view raw(reinterpret_cast<const char*>(span.data()), span.size());
    size_t i = 0;
    uint32_t cp = 0;
    // DecodeUtf8 advances i over each valid sequence and stops at the first bad one, so i reaches
    // the end only when every byte is valid UTF-8.
    while (i < raw.size() && DecodeUtf8(raw, i, cp)) {
    }
    if (i == raw.size()) {
        d.Text = raw;
    } else {
        d.Text = Utf8OrAnsi(raw);
        // The byte reported counts from the start of the data, mark included: a bad byte at index
        // 5 after a mark is reported at byte 8.
        d.Notices.push_back(Format("The text is not valid UTF-8 (first at byte %llu): bytes that are not were read as "
                                   "Windows-1252 characters",
                                   static_cast<unsigned long long>(start + i)));
    }
    return d;
}

// ---- Places and messages ------------------------------------------------------------

// Line and column (1-based, the column in characters) of a byte offset of
// the text; a CR LF pair, a lone LF and a lone CR each end a line.
std::pair<uint32_t, uint32_t> Place(std::string_view text, size_t offset)
{
    // Offsets past the end are clamped, so an error placed at text.size() lands just after the
    // last character.
    offset = std::min(offset, text.size());
    uint32_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            column = 1;
        } else if (c != '\r' && (static_cast<uint8_t>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

// Message, line and column come from the same offset, so the text always agrees with the fields.
TManifestError XmlError(std::string_view text, size_t offset, const std::string& what)
{
    const auto [line, column] = Place(text, offset);
    return {Format("Manifest is not well-formed XML: line %u, column %u: %s", line, column, what.c_str()), line, column};
}

// The name that follows "</" at offset, for the message of a mismatched end tag.
std::string EndTagName(std::string_view text, size_t offset)
{
    // The name is cut at 128 bytes, so a long run of junk cannot swell the message.
    size_t e = offset;
    while (e < text.size() && e - offset < 128 && !Blank(text[e]) && text[e] != '>') ++e;
    return std::string(text.substr(offset, e - offset));
}

// A comment, CDATA section or processing instruction that runs to the end of
// the text: the parser stops at the end, the fault lies where it opened (the
// last one opened, since those before it were read).
bool UnclosedAtEnd(std::string_view text, size_t& offset, std::string_view opener)
{
    // Applies only when the parser stopped at the last character or beyond: with 100 bytes, offset
    // 99 qualifies and 50 does not.
    if (offset + 1 < text.size()) return false;
    const size_t at = text.rfind(opener);
    if (at == std::string_view::npos) return false;
    offset = at;
    return true;
}

std::string ParseFault(const pugi::xml_parse_result& r, std::string_view text, size_t& offset)
{
    // Maps the parser's status to a message and, for some statuses, moves offset back to where the
    // faulty construct began, so Place reports that spot.
    switch (r.status) {
    case pugi::status_out_of_memory: return "there is not enough memory to read it";
    case pugi::status_unrecognized_tag: return "\"<\" starts no element, comment, declaration or CDATA section";
    case pugi::status_bad_pi:
        if (UnclosedAtEnd(text, offset, "<?")) return "a declaration or processing instruction is not closed";
        return "a declaration or processing instruction is not written correctly";
    case pugi::status_bad_comment:
        if (UnclosedAtEnd(text, offset, "<!--")) return "a comment is not closed";
        return "a comment is not written correctly";
    case pugi::status_bad_cdata:
        // The parser points at the section's content when it finds no end.
        if (offset >= 9 && offset <= text.size() && text.substr(offset - 9, 9) == "<![CDATA[") {
            offset -= 9;
            return "a CDATA section is not closed";
        }
        return "a CDATA section is not written correctly";
    case pugi::status_bad_doctype: return "the document type declaration is not written correctly";
    case pugi::status_bad_pcdata: return "the text of an element cannot be read";
    case pugi::status_bad_start_element: return "a start tag is not written correctly";
    case pugi::status_bad_attribute: return "an attribute is not written correctly (name=\"value\")";
    case pugi::status_bad_end_element: return "an end tag is not written correctly";
    case pugi::status_end_element_mismatch:
        // Offset right after "</" means a named end tag that does not match; any other offset is
        // taken to mean an element was still open when the text ended, and the error is placed at
        // the end.
        if (offset >= 2 && offset <= text.size() && text.substr(offset - 2, 2) == "</") {
            const std::string name = EndTagName(text, offset);
            offset -= 2; // at the tag's "<"
            return "the end tag </" + name + "> does not match the element it should close";
        }
        offset = text.size();
        return "an element is not closed before the end of the text";
    case pugi::status_no_document_element: return "there is no root element";
    default: return "the parser failed";
    }
}

// ---- Names and namespaces ---------------------------------------------------------------

std::string_view LocalName(const pugi::xml_node& node)
{
    // The part after the first colon; a name without a prefix is returned whole.
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace of an element's name, from the xmlns declarations on it and
// its ancestors; empty when none is declared.
std::string_view NamespaceOf(pugi::xml_node node)
{
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    const std::string prefix(colon == std::string_view::npos ? std::string_view() : name.substr(0, colon));
    // The "xml" prefix is bound by the XML namespace rules and needs no declaration.
    if (prefix == "xml") return kXmlNamespace;
    const std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
    // The walk stops at the first node that is not an element (the document) or after
    // kMaxNamespaceSteps steps. An explicit xmlns="" gives an empty result, the same as no
    // declaration.
    for (unsigned steps = 0; node && node.type() == pugi::node_element && steps < kMaxNamespaceSteps; ++steps) {
        if (const pugi::xml_attribute a = node.attribute(attribute.c_str())) return a.value();
        node = node.parent();
    }
    return {};
}

// The assembly namespaces (and none, as older tools write it).
bool IsAsm(std::string_view ns) { return ns.empty() || ns == kAsmV1 || ns == kAsmV2 || ns == kAsmV3; }

// Non-element nodes have empty names, so they never match a non-empty local name.
bool IsAsmElement(const pugi::xml_node& node, std::string_view local)
{
    return LocalName(node) == local && IsAsm(NamespaceOf(node));
}

// A missing attribute gives nullopt; a present but empty one gives an empty string, which the tree
// still shows.
TManifestValue Attribute(const pugi::xml_node& node, const char* name)
{
    if (const pugi::xml_attribute a = node.attribute(name)) return std::string(a.value());
    return std::nullopt;
}

// node.text() reads the element's first text or CDATA child, trimmed of blanks.
std::string TextOf(const pugi::xml_node& node) { return Trimmed(node.text().get()); }

// ---- What is collected ----------------------------------------------------------------

class TCollector {
public:
    // Writes straight into the given manifest; Root must run before Finish, which reports what
    // Root dropped.
    explicit TCollector(TManifest& m) : M(m) {}

    void Root(const pugi::xml_node& root)
    {
        // A foreign root is a notice, not an error: the manifest keeps its text and encoding but
        // no content.
        if (!IsAsmElement(root, "assembly")) {
            M.Notices.push_back("The root element is <" + std::string(root.name()) + "> in namespace \"" +
                                std::string(NamespaceOf(root)) + "\", not an assembly: nothing was read from it");
            return;
        }
        for (const pugi::xml_node& child : root.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::string_view local = LocalName(child);
            const std::string_view ns = NamespaceOf(child);
            // compatibility is tested before the assembly namespace, since it is read only in its
            // own namespace.
            if (local == "compatibility") {
                if (ns == kCompatibility)
                    Compatibility(child);
                else
                    NotRead(child, kCompatibility);
                continue;
            }
            // Known element names in a foreign namespace get a notice; unknown names there are
            // skipped silently.
            if (!IsAsm(ns)) {
                if (local == "assemblyIdentity" || local == "trustInfo" || local == "application" ||
                    local == "dependency" || local == "file")
                    NotRead(child, kAsmV1);
                continue;
            }
            if (local == "assemblyIdentity") {
                // Only the first assemblyIdentity and description are kept; later ones are ignored
                // without a notice.
                if (!M.Identity) M.Identity = Identity(child);
            } else if (local == "description") {
                if (!M.Description) M.Description = TextOf(child);
            } else if (local == "trustInfo") {
                TrustInfo(child);
            } else if (local == "application") {
                Application(child);
            } else if (local == "dependency") {
                // Each dependentAssembly contributes its first assemblyIdentity at most; the break
                // ends the search even when the list is full.
                for (const pugi::xml_node& da : child.children())
                    if (IsAsmElement(da, "dependentAssembly"))
                        for (const pugi::xml_node& id : da.children())
                            if (IsAsmElement(id, "assemblyIdentity")) {
                                if (Room(M.Dependencies, "dependencies")) M.Dependencies.push_back(Identity(id));
                                break;
                            }
            } else if (local == "file") {
                File(child);
            }
        }
    }

    // Notices of the lists that were cut.
    void Finish()
    {
        // One notice per list label, e.g. five files past the limit give "5 more files are not
        // listed".
        for (const auto& [what, count] : FDropped)
            M.Notices.push_back(Format("%zu more %s are not listed (the limit is %zu)", count, what.c_str(), kMaxManifestEntries));
        // Set by TrustInfo when a second level is met.
        if (FMoreLevels) M.Notices.push_back("More than one requestedExecutionLevel: the first is shown");
    }

private:
    // True while the list is below kMaxManifestEntries; otherwise counts one dropped entry under
    // the label and refuses.
    template <class T> bool Room(const std::vector<T>& list, const char* what) { return Room(list.size(), what); }
    bool Room(size_t size, const char* what)
    {
        if (size < kMaxManifestEntries) return true;
        ++FDropped[what];
        return false;
    }

    // Tells which namespace the element was found in and which one Windows reads it in.
    void NotRead(const pugi::xml_node& node, std::string_view expected)
    {
        M.Notices.push_back("<" + std::string(LocalName(node)) + "> in namespace \"" + std::string(NamespaceOf(node)) +
                            "\" is not read (Windows reads it in \"" + std::string(expected) + "\")");
    }

    // Absent attributes stay nullopt, so the tree lists only those written.
    static TManifestIdentity Identity(const pugi::xml_node& node)
    {
        return {Attribute(node, "name"),           Attribute(node, "version"),
                Attribute(node, "type"),           Attribute(node, "processorArchitecture"),
                Attribute(node, "publicKeyToken"), Attribute(node, "language")};
    }

    // FHaveLevel persists across calls, so the first requestedExecutionLevel in any trustInfo wins
    // and later ones only set FMoreLevels.
    void TrustInfo(const pugi::xml_node& trust)
    {
        for (const pugi::xml_node& security : trust.children()) {
            if (!IsAsmElement(security, "security")) continue;
            for (const pugi::xml_node& privileges : security.children()) {
                if (!IsAsmElement(privileges, "requestedPrivileges")) continue;
                for (const pugi::xml_node& level : privileges.children()) {
                    if (!IsAsmElement(level, "requestedExecutionLevel")) continue;
                    if (FHaveLevel) {
                        FMoreLevels = true;
                        continue;
                    }
                    FHaveLevel = true;
                    M.ExecutionLevel = Attribute(level, "level");
                    M.UiAccess = Attribute(level, "uiAccess");
                }
            }
        }
    }

    void Application(const pugi::xml_node& application)
    {
        for (const pugi::xml_node& settings : application.children()) {
            if (!IsAsmElement(settings, "windowsSettings")) continue;
            for (const pugi::xml_node& s : settings.children()) {
                // Non-elements are skipped before Room, so comments never count against the limit.
                if (s.type() != pugi::node_element || !Room(M.WindowsSettings, "Windows settings")) continue;
                TManifestSetting setting{std::string(LocalName(s)), TextOf(s), std::string(NamespaceOf(s))};
                // Checked before the move, while the setting is still whole.
                CheckSettingNamespace(setting);
                M.WindowsSettings.push_back(std::move(setting));
            }
        }
    }

    // Windows reads each setting only in the namespace that brought it in.
    void CheckSettingNamespace(const TManifestSetting& s)
    {
        static const std::map<std::string_view, std::string_view> kHome = {
            {"autoElevate", "http://schemas.microsoft.com/SMI/2005/WindowsSettings"},
            {"disableTheming", "http://schemas.microsoft.com/SMI/2005/WindowsSettings"},
            {"dpiAware", "http://schemas.microsoft.com/SMI/2005/WindowsSettings"},
            {"disableWindowFiltering", "http://schemas.microsoft.com/SMI/2011/WindowsSettings"},
            {"printerDriverIsolation", "http://schemas.microsoft.com/SMI/2011/WindowsSettings"},
            {"dpiAwareness", "http://schemas.microsoft.com/SMI/2016/WindowsSettings"},
            {"longPathAware", "http://schemas.microsoft.com/SMI/2016/WindowsSettings"},
            {"gdiScaling", "http://schemas.microsoft.com/SMI/2017/WindowsSettings"},
            {"activeCodePage", "http://schemas.microsoft.com/SMI/2019/WindowsSettings"},
            {"heapType", "http://schemas.microsoft.com/SMI/2020/WindowsSettings"},
        };
        // Names missing from kHome have no required namespace and never give a notice.
        const auto it = kHome.find(s.Name);
        if (it == kHome.end() || it->second == s.Namespace) return;
        M.Notices.push_back(s.Name + " is in namespace \"" + s.Namespace + "\"; Windows reads it only in \"" +
                            std::string(it->second) + "\"");
    }

    // Unlike the assembly elements, every level here must carry the compatibility namespace
    // exactly; a missing Id reads as an empty string.
    void Compatibility(const pugi::xml_node& compatibility)
    {
        for (const pugi::xml_node& application : compatibility.children()) {
            if (LocalName(application) != "application" || NamespaceOf(application) != kCompatibility) continue;
            for (const pugi::xml_node& e : application.children()) {
                if (NamespaceOf(e) != kCompatibility) continue;
                const std::string_view local = LocalName(e);
                const std::string id(e.attribute("Id").value());
                if (local == "supportedOS") {
                    if (Room(M.SupportedOS, "supported systems")) M.SupportedOS.push_back({id, SupportedOSName(id)});
                } else if (local == "maxversiontested") {
                    if (Room(M.MaxVersionTested, "maxversiontested entries")) M.MaxVersionTested.push_back(id);
                }
            }
        }
    }

    void File(const pugi::xml_node& node)
    {
        // The limit on files is checked before any child is read, so a dropped file's classes and
        // libraries are not counted.
        if (!Room(M.Files, "files")) return;
        TManifestFile f{Attribute(node, "name"), Attribute(node, "hash"), Attribute(node, "hashalg"), {}, {}, {}};
        for (const pugi::xml_node& e : node.children()) {
            if (e.type() != pugi::node_element || !IsAsm(NamespaceOf(e))) continue;
            const std::string_view local = LocalName(e);
            if (local == "comClass") {
                // The counters run over all files, and the count before this entry is passed: with
                // a limit of N, the (N+1)th COM class of the whole manifest is the first one
                // dropped.
                if (Room(FComClasses++, "COM classes"))
                    f.ComClasses.push_back({Attribute(e, "clsid"), Attribute(e, "threadingModel"), Attribute(e, "progid"),
                                            Attribute(e, "description")});
            } else if (local == "typelib") {
                if (Room(FTypeLibs++, "type libraries"))
                    f.TypeLibs.push_back(
                        {Attribute(e, "tlbid"), Attribute(e, "version"), Attribute(e, "helpdir"), Attribute(e, "flags")});
            } else if (local == "windowClass") {
                if (Room(FWindowClasses++, "window classes")) f.WindowClasses.push_back({TextOf(e), Attribute(e, "versioned")});
            }
        }
        // Only files that passed Room reach this point.
        M.Files.push_back(std::move(f));
    }

    // The manifest being filled; it must outlive the collector.
    TManifest& M;
    // Dropped entries per list label, reported by Finish.
    std::map<std::string, size_t> FDropped;
    // Entries seen over all files, as opposed to per file.
    size_t FComClasses = 0, FTypeLibs = 0, FWindowClasses = 0;
    // Set once the first execution level has been taken.
    bool FHaveLevel = false;
    // A later execution level was ignored.
    bool FMoreLevels = false;
};

// The document's top level: one root element, nothing but blanks, comments,
// declarations and processing instructions around it. Returns the root, or
// none with the error set.
pugi::xml_node DocumentRoot(const pugi::xml_document& doc, std::string_view text, TManifest& m)
{
    // Under parse_fragment the document's children include the text around the root.
    pugi::xml_node root;
    for (const pugi::xml_node& n : doc.children()) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
            const std::string_view v = n.value();
            size_t skip = 0;
            while (skip < v.size() && Blank(v[skip])) ++skip;
            // Text made only of blanks is allowed around the root.
            if (skip == v.size()) continue;
            // offset_debug may be negative when unknown; it is clamped to 0, then moved to the
            // first non-blank character.
            const size_t at = static_cast<size_t>(std::max<ptrdiff_t>(n.offset_debug(), 0)) + skip;
            // Whether the root was already seen decides which side of it the text lies.
            m.Error = XmlError(text, at, root ? "text after the root element" : "text before the root element");
            return {};
        }
        if (n.type() != pugi::node_element) continue;
        if (root) {
            // offset_debug is the name's offset; the tag starts one before it.
            const size_t at = static_cast<size_t>(std::max<ptrdiff_t>(n.offset_debug() - 1, 0));
            m.Error = XmlError(text, at, "a second root element <" + std::string(n.name()) + ">");
            return {};
        }
        root = n;
    }
    // Reached with no element among the children; empty text gets its own message, placed at the
    // end.
    if (!root) m.Error = XmlError(text, text.size(), text.empty() ? "the text is empty" : "there is no root element");
    return root;
}

// Id is compared case-insensitively and without surrounding blanks by SupportedOSName.
struct TKnownOS {
    std::string_view Id;
    std::string_view Name;
};
constexpr std::array<TKnownOS, 5> kKnownOS = {{
    {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "Windows Vista"},
    {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "Windows 7"},
    {"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "Windows 8"},
    {"{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "Windows 8.1"},
    {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "Windows 10/11"},
}};

} // namespace

// Any Id not in kKnownOS, including an empty one, is named "unknown".
std::string SupportedOSName(std::string_view id)
{
    const std::string trimmed = Trimmed(id);
    for (const TKnownOS& os : kKnownOS)
        if (SameText(trimmed, os.Id)) return std::string(os.Name);
    return "unknown";
}

// Each failure sets Error and returns at once, keeping whatever was read up to that point.
TManifest ParseManifest(const TByteView& bytes)
{
    TManifest m;
    m.Size = bytes.Size();
    // Size is recorded even for data too large to read, so the tree can still show it.
    if (bytes.Size() > kMaxManifestBytes) {
        m.Error = TManifestError{Format("Manifest is too large to read: %llu bytes (the limit is %llu)",
                                        static_cast<unsigned long long>(bytes.Size()),
                                        static_cast<unsigned long long>(kMaxManifestBytes)),
                                 0, 0};
        return m;
    }
    TDecoded decoded = Decode(bytes);
    m.Text = std::move(decoded.Text);
    m.Encoding = std::move(decoded.Encoding);
    m.Notices = std::move(decoded.Notices);
    // A view into m.Text; it is used only before m is returned.
    const std::string_view text = m.Text;
    // XML allows no zero character; the parser would take it for the end.
    if (const size_t zero = text.find('\0'); zero != std::string_view::npos) {
        m.Error = XmlError(text, zero, "a zero character, which XML does not allow");
        return m;
    }
    pugi::xml_document doc;
    // A fragment keeps the text outside the root, so that junk there is
    // found; entities are never expanded, nothing is loaded.
    const pugi::xml_parse_result r =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
    if (!r) {
        // A negative offset from the parser is clamped to 0 before ParseFault may move it.
        size_t offset = static_cast<size_t>(std::max<ptrdiff_t>(r.offset, 0));
        const std::string what = ParseFault(r, text, offset);
        m.Error = XmlError(text, offset, what);
        return m;
    }
    // On failure DocumentRoot has already set Error.
    const pugi::xml_node root = DocumentRoot(doc, text, m);
    if (!root) return m;
    TCollector collector(m);
    collector.Root(root);
    collector.Finish();
    return m;
}

// The characters are taken as bytes, with no change of encoding.
TManifest ParseManifest(std::string_view bytes)
{
    return ParseManifest(TByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Guesses from the first bytes alone whether a loose file is a manifest rather than an executable.
bool LooksLikeManifestFile(const TByteView& bytes)
{
    const auto at = [&](uint64_t i) { return bytes.Has(i, 1) ? bytes.U8(i) : -1; };
    // Executables are ruled out first, whatever follows.
    if (at(0) == 'M' && at(1) == 'Z') return false;
    // A UTF-16 mark or a "<" next to a zero is enough, with nothing further checked.
    if ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF)) return true;
    if ((at(0) == '<' && at(1) == 0) || (at(0) == 0 && at(1) == '<')) return true;
    // After an optional UTF-8 mark, up to 256 blanks are skipped and the next byte must be "<":
    // "\xEF\xBB\xBF  <?xml" reaches i = 5.
    uint64_t i = (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) ? 3 : 0;
    for (uint64_t blanks = 0; blanks < 256 && at(i) >= 0 && Blank(static_cast<char>(at(i))); ++blanks) ++i;
    return at(i) == '<';
}

std::vector<TManifest> ImageManifests(const TImageResources& resources)
{
    std::vector<TManifest> out;
    if (resources.Image.Signature() != 0x4550) return out;
    size_t more = 0;
    // i is the item's index in Items and is kept in Source, so a manifest can be traced back to
    // its resource.
    for (size_t i = 0; i < resources.Items.size(); ++i) {
        const TResourceItem& item = resources.Items[i];
        // 24 is the Windows resource type for manifests.
        if (item.Typ != 24) continue;
        // Manifest resources past the limit are counted but neither read nor parsed.
        if (out.size() >= kMaxManifestResources) {
            ++more;
            continue;
        }
        const TByteView bytes = resources.Bytes(item);
        TManifest m = ParseManifest(bytes);
        m.Source = TManifestSource{static_cast<uint32_t>(i), item.Name, item.Lang};
        // Bytes returns less than RawDataSize when the data runs past the end of the file.
        if (bytes.Size() < item.RawDataSize)
            m.Notices.push_back(Format("The resource's data is cut at the end of the file: %llu of %u bytes",
                                       static_cast<unsigned long long>(bytes.Size()), item.RawDataSize));
        out.push_back(std::move(m));
    }
    // more is non-zero only once out holds kMaxManifestResources entries, so front() exists.
    if (more != 0)
        out.front().Notices.push_back(
            Format("%zu more manifest resources are not read (the limit is %zu)", more, kMaxManifestResources));
    return out;
}

// ---- The tree -----------------------------------------------------------------------------

namespace {

// Skips absent values but keeps empty ones.
void Add(std::vector<TManifestNode>& to, const char* key, const TManifestValue& value)
{
    if (value) to.push_back({key, *value, {}});
}

std::vector<TManifestNode> IdentityItems(const TManifestIdentity& id)
{
    std::vector<TManifestNode> items;
    Add(items, "name", id.Name);
    Add(items, "version", id.Version);
    Add(items, "type", id.Type);
    Add(items, "processorArchitecture", id.ProcessorArchitecture);
    Add(items, "publicKeyToken", id.PublicKeyToken);
    Add(items, "language", id.Language);
    return items;
}

// Groups without items are left out of the tree.
void Group(std::vector<TManifestNode>& tree, const char* title, std::vector<TManifestNode> items)
{
    if (!items.empty()) tree.push_back({title, {}, std::move(items)});
}

} // namespace

// A manifest with an error yields a single Error node; everything read before the error is not
// shown.
std::vector<TManifestNode> ManifestTree(const TManifest& m)
{
    std::vector<TManifestNode> tree;
    if (m.Error) {
        tree.push_back({"Error", m.Error->Message, {}});
        return tree;
    }
    std::vector<TManifestNode> about;
    // The "Manifest" group is never empty, since size and encoding are always added.
    if (m.Source) about.push_back({"resource", m.Source->Name + ", language " + m.Source->Lang, {}});
    about.push_back({"size", std::to_string(m.Size) + " bytes", {}});
    about.push_back({"encoding", m.Encoding, {}});
    Group(tree, "Manifest", std::move(about));

    // description joins the identity group even when no assemblyIdentity was found.
    std::vector<TManifestNode> identity = m.Identity ? IdentityItems(*m.Identity) : std::vector<TManifestNode>{};
    Add(identity, "description", m.Description);
    Group(tree, "Identity", std::move(identity));

    std::vector<TManifestNode> security;
    Add(security, "requestedExecutionLevel", m.ExecutionLevel);
    Add(security, "uiAccess", m.UiAccess);
    Group(tree, "Security", std::move(security));

    std::vector<TManifestNode> settings;
    for (const TManifestSetting& s : m.WindowsSettings) settings.push_back({s.Name, s.Value, {}});
    Group(tree, "Windows settings", std::move(settings));

    std::vector<TManifestNode> compatibility;
    for (const TManifestSupportedOS& os : m.SupportedOS) compatibility.push_back({"supportedOS", os.Name + " " + os.Id, {}});
    for (const std::string& v : m.MaxVersionTested) compatibility.push_back({"maxversiontested", v, {}});
    Group(tree, "Compatibility", std::move(compatibility));

    std::vector<TManifestNode> dependencies;
    for (const TManifestIdentity& d : m.Dependencies) {
        // The label is name and version; either may be missing, leaving an empty label or one that
        // starts with a blank.
        std::string label = d.Name.value_or("");
        if (d.Version) label += " " + *d.Version;
        dependencies.push_back({"dependentAssembly", label, IdentityItems(d)});
    }
    Group(tree, "Dependencies", std::move(dependencies));

    std::vector<TManifestNode> files;
    for (const TManifestFile& f : m.Files) {
        // A file without a name attribute gets an empty label.
        TManifestNode file{"file", f.Name.value_or(""), {}};
        Add(file.Children, "hash", f.Hash);
        Add(file.Children, "hashalg", f.HashAlg);
        for (const TManifestComClass& c : f.ComClasses) {
            TManifestNode node{"comClass", c.Clsid.value_or(""), {}};
            Add(node.Children, "threadingModel", c.ThreadingModel);
            Add(node.Children, "progid", c.ProgId);
            Add(node.Children, "description", c.Description);
            file.Children.push_back(std::move(node));
        }
        for (const TManifestTypeLib& t : f.TypeLibs) {
            TManifestNode node{"typelib", t.TlbId.value_or(""), {}};
            Add(node.Children, "version", t.Version);
            Add(node.Children, "helpdir", t.HelpDir);
            Add(node.Children, "flags", t.Flags);
            file.Children.push_back(std::move(node));
        }
        for (const TManifestWindowClass& w : f.WindowClasses) {
            TManifestNode node{"windowClass", w.Name, {}};
            Add(node.Children, "versioned", w.Versioned);
            file.Children.push_back(std::move(node));
        }
        files.push_back(std::move(file));
    }
    Group(tree, "Files", std::move(files));

    std::vector<TManifestNode> notices;
    for (const std::string& n : m.Notices) notices.push_back({"notice", n, {}});
    Group(tree, "Notices", std::move(notices));
    return tree;
}

namespace {

// Each level indents its children two more spaces than itself.
void TreeLines(const std::vector<TManifestNode>& nodes, unsigned indent, std::vector<std::string>& out)
{
    for (const TManifestNode& n : nodes) {
        std::string line(indent, ' ');
        line += n.Key;
        // A value may hold line breaks (an element's text): each item stays on its line.
        if (!n.Value.empty()) line += ": " + OneLineField(n.Value);
        out.push_back(std::move(line));
        // The tree is built by ManifestTree, three levels at most.
        TreeLines(n.Children, indent + 2, out);
    }
}

} // namespace

// indent sets the indentation of the top-level groups; their children follow two spaces deeper per
// level.
std::vector<std::string> ManifestTreeLines(const std::vector<TManifestNode>& tree, unsigned indent)
{
    std::vector<std::string> out;
    TreeLines(tree, indent, out);
    return out;
}

} // namespace modulart

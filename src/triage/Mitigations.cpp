/*
 * Builds an ordered list of exploit-mitigation rows for a PE image, each with a state and the
 * header or load-configuration field behind it. HeaderMitigations reads DllCharacteristics once.
 * It hands that value, with the file header, the load configuration and the debug entries, to one
 * small helper per row. The public Mitigations overloads first require PE headers, then append the
 * Authenticode row last, either verifying now with VerifyImage or reusing a verdict the caller
 * already has. Load-configuration fields are looked up by label through ConfigField, so a row only
 * reads a field that the structure's Size covers.
 */
#include "triage/Mitigations.h"

#include "core/Text.h"
#include "integrity/Authenticode.h"
#include "reader/PEReader.h"

#include <optional>
#include <string_view>

namespace modulart {

namespace {

// DllCharacteristics bits.
constexpr uint16_t kHighEntropyVa = 0x0020;
constexpr uint16_t kDynamicBase = 0x0040;
constexpr uint16_t kForceIntegrity = 0x0080;
constexpr uint16_t kNxCompat = 0x0100;
constexpr uint16_t kNoIsolation = 0x0200;
constexpr uint16_t kNoSeh = 0x0400;
constexpr uint16_t kAppContainer = 0x1000;
constexpr uint16_t kGuardCf = 0x4000;
// FileHeader Characteristics: the base relocations were removed.
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint16_t kMachineI386 = 0x014C;
// The debug entry of the extended DLL characteristics, and its CET bit.
constexpr uint32_t kDebugTypeExDllCharacteristics = 20;
constexpr uint32_t kExCetCompat = 0x01;
// Index of the base relocation entry in the optional header's data directory array, read by Aslr.
constexpr unsigned kRelocationDirectory = 5;

// A field of the load configuration, when the structure was read and its
// Size covers the field.
std::optional<uint64_t> ConfigField(const TLoadConfig& c, std::string_view name)
{
    // Scans the field table for the 32- or 64-bit layout, and the first descriptor with a matching
    // label decides; nullopt comes back both when the label is absent and when the read structure
    // is too short to hold it, so callers cannot tell these two apart.
    for (const TFieldDescriptor& f : LoadConfigFields(c.Is64))
        if (f.Label == name) return c.Covers(f) ? std::optional<uint64_t>(FieldValue(c.Data(), f)) : std::nullopt;
    return std::nullopt;
}

// Upper-case hex with no padding, e.g. 6699 gives 0x1A2B.
std::string Hex(uint64_t v) { return Format("0x%llX", static_cast<unsigned long long>(v)); }

// "DllCharacteristics 0x0140: " and the text.
std::string DllText(uint16_t dll, const std::string& text) { return Format("DllCharacteristics 0x%04X: ", dll) + text; }

// Row for a single DllCharacteristics bit, Yes when it is set: for dll 0x0140 and NX_COMPAT
// (0x0100) the field reads "DllCharacteristics 0x0140: NX_COMPAT", while with HIGH_ENTROPY_VA
// (0x0020) it reads "DllCharacteristics 0x0140: no HIGH_ENTROPY_VA" and the state is No.
TMitigation Flag(const char* name, uint16_t dll, uint16_t bit, const char* bitName)
{
    const bool set = (dll & bit) != 0;
    return {name, set ? EMitigationState::Yes : EMitigationState::No, DllText(dll, std::string(set ? "" : "no ") + bitName)};
}

// ASLR counts only when three tests pass in this order: DYNAMIC_BASE is set, the file header does
// not say relocations were stripped, and the relocation directory has both a nonzero address and a
// nonzero size; the first failing test names the reason in the field text.
TMitigation Aslr(const TExeImage& img, uint16_t dll)
{
    if (!(dll & kDynamicBase)) return {"ASLR", EMitigationState::No, DllText(dll, "no DYNAMIC_BASE")};
    const uint16_t chars = img.FileHeader().Characteristics;
    const TImageDataDirectory relocs = img.DataDirectory(kRelocationDirectory);
    if (chars & kRelocsStripped)
        return {"ASLR", EMitigationState::No, DllText(dll, Format("DYNAMIC_BASE, relocations stripped (Characteristics 0x%04X)", chars))};
    if (relocs.VirtualAddress == 0 || relocs.Size == 0)
        return {"ASLR", EMitigationState::No, DllText(dll, "DYNAMIC_BASE, no relocation directory")};
    return {"ASLR", EMitigationState::Yes, DllText(dll, "DYNAMIC_BASE, relocations present")};
}

// The state is Yes only with GUARD_CF set and a covered, nonzero GuardCFFunctionTable; GuardFlags
// is shown when present but never changes the state.
TMitigation ControlFlowGuard(const TLoadConfig& cfg, uint16_t dll)
{
    const auto table = ConfigField(cfg, "GuardCFFunctionTable");
    const auto flags = ConfigField(cfg, "GuardFlags");
    std::string text = DllText(dll, (dll & kGuardCf) ? "GUARD_CF" : "no GUARD_CF");
    // ReadSize 0 means no load configuration was read at all; it is tested before the field
    // results so the text names that more basic absence.
    if (cfg.ReadSize == 0)
        text += "; no load configuration";
    else if (!table)
        text += "; the load configuration has no GuardCFFunctionTable";
    else {
        text += "; GuardCFFunctionTable " + Hex(*table);
        if (flags) text += Format(", GuardFlags 0x%08llX", static_cast<unsigned long long>(*flags));
    }
    const bool yes = (dll & kGuardCf) && table && *table != 0;
    return {"Control Flow Guard", yes ? EMitigationState::Yes : EMitigationState::No, text};
}

// SafeSEH applies only to 32-bit x86 images; anything else, including an i386 machine value in a
// PE32+ header, is NotApplicable.
TMitigation SafeSeh(const TExeImage& img, const TLoadConfig& cfg, uint16_t dll)
{
    const uint16_t machine = img.FileHeader().Machine;
    if (machine != kMachineI386 || img.Is64())
        return {"SafeSEH", EMitigationState::NotApplicable, Format("Machine 0x%04X: not 32-bit x86", machine)};
    // An image marked NO_SEH has no structured exception handlers to register, so it counts as Yes
    // before the load configuration is consulted.
    if (dll & kNoSeh) return {"SafeSEH", EMitigationState::Yes, DllText(dll, "NO_SEH (no SEH)")};
    const auto table = ConfigField(cfg, "SEHandlerTable");
    const auto count = ConfigField(cfg, "SEHandlerCount");
    if (cfg.ReadSize == 0) return {"SafeSEH", EMitigationState::No, "no NO_SEH, no load configuration"};
    if (!table || !count) return {"SafeSEH", EMitigationState::No, "no NO_SEH; the load configuration has no SE handler table"};
    // Both the table address and the handler count must be nonzero; a covered table with count 0
    // stays No.
    const bool yes = *table != 0 && *count != 0;
    return {"SafeSEH", yes ? EMitigationState::Yes : EMitigationState::No,
            Format("SEHandlerTable %s, SEHandlerCount %llu", Hex(*table).c_str(), static_cast<unsigned long long>(*count))};
}

TMitigation StackCookie(const TLoadConfig& cfg)
{
    const auto cookie = ConfigField(cfg, "SecurityCookie");
    // A missing load configuration and one too short to hold SecurityCookie give different texts;
    // Yes needs a covered, nonzero cookie.
    if (cfg.ReadSize == 0) return {"Stack cookie", EMitigationState::No, "no load configuration"};
    if (!cookie) return {"Stack cookie", EMitigationState::No, "the load configuration has no SecurityCookie"};
    return {"Stack cookie", *cookie ? EMitigationState::Yes : EMitigationState::No, "SecurityCookie " + Hex(*cookie)};
}

// The first EX_DLLCHARACTERISTICS debug entry whose data lies inside the image decides the row;
// entries with no data or an out-of-range offset are skipped and the search goes on.
TMitigation CetShadowStack(const TPEReader& reader)
{
    const TByteView& img = reader.Image();
    for (const TDebugItem& d : reader.Debugs()) {
        if (d.Typ != kDebugTypeExDllCharacteristics) continue;
        // The flags are a 32-bit value; a shorter entry gives what it holds.
        const uint64_t n = d.SizeOfData < 4 ? d.SizeOfData : 4;
        if (n == 0 || !img.Has(d.PointerToRawData, n)) continue;
        uint32_t flags = 0;
        // Bytes are assembled little-endian: data bytes 01 00 give flags 0x00000001, which has
        // CET_COMPAT set.
        for (uint64_t i = 0; i < n; ++i) flags |= static_cast<uint32_t>(img.U8(d.PointerToRawData + i)) << (8 * i);
        const bool yes = (flags & kExCetCompat) != 0;
        return {"CET shadow stack", yes ? EMitigationState::Yes : EMitigationState::No,
                Format("EX_DLLCHARACTERISTICS 0x%08X: %s", flags, yes ? "CET_COMPAT" : "no CET_COMPAT")};
    }
    return {"CET shadow stack", EMitigationState::No, "no EX_DLLCHARACTERISTICS debug entry"};
}

// The order of tests sets the state: a verified result is Yes; missing signer details or
// vrNoSignature is No; any other result is SignedNotVerified, with the reason, if any, passed
// through OneLineField and appended in parentheses.
TMitigation Signature(int32_t result, const TSignerDetails& details)
{
    const std::string text = "Authenticode: " + VerifyResultText(result);
    if (result == vrVerified) return {kSignatureMitigation, EMitigationState::Yes, text};
    if (!details.Present || result == vrNoSignature) return {kSignatureMitigation, EMitigationState::No, text};
    if (details.Reason.empty()) return {kSignatureMitigation, EMitigationState::SignedNotVerified, text};
    return {kSignatureMitigation, EMitigationState::SignedNotVerified, text + " (" + OneLineField(details.Reason) + ")"};
}

// Everything but the signed row, which the callers add.
std::vector<TMitigation> HeaderMitigations(const TPEReader& reader)
{
    // DllCharacteristics is read from the 32- or 64-bit optional header as the image reports, and
    // every row below that needs it shares this one value.
    const TExeImage& img = reader.ExeImage();
    const bool pe64 = img.Is64();
    const uint16_t dll = pe64 ? img.Optional64().DllCharacteristics : img.Optional32().DllCharacteristics;
    const TLoadConfig& cfg = reader.LoadConfig();
    // Ten rows are pushed in a fixed order that callers see; the signature row is appended after
    // them by Mitigations.
    std::vector<TMitigation> list;
    list.push_back(Aslr(img, dll));
    // High-entropy ASLR is judged only for PE32+, since a PE32 image has a 32-bit address space.
    if (pe64)
        list.push_back(Flag("High-entropy ASLR", dll, kHighEntropyVa, "HIGH_ENTROPY_VA"));
    else
        list.push_back({"High-entropy ASLR", EMitigationState::NotApplicable, "PE32: a 32-bit address space"});
    list.push_back(Flag("DEP", dll, kNxCompat, "NX_COMPAT"));
    list.push_back(ControlFlowGuard(cfg, dll));
    list.push_back(SafeSeh(img, cfg, dll));
    list.push_back(StackCookie(cfg));
    list.push_back(CetShadowStack(reader));
    list.push_back(Flag("Force integrity", dll, kForceIntegrity, "FORCE_INTEGRITY"));
    list.push_back(Flag("AppContainer", dll, kAppContainer, "APPCONTAINER"));
    // Isolation is the inverse of a bit: Yes when NO_ISOLATION is clear.
    const bool isolated = !(dll & kNoIsolation);
    list.push_back({"Isolation", isolated ? EMitigationState::Yes : EMitigationState::No,
                    DllText(dll, isolated ? "NO_ISOLATION clear" : "NO_ISOLATION")});
    return list;
}

// Valid is tested first, so ExeImage is only consulted on a reader that parsed; NE, LE/LX and bare
// MZ files fail here and get an empty list.
bool HasPEHeaders(const TPEReader& reader) { return reader.Valid() && reader.ExeImage().HasPEHeaders(); }

} // namespace

// A value outside the four enumerators falls out of the switch and is shown as "no".
std::string MitigationStateText(EMitigationState state)
{
    switch (state) {
    case EMitigationState::Yes: return "yes";
    case EMitigationState::No: return "no";
    case EMitigationState::NotApplicable: return "not applicable";
    case EMitigationState::SignedNotVerified: return "signed, not verified";
    }
    return "no";
}

// Exactly the stages this file reads: LoadConfig for ConfigField and Debug for the
// EX_DLLCHARACTERISTICS scan.
TStageSet MitigationStages() { return TStageSet(TStage::LoadConfig) | TStage::Debug; }

// Verifies against default-constructed trust options.
std::vector<TMitigation> Mitigations(const TPEReader& reader) { return Mitigations(reader, TTrustOptions{}); }

std::vector<TMitigation> Mitigations(const TPEReader& reader, const TTrustOptions& trust)
{
    if (!HasPEHeaders(reader)) return {};
    TSignerDetails details;
    // Verification runs before the header rows are built and fills details, which Signature then
    // reads together with the result.
    const int32_t result = VerifyImage(reader, details, trust);
    std::vector<TMitigation> list = HeaderMitigations(reader);
    list.push_back(Signature(result, details));
    return list;
}

std::vector<TMitigation> Mitigations(const TPEReader& reader, const TSignerDetails& verdict)
{
    if (!HasPEHeaders(reader)) return {};
    std::vector<TMitigation> list = HeaderMitigations(reader);
    // The verdict supplies both the result code and the details, so no signature work happens
    // here.
    list.push_back(Signature(verdict.Result, verdict));
    return list;
}

} // namespace modulart

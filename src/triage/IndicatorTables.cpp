/*
 * Holds the fixed lookup tables used by the triage code and hands each one out as a span over
 * static constexpr storage. One table maps section names to the packer or protector that writes
 * them. Another lists behaviour categories with a number per category. A third maps imported
 * function names to a category and a strength. The rest list loader function names with their
 * roles, registry path pieces for autostart locations, and XML namespace URL prefixes. Function
 * rows refer to categories by enum value, which serves as an index into kBehaviours, so those two
 * lists must stay in step.
 */
#include "triage/IndicatorTables.h"

#include <iterator>

namespace modulart::indicators {

namespace {

// Section names published in the documentation and analyses of each tool.
constexpr TPackerSection kPackerSections[] = {
    {"UPX0", "UPX"},
    {"UPX1", "UPX"},
    {"UPX2", "UPX"},
    {"UPX3", "UPX"},
    {".aspack", "ASPack"},
    {".adata", "ASPack"},
    {".MPRESS1", "MPRESS"},
    {".MPRESS2", "MPRESS"},
    {".petite", "Petite"},
    {".nsp0", "NsPack"},
    {".nsp1", "NsPack"},
    {".nsp2", "NsPack"},
    {".themida", "Themida"},
    {".winlice", "WinLicense"},
    {".vmp0", "VMProtect"},
    {".vmp1", "VMProtect"},
    {".vmp2", "VMProtect"},
    {".enigma1", "Enigma Protector"},
    {".enigma2", "Enigma Protector"},
    {"PEC2", "PECompact"},
    {"PEC2TO", "PECompact"},
    {"PEC2MO", "PECompact"},
    {".packed", "RLPack"},
    {".RLPack", "RLPack"},
    {"FSG!", "FSG"},
    {"kkrunchy", "kkrunchy"},
    {".perplex", "Perplex PE-Protector"},
    {".yP", "Yoda's Crypter"},
    {".y0da", "Yoda's Protector"},
    {".neolit", "NeoLite"},
    {".pelock", "PELock"},
    {".svkp", "SVKP"},
    {".MaskPE", "MaskPE"},
};

// The index of each kBehaviours row, in that table's order, from bInjection at 0 to bPrivilege at
// 6. A new category needs its row at the same position in kBehaviours; otherwise every function
// row naming a later category points at the wrong row. The uint8_t base keeps each value small
// enough to fit the category field of a function row.
enum : uint8_t { bInjection, bAntiDebug, bKeyboard, bPersistence, bNetwork, bCrypto, bPrivilege };

// One row per category, at the position its enum value names. The numbers differ between rows:
// injection has 2; anti-debugging, keyboard and privilege have 3; persistence, network and
// cryptography have 0. Reordering these rows without reordering the enum silently changes which
// label and number every function row gets.
constexpr TBehaviour kBehaviours[] = {
    {"process injection", 2},
    {"anti-debugging", 3},
    {"keyboard hooks and key logging", 3},
    {"service and registry persistence", 0},
    {"network", 0},
    {"cryptography", 0},
    {"privilege", 3},
};

// Short aliases, so each function row reads as name, category, strength. Telling marks the calls
// listed first in each group; Common marks the more ordinary ones after them.
constexpr EStrength T = EStrength::Telling, C = EStrength::Common;

// Imported function names, grouped by category with the Telling rows before the Common ones in
// each group. Names are written without an A or W suffix, such as SetWindowsHookEx and
// OutputDebugString. Nt and Zw forms of the same native call each get their own row. The groups
// follow the enum order, but only the category value in each row ties it to a behaviour, so a row
// may sit anywhere in the array.
constexpr TBehaviourFunction kBehaviourFunctions[] = {
    // Writing into another process and starting code there.
    {"WriteProcessMemory", bInjection, T},
    {"CreateRemoteThread", bInjection, T},
    {"CreateRemoteThreadEx", bInjection, T},
    {"NtCreateThreadEx", bInjection, T},
    {"ZwCreateThreadEx", bInjection, T},
    {"RtlCreateUserThread", bInjection, T},
    {"QueueUserAPC", bInjection, T},
    {"NtQueueApcThread", bInjection, T},
    {"SetThreadContext", bInjection, T},
    {"NtSetContextThread", bInjection, T},
    {"NtUnmapViewOfSection", bInjection, T},
    {"ZwUnmapViewOfSection", bInjection, T},
    {"NtMapViewOfSection", bInjection, T},
    {"ZwMapViewOfSection", bInjection, T},
    {"VirtualAllocEx", bInjection, T},
    {"VirtualProtectEx", bInjection, T},
    {"NtWriteVirtualMemory", bInjection, T},
    {"ZwWriteVirtualMemory", bInjection, T},
    {"OpenProcess", bInjection, C},
    {"ReadProcessMemory", bInjection, C},
    {"GetThreadContext", bInjection, C},
    {"SuspendThread", bInjection, C},
    {"OpenThread", bInjection, C},
    {"CreateToolhelp32Snapshot", bInjection, C},
    {"Process32First", bInjection, C},
    {"Process32Next", bInjection, C},
    {"Thread32First", bInjection, C},
    {"Thread32Next", bInjection, C},
    {"NtOpenProcess", bInjection, C},
    // Looking for a debugger, or hiding from one.
    {"CheckRemoteDebuggerPresent", bAntiDebug, T},
    {"NtQueryInformationProcess", bAntiDebug, T},
    {"ZwQueryInformationProcess", bAntiDebug, T},
    {"NtSetInformationThread", bAntiDebug, T},
    {"ZwSetInformationThread", bAntiDebug, T},
    {"NtQueryObject", bAntiDebug, T},
    {"BlockInput", bAntiDebug, T},
    {"IsDebuggerPresent", bAntiDebug, C},
    {"OutputDebugString", bAntiDebug, C},
    // Watching the keyboard.
    {"SetWindowsHookEx", bKeyboard, T},
    {"GetAsyncKeyState", bKeyboard, T},
    {"GetRawInputData", bKeyboard, T},
    {"RegisterRawInputDevices", bKeyboard, T},
    {"GetKeyState", bKeyboard, C},
    {"GetKeyboardState", bKeyboard, C},
    {"MapVirtualKey", bKeyboard, C},
    {"MapVirtualKeyEx", bKeyboard, C},
    {"GetKeyNameText", bKeyboard, C},
    {"ToAscii", bKeyboard, C},
    {"ToAsciiEx", bKeyboard, C},
    {"ToUnicode", bKeyboard, C},
    {"ToUnicodeEx", bKeyboard, C},
    {"CallNextHookEx", bKeyboard, C},
    {"UnhookWindowsHookEx", bKeyboard, C},
    {"AttachThreadInput", bKeyboard, C},
    // Staying on the machine: services and registry values written.
    {"CreateService", bPersistence, T},
    {"ChangeServiceConfig", bPersistence, T},
    {"ChangeServiceConfig2", bPersistence, T},
    {"NtSetValueKey", bPersistence, T},
    {"ZwSetValueKey", bPersistence, T},
    {"OpenSCManager", bPersistence, C},
    {"OpenService", bPersistence, C},
    {"StartService", bPersistence, C},
    {"RegSetValue", bPersistence, C},
    {"RegSetValueEx", bPersistence, C},
    {"RegSetKeyValue", bPersistence, C},
    {"RegCreateKey", bPersistence, C},
    {"RegCreateKeyEx", bPersistence, C},
    {"SHSetValue", bPersistence, C},
    // Talking to other machines.
    {"URLDownloadToFile", bNetwork, T},
    {"URLDownloadToCacheFile", bNetwork, T},
    {"InternetOpenUrl", bNetwork, T},
    {"WSAStartup", bNetwork, C},
    {"WSASocket", bNetwork, C},
    {"WSAConnect", bNetwork, C},
    {"WSASend", bNetwork, C},
    {"WSARecv", bNetwork, C},
    {"socket", bNetwork, C},
    {"connect", bNetwork, C},
    {"bind", bNetwork, C},
    {"listen", bNetwork, C},
    {"accept", bNetwork, C},
    {"send", bNetwork, C},
    {"recv", bNetwork, C},
    {"sendto", bNetwork, C},
    {"recvfrom", bNetwork, C},
    {"gethostbyname", bNetwork, C},
    {"getaddrinfo", bNetwork, C},
    {"GetAddrInfo", bNetwork, C},
    {"GetAddrInfoEx", bNetwork, C},
    {"inet_addr", bNetwork, C},
    {"InternetOpen", bNetwork, C},
    {"InternetConnect", bNetwork, C},
    {"InternetReadFile", bNetwork, C},
    {"HttpOpenRequest", bNetwork, C},
    {"HttpSendRequest", bNetwork, C},
    {"WinHttpOpen", bNetwork, C},
    {"WinHttpConnect", bNetwork, C},
    {"WinHttpOpenRequest", bNetwork, C},
    {"WinHttpSendRequest", bNetwork, C},
    {"WinHttpReceiveResponse", bNetwork, C},
    {"WinHttpReadData", bNetwork, C},
    // Encrypting.
    {"CryptEncrypt", bCrypto, T},
    {"CryptGenKey", bCrypto, T},
    {"CryptImportKey", bCrypto, T},
    {"BCryptEncrypt", bCrypto, T},
    {"BCryptGenerateSymmetricKey", bCrypto, T},
    {"BCryptImportKeyPair", bCrypto, T},
    {"CryptAcquireContext", bCrypto, C},
    {"CryptCreateHash", bCrypto, C},
    {"CryptHashData", bCrypto, C},
    {"CryptDeriveKey", bCrypto, C},
    {"CryptDecrypt", bCrypto, C},
    {"CryptGenRandom", bCrypto, C},
    {"CryptProtectData", bCrypto, C},
    {"CryptUnprotectData", bCrypto, C},
    {"BCryptOpenAlgorithmProvider", bCrypto, C},
    {"BCryptDecrypt", bCrypto, C},
    {"BCryptHashData", bCrypto, C},
    {"BCryptGenRandom", bCrypto, C},
    // Taking other rights or another user's.
    {"AdjustTokenPrivileges", bPrivilege, T},
    {"NtAdjustPrivilegesToken", bPrivilege, T},
    {"RtlAdjustPrivilege", bPrivilege, T},
    {"DuplicateToken", bPrivilege, T},
    {"DuplicateTokenEx", bPrivilege, T},
    {"ImpersonateLoggedOnUser", bPrivilege, T},
    {"SetTokenInformation", bPrivilege, T},
    {"CreateProcessWithToken", bPrivilege, T},
    {"CreateProcessAsUser", bPrivilege, T},
    {"CreateProcessWithLogon", bPrivilege, T},
    {"LogonUser", bPrivilege, T},
    {"OpenProcessToken", bPrivilege, C},
    {"OpenThreadToken", bPrivilege, C},
    {"LookupPrivilegeValue", bPrivilege, C},
    {"GetTokenInformation", bPrivilege, C},
    {"ImpersonateSelf", bPrivilege, C},
    {"RevertToSelf", bPrivilege, C},
};

// Function names grouped by role: Loader for getting a module, Resolver for finding an exported
// function, and Support for the memory, unloading and exit calls around them. As in the behaviour
// table, the Win32 names carry no A or W suffix, while the Ldr names of the native loader appear
// as they are.
constexpr TLoaderFunction kLoaderFunctions[] = {
    {"LoadLibrary", ELoaderRole::Loader},
    {"LoadLibraryEx", ELoaderRole::Loader},
    {"GetModuleHandle", ELoaderRole::Loader},
    {"GetModuleHandleEx", ELoaderRole::Loader},
    {"LdrLoadDll", ELoaderRole::Loader},
    {"LdrGetDllHandle", ELoaderRole::Loader},
    {"LdrGetDllHandleEx", ELoaderRole::Loader},
    {"GetProcAddress", ELoaderRole::Resolver},
    {"LdrGetProcedureAddress", ELoaderRole::Resolver},
    {"LdrGetProcedureAddressEx", ELoaderRole::Resolver},
    {"FreeLibrary", ELoaderRole::Support},
    {"VirtualAlloc", ELoaderRole::Support},
    {"VirtualProtect", ELoaderRole::Support},
    {"VirtualFree", ELoaderRole::Support},
    {"ExitProcess", ELoaderRole::Support},
};

// Registry path pieces for autostart locations. In C++ each doubled backslash is one character, so
// the first entry reads \CurrentVersion\Run. AppInit_DLLs is a value name with no separator before
// it. The Services entry ends in a backslash, so only text that continues past the Services key
// contains it.
constexpr std::string_view kAutostartKeys[] = {
    "\\CurrentVersion\\Run", // Run, RunOnce, RunServices, RunOnceEx
    "\\Policies\\Explorer\\Run",
    "\\Image File Execution Options",
    "\\Winlogon",
    "\\CurrentControlSet\\Services\\",
    "\\Active Setup\\Installed Components",
    "AppInit_DLLs",
    "\\Explorer\\ShellServiceObjectDelayLoad",
};

constexpr std::string_view kNamespaceUrlPrefixes[] = {
    "http://schemas.microsoft.com/",      "http://www.w3.org/", "http://schemas.xmlsoap.org/",
    "http://schemas.openxmlformats.org/", "http://purl.org/",   "http://ns.adobe.com/",
};

} // namespace

// Each accessor returns a span over the whole array, with its length taken from the array's type.
// The arrays have static storage duration, so the returned views stay valid for the whole run, and
// callers never copy or own the data.
std::span<const TPackerSection> PackerSections() { return kPackerSections; }
std::span<const TBehaviour> Behaviours() { return kBehaviours; }
std::span<const TBehaviourFunction> BehaviourFunctions() { return kBehaviourFunctions; }
std::span<const TLoaderFunction> LoaderFunctions() { return kLoaderFunctions; }
std::span<const std::string_view> AutostartKeys() { return kAutostartKeys; }
std::span<const std::string_view> NamespaceUrlPrefixes() { return kNamespaceUrlPrefixes; }

} // namespace modulart::indicators

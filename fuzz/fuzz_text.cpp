// Text readers: the RTF converter (first byte even) and the layout file's
// INI reader (odd), whose written text must read back to itself.
#include "FuzzCommon.h"
#include "layout/IniDocument.h"
#include "resources/Rtf.h"

#include <string_view>

using namespace modulart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        fuzz::Guard([&] {
            (void)LooksLikeRtf(text);
            (void)RtfToHtml(text);
        });
        return 0;
    }
    TIniDocument ini;
    ini.Parse(text);
    const std::string once = ini.Text();
    TIniDocument again;
    again.Parse(once);
    if (again.Text() != once) __builtin_trap(); // written text must read back unchanged
    // Lookups and edits on whatever the text holds.
    std::string first;
    for (const char* section : {"Twnd_pe_Main", "Twnd_TLBView\\Tree", ""}) {
        for (const std::string& key : ini.Keys(section)) {
            if (first.empty()) first = key;
            (void)ini.Find(section, key);
        }
    }
    try {
        ini.Set("Twnd_pe_Main", first.empty() ? "Pos" : first, "1,2");
        ini.EraseKey("Twnd_pe_Main", "State");
        ini.EraseSection("Twnd_TLBView\\Tree");
    } catch (const std::invalid_argument&) {
    }
    again.Parse(ini.Text());
    return 0;
}

// The rule engine over a whole file: the built-in detections (the engine's
// pe module reads the file's headers itself, our facts come from the reader)
// and a user rule set of every string kind with the pe module's walks.
#include "FuzzCommon.h"
#include "match/Detections.h"
#include "reader/PEReader.h"
#include "report/MatchJson.h"

using namespace modulart;

namespace {

const TCompiledRules& UserRules()
{
    static const auto rules = CompileRuleTexts({{"fuzz", R"(import "pe"
rule strings_and_hex { strings: $a = "This program" $h = { 4D 5A [0-64] 50 45 } $r = /[a-z]{3,}\.dll/ nocase
  condition: any of them }
rule walks { condition: pe.is_pe and (for any s in pe.sections : (s.raw_data_size > 0)) and
  (for any r in pe.resources : (r.length > 0) or pe.number_of_imports > 0 or pe.overlay.size > 0) }
rule facts { condition: modulart_file_type != "" and (modulart_imphash != "" or modulart_rich_linker_build >= 0) }
)"}});
    return *rules;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TPEReader reader;
    try {
        reader.LoadFromMemory({data, size}, "fuzz.exe");
    } catch (const EPEException&) {
        return 0;
    }
    fuzz::Guard([&] { (void)DetectionsJson(Detections(reader)).dump(); });
    fuzz::Guard([&] {
        const TRuleScan scan = ScanReader(UserRules(), reader, 5);
        for (const TRuleMatch& m : scan.Matches) (void)RuleMatchJson(m).dump();
    });
    return 0;
}

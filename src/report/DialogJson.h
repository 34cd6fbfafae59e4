// The parsed dialog templates of a file as JSON (the window builds its live
// dialogs from the same parsed form).
#pragma once

#include <nlohmann/json.hpp>

namespace modulart {

class TJsonOut;
class TPEReader;
struct TDialogTemplate;

nlohmann::ordered_json DialogTemplateJson(const TDialogTemplate& dialog);
// [{index, name, lang, template}] for every dialog resource, in reader order.
void WriteDialogsJson(const TPEReader& reader, TJsonOut& out);

} // namespace modulart

/*
 * Turns parsed dialog templates into ordered JSON and streams every resource item whose Typ is 5
 * as one array through the JSON writer. WriteDialogsJson walks the reader's resource list in
 * order. It parses each matching item's bytes with ParseDialogTemplate and hands the result to
 * DialogTemplateJson. NameOrId renders the optional name-or-ordinal fields the same way for the
 * dialog and for each of its controls.
 */
#include "report/DialogJson.h"

#include "reader/PEReader.h"
#include "report/JsonOut.h"
#include "resources/DialogTemplate.h"

namespace modulart {

using json = nlohmann::ordered_json;

namespace {

// An absent field gives null, an ordinal gives a number and a name gives a string, so a consumer
// tells the three cases apart by the JSON type alone.
json NameOrId(const std::optional<TDialogNameOrId>& f)
{
    if (!f) return nullptr;
    if (f->IsOrdinal) return f->Ordinal;
    return f->Name;
}

} // namespace

json DialogTemplateJson(const TDialogTemplate& d)
{
    json controls = json::array();
    for (const auto& c : d.Controls) {
        controls.push_back({{"id", c.Id},
                            {"helpID", c.HelpID},
                            {"style", c.Style},
                            {"exStyle", c.ExStyle},
                            {"x", c.X},
                            {"y", c.Y},
                            {"cx", c.CX},
                            {"cy", c.CY},
                            {"class", NameOrId(c.Class)},
                            {"className", c.ClassName},
                            {"title", NameOrId(c.Title)},
                            {"creationDataSize", c.CreationDataSize},
                            {"complete", c.Complete}});
    }
    // Both flags must hold: a template that declares a font but whose font block was not read gets
    // null here, never a partly filled object.
    json font = nullptr;
    if (d.HasFont && d.FontRead)
        font = {{"pointSize", d.PointSize}, {"weight", d.Weight}, {"italic", d.Italic}, {"charset", d.Charset}, {"typeface", d.Typeface}};
    return {{"extended", d.Extended},
            {"headerRead", d.HeaderRead},
            {"helpID", d.HelpID},
            {"style", d.Style},
            {"exStyle", d.ExStyle},
            {"x", d.X},
            {"y", d.Y},
            {"cx", d.CX},
            {"cy", d.CY},
            {"menu", NameOrId(d.Menu)},
            {"windowClass", NameOrId(d.WindowClass)},
            {"caption", d.Caption ? json(*d.Caption) : json(nullptr)},
            {"font", font},
            {"controls", controls},
            {"complete", d.EndedNormally}};
}

void WriteDialogsJson(const TPEReader& reader, TJsonOut& out)
{
    out.StartArray();
    for (uint32_t i = 0; i < reader.ResourceCount(); ++i) {
        const TResourceItem& r = reader.ResourceItems()[i];
        if (r.Typ != 5) continue;
        out.StartObject();
        // The index counts all resource items, not only the dialogs, so dialogs found at items 3
        // and 7 get indices 3 and 7.
        out.Member("index", i);
        out.Member("name", r.Name);
        out.Member("lang", r.Lang);
        out.Key("template");
        // Each template is parsed here on demand from the resource bytes; nothing is cached
        // between calls.
        out.Value(DialogTemplateJson(ParseDialogTemplate(reader.ResourceBytes(r), NarrowResources(reader.ExeImage()))));
        out.EndObject();
    }
    out.EndArray();
}

} // namespace modulart

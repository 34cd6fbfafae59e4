#include "report/JsonOut.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <utility>

namespace modulart {

using json = nlohmann::ordered_json;

namespace {

// The length of the well-formed UTF-8 sequence at the start of s (at most n
// bytes), or 0 when it is not one; `bad` then says how many bytes form the
// invalid prefix that counts as one replaced sequence (at least 1).
size_t Utf8Sequence(const unsigned char* s, size_t n, size_t& bad)
{
    const unsigned char c = s[0];
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        bad = 1; // a byte that cannot start a sequence
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        const unsigned char low = i == 1 ? lo : 0x80, high = i == 1 ? hi : 0xBF;
        // A byte that does not continue the sequence ends the invalid part
        // before it and is read again on its own.
        if (i >= n || s[i] < low || s[i] > high) {
            bad = i;
            return 0;
        }
    }
    return len;
}

} // namespace

void AppendJsonString(std::string_view text, std::string& out)
{
    static const char kHex[] = "0123456789abcdef";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    out.reserve(out.size() + n + 2);
    out.push_back('"');
    size_t i = 0;
    while (i < n) {
        // The run of bytes written as they are.
        size_t run = i;
        while (run < n && s[run] >= 0x20 && s[run] < 0x80 && s[run] != '"' && s[run] != '\\') ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            }
            ++i;
            continue;
        }
        size_t bad = 0;
        const size_t len = Utf8Sequence(s + i, n - i, bad);
        if (len) {
            out.append(text.data() + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    out.push_back('"');
}

void TJsonOut::Value(const json& v)
{
    switch (v.type()) {
    case json::value_t::object:
        StartObject();
        for (const auto& [key, value] : v.items()) {
            Key(key);
            Value(value);
        }
        EndObject();
        return;
    case json::value_t::array:
        StartArray();
        for (const json& e : v) Value(e);
        EndArray();
        return;
    case json::value_t::string: String(v.get_ref<const std::string&>()); return;
    case json::value_t::boolean: Bool(v.get<bool>()); return;
    case json::value_t::number_integer: Int(v.get<int64_t>()); return;
    case json::value_t::number_unsigned: Uint(v.get<uint64_t>()); return;
    case json::value_t::number_float: Double(v.get<double>()); return;
    case json::value_t::null:
    case json::value_t::binary:
    case json::value_t::discarded: break;
    }
    Null();
}

namespace {

// The text sinks: RapidJSON's writers lay out the structure and the
// integers; texts and keys are escaped here and doubles printed by nlohmann,
// so that the text is the one nlohmann's dump makes.
template <class TWriter> class TJsonText final : public TJsonOut {
public:
    TJsonText(std::string* text, std::FILE* file) : Text(text), File(file), Writer(Buffer)
    {
        if constexpr (std::is_same_v<TWriter, rapidjson::PrettyWriter<rapidjson::StringBuffer>>) Writer.SetIndent(' ', 2);
    }
    ~TJsonText() override { Drain(); }

    void StartObject() override { Writer.StartObject(); }
    void EndObject() override { Writer.EndObject(); }
    void StartArray() override { Writer.StartArray(); }
    void EndArray() override { Writer.EndArray(); }
    void Key(std::string_view name) override { Raw(name); }
    void String(std::string_view text) override { Raw(text); }
    void Int(int64_t value) override { Writer.Int64(value); }
    void Uint(uint64_t value) override { Writer.Uint64(value); }
    void Double(double value) override
    {
        const std::string text = json(value).dump();
        Writer.RawValue(text.data(), text.size(), rapidjson::kNumberType);
    }
    void Bool(bool value) override { Writer.Bool(value); }
    void Null() override { Writer.Null(); }
    void Flush() override { Drain(); }

private:
    // The buffer goes to the file (or the text) in pieces of about this size.
    static constexpr size_t kPiece = 256 * 1024;

    void Raw(std::string_view text)
    {
        Scratch.clear();
        AppendJsonString(text, Scratch);
        Writer.RawValue(Scratch.data(), Scratch.size(), rapidjson::kStringType);
        if (Buffer.GetSize() >= kPiece) Drain();
    }
    void Drain()
    {
        if (Buffer.GetSize() == 0) return;
        if (File)
            std::fwrite(Buffer.GetString(), 1, Buffer.GetSize(), File);
        else
            Text->append(Buffer.GetString(), Buffer.GetSize());
        Buffer.Clear();
    }

    std::string* Text;
    std::FILE* File;
    rapidjson::StringBuffer Buffer;
    TWriter Writer;
    std::string Scratch;
};

using TPrettyText = TJsonText<rapidjson::PrettyWriter<rapidjson::StringBuffer>>;
using TCompactText = TJsonText<rapidjson::Writer<rapidjson::StringBuffer>>;

std::unique_ptr<TJsonOut> MakeText(std::string* text, std::FILE* file, EJsonStyle style)
{
    if (style == EJsonStyle::Pretty) return std::make_unique<TPrettyText>(text, file);
    return std::make_unique<TCompactText>(text, file);
}

} // namespace

std::unique_ptr<TJsonOut> JsonTextOut(std::string& text, EJsonStyle style) { return MakeText(&text, nullptr, style); }

std::unique_ptr<TJsonOut> JsonFileOut(std::FILE* file, EJsonStyle style) { return MakeText(nullptr, file, style); }

json* TJsonDocumentOut::Add(json value)
{
    if (Open.empty()) {
        Root = std::move(value);
        return &Root;
    }
    json& top = *Open.back();
    if (top.is_array()) {
        top.push_back(std::move(value));
        return &top.back();
    }
    json& slot = top[PendingKey];
    slot = std::move(value);
    return &slot;
}

void TJsonDocumentOut::StartObject() { Open.push_back(Add(json::object())); }
void TJsonDocumentOut::EndObject() { Open.pop_back(); }
void TJsonDocumentOut::StartArray() { Open.push_back(Add(json::array())); }
void TJsonDocumentOut::EndArray() { Open.pop_back(); }
void TJsonDocumentOut::Key(std::string_view name) { PendingKey.assign(name); }
void TJsonDocumentOut::String(std::string_view text) { Add(json(text)); }
void TJsonDocumentOut::Int(int64_t value) { Add(json(value)); }
void TJsonDocumentOut::Uint(uint64_t value) { Add(json(value)); }
void TJsonDocumentOut::Double(double value) { Add(json(value)); }
void TJsonDocumentOut::Bool(bool value) { Add(json(value)); }
void TJsonDocumentOut::Null() { Add(json(nullptr)); }
// A document is put in whole, not rebuilt value by value.
void TJsonDocumentOut::Value(const json& value) { Add(value); }

json TJsonDocumentOut::Take()
{
    Open.clear();
    return std::exchange(Root, json());
}

} // namespace modulart

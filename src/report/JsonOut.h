// A JSON writer the document builders write through, value after value: as
// text (indented as nlohmann's dump(2) indents, or on one line as dump()
// writes), into a string or a file as it goes, or as an nlohmann document.
// The text is the one nlohmann writes for the same document: invalid UTF-8
// in texts becomes U+FFFD (one per invalid sequence), control characters
// \u00xx, numbers as nlohmann prints them.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace modulart {

class TJsonOut {
public:
    virtual ~TJsonOut() = default;

    virtual void StartObject() = 0;
    virtual void EndObject() = 0;
    virtual void StartArray() = 0;
    virtual void EndArray() = 0;
    // The name of the next member of the open object.
    virtual void Key(std::string_view name) = 0;
    virtual void String(std::string_view text) = 0;
    virtual void Int(int64_t value) = 0;
    virtual void Uint(uint64_t value) = 0;
    virtual void Double(double value) = 0;
    virtual void Bool(bool value) = 0;
    virtual void Null() = 0;
    // A whole document, written value by value.
    virtual void Value(const nlohmann::ordered_json& value);
    // Writes out what is held back (a text sink's buffer).
    virtual void Flush() {}

    // One value of a C++ type, typed as nlohmann types it: bool, signed and
    // unsigned integers, texts, and null for an empty optional.
    template <class T> void Put(const T& value)
    {
        if constexpr (std::is_same_v<T, bool>)
            Bool(value);
        else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
            Int(value);
        else if constexpr (std::is_integral_v<T>)
            Uint(value);
        else if constexpr (std::is_floating_point_v<T>)
            Double(value);
        else if constexpr (std::is_same_v<T, std::nullptr_t>)
            Null();
        else if constexpr (std::is_convertible_v<const T&, std::string_view>)
            String(value);
        else if constexpr (std::is_same_v<T, nlohmann::ordered_json>)
            Value(value);
        else
            PutOther(value);
    }
    // A member of the open object.
    template <class T> void Member(std::string_view name, const T& value)
    {
        Key(name);
        Put(value);
    }
    // A member that is an array of objects, one an item of the list, whose
    // members members(item) writes.
    template <class TList, class TMembers> void Objects(std::string_view name, const TList& list, TMembers members)
    {
        Key(name);
        StartArray();
        for (const auto& item : list) {
            StartObject();
            members(item);
            EndObject();
        }
        EndArray();
    }

private:
    template <class T> void PutOther(const std::optional<T>& value)
    {
        if (value)
            Put(*value);
        else
            Null();
    }
    template <class T> void PutOther(const std::vector<T>& list)
    {
        StartArray();
        for (const T& v : list) Put(v);
        EndArray();
    }
};

// The text layout: indented by two spaces a level, or all on one line.
enum class EJsonStyle { Pretty, Compact };

// Text appended to `text`, or written to `file` in pieces as it grows (the
// rest on Flush, or when the writer goes).
std::unique_ptr<TJsonOut> JsonTextOut(std::string& text, EJsonStyle style);
std::unique_ptr<TJsonOut> JsonFileOut(std::FILE* file, EJsonStyle style);

// Builds the document the values make (members in the order written).
class TJsonDocumentOut final : public TJsonOut {
public:
    void StartObject() override;
    void EndObject() override;
    void StartArray() override;
    void EndArray() override;
    void Key(std::string_view name) override;
    void String(std::string_view text) override;
    void Int(int64_t value) override;
    void Uint(uint64_t value) override;
    void Double(double value) override;
    void Bool(bool value) override;
    void Null() override;
    void Value(const nlohmann::ordered_json& value) override;

    // The document made (null when nothing was written).
    nlohmann::ordered_json Take();

private:
    nlohmann::ordered_json* Add(nlohmann::ordered_json value);

    nlohmann::ordered_json Root;
    std::vector<nlohmann::ordered_json*> Open;
    std::string PendingKey;
};

// The text of one JSON string as nlohmann's dump writes it with invalid
// UTF-8 replaced: quotes included, appended to out.
void AppendJsonString(std::string_view text, std::string& out);

} // namespace modulart

// The strings found in a file, kept without a copy each: ANSI strings are
// views into the mapped image, UTF-16 strings views into one arena holding
// their 8-bit text one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

class TStringList {
public:
    // Views into `base` (the image; it must outlive the list and its copies).
    void ViewInto(const uint8_t* base)
    {
        Clear();
        FBase = reinterpret_cast<const char*>(base);
    }
    void Clear()
    {
        FItems.clear();
        FArena.clear();
        FBase = nullptr;
    }
    // A string of `length` characters at `offset` of the image.
    void AddView(uint64_t offset, uint32_t length) { FItems.push_back({offset, length}); }
    // A string whose text is appended to the arena: call Append with its
    // characters, then EndString.
    void Append(char c) { FArena.push_back(c); }
    void EndString(uint32_t length) { FItems.push_back({FArena.size() - length, length}); }
    // Appends the views of another list into the same image.
    void AppendViews(const TStringList& other) { FItems.insert(FItems.end(), other.FItems.begin(), other.FItems.end()); }
    void Reserve(size_t strings, size_t characters)
    {
        FItems.reserve(strings);
        FArena.reserve(characters);
    }

    // Copies the texts of a view list into the arena, so that the list no
    // longer needs the image (before the image goes away).
    void OwnText()
    {
        if (!FBase) return;
        std::string arena;
        for (TItem& item : FItems) {
            const uint64_t at = arena.size();
            arena.append(FBase + item.Offset, item.Length);
            item.Offset = at;
        }
        FArena = std::move(arena);
        FBase = nullptr;
    }

    size_t size() const { return FItems.size(); }
    bool empty() const { return FItems.empty(); }
    std::string_view operator[](size_t i) const
    {
        const TItem& item = FItems[i];
        return {(FBase ? FBase : FArena.data()) + item.Offset, item.Length};
    }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        const_iterator() = default;
        const_iterator(const TStringList* list, size_t i) : FList(list), FI(i) {}
        std::string_view operator*() const { return (*FList)[FI]; }
        std::string_view operator[](difference_type n) const { return (*FList)[FI + static_cast<size_t>(n)]; }
        const_iterator& operator++() { ++FI; return *this; }
        const_iterator operator++(int) { auto t = *this; ++FI; return t; }
        const_iterator& operator--() { --FI; return *this; }
        const_iterator operator--(int) { auto t = *this; --FI; return t; }
        const_iterator& operator+=(difference_type n) { FI += static_cast<size_t>(n); return *this; }
        const_iterator& operator-=(difference_type n) { FI -= static_cast<size_t>(n); return *this; }
        friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
        friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return static_cast<difference_type>(a.FI) - static_cast<difference_type>(b.FI);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.FI == b.FI; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.FI <=> b.FI; }

    private:
        const TStringList* FList = nullptr;
        size_t FI = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, FItems.size()}; }

    // The strings as owned texts (tests, JSON).
    std::vector<std::string> ToVector() const { return std::vector<std::string>(begin(), end()); }

private:
    struct TItem {
        uint64_t Offset;
        uint32_t Length;
    };
    const char* FBase = nullptr; // the image, or null: the arena
    std::string FArena;
    std::vector<TItem> FItems;
};

} // namespace modulart

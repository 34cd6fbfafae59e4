// Where the report's lines go: into a list of lines, or straight into the
// report's text with CR LF after each line. The section writers call
// push_back/emplace_back as they would on a list of lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace modulart {

class TReportOut {
public:
    virtual ~TReportOut() = default;
    // One line made of the texts one after another.
    virtual void Line(std::string_view a, std::string_view b = {}) = 0;
    void push_back(std::string_view line) { Line(line); }
    void emplace_back() { Line({}); }
    void emplace_back(std::string_view line) { Line(line); }
};

// Appends to a list of lines (no line ends).
class TReportLines final : public TReportOut {
public:
    explicit TReportLines(std::vector<std::string>& lines) : FLines(lines) {}
    void Line(std::string_view a, std::string_view b) override
    {
        std::string& s = FLines.emplace_back();
        s.reserve(a.size() + b.size());
        s.append(a).append(b);
    }

private:
    std::vector<std::string>& FLines;
};

// Appends to the report's text, each line ending in CR LF.
class TReportText final : public TReportOut {
public:
    explicit TReportText(std::string& text) : FText(text) {}
    void Line(std::string_view a, std::string_view b) override
    {
        FText.append(a).append(b).append("\r\n");
    }

private:
    std::string& FText;
};

// Writes the report's text to a stream as it is made, each line ending in
// CR LF, through a buffer of its own: a large report never sits in memory
// whole. Good() is false once a write failed.
class TReportStream final : public TReportOut {
public:
    explicit TReportStream(std::FILE* to) : FTo(to) { FBuffer.reserve(kSize); }
    ~TReportStream() override { Flush(); }
    void Line(std::string_view a, std::string_view b) override
    {
        if (FBuffer.size() + a.size() + b.size() + 2 > kSize) Flush();
        FBuffer.append(a).append(b).append("\r\n");
    }
    // Writes what the buffer holds; false when a write failed (now or before).
    bool Flush()
    {
        if (!FBuffer.empty() && std::fwrite(FBuffer.data(), 1, FBuffer.size(), FTo) != FBuffer.size()) FGood = false;
        FBuffer.clear();
        if (std::fflush(FTo) != 0) FGood = false;
        return FGood;
    }
    bool Good() const { return FGood; }

private:
    static constexpr size_t kSize = 256 * 1024;
    std::FILE* FTo;
    std::string FBuffer;
    bool FGood = true;
};

} // namespace modulart

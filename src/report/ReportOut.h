// Where the report's lines go: into a list of lines, or straight into the
// report's text with CR LF after each line. The section writers call
// push_back/emplace_back as they would on a list of lines.
#pragma once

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

} // namespace modulart

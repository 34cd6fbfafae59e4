// disasm: the instructions from the entry point, an export or an address.
#include "cli/Cli.h"
#include "disasm/Disasm.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>

namespace modulart::cli {

namespace {

constexpr const char* kDisasmUsage =
    "modulart disasm FILE [--entry | --export NAME | --rva RVA | --va VA] [--count N] [--json]";
constexpr size_t kDefaultCount = 64;

// The instruction's bytes as spaced hex, e.g. 55 8B EC gives "55 8B EC"; buf holds a space, two
// digits and the terminator.
std::string BytesText(const TDisasmLine& line)
{
    std::string s;
    for (unsigned i = 0; i < line.Size; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", line.Bytes[i]);
        s += buf;
    }
    return s;
}

int RunDisasm(const std::vector<std::string>& words)
{
    auto args = ParseArgs(words, kDisasmUsage, {"--export", "--rva", "--va", "--count"}, {"--entry", "--json"});
    if (!args) return kExitOk;
    const std::string& file = args->Need(0, "FILE");
    if (args->Positional().size() > 1) throw EUsage("too many arguments");
    // Counts the start options given; none means the entry point is used.
    const int starts = int(args->Flag("--entry")) + int(args->Option("--export").has_value()) +
                       int(args->Option("--rva").has_value()) + int(args->Option("--va").has_value());
    if (starts > 1) throw EUsage("--entry, --export, --rva and --va exclude each other");
    size_t count = kDefaultCount;
    if (auto c = args->Option("--count")) {
        const char* end = c->data() + c->size();
        // from_chars takes no sign or trailing text, so "64x" fails on p != end, and a count of 0
        // is rejected as well.
        auto [p, ec] = std::from_chars(c->data(), end, count);
        if (ec != std::errc() || p != end || count == 0 || count > kMaxDisasmInstructions)
            throw EUsage("--count takes a number from 1 to " + std::to_string(kMaxDisasmInstructions));
    }

    TPEReader reader;
    reader.SetLoadStages(DisasmStages());
    if (!OpenFile(reader, file)) return kExitUnusable;
    const TDisassembler dis(reader);
    if (!dis.Supported()) {
        std::cerr << dis.Unsupported() << "\n";
        return kExitUnusable;
    }

    std::optional<uint64_t> start;
    if (auto name = args->Option("--export")) {
        // The first export whose name matches exactly is used.
        for (const TStartPoint& s : dis.StartPoints())
            if (s.Kind == EStartKind::Export && s.Name == *name) {
                start = s.Address;
                break;
            }
        if (!start) {
            std::cerr << "The file exports no function named \"" << *name << "\"\n";
            return kExitUnusable;
        }
    } else if (auto rva = args->Option("--rva")) {
        // The second argument is true for an RVA and false for a VA; for an NE file the address
        // must be written as SEG:OFF, as the error text says.
        start = dis.ParseAddress(*rva, true);
        if (!start) throw EUsage("--rva takes a hexadecimal address" + std::string(dis.IsNE() ? " as SEG:OFF" : ""));
    } else if (auto va = args->Option("--va")) {
        start = dis.ParseAddress(*va, false);
        if (!start) throw EUsage("--va takes a hexadecimal address" + std::string(dis.IsNE() ? " as SEG:OFF" : ""));
    } else {
        // With no break, the last start point of kind Entry wins.
        for (const TStartPoint& s : dis.StartPoints())
            if (s.Kind == EStartKind::Entry) start = s.Address;
        if (!start) {
            std::cerr << "The file has no entry point\n";
            return kExitUnusable;
        }
    }
    // An address that parses but lies in none of the file's regions ends the command with exit 1
    // before any disassembly.
    if (!dis.RegionOf(*start)) {
        std::cerr << "The address " << dis.FormatAddress(*start) << " lies outside the file's bytes\n";
        return kExitUnusable;
    }

    const std::vector<TDisasmLine> lines = dis.Disassemble(*start, count);
    std::string text;
    if (args->Flag("--json")) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const TDisasmLine& l : lines) {
            nlohmann::ordered_json j;
            j["address"] = dis.FormatAddress(l.Address);
            j["offset"] = l.Offset;
            j["bytes"] = BytesText(l);
            j["instruction"] = l.Text;
            j["comment"] = l.Comment;
            // An instruction without a target gets JSON null here, not an empty string.
            j["target"] = l.Target ? nlohmann::ordered_json(dis.FormatAddress(*l.Target)) : nlohmann::ordered_json();
            j["targetName"] = l.TargetName;
            list.push_back(std::move(j));
        }
        text = JsonText(list);
    } else {
        for (const TDisasmLine& l : lines) text += dis.LineText(l) + "\n";
    }
    WriteOutput(std::nullopt, text);
    return kExitOk;
}

// Registered through a static object when the program starts, under the name "disasm".
const TRegisterCommand kDisasm({"disasm", kDisasmUsage,
                                "instructions from the entry point (or an export, RVA or VA): address, bytes, "
                                "instruction, ; comment",
                                RunDisasm});

} // namespace

} // namespace modulart::cli

// Method headers, exception clauses and the IL opcode table.
#include "runtime/ClrIl.h"

#include "core/Text.h"

#include <cstring>

namespace modulart {

namespace {

// The order of these kinds matters: the size table in DisassembleIl is indexed by their numeric
// values, so a kind added or moved here must be matched there.
enum class EOperand : uint8_t { None, I8, U8, U16, I32, I64, R4, R8, Token, Branch8, Branch32, Switch, String };

// A null Name marks a code with no instruction; DisassembleIl prints such a code as a .byte line.
struct TOpCode {
    const char* Name = nullptr;
    EOperand Operand = EOperand::None;
};

using O = EOperand;

// One-byte opcodes 0x00 to 0xE0 (gaps stay unnamed).
struct TOneByteTable {
    // Indexed by the opcode byte; entries never set keep a null Name.
    TOpCode t[256];
    // Holds the thirteen ".s" branch names that t points into, since t stores only character
    // pointers; these strings are not changed after their c_str is taken, so those pointers stay
    // valid while the table lives.
    std::string shortNames[13];
    TOneByteTable();
};

TOneByteTable::TOneByteTable()
{
    // An opcode set without an operand kind takes none.
    auto set = [this](int code, const char* name, O operand = O::None) { t[code] = {name, operand}; };
    const char* simple[] = {"nop",     "break",   "ldarg.0", "ldarg.1", "ldarg.2", "ldarg.3", "ldloc.0",
                            "ldloc.1", "ldloc.2", "ldloc.3", "stloc.0", "stloc.1", "stloc.2", "stloc.3"};
    // Fills codes 0x00 to 0x0D in order.
    for (int i = 0; i < 14; ++i) set(i, simple[i]);
    set(0x0E, "ldarg.s", O::U8);
    set(0x0F, "ldarga.s", O::U8);
    set(0x10, "starg.s", O::U8);
    set(0x11, "ldloc.s", O::U8);
    set(0x12, "ldloca.s", O::U8);
    set(0x13, "stloc.s", O::U8);
    set(0x14, "ldnull");
    const char* ldc[] = {"ldc.i4.m1", "ldc.i4.0", "ldc.i4.1", "ldc.i4.2", "ldc.i4.3",
                         "ldc.i4.4",  "ldc.i4.5", "ldc.i4.6", "ldc.i4.7", "ldc.i4.8"};
    // Fills 0x15 to 0x1E: ldc.i4.m1 at 0x15, ldc.i4.8 at 0x1E.
    for (int i = 0; i < 10; ++i) set(0x15 + i, ldc[i]);
    set(0x1F, "ldc.i4.s", O::I8);
    set(0x20, "ldc.i4", O::I32);
    set(0x21, "ldc.i8", O::I64);
    set(0x22, "ldc.r4", O::R4);
    set(0x23, "ldc.r8", O::R8);
    set(0x25, "dup");
    set(0x26, "pop");
    set(0x27, "jmp", O::Token);
    set(0x28, "call", O::Token);
    set(0x29, "calli", O::Token);
    set(0x2A, "ret");
    const char* br[] = {"br",  "brfalse", "brtrue", "beq",    "bge",    "bgt",   "ble",
                        "blt", "bne.un",  "bge.un", "bgt.un", "ble.un", "blt.un"};
    // Each branch has a short form from 0x2B and a long form from 0x38, thirteen apart: br.s is
    // 0x2B and br is 0x38, blt.un.s is 0x37 and blt.un is 0x44.
    for (int i = 0; i < 13; ++i) {
        shortNames[i] = std::string(br[i]) + ".s";
        set(0x2B + i, shortNames[i].c_str(), O::Branch8);
        set(0x38 + i, br[i], O::Branch32);
    }
    set(0x45, "switch", O::Switch);
    const char* ind[] = {"ldind.i1", "ldind.u1", "ldind.i2", "ldind.u2",  "ldind.i4",  "ldind.u4", "ldind.i8",
                         "ldind.i",  "ldind.r4", "ldind.r8", "ldind.ref", "stind.ref", "stind.i1", "stind.i2",
                         "stind.i4", "stind.i8", "stind.r4", "stind.r8",  "add",       "sub",      "mul",
                         "div",      "div.un",   "rem",      "rem.un",    "and",       "or",       "xor",
                         "shl",      "shr",      "shr.un",   "neg",       "not",       "conv.i1",  "conv.i2",
                         "conv.i4",  "conv.i8",  "conv.r4",  "conv.r8",   "conv.u4",   "conv.u8"};
    // Fills 0x46 to 0x6E, ldind.i1 through conv.u8, none with an operand.
    for (int i = 0; i < 41; ++i) set(0x46 + i, ind[i]);
    set(0x6F, "callvirt", O::Token);
    set(0x70, "cpobj", O::Token);
    set(0x71, "ldobj", O::Token);
    set(0x72, "ldstr", O::String);
    set(0x73, "newobj", O::Token);
    set(0x74, "castclass", O::Token);
    set(0x75, "isinst", O::Token);
    set(0x76, "conv.r.un");
    set(0x79, "unbox", O::Token);
    set(0x7A, "throw");
    const char* fld[] = {"ldfld", "ldflda", "stfld", "ldsfld", "ldsflda", "stsfld", "stobj"};
    // Fills 0x7B to 0x81, each taking a metadata token.
    for (int i = 0; i < 7; ++i) set(0x7B + i, fld[i], O::Token);
    const char* ovfun[] = {"conv.ovf.i1.un", "conv.ovf.i2.un", "conv.ovf.i4.un", "conv.ovf.i8.un", "conv.ovf.u1.un",
                           "conv.ovf.u2.un", "conv.ovf.u4.un", "conv.ovf.u8.un", "conv.ovf.i.un",  "conv.ovf.u.un"};
    // Fills 0x82 to 0x8B.
    for (int i = 0; i < 10; ++i) set(0x82 + i, ovfun[i]);
    set(0x8C, "box", O::Token);
    set(0x8D, "newarr", O::Token);
    set(0x8E, "ldlen");
    set(0x8F, "ldelema", O::Token);
    const char* elem[] = {"ldelem.i1", "ldelem.u1", "ldelem.i2", "ldelem.u2",  "ldelem.i4", "ldelem.u4", "ldelem.i8",
                          "ldelem.i",  "ldelem.r4", "ldelem.r8", "ldelem.ref", "stelem.i",  "stelem.i1", "stelem.i2",
                          "stelem.i4", "stelem.i8", "stelem.r4", "stelem.r8",  "stelem.ref"};
    // Fills 0x90 to 0xA2.
    for (int i = 0; i < 19; ++i) set(0x90 + i, elem[i]);
    set(0xA3, "ldelem", O::Token);
    set(0xA4, "stelem", O::Token);
    set(0xA5, "unbox.any", O::Token);
    const char* ovf[] = {"conv.ovf.i1", "conv.ovf.u1", "conv.ovf.i2", "conv.ovf.u2",
                         "conv.ovf.i4", "conv.ovf.u4", "conv.ovf.i8", "conv.ovf.u8"};
    // Fills 0xB3 to 0xBA.
    for (int i = 0; i < 8; ++i) set(0xB3 + i, ovf[i]);
    set(0xC2, "refanyval", O::Token);
    set(0xC3, "ckfinite");
    set(0xC6, "mkrefany", O::Token);
    set(0xD0, "ldtoken", O::Token);
    const char* tail[] = {"conv.u2",    "conv.u1", "conv.i",     "conv.ovf.i", "conv.ovf.u", "add.ovf",
                          "add.ovf.un", "mul.ovf", "mul.ovf.un", "sub.ovf",    "sub.ovf.un", "endfinally"};
    // Fills 0xD1 to 0xDC.
    for (int i = 0; i < 12; ++i) set(0xD1 + i, tail[i]);
    set(0xDD, "leave", O::Branch32);
    set(0xDE, "leave.s", O::Branch8);
    set(0xDF, "stind.i");
    set(0xE0, "conv.u");
}

// Made once, on first use (thread-safe).
const TOpCode* OneByte()
{
    // A function-local static, so the returned pointer stays valid for the rest of the program.
    static const TOneByteTable table;
    return table.t;
}

// Two-byte opcodes 0xFE 0x00 to 0xFE 0x1E.
constexpr TOpCode kTwoByte[] = {
    {"arglist"},
    {"ceq"},
    {"cgt"},
    {"cgt.un"},
    {"clt"},
    {"clt.un"},
    {"ldftn", O::Token},
    {"ldvirtftn", O::Token},
    {nullptr},
    {"ldarg", O::U16},
    {"ldarga", O::U16},
    {"starg", O::U16},
    {"ldloc", O::U16},
    {"ldloca", O::U16},
    {"stloc", O::U16},
    {"localloc"},
    {nullptr},
    {"endfilter"},
    {"unaligned.", O::U8},
    {"volatile."},
    {"tail."},
    {"initobj", O::Token},
    {"constrained.", O::Token},
    {"cpblk"},
    {"initblk"},
    {"no.", O::U8},
    {"rethrow"},
    {nullptr},
    {"sizeof", O::Token},
    {"refanytype"},
    {"readonly."},
};

} // namespace

// A zero RVA gives an empty body with no error; an RVA outside the file or an unknown header byte
// gives an error with Present false. A body whose code is cut by the end of the file keeps Present
// true, and CodeRead holds how much of the code is there.
TMethodBody ReadMethodBody(const TExeImage& image, uint32_t rva)
{
    TMethodBody b;
    if (rva == 0) return b;
    const auto at = image.RVAToFileOffset(rva);
    const TByteView& img = image.Bytes();
    if (!at || !img.Has(*at, 1)) {
        b.Error = Format("The body at RVA 0x%8.8X lies outside the file", rva);
        return b;
    }
    b.Offset = *at;
    const uint8_t first = img.U8(*at);
    // The low two bits give the header kind; for example a first byte 0x2E has low bits 2, so the
    // header is tiny and the code is 0x2E >> 2 = 11 bytes, starting at the next byte.
    if ((first & 3) == 2) { // tiny: the code size in the upper six bits
        b.Present = true;
        b.CodeSize = first >> 2;
        b.CodeOffset = *at + 1;
    } else if ((first & 3) == 3) {
        // The fat header's fixed fields take 12 bytes, so all of them must lie in the file before
        // any is read.
        if (!img.Has(*at, 12)) {
            b.Error = "The fat method header runs past the end of the file";
            return b;
        }
        const uint16_t word = img.U16(*at);
        b.Present = true;
        b.Fat = true;
        // For example a first word 0x301B gives flags 0x01B (with 0x08, more sections, and 0x10,
        // init locals) and a header size of 3 four-byte units, 12 bytes.
        b.Flags = word & 0x0FFF;
        b.HeaderSize = (word >> 12) * 4u;
        b.MaxStack = img.U16(*at + 2);
        b.CodeSize = img.U32(*at + 4);
        b.LocalVarSigTok = img.U32(*at + 8);
        // A stored size below 12 is raised to 12, so the code never starts inside the fixed
        // fields.
        if (b.HeaderSize < 12) b.HeaderSize = 12;
        b.CodeOffset = *at + b.HeaderSize;
    } else {
        b.Error = Format("The byte 0x%2.2X at RVA 0x%8.8X starts no method header", first, rva);
        return b;
    }
    // Clamped to zero when the code would start past the end, so the subtraction cannot wrap.
    const uint64_t left = b.CodeOffset <= img.Size() ? img.Size() - b.CodeOffset : 0;
    b.CodeRead = static_cast<uint32_t>(std::min<uint64_t>(b.CodeSize, left));
    if (b.CodeRead < b.CodeSize) {
        b.Error = Format("The code (%u bytes) runs past the end of the file", b.CodeSize);
        return b;
    }
    // Only a fat header with flag 0x08 is followed by extra sections.
    if (!b.Fat || !(b.Flags & 0x08)) return b;
    // The extra sections follow the code at a 4-byte boundary; each one
    // says whether another follows. Each takes at least 4 bytes, so the
    // walk ends at the end of the file; at most 64 sections are read.
    uint64_t s = (b.CodeOffset + b.CodeSize + 3) & ~uint64_t{3};
    for (unsigned n = 0; n < 64; ++n) {
        if (!img.Has(s, 4)) {
            b.Error = "An exception section lies past the end of the file";
            return b;
        }
        // In the kind byte, 0x01 marks an exception table, 0x40 the fat layout and 0x80 that
        // another section follows.
        const uint8_t kind = img.U8(s);
        const bool fat = (kind & 0x40) != 0;
        // A fat section stores its size in the upper three bytes of its first 32-bit word, a small
        // one in its second byte; for example a fat first word 0x00001C41 gives size 0x1C = 28.
        const uint32_t size = fat ? (img.U32(s) >> 8) : img.U8(s + 1);
        if ((kind & 0x01) != 0) {
            const uint32_t clauseSize = fat ? 24 : 12;
            // The size includes the 4-byte section header and leftover bytes are ignored: fat size
            // 28 gives (28 - 4) / 24 = 1 clause, small size 16 gives (16 - 4) / 12 = 1 clause.
            const uint32_t count = size >= 4 ? (size - 4) / clauseSize : 0;
            for (uint32_t i = 0; i < count; ++i) {
                const uint64_t c = s + 4 + static_cast<uint64_t>(i) * clauseSize;
                if (!img.Has(c, clauseSize)) {
                    b.Error = "An exception clause lies past the end of the file";
                    return b;
                }
                TExceptionClause e;
                if (fat) {
                    // A fat clause is six 32-bit fields.
                    e = {img.U32(c), img.U32(c + 4), img.U32(c + 8), img.U32(c + 12), img.U32(c + 16), img.U32(c + 20)};
                } else {
                    // A small clause packs fields of 2, 2, 1, 2, 1 and 4 bytes into 12 bytes.
                    e = {img.U16(c), img.U16(c + 2), img.U8(c + 4), img.U16(c + 5), img.U8(c + 7), img.U32(c + 8)};
                }
                b.Clauses.push_back(e);
            }
        }
        if (!(kind & 0x80)) return b;
        // The next section starts at a 4-byte boundary after this one; a size under 4 counts as 4,
        // so the walk always moves on. For example s = 0x100 with size 0x1D gives 0x120.
        s = (s + std::max<uint32_t>(size, 4) + 3) & ~uint64_t{3};
    }
    // Reached only when all 64 sections read said another follows.
    b.Error = "The method has more than 64 extra sections";
    return b;
}

// The bits are tested in this order, so with several set the first match wins: flags 5 gives
// "fault"; a clause with none of the three is a catch.
std::string ClauseKind(uint32_t flags)
{
    if (flags & 4) return "fault";
    if (flags & 2) return "finally";
    if (flags & 1) return "filter";
    return "catch";
}

// Decodes instructions one after another from offset 0; codes with no name become .byte lines and
// decoding goes on, while a cut opcode or operand ends the list with a "<cut>" text.
std::vector<TIlInstruction> DisassembleIl(std::span<const uint8_t> code, const TClrNames& names,
                                          const TSigContext& where)
{
    std::vector<TIlInstruction> out;
    const TOpCode* one = OneByte();
    size_t pos = 0;
    // pos never passes the end of the code, so the subtraction cannot wrap.
    auto has = [&](size_t n) { return code.size() - pos >= n; };
    // A little-endian read of n bytes; callers check with has first.
    auto le = [&](size_t at, unsigned n) {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(code[at + i]) << (8 * i);
        return v;
    };
    while (pos < code.size()) {
        TIlInstruction in;
        in.Offset = static_cast<uint32_t>(pos);
        TOpCode op;
        const uint8_t b = code[pos];
        if (b == 0xFE) {
            // A lone 0xFE as the last byte gives a final "<cut>" instruction.
            if (!has(2)) {
                out.push_back({in.Offset, "<cut>", {}, 0});
                break;
            }
            const uint8_t b2 = code[pos + 1];
            // A second byte past 0x1E leaves op without a name, so the pair becomes a .byte line
            // and both bytes are consumed.
            if (b2 < std::size(kTwoByte)) op = kTwoByte[b2];
            if (!op.Name) {
                in.OpCode = Format(".byte 0xFE, 0x%2.2X", b2);
                pos += 2;
                out.push_back(std::move(in));
                continue;
            }
            pos += 2;
        } else {
            op = one[b];
            // For example the unassigned 0x24 gives ".byte 0x24" and decoding resumes at the next
            // byte.
            if (!op.Name) {
                in.OpCode = Format(".byte 0x%2.2X", b);
                ++pos;
                out.push_back(std::move(in));
                continue;
            }
            ++pos;
        }
        in.OpCode = op.Name;
        // Operand bytes per kind in EOperand order; for Switch the 4 bytes are only the target
        // count, and the targets are read below.
        static constexpr unsigned kSize[] = {0, 1, 1, 2, 4, 8, 4, 8, 4, 1, 4, 4, 4};
        const unsigned size = kSize[static_cast<unsigned>(op.Operand)];
        if (!has(size)) {
            in.Operand = "<cut>";
            out.push_back(std::move(in));
            break;
        }
        const uint64_t v = le(pos, size);
        pos += size;
        switch (op.Operand) {
        case O::None: break;
        // Sign-extended, so a byte 0xFF prints as -1.
        case O::I8: in.Operand = std::to_string(static_cast<int8_t>(v)); break;
        case O::U8:
        case O::U16: in.Operand = std::to_string(v); break;
        case O::I32: in.Operand = std::to_string(static_cast<int32_t>(v)); break;
        case O::I64: in.Operand = std::to_string(static_cast<int64_t>(v)); break;
        case O::R4: {
            float f;
            const uint32_t bits = static_cast<uint32_t>(v);
            std::memcpy(&f, &bits, 4);
            in.Operand = Format("%g", static_cast<double>(f));
            break;
        }
        case O::R8: {
            double d;
            std::memcpy(&d, &v, 8);
            in.Operand = Format("%g", d);
            break;
        }
        // Targets are relative to the end of the instruction: br.s at 0x10 with operand 0xFE has
        // pos 0x12, and 0x12 - 2 gives IL_0010.
        case O::Branch8:
            in.Operand = Format("IL_%4.4X", static_cast<uint32_t>(static_cast<int64_t>(pos) + static_cast<int8_t>(v)));
            break;
        case O::Branch32:
            in.Operand = Format("IL_%4.4X", static_cast<uint32_t>(static_cast<int64_t>(pos) + static_cast<int32_t>(v)));
            break;
        case O::Token:
            in.Token = static_cast<uint32_t>(v);
            in.Operand = names.MemberText(in.Token, where);
            break;
        case O::String: {
            in.Token = static_cast<uint32_t>(v);
            // Only tokens whose top byte is 0x70 name a user string, found by the low 24 bits; any
            // other token, or one the heap lacks, gets the bad-token text.
            const auto s = (in.Token >> 24) == 0x70 ? names.Md().UserString(in.Token & 0xFFFFFF) : std::nullopt;
            in.Operand = s ? QuotedLiteral(*s) : Format("<bad string token 0x%8.8X>", in.Token);
            break;
        }
        case O::Switch: {
            // The targets follow: at most as many as the bytes left hold.
            const uint32_t n = static_cast<uint32_t>(v);
            // Comparing the count with the bytes left before multiplying keeps n * 4 from
            // overflowing and every target read inside the code; a cut table ends the whole
            // listing.
            if (n > (code.size() - pos) / 4) {
                in.Operand = Format("(%u targets) <cut>", n);
                out.push_back(std::move(in));
                return out;
            }
            // Switch targets are relative to the end of the table: a switch at 0 with 2 targets
            // has pos 5 and base 13, so a delta of 3 gives IL_0010.
            const size_t base = pos + static_cast<size_t>(n) * 4;
            std::string t = "(";
            for (uint32_t i = 0; i < n; ++i) {
                const int32_t d = static_cast<int32_t>(le(pos + 4 * i, 4));
                t += Format("%sIL_%4.4X", i ? ", " : "", static_cast<uint32_t>(static_cast<int64_t>(base) + d));
            }
            in.Operand = t + ")";
            pos = base;
            break;
        }
        }
        out.push_back(std::move(in));
    }
    return out;
}

// For example offset 0 and "ldarg.0" give "IL_0000: ldarg.0"; the space and operand are added only
// when there is an operand.
std::string IlLine(const TIlInstruction& in)
{
    std::string s = Format("IL_%4.4X: ", in.Offset) + in.OpCode;
    if (!in.Operand.empty()) s += " " + in.Operand;
    return s;
}

// Lists the owner, signature, token and header as comment lines, then the locals and any read
// error, then the instructions and one line per exception clause.
std::vector<std::string> MethodIlListing(const TExeImage& image, const TClrNames& names, uint32_t row)
{
    std::vector<std::string> out;
    const TMetadata& md = names.Md();
    if (!md.HasRow(ETable::MethodDef, row)) {
        out.push_back(Format("// There is no MethodDef[%u]", row));
        return out;
    }
    // A zero owner gets no line.
    const uint32_t owner = names.MethodOwner(row);
    if (owner) out.push_back("// " + names.TypeDefName(owner));
    out.push_back("// " + names.MethodDefText(row));
    // Column 0 of a MethodDef row is its RVA.
    const uint32_t rva = md.Cell(ETable::MethodDef, row, 0);
    out.push_back(Format("// Token 0x%8.8X, RVA 0x%8.8X", Token(ETable::MethodDef, row), rva));
    if (rva == 0) {
        out.push_back("// No body (abstract, extern or implemented by the runtime)");
        return out;
    }
    const TMethodBody b = ReadMethodBody(image, rva);
    if (b.Present) {
        out.push_back(Format("// Header: %s at 0x%8.8llX, max stack %u, code size %u", b.Fat ? "fat" : "tiny",
                             static_cast<unsigned long long>(b.Offset), b.MaxStack, b.CodeSize));
        // Only a fat header carries a locals token.
        if (b.Fat && b.LocalVarSigTok != 0) {
            std::string locals;
            // The token must name an existing StandAloneSig row; anything else prints as a bad
            // token.
            if (TokenTable(b.LocalVarSigTok) == ETable::StandAloneSig &&
                md.HasRow(ETable::StandAloneSig, TokenRow(b.LocalVarSigTok))) {
                const TSigContext ctx{owner, row, false};
                const auto list =
                    names.LocalsSig(md.Blob(md.Cell(ETable::StandAloneSig, TokenRow(b.LocalVarSigTok), 0)), ctx);
                // The locals are named V_0, V_1 and so on, in signature order.
                for (size_t i = 0; i < list.size(); ++i) locals += Format("%sV_%zu: ", i ? ", " : "", i) + list[i];
            } else {
                locals = "<bad token>";
            }
            // Flag 0x10 marks locals that are zero-initialised.
            out.push_back(Format("// Locals 0x%8.8X%s: ", b.LocalVarSigTok, (b.Flags & 0x10) ? " (init)" : "") +
                          locals);
        }
    }
    // Printed even for a body that was read, such as code or a section cut by the end of the file.
    if (!b.Error.empty()) out.push_back("// " + b.Error);
    if (!b.Present) return out;
    // Only the CodeRead bytes, so a cut body is listed as far as it lies in the file.
    const auto code = image.Bytes().Bytes(b.CodeOffset, b.CodeRead);
    for (const TIlInstruction& in : DisassembleIl(code, names, {owner, row, true})) out.push_back(IlLine(in));
    for (const TExceptionClause& c : b.Clauses) {
        // The end is offset plus length: TryOffset 0x10 with TryLength 0x20 prints "IL_0010 to
        // IL_0030".
        std::string line = Format("// .try IL_%4.4X to IL_%4.4X %s", c.TryOffset, c.TryOffset + c.TryLength,
                                  ClauseKind(c.Flags).c_str());
        // Flags 0 is a typed catch, whose last field is a class token; for a filter (bit 1) that
        // field is the filter's code offset.
        if (c.Flags == 0) line += " " + names.MemberText(c.ClassTokenOrFilter, {owner, row, true});
        if (c.Flags & 1) line += Format(" IL_%4.4X", c.ClassTokenOrFilter);
        line += Format(" handler IL_%4.4X to IL_%4.4X", c.HandlerOffset, c.HandlerOffset + c.HandlerLength);
        out.push_back(line);
    }
    return out;
}

} // namespace modulart

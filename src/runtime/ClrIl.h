// Method bodies of managed code (ECMA-335 II.25.4): the tiny or fat header,
// the exception clauses of the extra sections, and the IL as text from our
// own opcode table (Partition III) with its tokens resolved to names.
#pragma once

#include "core/ExeImage.h"
#include "runtime/ClrSignatures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace modulart {

struct TExceptionClause {
    uint32_t Flags = 0; // 0 catch, 1 filter, 2 finally, 4 fault
    uint32_t TryOffset = 0, TryLength = 0, HandlerOffset = 0, HandlerLength = 0;
    uint32_t ClassTokenOrFilter = 0; // the caught type's token (catch) or the filter's offset
};

struct TMethodBody {
    bool Present = false; // the header was read
    bool Fat = false;
    uint64_t Offset = 0; // image offset of the header
    uint32_t HeaderSize = 1;
    uint16_t Flags = 0; // the fat header's flags (0x08 more sections, 0x10 init locals)
    uint16_t MaxStack = 8;
    uint32_t CodeSize = 0; // as stored
    uint32_t LocalVarSigTok = 0;
    uint64_t CodeOffset = 0;
    uint32_t CodeRead = 0; // the code bytes inside the file
    std::vector<TExceptionClause> Clauses;
    std::string Error; // why the body or its sections could not be read whole
};

// The body at a method's RVA (0: none; abstract and runtime methods have none).
TMethodBody ReadMethodBody(const TExeImage& image, uint32_t rva);

struct TIlInstruction {
    uint32_t Offset = 0;
    std::string OpCode;  // "ldstr", "call", ...
    std::string Operand; // as text: numbers, "IL_0010", a quoted string, a member
    uint32_t Token = 0;  // the metadata token of the operand, 0 when none
};

// The instructions of the code; a cut instruction ends the list with one
// whose OpCode reads "<cut>". Unknown opcodes read ".byte 0xNN".
// `where` names the method (and its type) whose generic parameters the tokens may name.
std::vector<TIlInstruction> DisassembleIl(std::span<const uint8_t> code, const TClrNames& names,
                                          const TSigContext& where = {0, 0, true});

// "IL_0000: ldstr \"Hello\"" for each instruction.
std::string IlLine(const TIlInstruction& in);
// The clause kind: "catch", "filter", "finally", "fault".
std::string ClauseKind(uint32_t flags);

// The whole listing of a MethodDef: comment lines with the method, its
// header, locals and clauses, then one line per instruction.
std::vector<std::string> MethodIlListing(const TExeImage& image, const TClrNames& names, uint32_t methodRow);

} // namespace modulart

// Signature blobs and the other byte forms of managed code, over a small
// metadata with generic types and methods to resolve names against. The
// first byte picks the reading: 0 a type, 1 a method, 2 a field, 3 a
// property, 4 locals, 5 a method instantiation, 6 a custom attribute (the
// constructor's signature, its length in the second byte, then the value),
// 7 IL code, 8 a ".resources" file; the blob is also a TypeSpec and a
// StandAloneSig of the metadata, named through them.
#include "../tests/MetadataBuilder.h"
#include "FuzzCommon.h"
#include "reader/PEReader.h"
#include "report/DotNetViews.h"

using namespace modulart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 0x3000) return 0;
    const uint8_t kind = data[0];
    const std::vector<uint8_t> blob(data + 1, data + size);
    testpe::MdBuilder b = testpe::SignatureMetadata();
    const uint16_t at = b.Blob(blob);
    b.Add(testpe::kMdTypeSpec, testpe::MdRow().U16(at));
    b.Add(testpe::kMdStandAloneSig, testpe::MdRow().U16(at));
    std::vector<uint8_t> ctor, value;
    if (kind % 9 == 6 && !blob.empty()) {
        const size_t n = std::min<size_t>(blob[0], blob.size() - 1);
        ctor.assign(blob.begin() + 1, blob.begin() + 1 + static_cast<std::ptrdiff_t>(n));
        value.assign(blob.begin() + 1 + static_cast<std::ptrdiff_t>(n), blob.end());
    }
    // MemberRef 1: a constructor of System.Object with that signature; a custom attribute on the module.
    b.Add(testpe::kMdMemberRef, testpe::MdRow().U16((3 << 3) | 1).U16(b.Str(".ctor")).U16(b.Blob(ctor)));
    b.Add(testpe::kMdCustomAttribute, testpe::MdRow().U16((1 << 5) | 7).U16((1 << 3) | 3).U16(b.Blob(value)));
    const testpe::Bytes image = b.Image();
    fuzz::KeepImage(image);
    TPEReader reader;
    reader.SetLoadStages(TStage::Clr);
    try {
        reader.LoadFromMemory({image.data(), image.size()}, "fuzz.dll");
    } catch (const EPEException&) {
        return 0;
    }
    fuzz::Guard([&] {
        const auto net = OpenDotNet(reader);
        if (!net) return;
        const TClrNames& n = net->Names();
        const TSigContext ctx{1, 1, (kind & 0x80) != 0};
        switch (kind % 9) {
        case 0: (void)n.TypeSig(blob, ctx); break;
        case 1: (void)n.MethodSig(blob, ctx); break;
        case 2: (void)n.FieldSig(blob, ctx); break;
        case 3: (void)n.PropertySig(blob, ctx); break;
        case 4: (void)n.LocalsSig(blob, ctx); break;
        case 5: (void)n.MethodSpecSig(blob, ctx); break;
        case 6: (void)net->AttributesOf(Token(ETable::Module, 1)); break;
        case 7:
            for (const auto& in : DisassembleIl(blob, n, ctx)) (void)IlLine(in);
            break;
        default: {
            std::vector<TDotNetResourceEntry> entries;
            std::string error;
            (void)ReadResourcesFile(blob, 0, entries, error);
            break;
        }
        }
        (void)n.TypeName(ETable::TypeSpec, 1, ctx);
        (void)n.MemberText(Token(ETable::StandAloneSig, 1));
        (void)n.MemberText(Token(ETable::TypeSpec, 1), ctx);
    });
    return 0;
}

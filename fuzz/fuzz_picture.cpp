// The picture decoders and the clip player: the first byte picks a bitmap,
// an icon, a cursor, a picture by its signature, or an AVI clip played
// through a bounded number of frames.
#include "FuzzCommon.h"
#include "imaging/AviClip.h"
#include "imaging/ResImage.h"

#include <QCoreApplication>

using namespace modulart;
using namespace modulart::imaging;

namespace {

// Frames played per clip: enough to reach palette changes and RLE deltas
// on top of earlier frames, and to wrap around once in a short clip.
constexpr size_t kFramesPlayed = 40;

void Touch(const TPicture& p)
{
    if (!p.Null()) (void)EncodePng(p.Image);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Qt's own format readers are found through the application's plug-in paths.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const TByteView bytes(data + 1, size - 1);
    fuzz::Guard([&] {
        switch (data[0] % 6) {
        case 0: Touch(DecodeBitmap(bytes)); break;
        case 1: Touch(DecodeIcon(bytes, false)); break;
        case 2: Touch(DecodeIcon(bytes, true)); break;
        case 3: (void)DecodeIconDib(bytes); break;
        case 4: {
            const int kind = PictureKindOf(10, bytes);
            if (kind != vkHex) Touch(ResourcePicture(10, bytes, kind));
            break;
        }
        default: {
            TAviClip clip;
            if (!clip.Open(bytes)) break;
            const size_t frames = std::min(clip.FrameCount() + 1, kFramesPlayed);
            for (size_t i = 0; i < frames; ++i) (void)clip.NextFrame();
            clip.Rewind();
            (void)clip.NextFrame();
            break;
        }
        }
    });
    return 0;
}

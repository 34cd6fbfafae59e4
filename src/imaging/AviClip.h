// A player's view of the simple AVI clips resources hold: RIFF AVI with one
// video stream of uncompressed DIB frames (1, 4, 8, 16, 24 or 32 bits) or
// RLE8 / RLE4 frames, the palette from the stream format (and palette-change
// chunks). The clip reads the bytes in place; frames are decoded in order,
// each on top of the last, as RLE deltas need.
#pragma once

#include "core/ByteView.h"

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace modulart::imaging {

// Limits: frames listed, pixels of one frame, chunks walked in all.
constexpr size_t kMaxAviFrames = 100000;
constexpr int64_t kMaxAviPixels = 4096 * 4096;
constexpr size_t kMaxAviChunks = 1u << 20;

class TAviClip {
public:
    // False with a message in Error() when the bytes are no clip we can play.
    bool Open(const TByteView& bytes);
    const std::string& Error() const { return FError; }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    size_t FrameCount() const { return FFrameCount; }
    // Milliseconds per frame from the stream's rate (else the main header).
    int FrameInterval() const { return FInterval; }
    int BitCount() const { return FBitCount; }
    uint32_t Compression() const { return FCompression; }

    // Decodes the next frame onto the canvas and returns it; after the last
    // frame the clip starts again from the first. Frames whose data is cut
    // or damaged leave the canvas as it was.
    QImage NextFrame();
    // Back to before the first frame.
    void Rewind();
    // Frames decoded since the start (or the last rewind).
    size_t Position() const { return FDecoded; }

private:
    struct TChunk {
        uint64_t Offset = 0; // of the data
        uint64_t Size = 0;
        bool Palette = false; // a palette change ("##pc")
    };
    bool WalkList(uint64_t at, uint64_t end, int depth, size_t& chunks);
    void ReadStreamFormat(const TByteView& strf);
    void ApplyPaletteChange(const TByteView& data);
    void DecodeFrame(const TByteView& data);
    void DecodeRle(const TByteView& data, bool four);

    TByteView FBytes;
    std::string FError;
    int FWidth = 0, FHeight = 0;
    bool FTopDown = false;
    int FBitCount = 0;
    uint32_t FCompression = 0;
    int FInterval = 100;
    uint32_t FMicroSecPerFrame = 0;
    int FStream = -1;      // the video stream's number
    int FStreamsSeen = 0;
    bool FHaveFormat = false;
    uint32_t FPalette[256] = {};
    std::vector<TChunk> FChunks; // frames and palette changes in stream order
    size_t FFrameCount = 0;
    std::vector<uint8_t> FIndexes; // the canvas of palette frames, one index a pixel, top row first
    QImage FCanvas;
    size_t FNext = 0;    // the next chunk
    size_t FDecoded = 0;
};

} // namespace modulart::imaging

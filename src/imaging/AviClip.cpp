/*
 * Parses an in-memory RIFF AVI clip and plays its first video stream frame by frame onto one
 * canvas that persists between frames. Open resets the clip and walks the chunk tree with
 * WalkList, which records the stream's timing and format (through ReadStreamFormat) and the
 * offsets of frame and palette-change chunks in FChunks. Open then checks the size and compression
 * and allocates the canvas, plus a one-byte-per-pixel index buffer for paletted clips. NextFrame
 * replays FChunks in order: it applies palette changes and decodes each frame with DecodeFrame or
 * DecodeRle over the previous picture. Rewind only resets the position, and chunk data is read
 * from FBytes on every decode.
 */
#include "imaging/AviClip.h"

#include "core/Errors.h"

#include <algorithm>
#include <cstring>

namespace modulart::imaging {

namespace {

// Packs four characters into the little-endian word that U32 reads at a chunk id, so
// FourCC("RIFF") equals the bytes R, I, F, F as they lie in the file.
uint32_t FourCC(const char* s)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// Lists nest only a few levels in real clips (hdrl > strl, movi > rec).
constexpr int kMaxListDepth = 8;

// Reads the first two characters of a chunk id as a decimal stream number: "01dc" gives 1 and
// "12pc" gives 12. It gives -1 when either character is not a digit, so such ids never match
// FStream.
int StreamOf(uint32_t id)
{
    const char a = static_cast<char>(id & 0xFF), b = static_cast<char>((id >> 8) & 0xFF);
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

} // namespace

bool TAviClip::Open(const TByteView& bytes)
{
    *this = TAviClip();
    FBytes = bytes;
    try {
        // The RIFF form type at offset 8 must be "AVI ". A view too short for these reads throws,
        // and the catch below turns that into a missing-format error.
        if (bytes.U32(0) != FourCC("RIFF") || bytes.U32(8) != FourCC("AVI ")) {
            FError = "not a RIFF AVI clip";
            return false;
        }
        // The walk ends at the RIFF size plus its 8-byte header, clipped to the bytes held. For
        // example, a RIFF size of 1000 in a 600-byte view stops the walk at 600.
        const uint64_t end = std::min<uint64_t>(bytes.Size(), 8ull + bytes.U32(4));
        size_t chunks = 0;
        // The walk starts after the 12-byte RIFF header. One counter is shared by every level, so
        // the chunk budget bounds the whole tree.
        WalkList(12, end, 0, chunks);
    } catch (const EReadError&) {
        // Chunks met before the cut stand.
    }
    if (!FHaveFormat) {
        FError = "the clip has no video stream format";
        return false;
    }
    if (FFrameCount == 0) {
        FError = "the clip has no frames";
        return false;
    }
    // The product is taken in 64 bits so that two large ints cannot overflow before the comparison
    // with kMaxAviPixels.
    if (FWidth <= 0 || FHeight <= 0 || static_cast<int64_t>(FWidth) * FHeight > kMaxAviPixels) {
        FError = "the clip's frame size is out of range";
        return false;
    }
    const bool paletted = FBitCount <= 8;
    // Allowed are uncompressed frames at the six DIB depths, compression 1 with 8 bits and
    // compression 2 with 4 bits. These are the two run-length forms that DecodeRle handles, and
    // its `four` flag is set for compression 2.
    const bool supported = (FCompression == 0 && (FBitCount == 1 || FBitCount == 4 || FBitCount == 8 ||
                                                  FBitCount == 16 || FBitCount == 24 || FBitCount == 32)) ||
                           (FCompression == 1 && FBitCount == 8) || (FCompression == 2 && FBitCount == 4);
    if (!supported) {
        FError = "the clip's frames are compressed in a form we cannot play";
        return false;
    }
    // Index 0 everywhere, so pixels that an RLE frame never writes show palette entry 0.
    if (paletted) FIndexes.assign(static_cast<size_t>(FWidth) * FHeight, 0);
    FCanvas = QImage(FWidth, FHeight, QImage::Format_ARGB32);
    // The fill matches the index buffer's start, so the first frame's untouched pixels look the
    // same before and after the palette is mapped.
    FCanvas.fill(paletted ? QColor::fromRgba(FPalette[0]) : QColor(Qt::black));
    FInterval = 100;
    // Microseconds become milliseconds, e.g. 66666 gives 66. The clamp then lifts 2000 µs (2 ms)
    // to 10 and caps very slow clips at 5 s.
    if (FMicroSecPerFrame != 0) FInterval = static_cast<int>(FMicroSecPerFrame / 1000);
    FInterval = std::clamp(FInterval, 10, 5000);
    return true;
}

bool TAviClip::WalkList(uint64_t at, uint64_t end, int depth, size_t& chunks)
{
    // Each chunk met here or inside a stream list counts toward the shared budget, so a clip made
    // of countless tiny chunks stops at kMaxAviChunks.
    while (at + 8 <= end && chunks < kMaxAviChunks) {
        ++chunks;
        const uint32_t id = FBytes.U32(at);
        const uint32_t size = FBytes.U32(at + 4);
        const uint64_t data = at + 8;
        // The child's end is clipped to the parent's end, so a chunk that claims more than its
        // list holds cannot be read past it.
        const uint64_t dataEnd = std::min<uint64_t>(end, data + size);
        if (id == FourCC("LIST") || id == FourCC("RIFF")) {
            // Lists nested deeper than kMaxListDepth, or too short to hold their 4-byte list type,
            // are skipped whole.
            if (depth < kMaxListDepth && data + 4 <= dataEnd) {
                const uint32_t kind = FBytes.U32(data);
                if (kind == FourCC("strl")) {
                    // Each stream list counts one stream; the first video one plays.
                    const int number = FStreamsSeen++;
                    const uint64_t inner = data + 4;
                    // Look for strh/strf directly inside.
                    uint64_t p = inner;
                    bool video = false;
                    while (p + 8 <= dataEnd && chunks < kMaxAviChunks) {
                        ++chunks;
                        const uint32_t cid = FBytes.U32(p);
                        const uint32_t csize = FBytes.U32(p + 4);
                        const uint64_t cend = std::min<uint64_t>(dataEnd, p + 8 + csize);
                        // A strh chunk needs 36 data bytes here: the stream type at 0, the scale
                        // at 20 and the rate at 24.
                        if (cid == FourCC("strh") && cend >= p + 8 + 36) {
                            // Only the first "vids" stream is chosen. `video` also gates the strf
                            // read below, so the format comes from that same stream list.
                            video = FBytes.U32(p + 8) == FourCC("vids") && FStream < 0;
                            if (video) {
                                FStream = number;
                                // A frame lasts scale/rate seconds. For example, scale 1 and rate
                                // 15 give 1000000/15 = 66666 µs, capped to 32 bits.
                                const uint32_t scale = FBytes.U32(p + 8 + 20), rate = FBytes.U32(p + 8 + 24);
                                if (scale != 0 && rate != 0)
                                    FMicroSecPerFrame = static_cast<uint32_t>(
                                        std::min<uint64_t>(uint64_t(scale) * 1000000 / rate, 0xFFFFFFFFu));
                            }
                        } else if (cid == FourCC("strf") && video && !FHaveFormat) {
                            ReadStreamFormat(FBytes.Sub(p + 8, cend - (p + 8)));
                        }
                        // Chunks are word-aligned: an odd size adds a pad byte, so a chunk of size
                        // 5 advances 8 + 5 + 1 = 14 bytes.
                        p += 8 + uint64_t(csize) + (csize & 1);
                    }
                } else {
                    // Other lists (hdrl, movi, rec and the like) are entered one level deeper with
                    // the same chunk budget.
                    WalkList(data + 4, dataEnd, depth + 1, chunks);
                }
            }
        } else if (id == FourCC("avih") && size >= 40) {
            // The main header's frame time is taken only while nothing set one. A strh with a
            // scale and rate overwrites it unconditionally, so the stream's rate wins whichever
            // comes first.
            if (FMicroSecPerFrame == 0) FMicroSecPerFrame = FBytes.U32(data);
        } else if (FStream >= 0 && StreamOf(id) == FStream) {
            const char c2 = static_cast<char>((id >> 16) & 0xFF), c3 = static_cast<char>((id >> 24) & 0xFF);
            const bool frame = (c2 == 'd' && (c3 == 'b' || c3 == 'c'));
            const bool palette = c2 == 'p' && c3 == 'c';
            // Palette changes are kept even after the frame limit is reached; only frames are
            // capped.
            if ((frame && FFrameCount < kMaxAviFrames) || palette) {
                // Offset and size are stored, with the size clipped to the parent's end; the data
                // is read again at decode time.
                FChunks.push_back({data, dataEnd - data, palette});
                if (frame) ++FFrameCount;
            }
        }
        // Same word alignment as the strl loop, applied to the chunk's claimed size.
        at = data + uint64_t(size) + (size & 1);
    }
    return true;
}

void TAviClip::ReadStreamFormat(const TByteView& strf)
{
    // BITMAPINFOHEADER, then the palette.
    const uint32_t headerSize = strf.U32(0);
    // A header under 40 bytes or not wholly present leaves FHaveFormat false, and Open then
    // refuses the clip.
    if (headerSize < 40 || !strf.Has(0, headerSize)) return;
    const int32_t width = strf.I32(4), height = strf.I32(8);
    FWidth = width;
    FTopDown = height < 0;
    // A negative height means rows stored top-down. INT32_MIN cannot be negated, so it becomes 0,
    // which Open rejects.
    FHeight = height < 0 ? (height == INT32_MIN ? 0 : -height) : height;
    FBitCount = strf.U16(14);
    FCompression = strf.U32(16);
    if (FBitCount <= 8 && FBitCount > 0) {
        uint32_t used = strf.U32(32);
        const uint32_t most = 1u << FBitCount;
        // A used-colour count of 0 or above the depth's maximum means the full palette, e.g. 256
        // entries at 8 bits.
        if (used == 0 || used > most) used = most;
        // Entries are read while present; missing ones keep their earlier value.
        for (uint32_t i = 0; i < used && strf.Has(headerSize + 4 * i, 4); ++i)
            FPalette[i] = 0xFF000000u | (strf.U32(headerSize + 4 * i) & 0xFFFFFFu);
    }
    FHaveFormat = true;
}

void TAviClip::ApplyPaletteChange(const TByteView& data)
{
    // AVIPALCHANGE: first entry, count (0 = 256), flags, then PALETTEENTRY (r, g, b, flags).
    const unsigned first = data.U8(0);
    unsigned count = data.U8(1);
    if (count == 0) count = 256;
    // Entries stop at index 255 and at the data's end. For example, first 250 with count 0
    // (meaning 256) sets only entries 250 to 255.
    for (unsigned i = 0; i < count && first + i < 256 && data.Has(4 + 4 * i, 4); ++i) {
        const uint8_t* e = data.Data() + 4 + 4 * i;
        // PALETTEENTRY stores red, green, blue in that order, unlike the blue-first RGBQUAD of the
        // format.
        FPalette[first + i] = 0xFF000000u | (uint32_t(e[0]) << 16) | (uint32_t(e[1]) << 8) | e[2];
    }
}

void TAviClip::Rewind()
{
    // Only the position resets. The canvas, indexes and palette keep their last state, so the
    // replayed first frame is drawn over the last one.
    FNext = 0;
    FDecoded = 0;
}

QImage TAviClip::NextFrame()
{
    // An empty image comes back when Open failed or found nothing to play.
    if (FChunks.empty() || FCanvas.isNull()) return {};
    // Past the last frame, or the last chunk, playback wraps to the start.
    if (FDecoded >= FFrameCount || FNext >= FChunks.size()) Rewind();
    while (FNext < FChunks.size()) {
        // FNext advances before decoding, so a chunk that fails is never retried in a loop.
        const TChunk& c = FChunks[FNext++];
        try {
            const TByteView data = FBytes.Sub(c.Offset, c.Size);
            if (c.Palette) {
                ApplyPaletteChange(data);
                // A palette change is not a frame: the loop goes on to the next chunk and stops
                // only after a frame.
                continue;
            }
            DecodeFrame(data);
        } catch (const EReadError&) {
            // A frame whose data cannot be read still counts as decoded and leaves the canvas as
            // it was. A failing palette change is just skipped.
            if (c.Palette) continue;
        }
        ++FDecoded;
        break;
    }
    return FCanvas;
}

void TAviClip::DecodeFrame(const TByteView& data)
{
    // An empty chunk repeats the frame before.
    if (data.Empty()) return;
    const int w = FWidth, h = FHeight;
    if (FCompression == 1 || FCompression == 2) {
        DecodeRle(data, FCompression == 2);
    } else {
        // DIB rows are padded to 4 bytes: width 3 at 24 bits needs 9 bytes and takes 12.
        const uint64_t stride = ((uint64_t(w) * FBitCount + 31) / 32) * 4;
        if (!data.Has(0, stride * h)) return; // a cut frame leaves the canvas as it was
        for (int y = 0; y < h; ++y) {
            // Bottom-up data stores canvas row y at data row h-1-y; top-down data stores it at y.
            const uint8_t* row = data.Data() + stride * (FTopDown ? y : h - 1 - y);
            if (FBitCount <= 8) {
                // Paletted frames write indexes only; the colours are mapped after the loop.
                uint8_t* out = FIndexes.data() + size_t(y) * w;
                for (int x = 0; x < w; ++x) {
                    switch (FBitCount) {
                    // 1-bit rows hold the leftmost pixel in the high bit of each byte; 4-bit rows
                    // hold it in the high nibble.
                    case 1: out[x] = (row[x / 8] >> (7 - x % 8)) & 1; break;
                    case 4: out[x] = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF; break;
                    default: out[x] = row[x];
                    }
                }
                continue;
            }
            auto* out = reinterpret_cast<uint32_t*>(FCanvas.scanLine(y));
            for (int x = 0; x < w; ++x) {
                switch (FBitCount) {
                case 16: {
                    const uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
                    const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                    // 5-bit channels widen to 8 bits by repeating their top bits: 31 gives 255 and
                    // 16 gives 128|4 = 132.
                    out[x] = 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
                    break;
                }
                // 24-bit pixels are stored blue, green, red.
                case 24: out[x] = 0xFF000000u | (row[3 * x + 2] << 16) | (row[3 * x + 1] << 8) | row[3 * x]; break;
                // 32-bit pixels keep their low 24 bits and become opaque.
                default: out[x] = 0xFF000000u | (TByteView::Le32(row + 4 * x) & 0xFFFFFFu);
                }
            }
        }
    }
    // The mapping runs after both decoders and uses the current palette, so a palette change also
    // recolours pixels this frame left unchanged.
    if (FBitCount <= 8) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = FIndexes.data() + size_t(y) * w;
            auto* out = reinterpret_cast<uint32_t*>(FCanvas.scanLine(y));
            for (int x = 0; x < w; ++x) out[x] = FPalette[in[x]];
        }
    }
}

void TAviClip::DecodeRle(const TByteView& data, bool four)
{
    // Bottom-up: row 0 of the data is the canvas's last row. Pixels outside
    // the canvas are dropped; the data's end ends the frame.
    const int w = FWidth, h = FHeight;
    int x = 0, y = 0; // in the data's rows
    uint64_t p = 0;
    auto put = [&](uint8_t index) {
        // Data row y lands on canvas row h-1-y. Pixels off the canvas are dropped, but x still
        // advances.
        if (x >= 0 && x < w && y >= 0 && y < h) FIndexes[size_t(h - 1 - y) * w + x] = index;
        ++x;
    };
    const uint64_t n = data.Size();
    // Every operation reads a pair of bytes; a lone last byte ends the frame.
    while (p + 1 < n) {
        const uint8_t count = data.Data()[p], value = data.Data()[p + 1];
        p += 2;
        if (count > 0) {
            // An encoded run repeats `value` count times. In the 4-bit form its two nibbles
            // alternate, high first: count 3 and value 0x12 give 1, 2, 1.
            for (int i = 0; i < count; ++i) put(four ? ((i & 1) ? value & 0xF : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta
            // A delta needs two more bytes. It moves right by the first and down the data rows (up
            // the canvas) by the second.
            if (p + 1 >= n) break;
            x += data.Data()[p];
            y += data.Data()[p + 1];
            p += 2;
        } else { // absolute run of `value` pixels, padded to a word
            // An absolute run holds `value` pixels. In the 4-bit form, 5 pixels take 3 bytes,
            // padded to 4 by the line after the loop.
            const uint64_t bytes = four ? (uint64_t(value) + 1) / 2 : value;
            if (p + bytes > n) break;
            for (int i = 0; i < value; ++i) {
                const uint8_t b = data.Data()[p + (four ? i / 2 : i)];
                put(four ? ((i & 1) ? b & 0xF : b >> 4) : b);
            }
            // The run is padded to a 16-bit boundary: an odd byte count skips one more byte.
            p += bytes + (bytes & 1);
        }
        // Once past the last row nothing more can land on the canvas.
        if (y >= h) break;
    }
}

} // namespace modulart::imaging

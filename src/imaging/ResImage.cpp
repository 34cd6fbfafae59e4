/*
 * Turns resource bytes into decoded pictures, each with a standalone file of the same picture.
 * PictureKindOf picks a view kind from the resource type or from the bytes' signature, and
 * ResourcePicture dispatches to DecodeBitmap, DecodeIcon or DecodeFormat. Each of these fills a
 * TPicture whose Image is ARGB32 and sets its File only once the image decoded. Bitmaps, PNG-form
 * icons and JPEG/PNG/GIF go through ReadAs, which pins Qt's reader to one format and refuses
 * oversized pictures. DIB-form icons and cursors are unpacked by hand in DecodeIconDib, and
 * EncodePng writes any image back out as PNG.
 */
#include "imaging/ResImage.h"

#include "resources/Icons.h"
#include "resources/Resources.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstring>

namespace modulart::imaging {

namespace {

// Names in the order of TViewKind, which the array is sized by.
const char* const kKindNames[vkCount] = {"Hex", "Text", "RTF", "Bitmap", "Icon", "JPEG", "PNG", "GIF", "AVI"};

bool StartsWith(const TByteView& b, const char* sig, size_t n)
{
    // Has guards short inputs, so memcmp never reads past the bytes.
    return b.Has(0, n) && std::memcmp(b.Data(), sig, n) == 0;
}

bool IsPng(const TByteView& b) { return StartsWith(b, "\x89PNG\r\n\x1A\n", 8); }
bool IsJpeg(const TByteView& b) { return StartsWith(b, "\xFF\xD8\xFF", 3); }
bool IsGif(const TByteView& b) { return StartsWith(b, "GIF87a", 6) || StartsWith(b, "GIF89a", 6); }

// Reads the bytes with one image format only; the reader refuses anything else.
QImage ReadAs(const uint8_t* data, uint64_t size, const char* format)
{
    // Empty inputs are refused, and so are inputs over 1 GiB, before the size is narrowed to
    // qsizetype.
    if (size == 0 || size > (1ull << 30)) return {};
    // fromRawData wraps the bytes without copying them, so the caller's memory must stay valid
    // while the reader runs, which it does within this call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer, format);
    // The reader does not sniff the content, so bytes of another format fail instead of being
    // decoded under a different plugin.
    reader.setDecideFormatFromContent(false);
    // No orientation metadata is applied, so pixels come out as stored.
    reader.setAutoTransform(false);
    // Refuse pictures whose size would exhaust memory.
    const QSize size2 = reader.size();
    // reader.size() reads only the header. The limit is 2^26 pixels: 8192x8192 passes exactly,
    // 8193x8192 is refused.
    if (size2.isValid() && static_cast<int64_t>(size2.width()) * size2.height() > (int64_t(1) << 26)) return {};
    QImage image = reader.read();
    if (image.isNull()) return {};
    // All kinds leave this function as ARGB32, as TPicture documents.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// An uncompressed bitmap keeps its rows in the file. One that claims many
// times the pixel bytes it holds would make a huge, nearly empty picture out
// of a few bytes (a 165-byte resource claiming 262168x120 pixels took seconds
// to show); a bitmap cut short within reason still shows what it has.
// `pixels` is where the rows start, counted from the header.
constexpr uint64_t kMissingRowsRatio = 64;
constexpr uint64_t kMissingRowsSlack = 256 * 1024;

// Returns false when the header cannot be read, which makes the callers refuse the bitmap.
bool RowsFitTheData(const TByteView& dib, uint64_t pixels)
{
    try {
        const uint32_t headerSize = dib.U32(0);
        int64_t width, height;
        uint32_t bitCount, compression = 0;
        // A 12-byte header has 16-bit width and height and its bit count at offset 10.
        if (headerSize == 12) {
            width = dib.U16(4);
            height = dib.U16(6);
            bitCount = dib.U16(10);
        } else {
            width = dib.I32(4);
            height = dib.I32(8);
            bitCount = dib.U16(14);
            compression = dib.U32(16);
        }
        // Compressed rows (run lengths, JPEG, PNG) may rightly be far shorter.
        if (compression != 0 && compression != 3 && compression != 6) return true;
        // Rows are padded to 4 bytes. Width 1000 at 24 bits gives 3000 per row, and 1000 such rows
        // need 3,000,000 bytes, so at least (3,000,000 − 262,144)/64 ≈ 42,780 bytes must be held.
        const uint64_t rowBytes = (static_cast<uint64_t>(width < 0 ? -width : width) * bitCount + 31) / 32 * 4;
        const uint64_t needed = rowBytes * static_cast<uint64_t>(height < 0 ? -height : height);
        // `held` counts from where the rows start; a start past the end holds nothing.
        const uint64_t held = dib.Size() > pixels ? dib.Size() - pixels : 0;
        return needed <= kMissingRowsRatio * held + kMissingRowsSlack;
    } catch (const EReadError&) {
        return false;
    }
}

// An icon (type 1) or cursor (type 2) file of one image. For a cursor the
// entry's planes and bit-count fields hold the hot spot.
std::vector<uint8_t> IconFile(const QImage& image, const TByteView& dib, bool cursor, QPoint hotSpot, uint16_t bitCount)
{
    TIconGroupEntry entry;
    // Sides of 256 or more are written as 0 in the directory entry.
    entry.Width = static_cast<uint8_t>(image.width() >= 256 ? 0 : image.width());
    entry.Height = static_cast<uint8_t>(image.height() >= 256 ? 0 : image.height());
    // The colour count is set only for 1 to 4 bits (4 bits gives 16). Deeper images record 0.
    entry.ColorCount = static_cast<uint8_t>(bitCount <= 4 && bitCount > 0 ? 1u << bitCount : 0);
    entry.Planes = cursor ? static_cast<uint16_t>(hotSpot.x()) : 1;
    entry.BitCount = cursor ? static_cast<uint16_t>(hotSpot.y()) : bitCount;
    std::vector<uint8_t> out;
    // Type 2 makes a cursor file and type 1 an icon file.
    MakeIconFile(entry, dib, out, cursor ? 2 : 1);
    return out;
}

} // namespace

// Out-of-range kinds give an empty name.
const char* ViewKindName(int kind) { return kind >= 0 && kind < vkCount ? kKindNames[kind] : ""; }

TPicture DecodeBitmap(const TByteView& bytes)
{
    TPicture p;
    p.Kind = vkBitmap;
    p.Extension = "bmp";
    std::vector<uint8_t> file;
    // First the bitmap file built from the resource; if that fails or does not decode, the bytes
    // are tried as a whole bitmap file below.
    if (MakeBitmapFile(bytes, file)) {
        // Offset 10 of the built file's header holds where its rows start. Subtracting the 14-byte
        // file header gives the offset within the DIB, e.g. 54 gives 40.
        const uint64_t pixels = TByteView(file.data(), file.size()).U32(10);
        // A bitmap that claims far more rows than it holds is refused outright, without trying the
        // second path.
        if (!RowsFitTheData(bytes, pixels < 14 ? 0 : pixels - 14)) return p;
        p.Image = ReadAs(file.data(), file.size(), "BMP");
        // The file is kept only with a decoded image, so callers can rely on a non-null picture
        // having one.
        if (!p.Null()) {
            p.File = std::move(file);
            return p;
        }
    }
    // A resource that holds a whole bitmap file.
    if (StartsWith(bytes, "BM", 2) && bytes.Has(0, 18)) {
        const uint64_t pixels = bytes.U32(10);
        // The check works on the DIB alone, after the 14-byte file header.
        if (!RowsFitTheData(bytes.Sub(14, bytes.Size() - 14), pixels < 14 ? 0 : pixels - 14)) return p;
        p.Image = ReadAs(bytes.Data(), bytes.Size(), "BMP");
        if (!p.Null()) p.File.assign(bytes.Data(), bytes.Data() + bytes.Size());
    }
    return p;
}

QImage DecodeIconDib(const TByteView& dib, uint64_t* end)
{
    try {
        const uint32_t headerSize = dib.U32(0);
        // Only headers of 40 bytes or more, wholly present, are read.
        if (headerSize < 40 || !dib.Has(0, headerSize)) return {};
        const int32_t width = dib.I32(4);
        const int32_t doubleHeight = dib.I32(8);
        const uint16_t bitCount = dib.U16(14);
        const uint32_t compression = dib.U32(16);
        uint32_t used = dib.U32(32);
        // The stored height covers the image and its AND mask, so 64 means a 32-row image. Values
        // of 1 or less would give no rows.
        if (width <= 0 || width > kMaxIconSide || doubleHeight <= 1 || doubleHeight > 2 * kMaxIconSide) return {};
        const int w = width, h = doubleHeight / 2;
        // Allowed are uncompressed data, or bit fields at 16 or 32 bits.
        if (compression != 0 && !(compression == 3 && (bitCount == 16 || bitCount == 32))) return {};
        if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
            return {};
        uint64_t at = headerSize;
        // Default masks are 5-5-5 for 16 bits and 8-8-8 for 32 bits, used when no bit fields are
        // given.
        uint32_t masks[3] = {0x7C00, 0x3E0, 0x1F};
        if (bitCount == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        if (compression == 3) {
            // BI_BITFIELDS: three masks after a 40-byte header.
            if (headerSize == 40) {
                for (int i = 0; i < 3; ++i) masks[i] = dib.U32(at + 4 * i);
                at += 12;
            } else {
                for (int i = 0; i < 3; ++i) masks[i] = dib.U32(40 + 4 * i);
            }
        }
        uint32_t palette[256] = {};
        if (bitCount <= 8) {
            const uint32_t most = 1u << bitCount;
            if (used == 0 || used > most) used = most;
            // Every palette entry must be present; a short palette throws and yields a null image.
            for (uint32_t i = 0; i < used; ++i) {
                const uint32_t q = dib.U32(at + 4 * i); // RGBQUAD: blue, green, red, reserved
                palette[i] = 0xFF000000u | (q & 0xFFFFFFu);
            }
            at += 4ull * used;
        }
        const uint64_t xorStride = ((uint64_t(w) * bitCount + 31) / 32) * 4;
        const uint64_t andStride = ((uint64_t(w) + 31) / 32) * 4;
        // The XOR rows are required. The AND mask is optional, and without it nothing is
        // transparent unless 32-bit alpha is used.
        const TByteView xorBits = dib.Sub(at, xorStride * h);
        const bool haveAnd = dib.Has(at + xorStride * h, andStride * h);
        const TByteView andBits = haveAnd ? dib.Sub(at + xorStride * h, andStride * h) : TByteView();
        // For a 32x32 4-bit icon: header 40 + palette 64 + XOR 16x32 + AND 4x32 = 744.
        if (end) *end = at + xorStride * h + (haveAnd ? andStride * h : 0);

        // Scales a masked field to 0..255 with rounding: mask 0x1F and value 16 give
        // (16·255+15)/31 = 132.
        auto field = [](uint32_t v, uint32_t mask) -> uint32_t {
            if (mask == 0) return 0;
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            const uint32_t m = mask >> shift;
            const uint32_t x = (v >> shift) & m;
            return m == 0 ? 0 : (x * 255 + m / 2) / m;
        };
        QImage image(w, h, QImage::Format_ARGB32);
        bool anyAlpha = false;
        for (int y = 0; y < h; ++y) {
            // Rows are stored bottom-up.
            const uint8_t* row = xorBits.Data() + xorStride * (h - 1 - y);
            auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                uint32_t argb = 0;
                switch (bitCount) {
                case 1: argb = palette[(row[x / 8] >> (7 - x % 8)) & 1]; break;
                case 4: argb = palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF]; break;
                case 8: argb = palette[row[x]]; break;
                case 16: {
                    const uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
                    argb = 0xFF000000u | (field(v, masks[0]) << 16) | (field(v, masks[1]) << 8) | field(v, masks[2]);
                    break;
                }
                case 24: argb = 0xFF000000u | (row[3 * x + 2] << 16) | (row[3 * x + 1] << 8) | row[3 * x]; break;
                case 32: {
                    const uint32_t v = TByteView::Le32(row + 4 * x);
                    argb = (v & 0xFF000000u) | (field(v, masks[0]) << 16) | (field(v, masks[1]) << 8) |
                           field(v, masks[2]);
                    // One non-zero alpha byte anywhere switches the whole image to its own alpha
                    // channel.
                    if (v >> 24) anyAlpha = true;
                    break;
                }
                }
                out[x] = argb;
            }
        }
        // 32-bit images with an alpha channel use it; every other image (and
        // a 32-bit one whose alpha is all zero) takes its transparency from
        // the AND mask.
        const bool useAlpha = bitCount == 32 && anyAlpha;
        for (int y = 0; y < h; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
            const uint8_t* mask = haveAnd ? andBits.Data() + andStride * (h - 1 - y) : nullptr;
            for (int x = 0; x < w; ++x) {
                if (useAlpha) continue;
                const bool transparent = mask && ((mask[x / 8] >> (7 - x % 8)) & 1);
                // An AND bit of 1 clears alpha but keeps the colour; a bit of 0 forces the pixel
                // opaque.
                out[x] = transparent ? (out[x] & 0xFFFFFFu) : (out[x] | 0xFF000000u);
            }
        }
        return image;
    } catch (const EReadError&) {
        return {};
    }
}

TPicture DecodeIcon(const TByteView& bytes, bool cursor)
{
    TPicture p;
    p.Kind = vkIcon;
    p.Extension = cursor ? "cur" : "ico";
    try {
        QPoint hotSpot;
        TByteView dib = bytes;
        if (cursor) {
            // A cursor starts with its hot spot as two 16-bit values, then the image.
            hotSpot = QPoint(bytes.U16(0), bytes.U16(2));
            dib = bytes.Sub(4, bytes.Size() - 4);
        }
        // A PNG image keeps 32 as the bit count that goes into the icon entry.
        uint16_t bitCount = 32;
        if (IsPng(dib)) {
            p.Image = ReadAs(dib.Data(), dib.Size(), "PNG");
        } else {
            uint64_t end = 0;
            p.Image = DecodeIconDib(dib, &end);
            // The bit count comes from the DIB header now known to be valid.
            if (!p.Null()) bitCount = dib.U16(14);
            // A 16-bit program's resource lengths are rounded up to its
            // alignment: the icon file holds the bitmap alone, so that its
            // entry's size is the image's.
            if (!p.Null() && end > 0 && end < dib.Size()) dib = dib.Sub(0, end);
        }
        if (p.Null()) return p;
        // The file wraps the image bytes as stored: the PNG, or the DIB trimmed to where it ends.
        p.File = IconFile(p.Image, dib, cursor, hotSpot, bitCount);
    } catch (const EReadError&) {
        // A read error anywhere leaves a null picture with no file.
        p.Image = {};
    }
    return p;
}

TPicture DecodeFormat(const TByteView& bytes, int kind)
{
    TPicture p;
    p.Kind = kind;
    // Only the three Qt-read kinds are handled; any other kind returns a null picture with no
    // extension.
    const char* format = kind == vkJPEG ? "JPEG" : kind == vkPNG ? "PNG" : kind == vkGIF ? "GIF" : nullptr;
    if (!format) return p;
    p.Extension = kind == vkJPEG ? "jpg" : kind == vkPNG ? "png" : "gif";
    // Bytes without the format's signature are not handed to its reader.
    if (!(kind == vkJPEG ? IsJpeg(bytes) : kind == vkPNG ? IsPng(bytes) : IsGif(bytes))) return p;
    p.Image = ReadAs(bytes.Data(), bytes.Size(), format);
    // Only a decoded image gets a copy of the bytes as its file.
    if (!p.Null()) p.File.assign(bytes.Data(), bytes.Data() + bytes.Size());
    return p;
}

TPicture ResourcePicture(int32_t typ, const TByteView& bytes, int kind)
{
    switch (kind) {
    case vkBitmap: return DecodeBitmap(bytes);
    // Type 3 gives an icon and any other type a cursor, whose first four bytes are then taken as
    // the hot spot.
    case vkIcon: return DecodeIcon(bytes, typ != 3);
    case vkJPEG:
    case vkPNG:
    case vkGIF: return DecodeFormat(bytes, kind);
    default: return {};
    }
}

int PictureKindOf(int32_t typ, const TByteView& bytes)
{
    // Types 1 and 3 always show as icons and type 2 as a bitmap, whatever their bytes hold.
    if (typ == 1 || typ == 3) return vkIcon;
    if (typ == 2) return vkBitmap;
    if (IsPng(bytes)) return vkPNG;
    if (IsJpeg(bytes)) return vkJPEG;
    if (IsGif(bytes)) return vkGIF;
    if (StartsWith(bytes, "BM", 2)) return vkBitmap;
    return vkHex;
}

std::vector<uint8_t> EncodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The image is converted before saving so the PNG keeps its alpha channel in one fixed format.
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

} // namespace modulart::imaging

// Pictures of resources, decoded from memory over QtGui (no widgets): bitmap
// resources through the bitmap file the reader builds, icon and cursor images
// from single RT_ICON / RT_CURSOR resources (the DIB form with its XOR and
// AND masks, or a PNG), and JPEG, PNG and GIF through Qt's image plugins.
// The window's image viewer and `modulart resource --as image` both call
// ResourcePicture, so they show the same pixels.
#pragma once

#include "core/ByteView.h"

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <vector>

namespace modulart {
struct TResourceItem;
}

namespace modulart::imaging {

// The view kinds of the resources page, in the order of its "View as" menu.
enum TViewKind { vkHex, vkText, vkRTF, vkBitmap, vkIcon, vkJPEG, vkPNG, vkGIF, vkAVI, vkCount };
// "Hex", "Text", ... as the menu names them.
const char* ViewKindName(int kind);

// Icon and cursor images larger than this on a side are refused.
constexpr int kMaxIconSide = 1024;

struct TPicture {
    QImage Image;               // ARGB32 (premultiplied is never used); null when nothing was decoded
    int Kind = vkHex;           // vkBitmap, vkIcon, vkJPEG, vkPNG or vkGIF
    std::vector<uint8_t> File;  // the picture as a file of its own format (BMP, ICO, CUR, JPEG, PNG, GIF)
    const char* Extension = ""; // "bmp", "ico", "cur", "jpg", "png", "gif"
    bool Null() const { return Image.isNull(); }
};

// A bitmap resource: the bitmap file built from it, else the bytes as they
// are (some resources hold a whole bitmap file).
TPicture DecodeBitmap(const TByteView& bytes);
// One icon (cursor = false) or cursor image (its first four bytes are the
// hot spot) as stored in RT_ICON / RT_CURSOR.
TPicture DecodeIcon(const TByteView& bytes, bool cursor);
// The DIB part of an icon or cursor image (after a cursor's hot spot): the
// picture with alpha from the 32-bit alpha channel, or from the AND mask;
// *end, when given, is where the bitmap ends in the bytes.
QImage DecodeIconDib(const TByteView& dib, uint64_t* end = nullptr);
// JPEG, PNG or GIF bytes read by that format alone.
TPicture DecodeFormat(const TByteView& bytes, int kind);

// The picture the image viewer shows for `kind` (vkBitmap to vkGIF); a null
// picture when the bytes are no such picture. vkIcon makes an icon for Typ 3
// and a cursor for any other type.
TPicture ResourcePicture(int32_t typ, const TByteView& bytes, int kind);
// The picture kind a resource is shown as by default, or by its bytes'
// signature (PNG, JPEG, GIF, bitmap file) for other types; vkHex when none.
int PictureKindOf(int32_t typ, const TByteView& bytes);

// PNG bytes of an image (with its alpha).
std::vector<uint8_t> EncodePng(const QImage& image);

} // namespace modulart::imaging

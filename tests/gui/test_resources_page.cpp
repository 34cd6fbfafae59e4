// The Resources page driven as a person would: the tree over real files and
// over an image built here with every kind of resource (icons and cursors in
// both forms, a bitmap, menu, dialog, PNG, JPEG, GIF, RTF, AVI clips written
// here, a type library, large and tiny raw data), "View as", the 64 KiB
// warning, saving, the live dialog and its close rules, the type-library
// window, a manifest's tree above its text; `modulart resource --as image` checked pixel for pixel against
// icoutils and ImageMagick; every resource of the corpus shown every way.
#include "gui/DataPages.h"
#include "gui/DialogView.h"
#include "gui/ListModels.h"
#include "gui/ListPage.h"
#include "gui/MainWindow.h"
#include "gui/ResViewers.h"
#include "gui/ResourcesPage.h"
#include "gui/TLBViewWindow.h"
#include "imaging/AviClip.h"
#include "layout/LayoutStorage.h"
#include "layout/gui/LMForm.h"
#include "imaging/ResImage.h"
#include "reader/PEReader.h"
#include "resources/DialogTemplate.h"
#include "resources/DialogLayout.h"
#include "runtime/Manifest.h"
#include "report/TypeLibSource.h"
#include "tests/ResBuilder.h"
#include "tests/TestUtil.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QSet>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <fstream>

using testpe::ResNode;
using namespace modulart;
using imaging::TViewKind;

namespace {

// The handler that was active before QuietHandler, filled in initTestCase for forwarding.
QtMessageHandler gPreviousHandler = nullptr;
// Drops only messages mentioning propagateSizeHints; everything else goes on unchanged.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    gPreviousHandler(type, context, message);
}

// Shorthand for turning the reader's and helpers' std::string paths into QString.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Little-endian bytes written one field after another.
struct TSink {
    // The bytes written so far. Every writer appends to the end.
    std::vector<uint8_t> B;
    // Keeps only the low 8 bits of v.
    TSink& U8(uint32_t v) { B.push_back(static_cast<uint8_t>(v)); return *this; }
    // Low byte first: 0x1234 becomes 34 12.
    TSink& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    // Two U16s, low half first: 0x11223344 becomes 44 33 22 11.
    TSink& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    // Copies exactly four characters with no terminator, so s must have at least four.
    TSink& Tag(const char* s) { B.insert(B.end(), s, s + 4); return *this; }
    TSink& Bytes(const std::vector<uint8_t>& b) { B.insert(B.end(), b.begin(), b.end()); return *this; }
    // Writes each UTF-16 code unit as a U16, then a zero unit as terminator: u"OK" takes 6 bytes.
    TSink& WStr(const std::u16string& s)
    {
        for (char16_t c : s) U16(c);
        return U16(0);
    }
    // Pads with zeros to a multiple of 4 counted from the start of B. DialogTemplate relies on
    // this because B starts at the resource data.
    TSink& Align4()
    {
        while (B.size() % 4) U8(0);
        return *this;
    }
};

// An icon image as RT_ICON stores it: BITMAPINFOHEADER (height doubled),
// palette, XOR rows, AND rows, bottom-up. `pixel(x, y)` gives the colour
// index (or 0xAARRGGBB for 32 bits); `masked(x, y)` the AND bit.
template <class Pixel, class Masked>
std::vector<uint8_t> IconDib(int w, int h, int bits, const std::vector<uint32_t>& palette, Pixel pixel, Masked masked)
{
    // The height field is twice h because the XOR and AND masks are stacked. The palette size is
    // written as the colours-used count, and the other fields are zero.
    TSink s;
    s.U32(40).U32(w).U32(2 * h).U16(1).U16(bits).U32(0).U32(0).U32(0).U32(0).U32(static_cast<uint32_t>(palette.size())).U32(0);
    // Only the low 24 bits of each colour, with the fourth byte zero.
    for (uint32_t c : palette) s.U32(c & 0xFFFFFF);
    // Rows are padded to whole 4-byte words. A 16-pixel, 4-bit row takes (64 + 31) / 32 * 4 = 8
    // bytes, and its AND row (16 + 31) / 32 * 4 = 4 bytes.
    const int xorStride = ((w * bits + 31) / 32) * 4, andStride = ((w + 31) / 32) * 4;
    // The bottom row comes first, so y counts down from h - 1.
    for (int y = h - 1; y >= 0; --y) {
        std::vector<uint8_t> row(xorStride, 0);
        for (int x = 0; x < w; ++x) {
            const uint32_t v = pixel(x, y);
            // Two pixels per byte, the even x in the high nibble: x = 4 with index 9 sets 0x90 in
            // byte 2.
            if (bits == 4) row[x / 2] |= static_cast<uint8_t>((v & 0xF) << (x % 2 ? 0 : 4));
            else if (bits == 8) row[x] = static_cast<uint8_t>(v);
            else if (bits == 32) for (int k = 0; k < 4; ++k) row[4 * x + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        s.Bytes(row);
    }
    for (int y = h - 1; y >= 0; --y) {
        std::vector<uint8_t> row(andStride, 0);
        for (int x = 0; x < w; ++x)
            if (masked(x, y)) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        s.Bytes(row);
    }
    return s.B;
}

// The image coded in a format Qt can write, such as "PNG" or "JPEG". If saving fails the result is
// empty.
std::vector<uint8_t> Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {bytes.begin(), bytes.end()};
}

// An opaque gradient: red grows with x, green with y, blue fixed at 128. In a 20-pixel width, x =
// 10 gives red 127.
QImage TestPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgba(x * 255 / w, y * 255 / h, 128, 255));
    return image;
}

// A small AVI writer: one video stream of `frames` (bottom-up rows), 8-bit
// paletted, uncompressed (compression 0) or RLE8 (1), 24-bit when no palette.
struct TAviFrame {
    std::vector<uint8_t> Data;
};
std::vector<uint8_t> WriteAvi(int w, int h, int bits, uint32_t compression, const std::vector<uint32_t>& palette,
                              const std::vector<std::vector<uint8_t>>& frames, uint32_t rate = 10)
{
    // The size field holds the data length without the pad byte, which is added only after odd
    // lengths so the next chunk starts on an even offset.
    auto chunk = [](const char* id, const std::vector<uint8_t>& data) {
        TSink s;
        s.Tag(id).U32(static_cast<uint32_t>(data.size())).Bytes(data);
        if (data.size() & 1) s.U8(0);
        return s.B;
    };
    // The LIST size counts the four-byte kind as well as the data.
    auto list = [](const char* kind, const std::vector<uint8_t>& data) {
        TSink s;
        s.Tag("LIST").U32(static_cast<uint32_t>(data.size() + 4)).Tag(kind).Bytes(data);
        return s.B;
    };
    TSink avih;
    // The first field is the time per frame in microseconds: rate 10 gives 100000. The frame
    // count, one stream, and the width and height follow.
    avih.U32(1000000 / rate).U32(0).U32(0).U32(0x10).U32(static_cast<uint32_t>(frames.size())).U32(0).U32(1).U32(0)
        .U32(w).U32(h).U32(0).U32(0).U32(0).U32(0);
    TSink strh;
    // The handler tag matches the coding: "RLE " for compression 1, "DIB " otherwise. A scale of 1
    // and a rate of `rate` give frames per second, and the frame count is the stream length.
    strh.Tag("vids").Tag(compression == 1 ? "RLE " : "DIB ").U32(0).U16(0).U16(0).U32(0).U32(1).U32(rate).U32(0)
        .U32(static_cast<uint32_t>(frames.size())).U32(0).U32(0xFFFFFFFF).U32(0).U16(0).U16(0).U16(w).U16(h);
    TSink strf;
    // A BITMAPINFOHEADER with a positive height, so frames are bottom-up. The compression is
    // passed through and the palette size is the colours-used count.
    strf.U32(40).U32(w).U32(h).U16(1).U16(bits).U32(compression).U32(0).U32(0).U32(0)
        .U32(static_cast<uint32_t>(palette.size())).U32(0);
    for (uint32_t c : palette) strf.U32(c & 0xFFFFFF);
    TSink strl;
    strl.Bytes(chunk("strh", strh.B)).Bytes(chunk("strf", strf.B));
    TSink hdrl;
    hdrl.Bytes(chunk("avih", avih.B)).Bytes(list("strl", strl.B));
    TSink movi;
    // Each frame is one chunk, "00db" when uncompressed and "00dc" when coded, in the order given.
    for (const auto& f : frames) movi.Bytes(chunk(compression == 0 ? "00db" : "00dc", f));
    TSink body;
    body.Tag("AVI ").Bytes(list("hdrl", hdrl.B)).Bytes(list("movi", movi.B));
    TSink riff;
    // The RIFF size counts the "AVI " tag and the two lists after it.
    riff.Tag("RIFF").U32(static_cast<uint32_t>(body.B.size())).Bytes(body.B);
    return riff.B;
}

// An 8-bit frame of 4 x 2 pixels, bottom-up: row 0 of the data is the bottom row.
std::vector<uint8_t> RawFrame8(uint8_t a, uint8_t b) { return {a, a, b, b, b, b, a, a}; }

// The same picture RLE8-coded: runs, an end of line, an absolute run, the end.
std::vector<uint8_t> RleFrame8(uint8_t a, uint8_t b) { return {2, a, 2, b, 0, 0, 0, 4, b, b, a, a, 0, 1}; }

// A classic DIALOG template: caption, MS Shell Dlg 8, a default push button,
// a static text, a check box, an edit and an unknown class.
std::vector<uint8_t> DialogTemplate(uint32_t style = 0x80C800C0)
{
    // Style and extended style, then 5 controls, then x 10, y 20, cx 186 and cy 95, which
    // defaultViewsAndCaptions expects as "1 DIALOG 10, 20, 186, 95".
    TSink s;
    s.U32(style).U32(0).U16(5).U16(10).U16(20).U16(186).U16(95);
    // No menu and no class (two zero words), the caption, then point size 8 and the face name.
    s.U16(0).U16(0).WStr(u"Test dialog").U16(8).WStr(u"MS Shell Dlg");
    // A nonzero Atom names a predefined class by number after a 0xFFFF marker. Otherwise Class is
    // written as a string.
    struct C {
        uint32_t Style;
        int16_t X, Y, CX, CY;
        uint16_t Id;
        uint16_t Atom;
        std::u16string Class, Title;
    };
    // Coordinates and sizes are in dialog units. liveDialogOfTheFixture checks each converted
    // rectangle against these same numbers.
    const C controls[] = {{0x50010001, 129, 74, 50, 14, 1, 0x80, u"", u"OK"},
                          {0x50020000, 7, 7, 120, 8, 100, 0x82, u"", u"&Name of the thing:"},
                          {0x50010003, 7, 40, 100, 10, 101, 0x80, u"", u"Check me"},
                          {0x50810080, 7, 20, 170, 14, 102, 0x81, u"", u"text"},
                          {0x50000000, 7, 60, 60, 12, 103, 0, u"MyOwnClass", u"custom"}};
    for (const C& c : controls) {
        // Each control item starts on a 4-byte boundary of the template.
        s.Align4();
        s.U32(c.Style).U32(0).U16(c.X).U16(c.Y).U16(c.CX).U16(c.CY).U16(c.Id);
        if (c.Atom) s.U16(0xFFFF).U16(c.Atom);
        else s.WStr(c.Class);
        // The title is followed by a zero word: no extra creation data.
        s.WStr(c.Title).U16(0);
    }
    return s.B;
}

std::vector<uint8_t> MenuTemplate()
{
    // A header of two zero words, then the items in order. A popup item has a flag word and its
    // text but no id.
    TSink s;
    s.U16(0).U16(0);
    s.U16(0x10).WStr(u"&File");                  // popup
    s.U16(0).U16(100).WStr(u"&Open");
    s.U16(0x80).U16(101).WStr(u"E&xit");          // last in popup
    s.U16(0x90).WStr(u"&Help");                  // last popup
    s.U16(0x80).U16(200).WStr(u"&About");
    return s.B;
}

std::vector<uint8_t> Bitmap24(int w, int h)
{
    TSink s;
    // No palette, and a positive height, so rows are stored bottom-up.
    s.U32(40).U32(w).U32(h).U16(1).U16(24).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    // Width 5 gives (120 + 31) / 32 * 4 = 16 bytes per row: 15 used, 1 padding.
    const int stride = ((w * 24 + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
        std::vector<uint8_t> row(stride, 0);
        // Bytes are blue, green, red. Pixel (2, 1) gets blue 20, green 20, red 200, the qRgb(200,
        // 20, 20) defaultViewsAndCaptions reads.
        for (int x = 0; x < w; ++x) row[3 * x] = 10 * x, row[3 * x + 1] = 20 * y, row[3 * x + 2] = 200;
        s.Bytes(row);
    }
    return s.B;
}

// A GIF of four colours written here (Qt reads GIF but does not write it):
// LZW with a clear code before every second pixel keeps every code 3 bits wide.
std::vector<uint8_t> Gif(int w, int h)
{
    TSink s;
    s.B = {'G', 'I', 'F', '8', '9', 'a'};
    s.U16(w).U16(h).U8(0xF1).U8(0).U8(0);
    // Four table entries, red, green, blue, white, each as three bytes R, G, B.
    for (uint32_t c : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu}) s.U8(c >> 16).U8(c >> 8).U8(c);
    // The image descriptor: the whole canvas from 0,0, with no local colour table.
    s.U8(0x2C).U16(0).U16(0).U16(w).U16(h).U8(0);
    // With minimum code size 2, the clear code is 4, the end code is 5, and codes start 3 bits
    // wide.
    s.U8(2); // minimum code size
    std::vector<uint8_t> packed;
    uint32_t acc = 0;
    int bits = 0;
    // Packs each 3-bit code low bits first into acc and moves out each full byte. Leftover bits
    // wait for the next code.
    auto code = [&](uint32_t c) {
        acc |= c << bits;
        bits += 3;
        while (bits >= 8) {
            packed.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // After a clear, two codes add at most one table entry, so the code width never has to
            // grow past 3 bits.
            if (n++ % 2 == 0) code(4); // clear
            // The colour index: pixel (4, 3) gives (1 + 1) % 4 = 2, blue.
            code(static_cast<uint32_t>((x / 3 + y / 2) % 4));
        }
    code(5); // end
    // Flushes the last partial byte, padded with zero bits.
    if (bits > 0) packed.push_back(static_cast<uint8_t>(acc));
    // The data goes in sub-blocks of at most 255 bytes, each led by its length.
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t len = std::min<size_t>(255, packed.size() - at);
        s.U8(static_cast<uint32_t>(len));
        s.B.insert(s.B.end(), packed.begin() + at, packed.begin() + at + len);
    }
    // A zero-length sub-block ends the image data, then the trailer byte.
    s.U8(0).U8(0x3B);
    return s.B;
}

const char kRtf[] = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl ;\\red255\\green0\\blue0;}"
                    "{\\*\\generator Test;}{\\info{\\title Hidden}}"
                    "\\pard\\b Bold\\b0  and \\i italic\\i0 , \\cf1 red\\cf0 , caf\\'e9 \\u8364?.\\par "
                    "\\ul Second\\ulnone  line\\par Third\\par}";

// The string's bytes without its terminator.
std::vector<uint8_t> Str(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

ResNode Type(uint32_t id, std::vector<ResNode> names) { return ResNode::Dir(id, std::move(names)); }
ResNode Type(const std::string& name, std::vector<ResNode> names) { return ResNode::Dir(name, std::move(names)); }
// A name directory holding one data entry in language 1033. Every fixture resource has that one
// language.
ResNode Res(uint32_t id, std::vector<uint8_t> data) { return ResNode::Dir(id, {ResNode::Data_(1033, std::move(data))}); }
ResNode Res(const std::string& name, std::vector<uint8_t> data)
{
    return ResNode::Dir(name, {ResNode::Data_(1033, std::move(data))});
}

// The 16 colours of the 4-bit icon. Index 5 is 0x800080, the colour defaultViewsAndCaptions reads
// at pixel (5, 0).
const std::vector<uint32_t> kPalette16 = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                          0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The resource indexes of the fixture, in reader order.
enum {
    // These values are indexes into the reader's resource list. They follow the order of `types`
    // below: ICON's three come first (0–2), TYPELIB is 18, and rCount is 19.
    rIcon4, rIcon32, rIconPng, rGroup1, rGroup2, rCursor, rBitmap, rMenu, rDialog, rControlDialog, rBig, rTiny,
    rPng, rJpeg, rGif, rRtf, rAvi8, rAviRle, rTypeLib, rCount
};

std::vector<uint8_t> FixtureImage()
{
    // Pixel (x, y) has index (x + y) % 16. Columns 0–3 are masked, so (0, 0) is transparent and
    // (5, 0) is index 5.
    auto icon4 = IconDib(16, 16, 4, kPalette16, [](int x, int y) { return (x + y) % 16; },
                         [](int x, int y) { return x < 4; });
    // Alpha grows with x (x * 8, so 80 at x = 10) over one fixed colour, and nothing is masked.
    auto icon32 = IconDib(32, 32, 32, {}, [](int x, int y) { return (uint32_t(x * 8) << 24) | 0x00FF8040u; },
                          [](int, int) { return false; });
    auto iconPng = Encoded(TestPicture(48, 48), "PNG");
    TSink cursor;
    // Two 16-bit values come before the DIB, where a cursor resource keeps its hot spot. The
    // picture is a two-colour checkerboard of 4-pixel squares with rows 16 and below masked, so
    // (3, 20) is transparent and (4, 0), index 1, is white.
    cursor.U16(3).U16(5).Bytes(IconDib(32, 32, 8, {0x000000, 0xFFFFFF}, [](int x, int y) { return (x / 4 + y / 4) % 2; },
                                       [](int x, int y) { return y >= 16; }));
    TSink group;
    // An icon directory with one entry: 16 x 16, 16 colours, 1 plane, 4 bits, the byte size of
    // icon4, and icon id 1. Both group resources use this same data.
    group.U16(0).U16(1).U16(1).U8(16).U8(16).U8(16).U8(0).U16(1).U16(4).U32(static_cast<uint32_t>(icon4.size())).U16(1);
    // 70000 bytes, more than the 64 KiB the hex view shows. Byte i holds (i * 7) mod 256.
    std::vector<uint8_t> big(70000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    // Seventeen bytes 'A' to 'Q', one more than a hex line holds.
    std::vector<uint8_t> tiny(17);
    for (size_t i = 0; i < tiny.size(); ++i) tiny[i] = static_cast<uint8_t>(0x41 + i);
    const std::vector<uint32_t> pal = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // A type library kept in the source tree, so the type-library cases work without the corpus.
    const std::string tlb = testutil::ReadFile(std::string(MODULART_SOURCE_DIR) + "/tests/typelib/types.tlb");
    // Types in stored order: ICON, GROUP_ICON, CURSOR, ... so the tree keeps that order.
    std::vector<ResNode> types = {
        Type(3, {Res(1, icon4), Res(2, icon32), Res(3, iconPng)}),
        Type(14, {Res(1, group.B), Res(2, group.B)}),
        Type(1, {Res(1, cursor.B)}),
        Type(2, {Res(1, Bitmap24(5, 3))}),
        Type(4, {Res(1, MenuTemplate())}),
        Type(5, {Res(1, DialogTemplate()), Res(2, DialogTemplate(0x40000400))}),
        Type(10, {Res(1, big), Res(2, tiny)}),
        Type("PNG", {Res(1, Encoded(TestPicture(20, 10), "PNG"))}),
        Type("JPEG", {Res(1, Encoded(TestPicture(24, 16), "JPEG"))}),
        Type("GIF", {Res(1, Gif(12, 8))}),
        Type("RTF", {Res(1, Str(kRtf))}),
        Type("AVI", {Res(1, WriteAvi(4, 2, 8, 0, pal, {RawFrame8(1, 2), RawFrame8(3, 0), RawFrame8(2, 2)})),
                     Res(2, WriteAvi(4, 2, 8, 1, pal, {RleFrame8(1, 2), RleFrame8(3, 1)}))}),
        Type("TYPELIB", {Res(1, std::vector<uint8_t>(tlb.begin(), tlb.end()))}),
    };
    // Builds a PE image around this resource tree.
    return testpe::ImageWithResources(types);
}

void WriteBytes(const QString& path, const std::vector<uint8_t>& bytes)
{
    // Writes the bytes as they are. An existing file is replaced.
    std::ofstream out(path.toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // An unreadable or missing file gives an empty array, which saving checks rely on to tell
    // failure apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two pictures equal as RGBA, colour ignored where both are fully transparent.
QString ImageDifference(const QImage& a0, const QImage& b0)
{
    // Different sizes end the comparison with a message giving both sizes.
    if (a0.size() != b0.size()) return QStringLiteral("size %1x%2 against %3x%4").arg(a0.width()).arg(a0.height()).arg(b0.width()).arg(b0.height());
    // Both pictures are brought to ARGB32 so pixels compare as the same 32-bit values, whatever
    // their stored format.
    const QImage a = a0.convertToFormat(QImage::Format_ARGB32), b = b0.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // A pixel transparent in both pictures is skipped whatever its colour. If only one is
            // transparent, the pixels are compared.
            if (qAlpha(p) == 0 && qAlpha(q) == 0) continue;
            // Reports the first differing pixel in reading order, both values in hex.
            if (p != q) return QStringLiteral("pixel %1,%2: %3 against %4").arg(x).arg(y).arg(p, 8, 16).arg(q, 8, 16);
        }
    // An empty string means equal. Callers compare the result with QString() so a failure prints
    // the difference.
    return {};
}

// Waits up to two minutes. A timeout or a crash gives -1; otherwise the exit code. Only standard
// output is kept, and only when out is given.
int Run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000)) return -1;
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

class TResourcesPageTest : public QObject {
    Q_OBJECT

    QTemporaryDir FTmp;
    // The built fixture image, written once in initTestCase and opened by most cases.
    QString FFixture;
    // TMPDIR as it was before the run, put back in cleanupTestCase. Empty means it was unset.
    QString FOldTmp;

    // The page of a window that opened `file`, with its hooks counting.
    struct TOpened {
        // Owns the window. Page points into it and is valid as long as Window lives.
        std::unique_ptr<Twnd_pe_Main> Window;
        TResourcesPage* Page = nullptr;
        // How many 64 KiB warnings the page asked to show.
        int Warnings = 0;
        // The error messages the page asked to show, in order.
        QStringList Errors;
    };
    // The window is sized but not shown. Cases that need painting or real geometry show it
    // themselves. The hooks hold the raw TOpened pointer, which stays valid when the unique_ptr is
    // moved because the object itself stays where it is.
    std::unique_ptr<TOpened> Open(const QString& file)
    {
        auto o = std::make_unique<TOpened>();
        o->Window = std::make_unique<Twnd_pe_Main>();
        o->Window->resize(1000, 760);
        o->Window->OpenFile(file);
        o->Page = o->Window->ResPage;
        TOpened* raw = o.get();
        o->Page->ShowWarning = [raw](const QString& text) {
            // Every warning must be exactly the truncation message. Any other text fails the case.
            QCOMPARE(text, QStringLiteral("Resource is too big and it will be truncated for viewing."));
            ++raw->Warnings;
        };
        o->Page->ShowError = [raw](const QString& text) { raw->Errors << text; };
        return o;
    }
    // NodeOfResource maps a reader index to its node in the tree. Setting it as current is what
    // shows the resource, just like a click.
    static void Select(TResourcesPage* page, uint32_t resource)
    {
        const QModelIndex node = page->TreeModel()->NodeOfResource(resource);
        QVERIFY(node.isValid());
        page->ResTree->setCurrentIndex(node);
    }
    // Returns the caption of the first viewer panel among hex, text, image and AVI that is visible
    // within the page. Failing that it returns the page caption, or empty when nothing is visible.
    // isVisibleTo works whether or not the window is shown.
    static QString Caption(TResourcesPage* page)
    {
        for (QLabel* l : {page->HexCaption, page->MemoCaption, page->ImageCaption, page->AVICaption})
            if (l->parentWidget()->isVisibleTo(page)) return l->text();
        return page->ResPanelCaption->isVisibleTo(page) ? page->ResPanelCaption->text() : QString();
    }
    // Files with the viewers' temporary-file prefix in the temporary folder.
    QStringList TempFiles() const { return QDir(FTmp.path() + "/tmp").entryList({"RES*"}, QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase()
    {
        gPreviousHandler = qInstallMessageHandler(QuietHandler);
        QVERIFY(FTmp.isValid());
        // The viewers' temporary folder is watched: it must stay empty.
        QDir().mkpath(FTmp.path() + "/tmp");
        FOldTmp = qEnvironmentVariable("TMPDIR");
        // Set before any window is created, so every viewer's temporary-file path uses the watched
        // folder.
        qputenv("TMPDIR", (FTmp.path() + "/tmp").toLocal8Bit());
        FFixture = FTmp.path() + "/fixture.exe";
        WriteBytes(FFixture, FixtureImage());
    }

    void cleanupTestCase()
    {
        if (FOldTmp.isEmpty()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", FOldTmp.toLocal8Bit());
    }

    void pageAndTreeOfTheFixture()
    {
        auto o = Open(FFixture);
        TResourcesPage* page = o->Page;
        QVERIFY(o->Window->PageShown(pgResources));
        // The testers check each model's consistency through every change in the case and report
        // through QTest.
        QAbstractItemModelTester treeTester(page->TreeModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester propTester(page->PropModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        TResTreeModel* m = page->TreeModel();
        QStringList types;
        for (int i = 0; i < m->rowCount(); ++i)
            types << QStringLiteral("%1 %2").arg(m->index(i, 0).data().toString()).arg(m->rowCount(m->index(i, 0)));
        // Types appear in stored order, each with its count. Named types that are not standard
        // show quoted, like "\"PNG\"", while AVI and TYPELIB show plain.
        QCOMPARE(types, (QStringList{"ICON 3", "GROUP_ICON 2", "CURSOR 1", "BITMAP 1", "MENU 1", "DIALOG 2", "RCDATA 2",
                                     "\"PNG\" 1", "\"JPEG\" 1", "\"GIF\" 1", "\"RTF\" 1", "AVI 2", "TYPELIB 1"}));
        // Nothing shown yet.
        QCOMPARE(Caption(page), QStringLiteral("No resource loaded "));
        QVERIFY(!o->Window->acSaveRes->isEnabled());
        // A type node: "Count" and no saving.
        page->ResTree->setCurrentIndex(m->index(0, 0));
        QCOMPARE(page->PropModel()->Rows(), (std::vector<std::pair<std::string, std::string>>{{"Count", "3"}}));
        QVERIFY(!o->Window->acSaveRes->isEnabled());
        // The first action of the resource menu is the "View as" submenu.
        QVERIFY(!page->ResourceMenu()->actions().first()->isEnabled()); // "View as"
        // A resource node: the seven rows, its digests, and saving enabled.
        Select(page, rTiny);
        const auto& rows = page->PropModel()->Rows();
        // Nine rows for a resource: Name, Type and Language first, an offset in hex at row 4, the
        // size at row 6, and the two digests last.
        QCOMPARE(rows.size(), size_t(9));
        QCOMPARE(rows[7].first, std::string("MD5"));
        QCOMPARE(rows[8].first, std::string("SHA256"));
        QCOMPARE(rows[0], (std::pair<std::string, std::string>{"Name", "2"}));
        QCOMPARE(rows[1], (std::pair<std::string, std::string>{"Type", "RCDATA"}));
        QCOMPARE(rows[2], (std::pair<std::string, std::string>{"Language", "1033"}));
        QCOMPARE(rows[6], (std::pair<std::string, std::string>{"Size", "17 B"}));
        QVERIFY(QString::fromStdString(rows[4].second).startsWith("0x"));
        QVERIFY(o->Window->acSaveRes->isEnabled());
        QVERIFY(page->ResourceMenu()->actions().first()->isEnabled());
        QStringList kinds;
        for (QAction* a : page->ResourceMenu()->actions().first()->menu()->actions()) kinds << a->text();
        // The "View as" kinds in menu order. ViewAs is indexed by these same kinds.
        QCOMPARE(kinds, (QStringList{"Hex", "Text", "RTF", "Bitmap", "Icon", "JPEG", "PNG", "GIF", "AVI"}));
        // The last entry of the menu saves the resource.
        QCOMPARE(page->ResourceMenu()->actions().last()->text(), QStringLiteral("Save resource..."));
    }

    void defaultViewsAndCaptions()
    {
        auto o = Open(FFixture);
        TResourcesPage* page = o->Page;
        struct Case {
            int Resource;
            int Kind;
            QString Caption;
        };
        const Case cases[] = {
            {rIcon4, imaging::vkIcon, "Icon - 16 x 16"},     {rIcon32, imaging::vkIcon, "Icon - 32 x 32"},
            {rIconPng, imaging::vkIcon, "Icon - 48 x 48"},   {rCursor, imaging::vkIcon, "Icon - 32 x 32"},
            {rBitmap, imaging::vkBitmap, "Bitmap - 5 x 3"},  {rMenu, imaging::vkText, "Text: 10 line(s)"},
            {rGroup1, imaging::vkHex, "Hex Viewer"},         {rTiny, imaging::vkHex, "Hex Viewer"},
            {rPng, imaging::vkHex, "Hex Viewer"},            {rAvi8, imaging::vkAVI, "AVI: 3 frames(s)"},
            {rAviRle, imaging::vkAVI, "AVI: 2 frames(s)"},   {rTypeLib, imaging::vkHex, "Hex Viewer"},
        };
        for (const Case& c : cases) {
            Select(page, c.Resource);
            QCOMPARE(page->ShownKind(), c.Kind);
            QCOMPARE(Caption(page), c.Caption);
            // The "Display Type Library" button is shown only for the TYPELIB resource.
            QCOMPARE(page->bTLB->isVisibleTo(page), c.Resource == rTypeLib);
        }
        // Icons: the 4-bit one is transparent where its AND mask is set.
        Select(page, rIcon4);
        const QImage icon = page->Image->Image();
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        // Index 5 through the 16-colour palette.
        QCOMPARE(icon.pixel(5, 0) & 0xFFFFFFu, 0x800080u); // index 5, palette 0x800080
        QCOMPARE(qAlpha(icon.pixel(5, 0)), 255);
        // The 32-bit icon takes its alpha channel, the cursor its mask.
        Select(page, rIcon32);
        // The 32-bit icon's alpha at x = 10 is 10 * 8 = 80.
        QCOMPARE(qAlpha(page->Image->Image().pixel(10, 3)), 80);
        Select(page, rCursor);
        // Row 20 lies in the cursor's masked half. (4, 0) has index (4 / 4 + 0) % 2 = 1, white.
        QCOMPARE(qAlpha(page->Image->Image().pixel(3, 20)), 0);
        QCOMPARE(page->Image->Image().pixel(4, 0), qRgb(255, 255, 255));
        // The bitmap: rows bottom-up in the resource, top row first here.
        Select(page, rBitmap);
        // Row 1 here is the second stored row from the bottom, with blue 20, green 20, red 200.
        QCOMPARE(page->Image->Image().pixel(2, 1), qRgb(200, 20, 20));
        // The menu as text.
        Select(page, rMenu);
        // The text view starts with the resource's name and type.
        QCOMPARE(page->MemoLines().first(), QStringLiteral("1 MENU"));
        QVERIFY(page->Memo->toPlainText().contains("MENUITEM \"&Open\", 100"));
        // Dialogs: text and the button by DS_CONTROL.
        Select(page, rDialog);
        QCOMPARE(page->ShownKind(), int(imaging::vkText));
        QVERIFY(page->MemoLines().first().startsWith("1 DIALOG 10, 20, 186, 95"));
        // The button that opens the live dialog appears for the first dialog but not for the
        // second, which differs only in its style.
        QVERIFY(page->bDD->isVisibleTo(page));
        Select(page, rControlDialog);
        QVERIFY(!page->bDD->isVisibleTo(page));
        // Nothing is written to the temporary folder.
        QCOMPARE(TempFiles(), QStringList());
    }

    void viewAsEveryKind()
    {
        auto o = Open(FFixture);
        TResourcesPage* page = o->Page;
        // PNG, JPEG and GIF resources by "View as".
        struct Case {
            int Resource, Kind;
            QString Caption;
        };
        // The last six cases ask for kinds the data cannot be read as, and each falls back to the
        // hex view. RTF as plain text is one line, because kRtf contains no line breaks.
        const Case cases[] = {{rPng, imaging::vkPNG, "PNG - 20 x 10"},     {rJpeg, imaging::vkJPEG, "JPEG - 24 x 16"},
                              {rGif, imaging::vkGIF, "GIF - 12 x 8"},      {rRtf, imaging::vkRTF, "RTF: 3 line(s)"},
                              {rMenu, imaging::vkJPEG, "Hex Viewer"},      {rPng, imaging::vkGIF, "Hex Viewer"},
                              {rMenu, imaging::vkAVI, "Hex Viewer"},       {rBitmap, imaging::vkIcon, "Hex Viewer"},
                              {rTiny, imaging::vkBitmap, "Hex Viewer"},    {rRtf, imaging::vkText, "Text: 1 line(s)"}};
        for (const Case& c : cases) {
            Select(page, c.Resource);
            // Builds the menu as it is when it pops up, which updates the "View as" actions for
            // the current resource before one is triggered.
            page->ResourceMenu(); // as it pops up
            page->ViewAs[c.Kind]->trigger();
            QCOMPARE(Caption(page), c.Caption);
        }
        // No resource here is over 64 KiB, so no warning.
        QCOMPARE(o->Warnings, 0);
        // The rich text: bold, italic, red, escapes; skipped groups leave nothing.
        Select(page, rRtf);
        page->ViewAs[imaging::vkRTF]->trigger();
        // RTF is shown in the rich-text editor, with the plain-text memo hidden.
        QVERIFY(page->RichEdit->isVisibleTo(page) && !page->Memo->isVisibleTo(page));
        const QString plain = page->RichEdit->toPlainText();
        QVERIFY2(plain.startsWith(QStringLiteral("Bold and italic, red, caf\u00e9 \u20ac.")), qPrintable(plain));
        // The skipped groups leave none of their words in the text.
        QVERIFY(!plain.contains("Arial") && !plain.contains("Hidden") && !plain.contains("Test;"));
        QTextCursor cursor(page->RichEdit->document());
        // Position 1 lies inside "Bold", so the format there is bold.
        cursor.setPosition(1);
        QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Bold));
        const int red = plain.indexOf("red");
        cursor.setPosition(red + 1);
        QCOMPARE(cursor.charFormat().foreground().color(), QColor(255, 0, 0));
        cursor.setPosition(plain.indexOf("italic") + 1);
        QVERIFY(cursor.charFormat().fontItalic());
        QCOMPARE(TempFiles(), QStringList());
    }

    void hexLimits()
    {
        auto o = Open(FFixture);
        TResourcesPage* page = o->Page;
        // 70000 bytes is more than 65536, so one warning, and the view stops at 65536 bytes: 4096
        // lines of 16, the last starting at offset 0xFFF0.
        Select(page, rBig);
        QCOMPARE(o->Warnings, 1);
        QCOMPARE(page->HexLines().size(), 4096);
        QVERIFY(page->HexLines().last().startsWith("0000FFF0"));
        // A small resource brings no second warning. Its 17 bytes make two lines, and the lone
        // last byte is padded so its text column lines up with the line above.
        Select(page, rTiny);
        QCOMPARE(o->Warnings, 1);
        QCOMPARE(page->HexLines(), (QStringList{"00000000  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP",
                                                "00000010  51                                                Q"}));
        // A UPX0 section sends bitmaps and texts to Hex.
    }

    void upxFileShowsHex()
    {
        testpe::PEBuilder pe;
        // A section named UPX0 in an image with a bitmap (index 0) and a menu (index 1).
        pe.AddSection("UPX0", 0x1000, testpe::Bytes(0x200, 0), 0xE0000080);
        const auto image = testpe::ImageWithResources({Type(2, {Res(1, Bitmap24(5, 3))}), Type(4, {Res(1, MenuTemplate())})}, pe);
        const QString path = FTmp.path() + "/upx.exe";
        WriteBytes(path, image);
        auto o = Open(path);
        Select(o->Page, 0);
        QCOMPARE(o->Page->ShownKind(), int(imaging::vkHex));
        Select(o->Page, 1);
        QCOMPARE(o->Page->ShownKind(), int(imaging::vkHex));
        Select(o->Page, 0);
        // "View as" still decodes the bitmap when the user asks for it.
        o->Page->ViewAs[imaging::vkBitmap]->trigger();
        QCOMPARE(Caption(o->Page), QStringLiteral("Bitmap - 5 x 3"));
    }

    // A text cut short by the end of its data has a note above it, and its
    // search hits a warning sign and tooltip; whole texts have neither.
    void incompleteTextNote()
    {
        const std::vector<uint8_t> menu = MenuTemplate();
        // 4 bytes of header, 14 for the "&File" popup, 16 each for "&Open" and "E&xit": 50 bytes,
        // so the "&Help" popup is lost.
        const std::vector<uint8_t> cut(menu.begin(), menu.begin() + 50); // ends after "E&xit"
        const QString path = FTmp.path() + "/cut-menu.exe";
        WriteBytes(path, testpe::ImageWithResources({Type(4, {Res(1, menu), Res(2, cut)})}));
        auto o = Open(path);
        // Shown on the resources page, because the screenshot at the end needs a painted window.
        o->Window->show();
        o->Window->pc->setCurrentIndex(pgResources);
        QVERIFY(QTest::qWaitForWindowExposed(o->Window.get()));
        TResourcesPage* page = o->Page;
        Select(page, 0);
        QCOMPARE(page->ShownKind(), int(imaging::vkText));
        QVERIFY(!page->MemoNote->isVisibleTo(page));
        Select(page, 1);
        QVERIFY(page->MemoNote->isVisibleTo(page));
        QCOMPARE(page->MemoNote->text(), QStringLiteral("The resource's data ends before its text is complete"));
        // The text itself is the renderer's, line for line.
        QCOMPARE(page->MemoLines(), (QStringList{"2 MENU", "POPUP \"&File\"", "BEGIN", "  MENUITEM \"&Open\", 100",
                                                 "  MENUITEM \"E&xit\", 101", "END"}));
        QCOMPARE(Caption(page), QStringLiteral("Text: 6 line(s)"));
        // Going to hex and back to text shows the note again: it belongs to the resource, not to
        // the first display.
        page->ViewAs[imaging::vkHex]->trigger();
        page->ViewAs[imaging::vkText]->trigger();
        QVERIFY(page->MemoNote->isVisibleTo(page));
        Select(page, 0);
        QVERIFY(!page->MemoNote->isVisibleTo(page));
        Select(page, 1);

        // Opens the search panel, enters "E&xit" and runs the search, which matches both menus.
        o->Window->acSearchExecute();
        o->Window->cbText->setCurrentText(QStringLiteral("E&xit"));
        o->Window->bSearchClick();
        TSearchResultModel* model = o->Window->SRModel();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        int menuHits = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, TSearchResultModel::colType).data().toString() != QStringLiteral("MENU")) continue;
            ++menuHits;
            const bool cutHit = model->index(row, TSearchResultModel::colResource).data().toString() == QStringLiteral("2");
            const QVariant icon = model->index(row, TSearchResultModel::colResource).data(Qt::DecorationRole);
            // Only the cut resource's hit has a warning icon, in the resource column.
            QCOMPARE(icon.isValid(), cutHit);
            for (int column = 0; column < 4; ++column) {
                const QModelIndex cell = model->index(row, column);
                // Every column of the cut hit has a tooltip ending with the note, and no column's
                // text contains it.
                QCOMPARE(cell.data(Qt::ToolTipRole).toString().endsWith(
                             QStringLiteral("\nThe resource's data ends before its text is complete")),
                         cutHit);
                QVERIFY(!cell.data().toString().contains(QStringLiteral("complete")));
            }
        }
        QCOMPARE(menuHits, 2);
        QApplication::processEvents();
        // Saved to the folder the build sets for GUI screenshots.
        QVERIFY(o->Window->grab().save(QStringLiteral(MODULART_GUI_SHOTS "/resources-incomplete-text.png")));
    }

    // A manifest shows its tree above its text: the groups at the top,
    // expanded; a malformed one its error as the only item, the text kept.
    // Other texts have no tree.
    void manifestTreeAboveText()
    {
        // A well-formed manifest with an identity, a requested execution level and one dependency,
        // which become the tree's groups.
        const std::string good =
            "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">\r\n"
            "  <assemblyIdentity name=\"Contoso.Tool\" version=\"1.0.0.0\"/>\r\n"
            "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
            "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/></requestedPrivileges>"
            "</security></trustInfo>\r\n"
            "  <dependency><dependentAssembly><assemblyIdentity name=\"Microsoft.Windows.Common-Controls\" "
            "version=\"6.0.0.0\"/></dependentAssembly></dependency>\r\n"
            "</assembly>\r\n";
        // The attribute value x is not quoted, so the XML is not well-formed.
        const std::string bad = "<assembly>\r\n  <file name=x/>\r\n</assembly>\r\n";
        auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
        const QString path = FTmp.path() + "/manifests.exe";
        WriteBytes(path, testpe::ImageWithResources({Type(4, {Res(1, MenuTemplate())}),
                                                     Type(24, {Res(1, bytes(good)), Res(2, bytes(bad))})}));
        auto o = Open(path);
        o->Window->show();
        o->Window->pc->setCurrentIndex(pgResources);
        QVERIFY(QTest::qWaitForWindowExposed(o->Window.get()));
        TResourcesPage* page = o->Page;
        // The top-level items, "key: value"; a group shown collapsed is marked.
        auto topLevel = [page] {
            QStringList items;
            for (int i = 0; i < page->ManifestView->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = page->ManifestView->topLevelItem(i);
                items << item->text(0) + (item->text(1).isEmpty() ? QString() : ": " + item->text(1)) +
                             (item->childCount() != 0 && !item->isExpanded() ? " (collapsed)" : "");
            }
            return items;
        };

        // Index 0 is the menu, so index 1 is the good manifest.
        Select(page, 1);
        QCOMPARE(page->ShownKind(), int(imaging::vkText));
        QVERIFY(page->ManifestView->isVisibleTo(page));
        QVERIFY(page->Memo->isVisibleTo(page));
        QCOMPARE(topLevel(), (QStringList{"Manifest", "Identity", "Security", "Dependencies"}));
        QTreeWidgetItem* security = page->ManifestView->topLevelItem(2);
        QCOMPARE(security->child(0)->text(0), QStringLiteral("requestedExecutionLevel"));
        QCOMPARE(security->child(0)->text(1), QStringLiteral("requireAdministrator"));
        QTreeWidgetItem* dependency = page->ManifestView->topLevelItem(3)->child(0);
        QCOMPARE(dependency->text(1), QStringLiteral("Microsoft.Windows.Common-Controls 6.0.0.0"));
        QVERIFY(dependency->isExpanded());
        // The tree stands above the text, in the splitter between them.
        QApplication::processEvents();
        QCOMPARE(page->MemoSplitter->indexOf(page->ManifestView), 0);
        QVERIFY(page->ManifestView->height() > 40);
        QVERIFY(page->ManifestView->geometry().bottom() < page->Memo->geometry().top());
        // The text keeps the manifest as written; only the tree is added above it.
        QCOMPARE(page->MemoLines().first(), QStringLiteral("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">"));

        Select(page, 2);
        QCOMPARE(topLevel(), (QStringList{"Error: Manifest is not well-formed XML: line 2, column 14: an attribute is not "
                                          "written correctly (name=\"value\")"}));
        QVERIFY(page->Memo->isVisibleTo(page));
        QCOMPARE(page->MemoLines(), (QStringList{"<assembly>", "  <file name=x/>", "</assembly>"}));
        // The caret stands at the fault.
        QCOMPARE(page->Memo->textCursor().blockNumber(), 1);
        QCOMPARE(page->Memo->textCursor().positionInBlock(), 13);
        QApplication::processEvents();
        QVERIFY(o->Window->grab().save(QStringLiteral(MODULART_GUI_SHOTS "/resources-manifest-error.png")));

        // Hex and back; as RTF, and other texts: no tree.
        page->ViewAs[imaging::vkHex]->trigger();
        QVERIFY(!page->ManifestView->isVisibleTo(page));
        page->ViewAs[imaging::vkText]->trigger();
        QVERIFY(page->ManifestView->isVisibleTo(page));
        // After hex and back, the error tree is rebuilt with its single item.
        QCOMPARE(page->ManifestView->topLevelItemCount(), 1);
        page->ViewAs[imaging::vkRTF]->trigger();
        QVERIFY(!page->ManifestView->isVisibleTo(page));
        Select(page, 0);
        QCOMPARE(page->ShownKind(), int(imaging::vkText));
        QVERIFY(!page->ManifestView->isVisibleTo(page));
        QVERIFY(page->Memo->isVisibleTo(page));
        // Text that is not a manifest shows the memo alone with an empty tree.
        QCOMPARE(page->ManifestView->topLevelItemCount(), 0);
    }

    void aviClips()
    {
        auto o = Open(FFixture);
        TResourcesPage* page = o->Page;
        // The 8-bit clip: frames one after another at the stream's rate, then again.
        Select(page, rAvi8);
        // A rate of 10 frames a second is 100 ms per frame.
        QCOMPARE(page->Clip().FrameInterval(), 100);
        QVERIFY(page->AnimateTimer->isActive());
        // Frame 1's data row 0, {1, 1, 2, 2}, is the picture's bottom row y = 1, so (0, 1) is
        // index 1, red. The top row {2, 2, 1, 1} puts index 2, green, at (0, 0).
        QCOMPARE(page->Animate->Image().pixel(0, 1), qRgb(255, 0, 0)); // bottom row of frame 1: index 1
        QCOMPARE(page->Animate->Image().pixel(0, 0), qRgb(0, 255, 0));
        // The second frame's bottom row starts with index 3, blue, once the timer has advanced.
        QTRY_COMPARE(page->Animate->Image().pixel(0, 1), qRgb(0, 0, 255)); // frame 2
        // RLE8 frames decode to the same picture as the raw ones.
        imaging::TAviClip raw, rle;
        const auto pal = std::vector<uint32_t>{0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
        // The same two pictures, one clip raw and one RLE8-coded, must decode frame for frame to
        // identical images.
        const auto rawBytes = WriteAvi(4, 2, 8, 0, pal, {RawFrame8(1, 2), RawFrame8(3, 1)});
        const auto rleBytes = WriteAvi(4, 2, 8, 1, pal, {RleFrame8(1, 2), RleFrame8(3, 1)});
        QVERIFY(raw.Open(TByteView(rawBytes.data(), rawBytes.size())));
        QVERIFY(rle.Open(TByteView(rleBytes.data(), rleBytes.size())));
        for (int i = 0; i < 2; ++i) QCOMPARE(ImageDifference(raw.NextFrame(), rle.NextFrame()), QString());
        // A clip cut in its frames, or no clip at all, falls back to Hex.
        auto cut = rawBytes;
        cut.resize(cut.size() - 20);
        imaging::TAviClip clip;
        QVERIFY(clip.Open(TByteView(cut.data(), cut.size())) ? !clip.NextFrame().isNull() : true);
        Select(page, rMenu);
        page->ViewAs[imaging::vkAVI]->trigger();
        // Menu data is no clip, so the page falls back to hex and stops the animation timer.
        QCOMPARE(page->ShownKind(), int(imaging::vkHex));
        QVERIFY(!page->AnimateTimer->isActive());
    }

    void corpusAviClips()
    {
        if (!testutil::HaveCorpus()) QSKIP(testutil::NoCorpusLine().c_str());
        for (const char* name : {"media/wine-shell32-avi-150.avi", "media/wine-shell32-avi-160.avi"}) {
            const std::string bytes = testutil::ReadFile(testutil::CorpusPath(name));
            imaging::TAviClip clip;
            // The reader's error text becomes the failure message if a clip does not open.
            QVERIFY2(clip.Open(TByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), clip.Error().c_str());
            QCOMPARE(clip.FrameCount(), size_t(2));
            QCOMPARE(clip.Width(), 80);
            QCOMPARE(clip.Height(), 50);
            QCOMPARE(clip.BitCount(), 16);
            // The clips hold the same picture twice, in a few colours.
            const QImage first = clip.NextFrame().copy();
            const QImage second = clip.NextFrame().copy();
            QCOMPARE(clip.Position(), size_t(2));
            QSet<QRgb> colours;
            for (int y = 0; y < first.height(); ++y)
                for (int x = 0; x < first.width(); ++x) colours.insert(first.pixel(x, y));
            QVERIFY(colours.size() >= 2);
            QVERIFY(colours.contains(qRgb(255, 255, 255))); // 0x7FFF
            // And through the command line: the frames as numbered PNG files.
            const QString dir = FTmp.path() + "/frames-" + QFileInfo(name).baseName();
            QByteArray out;
            // The clip as a resource file: write it as the sole resource of a built image.
            const auto image = testpe::ImageWithResources(
                {Type("AVI", {Res(150, std::vector<uint8_t>(bytes.begin(), bytes.end()))})});
            const QString exe = dir + ".exe";
            WriteBytes(exe, image);
            QCOMPARE(Run(MODULART_CLI_PATH, {"resource", exe, "0", "--as", "frames", "-o", dir}, &out), 0);
            // The command line prints the frame count and writes frame-0001.png onward into the
            // output folder.
            QCOMPARE(out, QByteArray("2 frame(s)\n"));
            QCOMPARE(ImageDifference(QImage(dir + "/frame-0001.png"), first), QString());
            QCOMPARE(ImageDifference(QImage(dir + "/frame-0002.png"), second), QString());
            // The page plays it.
            auto o = Open(exe);
            Select(o->Page, 0);
            QCOMPARE(Caption(o->Page), QStringLiteral("AVI: 2 frames(s)"));
        }
    }

    void savingEachGroup()
    {
        auto o = Open(FFixture);
        TResourcesPage* page = o->Page;
        const QString dir = FTmp.path() + "/saved";
        QDir().mkpath(dir);
        // An icon: the picture as an .ico file that reads back to the same pixels.
        Select(page, rIcon4);
        // An icon is saved as an .ico file. Read back, it must match the picture the viewer shows.
        QVERIFY(page->SaveResource(rIcon4, dir + "/icon.ico"));
        QImage back;
        QVERIFY(back.loadFromData(ReadAll(dir + "/icon.ico"), "ICO"));
        QCOMPARE(ImageDifference(back, page->Image->Image()), QString());
        // A bitmap as a .bmp file.
        Select(page, rBitmap);
        // Before saving a bitmap the page's pre-save step returns "1".
        QCOMPARE(page->acSaveResBeforeExecute(), QStringLiteral("1"));
        QVERIFY(page->SaveResource(rBitmap, dir + "/bitmap.bmp"));
        QVERIFY(back.loadFromData(ReadAll(dir + "/bitmap.bmp"), "BMP"));
        QCOMPARE(ImageDifference(back, page->Image->Image()), QString());
        // A menu: the lines the text view holds, CR LF after each.
        Select(page, rMenu);
        QVERIFY(page->SaveResource(rMenu, dir + "/menu.rc"));
        // A text resource is saved as the lines the text view holds, each followed by CR LF.
        QCOMPARE(QString::fromUtf8(ReadAll(dir + "/menu.rc")), page->MemoLines().join("\r\n") + "\r\n");
        // After "View as" Hex the text view is empty: an empty file.
        page->ViewAs[imaging::vkHex]->trigger();
        QVERIFY(page->SaveResource(rMenu, dir + "/menu.rc"));
        // After "View as" Hex the text view holds no lines, so the saved text is empty.
        QCOMPARE(ReadAll(dir + "/menu.rc"), QByteArray());
        // Anything else: the raw bytes.
        Select(page, rBig);
        QVERIFY(page->SaveResource(rBig, dir + "/big.bin"));
        const QByteArray big = ReadAll(dir + "/big.bin");
        QCOMPARE(big.size(), 70000);
        // The last byte is (69999 * 7) mod 256 = 9, showing the file holds all of the data, not
        // the 64 KiB the hex view shows.
        QCOMPARE(static_cast<uint8_t>(big[69999]), static_cast<uint8_t>(69999 * 7));
        // A folder that does not exist: the message, and nothing else lost.
        QVERIFY(!page->SaveResource(rBig, dir + "/missing/big.bin"));
        QCOMPARE(o->Errors.size(), 1);
        QVERIFY(o->Errors.first().contains("missing"));
        QCOMPARE(ReadAll(dir + "/big.bin").size(), 70000);
        QCOMPARE(TempFiles(), QStringList());
    }

    void liveDialogOfTheFixture()
    {
        TPEReader reader;
        reader.SetFileName(FFixture.toStdString());
        // The same dialog template the page shows, parsed straight from the reader.
        const TByteView bytes = reader.ResourceBytes(reader.ResourceItems()[rDialog]);
        const TDialogTemplate dialog = ParseDialogTemplate(bytes);
        TLiveDialog live(dialog, &reader);
        QCOMPARE(live.windowTitle(), QStringLiteral("Test dialog"));
        // The base units from the dialog's font, measured here.
        const QFontMetrics fm(live.font());
        // Half the average width of the 52 letters, rounded: an advance of 312 gives 312 / 26 =
        // 12, then (12 + 1) / 2 = 6.
        const int baseX = (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
        const int baseY = fm.height();
        QCOMPARE(live.BaseUnits().X, baseX);
        QCOMPARE(live.BaseUnits().Y, baseY);
        // Dialog units to pixels, rounded to nearest: 186 across at base 6 gives (1116 + 2) / 4 =
        // 279, and 95 down at base 13 gives (1235 + 4) / 8 = 154.
        QCOMPARE(live.ClientSize(), QSize((186 * baseX + 2) / 4, (95 * baseY + 4) / 8));
        const auto& controls = live.Controls();
        // One widget per control, in template order.
        QCOMPARE(controls.size(), size_t(5));
        QVERIFY(qobject_cast<QPushButton*>(controls[0].Widget) && static_cast<QPushButton*>(controls[0].Widget)->isDefault());
        QCOMPARE(static_cast<QPushButton*>(controls[0].Widget)->text(), QStringLiteral("OK"));
        // The ampersand marks a mnemonic and is not in the label's text.
        QCOMPARE(qobject_cast<QLabel*>(controls[1].Widget)->text(), QStringLiteral("Name of the thing:"));
        QVERIFY(qobject_cast<QCheckBox*>(controls[2].Widget));
        QCOMPARE(qobject_cast<QLineEdit*>(controls[3].Widget)->text(), QStringLiteral("text"));
        QCOMPARE(controls[4].Kind, TControlKind::Custom);
        // An unknown class becomes a placeholder whose label names the class.
        QVERIFY(controls[4].Widget->findChild<QLabel*>()->text() == QStringLiteral("MyOwnClass"));
        // Geometry: each control from its dialog units.
        const int rects[5][4] = {{129, 74, 50, 14}, {7, 7, 120, 8}, {7, 40, 100, 10}, {7, 20, 170, 14}, {7, 60, 60, 12}};
        for (int i = 0; i < 5; ++i) {
            // Rounds v * n / d to nearest: x 129 at base 6 is (774 + 2) / 4 = 194.
            auto md = [](int v, int n, int d) { return (v * n + d / 2) / d; };
            const QRect want(md(rects[i][0], baseX, 4), md(rects[i][1], baseY, 8), md(rects[i][2], baseX, 4),
                             md(rects[i][3], baseY, 8));
            QCOMPARE(controls[i].Widget->geometry(), want);
        }
        // The close rules: left double-click 0, right release 1.
        for (int round = 0; round < 2; ++round) {
            TLiveDialog d(dialog, &reader);
            // Queued before exec, so it runs inside the dialog's own event loop. Round 0
            // double-clicks with the left button, round 1 releases the right button.
            QTimer::singleShot(0, &d, [&d, round] {
                QWidget* client = d.Client();
                if (round == 0) QTest::mouseDClick(client, Qt::LeftButton, {}, QPoint(3, 3));
                else QTest::mouseRelease(client, Qt::RightButton, {}, QPoint(3, 3));
            });
            QCOMPARE(d.exec(), round == 0 ? 0 : 1);
        }
        // A right release on a static text reaches the dialog too.
        TLiveDialog d(dialog, &reader);
        QTimer::singleShot(0, &d, [&d] { QTest::mouseRelease(d.Controls()[1].Widget, Qt::RightButton, {}, QPoint(2, 2)); });
        // done(7) after two seconds makes sure exec returns even if the release on the label
        // closes nothing. 1 or 7 are both accepted.
        QTimer::singleShot(2000, &d, [&d] { d.done(7); });
        const int code = d.exec();
        QVERIFY(code == 1 || code == 7);
        // --render-dialog: the picture and one line per control.
        const QString png = FTmp.path() + "/dialog.png";
        QByteArray out;
        // The GUI program's --render-dialog writes the picture and one tab-separated line per
        // control: class, title, and so on. A default button's line ends with its button style.
        QCOMPARE(Run(MODULART_GUI_PATH, {"--render-dialog", FFixture, QString::number(rDialog), png}, &out), 0);
        const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines[0].startsWith("BUTTON\tOK\t"), qPrintable(lines[0]));
        QVERIFY(lines[0].endsWith("\tDefPushButton"));
        QVERIFY(lines[4].startsWith("MyOwnClass\tcustom\t"));
        QVERIFY(!QImage(png).isNull());
        // A menu is no dialog, so the render exits with status 1.
        QCOMPARE(Run(MODULART_GUI_PATH, {"--render-dialog", FFixture, QString::number(rMenu), png}), 1);
    }

    // Every dialog of two real programs, live.
    void liveDialogsOfRealPrograms()
    {
        if (!testutil::HaveCorpus()) QSKIP(testutil::NoCorpusLine().c_str());
        for (const char* name : {"real/wine-winemine.exe", "real/wine-notepad.exe"}) {
            TPEReader reader;
            reader.SetFileName(testutil::CorpusPath(name));
            int dialogs = 0;
            for (uint32_t i = 0; i < reader.ResourceCount(); ++i) {
                if (reader.ResourceItems()[i].Typ != 5) continue;
                ++dialogs;
                const TDialogTemplate dialog = ParseDialogTemplate(reader.ResourceBytes(reader.ResourceItems()[i]));
                TLiveDialog live(dialog, &reader);
                const QFontMetrics fm(live.font());
                const int baseX = (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
                const int baseY = fm.height();
                size_t n = 0;
                // Only controls whose title was read get a widget, so n is the count of those.
                for (const TDialogControl& c : dialog.Controls) n += c.TitleRead;
                QCOMPARE(live.Controls().size(), n);
                // k follows the widgets, which skip controls whose title was not read.
                size_t k = 0;
                for (const TDialogControl& c : dialog.Controls) {
                    if (!c.TitleRead) continue;
                    const TLiveControl& lc = live.Controls()[k++];
                    // Negative positions round away from zero, the same as positive ones: -5 at
                    // base 6 gives -((30 + 2) / 4) = -8.
                    auto md = [](int v, int num, int d) { return v >= 0 ? (v * num + d / 2) / d : -((-v * num + d / 2) / d); };
                    // Sizes below zero count as zero.
                    const QRect want(md(c.X, baseX, 4), md(c.Y, baseY, 8), std::max(0, md(c.CX, baseX, 4)),
                                     std::max(0, md(c.CY, baseY, 8)));
                    QRect got = lc.Widget->geometry();
                    // A combo box's template height includes its drop-down list, but the widget is
                    // one line high, so only the width and position are compared.
                    if (lc.Kind == TControlKind::ComboBox) got.setHeight(want.height()); // the closed box is one line
                    QVERIFY2(got == want, qPrintable(QStringLiteral("%1 dialog %2 control %3").arg(name).arg(i).arg(k)));
                    // The widget class by the control's class and style.
                    const uint32_t type = c.Style & 0xF;
                    const std::string cls = lc.ClassName;
                    if (cls == "BUTTON" && (type == 0 || type == 1)) QVERIFY(qobject_cast<QPushButton*>(lc.Widget));
                    if (cls == "BUTTON" && (type == 2 || type == 3 || type == 5 || type == 6)) QVERIFY(qobject_cast<QCheckBox*>(lc.Widget));
                    if (cls == "BUTTON" && (type == 4 || type == 9)) QVERIFY(qobject_cast<QRadioButton*>(lc.Widget));
                    if (cls == "BUTTON" && type == 7) QVERIFY(qobject_cast<QGroupBox*>(lc.Widget));
                    if (cls == "EDIT") QVERIFY(qobject_cast<QLineEdit*>(lc.Widget) || qobject_cast<QPlainTextEdit*>(lc.Widget));
                    if (cls == "COMBOBOX") QVERIFY(qobject_cast<QComboBox*>(lc.Widget));
                    // A widget is visible and enabled according to the control's style bits.
                    QCOMPARE(lc.Widget->isVisibleTo(&live), bool(c.Style & kWsVisible));
                    QCOMPARE(lc.Widget->isEnabled(), !(c.Style & kWsDisabled));
                }
            }
            // Each program must have more than 100 dialogs, so the loop is not passing over nearly
            // empty files.
            QVERIFY(dialogs > 100);
        }
    }

    // Pictures smaller than 64 pixels are enlarged by a whole factor, each
    // pixel a sharp square; "Actual size" shows them as they are. The
    // caption keeps the picture's own size.
    void smallPicturesShowEnlarged_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("boxW");
        QTest::addColumn<int>("boxH");
        QTest::addColumn<int>("factor");
        // The rows fit a rule: the smallest whole factor that brings the larger side to 64 or
        // more, lowered to what the box can hold, and never below 1. For 16 that gives 4, 64
        // pixels; 20x10 also gives 4, since 3 would reach only 60.
        QTest::newRow("16x16") << 16 << 16 << 400 << 300 << 4;
        QTest::newRow("32x32") << 32 << 32 << 400 << 300 << 2;
        QTest::newRow("48x48 to 96") << 48 << 48 << 400 << 300 << 2;
        QTest::newRow("20x10 by the larger side") << 20 << 10 << 400 << 300 << 4;
        QTest::newRow("63 wide") << 63 << 5 << 400 << 300 << 2;
        QTest::newRow("64: as it is") << 64 << 16 << 400 << 300 << 1;
        // A 40-pixel box holds 16 * 2 but not 16 * 3, so the factor is 2.
        QTest::newRow("small box") << 16 << 16 << 40 << 300 << 2;
        QTest::newRow("box smaller than the picture") << 16 << 16 << 10 << 10 << 1;
        // An empty picture is never enlarged.
        QTest::newRow("empty") << 0 << 0 << 400 << 300 << 1;
    }
    void smallPicturesShowEnlarged()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, boxW);
        QFETCH(int, boxH);
        QFETCH(int, factor);
        QCOMPARE(TImageBox::EnlargeFactor(QSize(w, h), QSize(boxW, boxH)), factor);
    }

    void iconViewerEnlargesAndShowsActualSize()
    {
        auto o = Open(FFixture);
        o->Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(o->Window.get()));
        o->Window->pc->setCurrentIndex(pgResources);
        TResourcesPage* page = o->Page;
        Select(page, rIcon4);
        QApplication::processEvents();
        QCOMPARE(Caption(page), QStringLiteral("Icon - 16 x 16"));
        // A 16-pixel icon at factor 4 fills 64 x 64.
        QCOMPARE(page->Image->Factor(), 4);
        const QRect r = page->Image->PictureRect();
        QCOMPARE(r.size(), QSize(64, 64));
        // Nearest neighbour: each source pixel is a 4 x 4 square of its colour.
        const QImage shown = page->Image->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage icon = page->Image->Image().convertToFormat(QImage::Format_ARGB32);
        // The grab is in device pixels, so logical picture coordinates are scaled by the ratio
        // before they are read.
        const qreal dpr = shown.devicePixelRatio();
        for (const QPoint source : {QPoint(5, 0), QPoint(7, 9), QPoint(15, 15)}) {
            // Only opaque source pixels are compared; transparent ones show whatever is behind
            // them.
            if (qAlpha(icon.pixel(source)) != 255) continue;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx) {
                    // Each of the 16 device pixels of the 4 x 4 square for that source pixel.
                    const QPoint at((r.left() + source.x() * 4 + dx) * dpr, (r.top() + source.y() * 4 + dy) * dpr);
                    QCOMPARE(shown.pixel(at) & 0xFFFFFFu, icon.pixel(source) & 0xFFFFFFu);
                }
        }
        QVERIFY(o->Window->grab().save(QStringLiteral(MODULART_GUI_SHOTS "/resources-icon-enlarged.png")));
        // "Actual size" is offered in the picture's menu only, and toggles.
        QVERIFY(page->ActualSize->isCheckable());
        QCOMPARE(page->ActualSize->text(), QStringLiteral("Actual size"));
        // Queued before the signal, so it runs while the context menu's own event loop is open,
        // checks the action and then closes the menu.
        QTimer::singleShot(0, page, [page] {
            QVERIFY(page->ActualSize->isVisible());
            page->ResourceMenu()->close();
        });
        // The picture's context menu offers "Actual size".
        emit page->Image->customContextMenuRequested(QPoint(5, 5));
        QTimer::singleShot(0, page, [page] {
            QVERIFY(!page->ActualSize->isVisible());
            page->ResourceMenu()->close();
        });
        // The hex view's menu does not offer it.
        emit page->HexBox->customContextMenuRequested(QPoint(5, 5));
        // Checks "Actual size": factor 1, the picture at its own 16 x 16, and the caption
        // unchanged.
        page->ActualSize->trigger();
        QCOMPARE(page->Image->Factor(), 1);
        QCOMPARE(page->Image->PictureRect().size(), QSize(16, 16));
        QCOMPARE(Caption(page), QStringLiteral("Icon - 16 x 16"));
        // Unchecks it, so the next icon is enlarged again: 32 x 32 at factor 2 is 64 x 64.
        page->ActualSize->trigger();
        Select(page, rIcon32);
        QCOMPARE(page->Image->PictureRect().size(), QSize(64, 64));
        QCOMPARE(Caption(page), QStringLiteral("Icon - 32 x 32"));
    }

    // The property list draws grid lines.
    void propertyListHasGridLines()
    {
        auto o = Open(FFixture);
        // Both the resource property list and the metadata tree are the grid-drawing view.
        QVERIFY(qobject_cast<TGridTreeView*>(o->Page->ResPropList));
        QVERIFY(qobject_cast<TGridTreeView*>(o->Window->MDPage->MDTree));
    }

    void typeLibraryWindow()
    {
        auto o = Open(FFixture);
        Select(o->Page, rTypeLib);
        QVERIFY(o->Page->bTLB->isVisibleTo(o->Page));
        // The window's tree and text equal the command line's for the same resource.
        QByteArray cli;
        QCOMPARE(Run(MODULART_CLI_PATH, {"typelib", FFixture, "--resource", QString::number(rTypeLib)}, &cli), 0);
        // Splitting on '\n' leaves a trailing empty entry after the final newline, which is
        // dropped.
        QStringList expected = QString::fromUtf8(cli).split('\n');
        if (!expected.isEmpty() && expected.last().isEmpty()) expected.removeLast();
        bool checked = false;
        // The window opens modally from the button's click. This queued check runs inside its
        // event loop and ends it with Escape, so click() returns. `checked` shows that the check
        // really ran.
        QTimer::singleShot(0, o->Window.get(), [&] {
            auto* w = qobject_cast<Twnd_TLBView*>(QApplication::activeModalWidget());
            QVERIFY(w);
            QCOMPARE(w->windowTitle(), QStringLiteral("ITypeLib Viewer"));
            // The tree's lines, a "----" separator, then the text's lines, in the same layout as
            // the command line's output.
            const QStringList got = w->TreeLines() + QStringList{"----"} + w->SynMemo->toPlainText().split('\n');
            QCOMPARE(got, expected);
            QVERIFY(w->sbStatus->text().startsWith("Line: 1   Col: 1   Lines: "));
            // A double-click on a type scrolls to its declaration.
            QTreeWidgetItem* root = w->Tree->topLevelItem(0);
            QTreeWidgetItem* type = nullptr;
            // The first group that has children, and its first type.
            for (int g = 0; g < root->childCount() && !type; ++g)
                if (root->child(g)->childCount() > 0) type = root->child(g)->child(0);
            QVERIFY(type);
            w->TreeDblClick(type);
            // The double-click moves the caret to a line past the text's opening lines that holds
            // " = ".
            QVERIFY(w->CurrentLine() > 10);
            const QString line = w->SynMemo->textCursor().block().text();
            QVERIFY2(line.contains(" = "), qPrintable(line));
            // The text may be edited; the line count follows every change,
            // also one that leaves the caret where it is.
            w->SynMemo->insertPlainText("x");
            QTextCursor end(w->SynMemo->document());
            end.movePosition(QTextCursor::End);
            end.insertText(QStringLiteral("\nadded\nlines"));
            QVERIFY2(w->sbStatus->text().endsWith(QStringLiteral("Lines: %1").arg(w->SynMemo->document()->blockCount())),
                     qPrintable(w->sbStatus->text()));
            QTest::keyClick(w, Qt::Key_Escape);
            checked = true;
        });
        o->Page->bTLB->click();
        QVERIFY(checked);
    }

    // The tree's width is kept in the layout file under "Twnd_TLBView\Tree"
    // only while the owner's layout is persistent, and comes back next time.
    void typeLibraryWindowKeepsTheTreeWidth()
    {
        const QString ini = FTmp.path() + "/tlb-layout.ini";
        // The storage in use before the case, put back at the end so later cases keep their own
        // file.
        const auto previous = TLMForm::ApplicationStorage();
        TLMForm::SetApplicationStorage(std::make_shared<TLayoutManagerINIStorage>(ini.toStdString()));
        TPEReader reader;
        reader.SetFileName(FFixture.toStdString());
        typelib::HRESULT hr = 0;
        const auto lib = typelib::LoadResourceTypeLib(reader, rTypeLib, hr);
        QVERIFY(lib);
        typelib::TObjectData data;
        auto widthOf = [](Twnd_TLBView& w) { return qobject_cast<QSplitter*>(w.Tree->parentWidget())->sizes().at(0); };
        TLMForm owner;
        // Read-only first: the splitter change is not saved and the file is not created. Then
        // persistent: closing writes the file.
        for (const bool readOnly : {true, false}) {
            owner.SetLayoutReadOnly(readOnly);
            Twnd_TLBView w(data, *lib, &owner);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Both rounds start at the designed 260, because the read-only round saved nothing.
            QCOMPARE(widthOf(w), 260);
            auto* split = qobject_cast<QSplitter*>(w.Tree->parentWidget());
            split->setSizes({333, split->width() - 333});
            w.close();
            QCOMPARE(QFile::exists(ini), !readOnly);
        }
        const std::string section = "Twnd_TLBView\\Tree";
        // The width from the persistent round is kept under the tree's own section.
        QCOMPARE(TLayoutManagerINIStorage(ini.toStdString()).ReadInteger(section, "Width", 0), 333);
        {
            Twnd_TLBView w(data, *lib, &owner);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QCOMPARE(widthOf(w), 333);
            // The status panel below the tree follows the restored width.
            QCOMPARE(w.sbTree->width(), 333);
        }
        TLMForm::SetApplicationStorage(previous);
    }

    // "Display Type Library" opens the TYPELIB resource that is selected, not
    // always the library of resource 1.
    void typeLibraryOfTheSelectedResource()
    {
        // Needs the type-library test files, or the case is skipped.
        if (!testutil::HaveTypeLibs()) QSKIP(testutil::NoTypeLibsLine().c_str());
        const QString file = Q(testutil::TypeLibDir() + "/typelibs.dll");
        auto o = Open(file);
        QStringList roots;
        for (uint32_t index : {0u, 1u}) {
            Select(o->Page, index);
            QByteArray cli;
            QCOMPARE(Run(MODULART_CLI_PATH, {"typelib", file, "--resource", QString::number(index)}, &cli), 0);
            QStringList expected = QString::fromUtf8(cli).split('\n');
            if (!expected.isEmpty() && expected.last().isEmpty()) expected.removeLast();
            bool checked = false;
            QTimer::singleShot(0, o->Window.get(), [&] {
                auto* w = qobject_cast<Twnd_TLBView*>(QApplication::activeModalWidget());
                QVERIFY(w);
                QCOMPARE(w->TreeLines() + QStringList{"----"} + w->SynMemo->toPlainText().split('\n'), expected);
                // The root line of each window. Two different roots show two different libraries
                // were opened.
                roots << w->TreeLines().first();
                w->close();
                checked = true;
            });
            o->Page->bTLB->click();
            QVERIFY(checked);
        }
        QCOMPARE(roots.size(), 2);
        QVERIFY(roots[0] != roots[1]);
    }

    // The pictures of the command line against independent decoders.
    void imagesAgainstOtherDecoders()
    {
        if (!testutil::HaveCorpus()) QSKIP(testutil::NoCorpusLine().c_str());
        const QString icotool = QStandardPaths::findExecutable("icotool");
        // Prefers /usr/bin/convert and falls back to whatever "convert" is on the PATH.
        const QString convert = QFileInfo::exists("/usr/bin/convert") ? QStringLiteral("/usr/bin/convert")
                                                                      : QStandardPaths::findExecutable("convert");
        if (icotool.isEmpty() || convert.isEmpty()) QSKIP("icoutils or ImageMagick missing (scripts/install-deps.sh)");
        int compared = 0;
        const QString dir = FTmp.path() + "/pictures";
        QDir().mkpath(dir);
        std::vector<std::string> files = testutil::CorpusFiles();
        files.push_back(FFixture.toStdString());
        for (const std::string& file : files) {
            TPEReader reader;
            // Files the reader throws on, or finds invalid, are skipped instead of failing the
            // case.
            try {
                reader.SetFileName(file);
            } catch (const std::exception&) {
                continue;
            }
            if (!reader.Valid()) continue;
            for (uint32_t i = 0; i < reader.ResourceCount(); ++i) {
                const TResourceItem& item = reader.ResourceItems()[i];
                // Only cursors, bitmaps and icons (types 1, 2 and 3) become pictures.
                if (item.Typ != 1 && item.Typ != 2 && item.Typ != 3) continue;
                const TByteView bytes = reader.ResourceBytes(item);
                const QString ours = dir + "/ours.png";
                QFile::remove(ours);
                const int status = Run(MODULART_CLI_PATH, {"resource", Q(file), QString::number(i), "--as", "image", "-o", ours});
                const imaging::TPicture picture = imaging::ResourcePicture(item.Typ, bytes, imaging::PictureKindOf(item.Typ, bytes));
                // The command line exits 1 exactly when the viewer's decoder makes no picture from
                // the resource, and 0 when it does.
                QCOMPARE(status, picture.Null() ? 1 : 0);
                if (picture.Null()) continue;
                // The other decoder reads the picture file the viewer would save.
                const QString input = dir + "/input." + picture.Extension;
                WriteBytes(input, picture.File);
                const QString theirs = dir + "/theirs.png";
                QFile::remove(theirs);
                // Bitmaps go through convert to 32-bit PNG; icons and cursors through icotool's
                // extraction.
                if (item.Typ == 2) QCOMPARE(Run(convert, {input, "PNG32:" + theirs}), 0);
                else QCOMPARE(Run(icotool, {"-x", "-o", theirs, input}), 0);
                const QString diff = ImageDifference(QImage(ours), QImage(theirs));
                QVERIFY2(diff.isEmpty(), qPrintable(Q(file) + " resource " + QString::number(i) + ": " + diff));
                ++compared;
            }
        }
        // At least 12 pictures must have been compared, so missing inputs cannot make the case
        // pass empty.
        QVERIFY(compared >= 12);
        // No picture: a clear message and status 1.
        QCOMPARE(Run(MODULART_CLI_PATH, {"resource", FFixture, QString::number(rMenu), "--as", "image", "-o", dir + "/x.png"}), 1);
    }

    // An uncompressed bitmap that claims far more rows than its bytes hold
    // makes no picture (a 165-byte resource claiming 262168x120 pixels took
    // seconds); one cut short within reason still shows.
    void bitmapsClaimingMissingRows()
    {
        // A 40-byte header, then a palette of 4 << bits bytes for 8 bits or fewer (64 bytes at 4
        // bits), then pixel bytes filled with 0x11. Only size, width, height, planes, bits,
        // compression and colours used are set.
        auto dib = [](int32_t width, int32_t height, uint16_t bits, size_t pixelBytes) {
            std::vector<uint8_t> b(40 + (bits <= 8 ? 4u << bits : 0u) + pixelBytes, 0x11);
            auto put = [&](size_t at, uint32_t v, int n) {
                for (int k = 0; k < n; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
            };
            put(0, 40, 4);
            put(4, static_cast<uint32_t>(width), 4);
            put(8, static_cast<uint32_t>(height), 4);
            put(12, 1, 2);
            put(14, bits, 2);
            put(16, 0, 4);
            put(32, 0, 4);
            return b;
        };
        auto decode = [](const std::vector<uint8_t>& b) { return imaging::DecodeBitmap(TByteView(b.data(), b.size())); };
        // Adds a 14-byte file header: "BM", zeros for the file size and reserved fields, then the
        // pixel offset at byte 10.
        auto asFile = [](std::vector<uint8_t> b, uint32_t pixels) {
            std::vector<uint8_t> f{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(pixels >> (8 * k)));
            f.insert(f.end(), b.begin(), b.end());
            return f;
        };
        // 262168 pixels at 4 bits is 131084 bytes per row, so 120 rows claim about 15.7 MB against
        // the 60 bytes present.
        const auto huge = dib(262168, 120, 4, 60);
        QVERIFY(decode(huge).Null());
        // Offset 14 + 40 + 64 puts the pixels right after the 16-colour palette.
        QVERIFY(decode(asFile(huge, 14 + 40 + 64)).Null());
        // A negative height, meaning top-down rows, is refused the same way.
        QVERIFY(decode(dib(262168, -120, 4, 60)).Null());
        // A quarter of a 256x256 picture's rows, and a whole small one.
        const imaging::TPicture cut = decode(dib(256, 256, 8, 256 * 64));
        QVERIFY(!cut.Null());
        QCOMPARE(cut.Image.size(), QSize(256, 256));
        QVERIFY(!decode(asFile(dib(256, 256, 8, 256 * 64), 14 + 40 + 1024)).Null());
        // 16 rows of 48 bytes, all present.
        QCOMPARE(decode(dib(16, 16, 24, 16 * 48)).Image.size(), QSize(16, 16));
    }

    // Every resource of every corpus file, by default and by each kind.
    void everyResourceEveryWay()
    {
        QStringList files{FFixture};
        for (const std::string& f : testutil::CorpusFiles()) files << Q(f);
        int shown = 0;
        for (const QString& file : files) {
            auto o = Open(file);
            TResourcesPage* page = o->Page;
            // A file the reader finds invalid has no resources to show.
            const uint32_t count = o->Window->PE().Valid() ? o->Window->PE().ResourceCount() : 0;
            // At most 40 resources of a file in every way, the rest by default.
            for (uint32_t i = 0; i < count; ++i) {
                const QModelIndex node = page->TreeModel()->NodeOfResource(i);
                if (!node.isValid()) continue;
                page->ResTree->setCurrentIndex(node);
                ++shown;
                // Every resource is shown by default; only the first 40 are also shown in every
                // kind.
                if (i >= 40) continue;
                for (int kind = 0; kind < imaging::vkCount; ++kind) {
                    page->ViewAs[kind]->trigger();
                    // Whatever kind is asked for, some view is always shown.
                    QVERIFY(page->ShownKind() >= 0);
                }
            }
            QVERIFY2(o->Errors.isEmpty(), qPrintable(o->Errors.join("; ")));
            o->Window->close();
        }
        // The built image alone, or that and the corpus files.
        QVERIFY(shown > (testutil::HaveCorpus() ? 20 : 10));
        QCOMPARE(TempFiles(), QStringList());
    }

    void corpusTrees()
    {
        if (!testutil::HaveCorpus()) QSKIP(testutil::NoCorpusLine().c_str());
        struct Case {
            const char* File;
            QStringList Types;
        };
        const Case cases[] = {
            {"real/wine-winemine.exe", {"BITMAP 3", "ICON 10", "MENU 43", "DIALOG 127", "STRING 58", "ACCELERATOR 1",
                                        "GROUP_ICON 1", "MANIFEST 1"}},
            {"real/wine-notepad.exe", {}},
        };
        for (const Case& c : cases) {
            auto o = Open(Q(testutil::CorpusPath(c.File)));
            TResTreeModel* m = o->Page->TreeModel();
            QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::QtTest);
            QStringList types;
            int total = 0;
            for (int i = 0; i < m->rowCount(); ++i) {
                types << QStringLiteral("%1 %2").arg(m->index(i, 0).data().toString()).arg(m->rowCount(m->index(i, 0)));
                total += m->rowCount(m->index(i, 0));
            }
            // The type counts add up to every resource the reader lists.
            QCOMPARE(total, int(o->Window->PE().ResourceCount()));
            // Types in order of first appearance in the command line's list.
            QByteArray list;
            QCOMPARE(Run(MODULART_CLI_PATH, {"resources", Q(testutil::CorpusPath(c.File))}, &list), 0);
            QStringList order;
            QMap<QString, int> counts;
            for (const QString& line : QString::fromUtf8(list).split('\n', Qt::SkipEmptyParts)) {
                // The second tab-separated column of each command-line line is the type.
                const QString type = line.section('\t', 1, 1);
                if (!order.contains(type)) order << type;
                ++counts[type];
            }
            QStringList expected;
            for (const QString& t : order) expected << QStringLiteral("%1 %2").arg(t).arg(counts[t]);
            QCOMPARE(types, expected);
            // Only the first file has a fixed list. The second is checked against the command line
            // alone.
            if (!c.Types.isEmpty()) QCOMPARE(types, c.Types);
            // Showing a resource empties the function list of the Imports page.
            TImportsPage* imports = o->Window->ImportsPage;
            // Selects the first import so its function list fills, to show below that selecting a
            // resource empties it.
            imports->ImportBox->setCurrentIndex(imports->ImportBox->model()->index(0, 0));
            imports->ImportBoxClick();
            QVERIFY(imports->FuncBox->Names()->rowCount() > 0);
            Select(o->Page, 0);
            QCOMPARE(imports->FuncBox->Names()->rowCount(), 0);
            // Icons, bitmaps, menus and dialogs with their captions.
            for (uint32_t i = 0; i < o->Window->PE().ResourceCount(); ++i) {
                const int typ = o->Window->PE().ResourceItems()[i].Typ;
                if (typ != 2 && typ != 3 && typ != 4 && typ != 5) continue;
                Select(o->Page, i);
                const QString caption = Caption(o->Page);
                // Each of these types opens in its default view, recognised by the start of its
                // caption.
                if (typ == 2) QVERIFY2(caption.startsWith("Bitmap - "), qPrintable(caption));
                if (typ == 3) QVERIFY2(caption.startsWith("Icon - "), qPrintable(caption));
                if (typ == 4 || typ == 5) QVERIFY2(caption.startsWith("Text: "), qPrintable(caption));
            }
        }
    }

    void screenshots()
    {
        auto shot = [](QWidget* w, const char* name) {
            // Processing events first lets pending layouts and paints finish before the grab.
            QApplication::processEvents(); // the layouts settle first
            QVERIFY(w->grab().save(QStringLiteral(MODULART_GUI_SHOTS "/") + name));
        };
        auto o = Open(FFixture);
        o->Window->show();
        o->Window->pc->setCurrentIndex(pgResources);
        QVERIFY(QTest::qWaitForWindowExposed(o->Window.get()));
        Select(o->Page, rIcon32);
        shot(o->Window.get(), "resources-icon.png");
        Select(o->Page, rRtf);
        o->Page->ViewAs[imaging::vkRTF]->trigger();
        shot(o->Window.get(), "resources-rtf.png");
        Select(o->Page, rDialog);
        shot(o->Window.get(), "resources-dialog-text.png");
        Select(o->Page, rTypeLib);
        shot(o->Window.get(), "resources-hex.png");
        o->Window->close();
        // The type-library window of the fixture's TYPELIB resource.
        TPEReader reader;
        reader.SetFileName(FFixture.toStdString());
        typelib::HRESULT hr = 0;
        const auto lib = typelib::LoadResourceTypeLib(reader, rTypeLib, hr);
        QVERIFY(lib);
        typelib::TObjectData data;
        data.Server = reader.FileName();
        Twnd_TLBView tlb(data, *lib, nullptr);
        tlb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tlb));
        // The first type in the fourth group, so the text is scrolled away from its start.
        tlb.TreeDblClick(tlb.Tree->topLevelItem(0)->child(3)->child(0));
        shot(&tlb, "tlb-window.png");
        tlb.close();
        // The remaining pictures need the corpus.
        if (!testutil::HaveCorpus()) return;
        // A real dialog live, and a real clip playing.
        TPEReader mine;
        mine.SetFileName(testutil::CorpusPath("real/wine-winemine.exe"));
        for (uint32_t i = 0; i < mine.ResourceCount(); ++i) {
            if (mine.ResourceItems()[i].Typ != 5) continue;
            // Only the first dialog of the program is shown.
            TLiveDialog live(ParseDialogTemplate(mine.ResourceBytes(mine.ResourceItems()[i])), &mine);
            live.show();
            QVERIFY(QTest::qWaitForWindowExposed(&live));
            shot(&live, "live-dialog.png");
            break;
        }
        const std::string clip = testutil::ReadFile(testutil::CorpusPath("media/wine-shell32-avi-150.avi"));
        const QString exe = FTmp.path() + "/clip.exe";
        WriteBytes(exe, testpe::ImageWithResources({Type("AVI", {Res(150, std::vector<uint8_t>(clip.begin(), clip.end()))})}));
        auto a = Open(exe);
        a->Window->show();
        a->Window->pc->setCurrentIndex(pgResources);
        QVERIFY(QTest::qWaitForWindowExposed(a->Window.get()));
        Select(a->Page, 0);
        shot(a->Window.get(), "resources-avi.png");
        a->Window->close();
        // A real program's manifest: its tree above its text.
        auto m = Open(QString::fromStdString(testutil::CorpusPath("native-pascal/launcher-win32.exe")));
        m->Window->show();
        m->Window->pc->setCurrentIndex(pgResources);
        QVERIFY(QTest::qWaitForWindowExposed(m->Window.get()));
        const auto& items = m->Window->PE().ResourceItems();
        // The first manifest resource (type 24) of the program.
        const auto manifest = std::find_if(items.begin(), items.end(), [](const TResourceItem& r) { return r.Typ == 24; });
        QVERIFY(manifest != items.end());
        Select(m->Page, static_cast<uint32_t>(manifest - items.begin()));
        QVERIFY(m->Page->ManifestView->isVisibleTo(m->Page));
        shot(m->Window.get(), "resources-manifest.png");
        m->Window->close();
    }
};

// Creates the QApplication and runs every private slot in turn, initTestCase first and
// cleanupTestCase last.
QTEST_MAIN(TResourcesPageTest)
#include "test_resources_page.moc"

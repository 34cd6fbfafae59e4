// The sample executable: a PE32+ GUI program for x64 laid out by hand. The
// code is a handful of real instructions (the entry point calls ExitProcess,
// three small exported functions, a TLS callback, two delay-load thunks);
// the rest is data every page of the viewer has something to show for.
#include "tools/SampleImage.h"

#include "../tests/ResBuilder.h"
#include "core/Text.h"
#include "runtime/Utf8.h"

#include <algorithm>
#include <string>

namespace modulart::sample {

namespace {

using testpe::Bytes;
using testpe::ResNode;

constexpr uint64_t kImageBase = 0x140000000ull;
constexpr uint32_t kTimeStamp = 1798810620; // 2027-01-01 13:37:00 UTC
constexpr uint32_t kLanguage = 1033;        // English (United States)

// Rounds v up to the next multiple of a, which must not be zero. For example, AlignUp(13, 8) = (13
// + 7) / 8 * 8 = 16, while AlignUp(16, 8) stays 16.
size_t AlignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

// A section being filled: pieces are appended at aligned offsets and their
// RVAs handed back, so that later pieces can point at earlier ones.
struct Area {
    // Rva is where the area's first byte lands in the image, and every offset into B is counted
    // from it.
    explicit Area(uint32_t rva) : Rva(rva) {}
    uint32_t Rva;
    Bytes B;
    // Pads from the current end of B up to the alignment, writes data there, and returns the
    // piece's RVA. For example, with 13 bytes already in an area at 0x2000, Put of 5 bytes at
    // alignment 8 writes at offset 16 and returns 0x2010. Fit makes sure the buffer reaches the
    // piece's end.
    uint32_t Put(const std::vector<uint8_t>& data, size_t align = 8)
    {
        const size_t at = AlignUp(B.size(), align);
        B.PutBytes(at, data);
        B.Fit(at + data.size());
        return Rva + static_cast<uint32_t>(at);
    }
    // Reserve places a zero-filled piece whose content is written later through Off. Tables that
    // must point at pieces placed after them use it.
    uint32_t Reserve(size_t size, size_t align = 8) { return Put(std::vector<uint8_t>(size), align); }
    // Turns an RVA returned by this area's Put or Reserve back into an offset in B. It only
    // applies to RVAs of this area.
    size_t Off(uint32_t rva) const { return rva - Rva; }
};

// Gives the bytes of s followed by one zero byte. No code-page conversion is done.
Bytes Ansi(const std::string& s)
{
    Bytes b;
    b.PutStr(0, s).Put8(s.size(), 0);
    return b;
}

// UTF-16LE of a UTF-8 text, with or without the terminating zero.
Bytes Wide(const std::string& utf8, bool terminated = true)
{
    Bytes b;
    const std::u16string units = Utf8ToUtf16(utf8);
    for (size_t i = 0; i < units.size(); ++i) b.Put16(2 * i, units[i]);
    if (terminated) b.Put16(2 * units.size(), 0);
    return b;
}

// a is taken by value, so the result is a new concatenation and the caller's buffers are left as
// they were.
Bytes Append(Bytes a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------- pictures

// The sample's logo, the viewer's own motif: a blue tile with an orange bar
// (the headers) over two white bars (the sections). ARGB, top row first.
std::vector<uint32_t> DrawLogo(int size)
{
    // Every pixel starts fully transparent (alpha 0). Only pixels inside the rounded tile become
    // opaque, and the icon mask, the banner and the clip all test that alpha byte.
    std::vector<uint32_t> px(size * size, 0);
    // The grid unit is 1 pixel at size 16 and 2 pixels at size 32. Sizes that are not a multiple
    // of 16 leave a wider right and bottom margin.
    const int u = size / 16; // the design is drawn on a 16 by 16 grid
    // The tile is a square inset by one unit with corners of radius three units. A point is
    // clamped into the inner rectangle, and it is kept if it lies within the radius of that
    // clamped point.
    auto inTile = [&](int x, int y) {
        const int lo = u, hi = size - u - 1, r = 3 * u;
        if (x < lo || x > hi || y < lo || y > hi) return false;
        const int cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
        // Doubling both distances and the radius keeps the test in integers. At size 32, u = 2, lo
        // = 2, hi = 29 and r = 6, so corner pixel (2,2) clamps to (8,8). That gives dx = dy = -12
        // and 288 > 144, so the pixel is outside the tile.
        const int dx = 2 * (x - cx), dy = 2 * (y - cy); // half-pixel steps
        return dx * dx + dy * dy <= (2 * r) * (2 * r);
    };
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            if (!inTile(x, y)) continue;
            // Top #2F6FB5 to bottom #1B467F.
            const int t = y * 255 / (size - 1);
            // Each channel runs linearly from the top colour to the bottom colour as t goes from 0
            // on the top row to 255 on the bottom row. Because the sum always stays between the
            // two end values, the conversion to unsigned is exact. For example, row 31 of 32 gives
            // t = 255 and red 0x1B.
            const uint32_t r = 0x2F + (0x1B - 0x2F) * t / 255, g = 0x6F + (0x46 - 0x6F) * t / 255,
                           b = 0xB5 + (0x7F - 0xB5) * t / 255;
            uint32_t c = 0xFF000000u | (r << 16) | (g << 8) | b;
            // These are grid cell coordinates, so the bars scale with the icon size.
            const int gx = x / u, gy = y / u;
            // Each later test overrides the one before it. The bars span cells 4 to 11 across,
            // which lie inside the tile, so they are only drawn on opaque pixels.
            if (gy >= 4 && gy <= 5 && gx >= 4 && gx <= 11) c = 0xFFF6A13Bu;
            if (gy >= 7 && gy <= 8 && gx >= 4 && gx <= 11) c = 0xFFFFFFFFu;
            if (gy >= 10 && gy <= 11 && gx >= 4 && gx <= 8) c = 0xFFFFFFFFu;
            px[y * size + x] = c;
        }
    return px;
}

Bytes InfoHeader(int width, int height, int bits, uint32_t imageSize, uint32_t colours = 0, uint32_t compression = 0)
{
    Bytes h(40);
    h.Put32(0, 40).Put32(4, width).Put32(8, height).Put16(12, 1).Put16(14, bits).Put32(16, compression);
    h.Put32(20, imageSize).Put32(32, colours);
    return h;
}

// An RT_ICON image: 32-bit colour, bottom row first, then the AND mask.
Bytes IconImage(int size)
{
    const std::vector<uint32_t> px = DrawLogo(size);
    // Each AND-mask row holds one bit per pixel and is padded to four bytes. A 16-pixel row needs
    // 2 bytes and is rounded up to 4; a 32-pixel row is exactly 4.
    const size_t maskRow = AlignUp((size + 7) / 8, 4);
    // The header's height is doubled because an icon image counts its colour rows and mask rows
    // together. The image size adds both planes; at size 16 that is 1024 + 64 = 1088 bytes.
    Bytes b = InfoHeader(size, 2 * size, 32, static_cast<uint32_t>(size * size * 4 + maskRow * size));
    size_t at = b.size();
    // Rows are written bottom row first. Each pixel is one little-endian 32-bit ARGB word, so it
    // is stored as blue, green, red, alpha.
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x, at += 4) b.Put32(at, px[y * size + x]);
    // Mask bits are set only for transparent pixels, which are those outside the tile, and opaque
    // pixels keep a 0 bit. Fit creates the zeroed row before its bytes are ORed into.
    for (int y = size - 1; y >= 0; --y, at += maskRow) {
        b.Fit(at + maskRow);
        for (int x = 0; x < size; ++x)
            if ((px[y * size + x] >> 24) == 0) b[at + x / 8] |= 0x80 >> (x % 8);
    }
    return b;
}

// An RT_CURSOR image: the hot spot, then a 32 by 32 monochrome crosshair
// (black lines with a white rim) with its AND mask.
Bytes CrosshairCursor()
{
    constexpr int n = 32;
    // The black part is two one-pixel lines crossing at (15,15), each running from 3 to 28.
    auto black = [](int x, int y) { return (x == 15 && y >= 3 && y <= 28) || (y == 15 && x >= 3 && x <= 28); };
    // The white rim is every pixel that is not black but touches a black pixel, diagonals
    // included.
    auto white = [&](int x, int y) {
        if (black(x, y)) return false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (black(x + dx, y + dy)) return true;
        return false;
    };
    Bytes b;
    // The two words in front of the image are the hot spot's x and y, placed where the lines
    // cross.
    b.Put16(0, 15).Put16(2, 15);
    // The image is 1 bit per pixel with two palette colours, and its height is doubled for the
    // mask. The image size is 256 bytes: two planes of 32 rows of 4 bytes each.
    b.PutBytes(4, InfoHeader(n, 2 * n, 1, 2 * 4 * n, 2));
    b.Put32(44, 0x000000).Put32(48, 0xFFFFFF); // palette: black, white
    // The XOR plane starts after the hot spot (4 bytes), the header (40 bytes) and the palette (8
    // bytes), at offset 52. The AND plane follows 128 bytes later, and Fit zero-fills both planes.
    const size_t xorAt = 52, andAt = xorAt + 4 * n;
    b.Fit(andAt + 4 * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Rows are stored bottom-up.
            const size_t row = n - 1 - y;
            const uint8_t bit = 0x80 >> (x % 8);
            // An XOR bit of 1 picks palette entry 1, white. Black pixels keep 0 in both planes, so
            // they show as opaque black.
            if (white(x, y)) b[xorAt + 4 * row + x / 8] |= bit;
            // An AND bit of 1 with an XOR bit of 0 leaves the screen as it is, so everything
            // except the lines and their rim is transparent.
            if (!black(x, y) && !white(x, y)) b[andAt + 4 * row + x / 8] |= bit;
        }
    return b;
}

// An RT_BITMAP: 64 by 32, 24 bits, the logo on grey beside a band of hues.
Bytes Banner()
{
    constexpr int w = 64, h = 32;
    // The 32-pixel logo fills the left half of the banner.
    const std::vector<uint32_t> logo = DrawLogo(32);
    // A 24-bit row of 64 pixels is 192 bytes, already a multiple of four, so rows need no padding.
    // The image size is therefore 64 * 32 * 3 = 6144 bytes.
    Bytes b = InfoHeader(w, h, 24, w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = 0xE8E8E8;
            if (x < 32) {
                // Only opaque logo pixels replace the grey background; the alpha byte is dropped.
                if (logo[y * 32 + x] >> 24) c = logo[y * 32 + x] & 0xFFFFFF;
            } else {
                // A hue ramp from red through green to blue, darker downwards.
                const int t = (x - 32) * 510 / 31, shade = 255 - y * 4;
                // t runs from 0 at x = 32 to 510 at x = 63, and shade falls by 4 per row, from 255
                // down to 131 on row 31. Red falls across the first half, green rises and then
                // falls, and blue rises across the second half. For example, x = 47 gives t = 246,
                // so red is 9, green is 246 and blue is 0.
                const int r = std::max(0, 255 - t), g = t <= 255 ? t : 510 - t, bl = std::max(0, t - 255);
                c = (r * shade / 255 << 16) | (g * shade / 255 << 8) | (bl * shade / 255);
            }
            // Pixel data starts after the 40-byte header. Rows run bottom first, and each pixel is
            // three bytes in blue, green, red order.
            const size_t at = 40 + ((h - 1 - y) * w + x) * 3;
            b.Put8(at, c & 0xFF).Put8(at + 1, (c >> 8) & 0xFF).Put8(at + 2, c >> 16);
        }
    return b;
}

// A small AVI clip as the animation control plays it: one video stream of
// eight uncompressed 8-bit frames (32 by 32, 16-colour palette), five a
// second, with an index. An orange line scans down over the logo.
Bytes Clip()
{
    constexpr int n = 32, frames = 8;
    const std::vector<uint32_t> logo = DrawLogo(n);
    // Index 0 is the background grey and index 1 is orange; the scan line is hard-coded to index
    // 1. White sits at index 2, and other logo colours are added in the order they are met.
    std::vector<uint32_t> palette = {0xF0F0F0, 0xF6A13B, 0xFFFFFF};
    // Returns an existing entry's index, or appends the colour as a new entry. Once 16 entries
    // exist, further colours map to index 0 and show as background grey.
    auto index = [&](uint32_t rgb) {
        auto it = std::find(palette.begin(), palette.end(), rgb);
        if (it != palette.end()) return static_cast<uint8_t>(it - palette.begin());
        if (palette.size() == 16) return uint8_t(0);
        palette.push_back(rgb);
        return static_cast<uint8_t>(palette.size() - 1);
    };
    std::vector<Bytes> images;
    for (int f = 0; f < frames; ++f) {
        Bytes img(n * n);
        // The scan row moves from 3 on the first frame to 29 on the last. For example, f = 1 gives
        // 3 + 26 / 7 = 6, and f = 7 gives 3 + 182 / 7 = 29.
        const int scan = 3 + 26 * f / (frames - 1);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                uint32_t c = logo[y * n + x];
                // Transparent logo pixels take index 0, the background.
                uint8_t i = (c >> 24) ? index(c & 0xFFFFFF) : 0;
                if (y == scan && x >= 2 && x <= 29) i = 1;
                // Rows are stored bottom-up at one byte per pixel. A 32-byte row needs no padding.
                img[(n - 1 - y) * n + x] = i;
            }
        images.push_back(img);
    }
    // The palette is padded to exactly 16 entries so the strf loop reads 16. Entries that were
    // never used stay 0 (black).
    palette.resize(16, 0);

    // A chunk is a four-character id, a 32-bit length of the data alone, then the data, padded to
    // an even size. The pad byte is not counted in the length.
    auto chunk = [](const char* id, const Bytes& data) {
        Bytes c;
        c.PutStr(0, id).Put32(4, static_cast<uint32_t>(data.size())).PutBytes(8, data);
        c.Fit(AlignUp(c.size(), 2));
        return c;
    };
    // The size of a LIST or RIFF container counts its four-character type plus the body, but not
    // the 8-byte header in front.
    auto list = [](const char* kind, const char* type, const Bytes& body) {
        Bytes c;
        c.PutStr(0, kind).Put32(4, static_cast<uint32_t>(body.size() + 4)).PutStr(8, type).PutBytes(12, body);
        return c;
    };
    // Each frame is 32 * 32 = 1024 bytes of 8-bit palette indices.
    const uint32_t frameSize = n * n;
    Bytes avih(56);
    // 200000 microseconds per frame gives five frames a second, and the maximum data rate is one
    // second of frames, 5120 bytes.
    avih.Put32(0, 200000).Put32(4, frameSize * 5).Put32(12, 0x10).Put32(16, frames).Put32(24, 1);
    avih.Put32(28, frameSize).Put32(32, n).Put32(36, n);
    Bytes strh(56);
    // A scale of 1 and a rate of 5 give five frames a second, and the length is the frame count.
    strh.PutStr(0, "vids").PutStr(4, "DIB ").Put32(20, 1).Put32(24, 5).Put32(32, frames).Put32(36, frameSize);
    strh.Put32(40, 0xFFFFFFFFu).Put16(52, n).Put16(54, n);
    // The format is 8 bits per pixel with 16 colours used; the 16-entry palette follows the
    // 40-byte header.
    Bytes strf = InfoHeader(n, n, 8, frameSize, 16);
    for (size_t i = 0; i < 16; ++i) strf.Put32(40 + 4 * i, palette[i]);
    const Bytes strl = list("LIST", "strl", Append(chunk("strh", strh), chunk("strf", strf)));
    const Bytes hdrl = list("LIST", "hdrl", Append(chunk("avih", avih), strl));
    Bytes movi, idx;
    for (int f = 0; f < frames; ++f) {
        // Index offsets are counted from the "movi" type field, which sits 4 bytes before the
        // first chunk. Frame 0 is at 4, and frame 1 is at 4 + 8 + 1024 = 1036.
        const uint32_t offset = static_cast<uint32_t>(movi.size() + 4); // from the "movi" type
        movi = Append(movi, chunk("00db", images[f]));
        // Each 16-byte index entry holds the chunk id, flags, the offset and the frame size.
        idx.PutStr(16 * f, "00db").Put32(16 * f + 4, 0x10).Put32(16 * f + 8, offset).Put32(16 * f + 12, frameSize);
    }
    // The RIFF "AVI " form holds, in order, the header list, the movi list and the idx1 index.
    return list("RIFF", "AVI ", Append(Append(hdrl, list("LIST", "movi", movi)), chunk("idx1", idx)));
}

// ---------------------------------------------------------------- resource scripts

// A classic menu: the flags word, the id (items only), the text.
Bytes Menu()
{
    // end marks the last item of a popup's list, and also the last popup at the top level.
    constexpr uint16_t popup = 0x10, end = 0x80, grayed = 0x01, checked = 0x08;
    Bytes b(4); // version 0, header size 0
    // An item is a flags word, a command id and zero-terminated UTF-16 text. An item with no
    // flags, id 0 and empty text is how a separator is stored.
    auto item = [&](uint16_t flags, uint16_t id, const std::string& text) {
        const size_t at = b.size();
        b.Put16(at, flags).Put16(at + 2, id).PutBytes(at + 4, Wide(text));
    };
    // A popup has no id field, only flags with the popup bit set and its text. Its items follow
    // until one that carries end.
    auto pop = [&](uint16_t flags, const std::string& text) {
        const size_t at = b.size();
        b.Put16(at, popup | flags).PutBytes(at + 2, Wide(text));
    };
    pop(0, "&File");
    item(0, 100, "&Open...\tCtrl+O");
    item(grayed, 101, "&Save report...\tCtrl+Shift+S");
    item(0, 0, "");
    item(end, 102, "E&xit\tAlt+X");
    pop(0, "&View");
    item(checked, 110, "&Header");
    item(end, 111, "&Resources");
    // The last top-level popup carries end, and its single item also carries end to close its own
    // list.
    pop(end, "&Help");
    item(end, 120, "&About...\tF1");
    return b;
}

// An extended dialog template with the common controls.
Bytes Dialog()
{
    struct Control {
        uint32_t Style;
        int16_t X, Y, Cx, Cy;
        int32_t Id;
        uint16_t Atom; // 0x80 button, 0x81 edit, 0x82 static, 0x83 list box, 0x85 combo box; 0: Class
        const char* Class;
        const char* Text;
    };
    constexpr uint32_t child = 0x50000000; // WS_CHILD | WS_VISIBLE
    constexpr uint32_t tab = 0x00010000, group = 0x00020000, border = 0x00800000, vscroll = 0x00200000;
    const Control controls[] = {
        {child | 0x7, 7, 7, 150, 72, -1, 0x80, nullptr, "Open options"},
        {child | group, 14, 21, 40, 8, -1, 0x82, nullptr, "File &name:"},
        {child | border | tab | 0x80, 56, 19, 94, 12, 1001, 0x81, nullptr, ""},
        {child | tab | 0x3, 14, 37, 80, 10, 1002, 0x80, nullptr, "&Read only"},
        {child | tab | group | 0x9, 14, 51, 80, 10, 1003, 0x80, nullptr, "&Header page"},
        {child | 0x9, 14, 63, 80, 10, 1004, 0x80, nullptr, "R&esources page"},
        {child | group, 165, 9, 40, 8, -1, 0x82, nullptr, "&Kind:"},
        {child | vscroll | tab | 0x3, 165, 19, 88, 60, 1005, 0x85, nullptr, ""},
        {child | border | vscroll | tab | 0x1, 165, 37, 88, 42, 1006, 0x83, nullptr, ""},
        {child | border, 7, 86, 246, 10, 1007, 0, "msctls_progress32", ""},
        {child | tab | 0x1, 7, 100, 246, 16, 1008, 0, "msctls_trackbar32", ""},
        {child | border | tab | 0x1, 7, 120, 246, 24, 1009, 0, "SysListView32", ""},
        {child | tab | 0x1, 149, 149, 50, 14, 1, 0x80, nullptr, "OK"},
        {child | tab, 203, 149, 50, 14, 2, 0x80, nullptr, "Cancel"},
    };
    // The 16-bit control count written into the header is derived from the table, so adding a row
    // updates it.
    constexpr uint16_t count = sizeof(controls) / sizeof(controls[0]);
    // The header starts with version 1 and the 0xFFFF extended signature, then the help id,
    // extended style and style, then the control count.
    Bytes b;
    // DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
    b.Put16(0, 1).Put16(2, 0xFFFF).Put32(4, 0).Put32(8, 0).Put32(12, 0x80C800C0u).Put16(16, count);
    // The dialog sits at position 0,0 with a size of 260 by 170 dialog units. The two zero words
    // mean no menu and the default window class.
    b.Put16(18, 0).Put16(20, 0).Put16(22, 260).Put16(24, 170).Put16(26, 0).Put16(28, 0);
    b.PutBytes(30, Wide("Kavex Modulart sample"));
    size_t at = b.size();
    // Because the style has DS_SETFONT, the font follows the title: 8 points, weight 400, not
    // italic, charset 1, then the face name.
    b.Put16(at, 8).Put16(at + 2, 400).Put8(at + 4, 0).Put8(at + 5, 1).PutBytes(at + 6, Wide("MS Shell Dlg"));
    for (const Control& c : controls) {
        // Every control item must start on a 4-byte boundary.
        at = AlignUp(b.size(), 4);
        // Each item begins with a zero help id and zero extended style, then the style, position
        // and size. Last comes a 32-bit id, where -1 marks a control with no id of its own.
        b.Put32(at, 0).Put32(at + 4, 0).Put32(at + 8, c.Style);
        b.Put16(at + 12, c.X).Put16(at + 14, c.Y).Put16(at + 16, c.Cx).Put16(at + 18, c.Cy).Put32(at + 20, c.Id);
        at += 24;
        // A predefined class is stored as 0xFFFF followed by its atom; any other class is stored
        // as its name in UTF-16.
        if (c.Atom) {
            b.Put16(at, 0xFFFF).Put16(at + 2, c.Atom);
            at += 4;
        } else {
            const Bytes cls = Wide(c.Class);
            b.PutBytes(at, cls);
            at += cls.size();
        }
        const Bytes text = Wide(c.Text);
        b.PutBytes(at, text);
        b.Put16(at + text.size(), 0); // no creation data
    }
    return b;
}

// String-table block 2 (IDs 16 to 31): a length and UTF-16 text per ID.
Bytes StringBlock(const std::vector<std::string>& texts)
{
    // The block always has 16 entries, and each entry is a UTF-16 length followed by the text with
    // no terminator. Missing texts become zero-length entries, so the three texts here get IDs 16,
    // 17 and 18. Each non-ASCII letter and the dash counts as one unit.
    Bytes b;
    for (size_t i = 0; i < 16; ++i) {
        const std::string text = i < texts.size() ? texts[i] : std::string();
        const Bytes w = Wide(text, false);
        const size_t at = b.size();
        b.Put16(at, static_cast<uint16_t>(w.size() / 2)).PutBytes(at + 2, w);
    }
    return b;
}

Bytes Accelerators()
{
    // last marks the final entry of the table.
    constexpr uint16_t virtkey = 0x01, shift = 0x04, control = 0x08, alt = 0x10, last = 0x80;
    struct Key {
        uint16_t Flags, Key, Id;
    };
    const Key keys[] = {{virtkey | control, 'O', 100}, {virtkey | control | shift, 'S', 101},
                        {virtkey | alt, 'X', 102}, {virtkey, 0x70 /* F1 */, 120}};
    Bytes b;
    // Each entry is 8 bytes: flags, key, command id and a zero padding word. Only the final entry
    // gets the last bit.
    for (size_t i = 0; i < std::size(keys); ++i)
        b.Put16(8 * i, keys[i].Flags | (i + 1 == std::size(keys) ? last : 0)).Put16(8 * i + 2, keys[i].Key)
            .Put16(8 * i + 4, keys[i].Id).Put16(8 * i + 6, 0);
    return b;
}

// A message table: two blocks, the first with UTF-16 entries, the second
// with an entry in the ANSI code page.
Bytes MessageTable()
{
    struct Entry {
        bool Unicode;
        std::string Text;
    };
    // Each block pairs its lowest id with consecutive entries. The first block covers ids 1 and 2,
    // and the second covers only 0x100.
    const std::vector<std::pair<uint32_t, std::vector<Entry>>> blocks = {
        {1, {{true, "The sample started.\r\n"}, {true, "The sample holds %1 resources.\r\n"}}},
        {0x100, {{false, "Done.\r\n"}}},
    };
    Bytes b;
    // The table starts with the block count, then one 12-byte record per block: the low id, the
    // high id, and the offset of that block's entries from the start of the table.
    b.Put32(0, static_cast<uint32_t>(blocks.size()));
    // Entries start right after the block records, at 4 + 12 * 2 = 28.
    size_t at = 4 + 12 * blocks.size();
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto& [low, entries] = blocks[i];
        b.Put32(4 + 12 * i, low).Put32(8 + 12 * i, low + static_cast<uint32_t>(entries.size()) - 1)
            .Put32(12 + 12 * i, static_cast<uint32_t>(at));
        for (const Entry& e : entries) {
            const Bytes text = e.Unicode ? Wide(e.Text) : Ansi(e.Text);
            // An entry's length includes its 4-byte header and is rounded up to four. For example,
            // "Done.\r\n" plus its zero is 8 bytes, giving a length of 12. The UTF-16 "The sample
            // started.\r\n" plus its terminator is 44 bytes, giving 48.
            const size_t length = AlignUp(4 + text.size(), 4);
            // The flags word is 1 for UTF-16 text and 0 for ANSI text.
            b.Put16(at, static_cast<uint16_t>(length)).Put16(at + 2, e.Unicode ? 1 : 0).PutBytes(at + 4, text);
            // Zero-padding each entry to its rounded length keeps the next entry aligned.
            b.Fit(at + length);
            at += length;
        }
    }
    return b;
}

// ---------------------------------------------------------------- version information

Bytes VersionBlock(const std::string& key, const Bytes& value, uint16_t valueLength, uint16_t type,
                   const std::vector<Bytes>& children = {})
{
    // A version node is its length, its value length, a type (1 for text, 0 for binary), then the
    // UTF-16 key. The value and each child follow, each on a four-byte boundary counted from the
    // block's start. That matches the file only because the parent also aligns each child.
    Bytes b;
    b.Put16(2, valueLength).Put16(4, type);
    b.PutBytes(6, Wide(key));
    b.PutBytes(AlignUp(b.size(), 4), value);
    for (const auto& c : children) b.PutBytes(AlignUp(b.size(), 4), c);
    // The length is written last so it covers the value and all children; the cast limits it to 16
    // bits.
    b.Put16(0, static_cast<uint16_t>(b.size()));
    return b;
}

// For a string, the value length counts UTF-16 units including the terminator, so "1.0" gives 4.
Bytes VersionString(const std::string& name, const std::string& value)
{
    const Bytes w = Wide(value);
    return VersionBlock(name, w, static_cast<uint16_t>(w.size() / 2), 1);
}

Bytes VersionResource(const TVersionInfo& self)
{
    // The fixed part is 52 bytes and is the root block's binary value.
    Bytes fixed(52);
    fixed.Put32(0, 0xFEEF04BD).Put32(4, 0x10000);
    fixed.Put32(8, (self.Major << 16) | self.Minor).Put32(12, (self.Release << 16) | self.Build);
    fixed.Put32(16, (self.ProductMajor << 16) | self.ProductMinor)
        .Put32(20, (self.ProductRelease << 16) | self.ProductBuild);
    fixed.Put32(24, 0x3F).Put32(28, 0).Put32(32, 0x40004).Put32(36, 1);
    // The only string table is keyed by the hex of language 1033 (0x0409) and code page 1200
    // (0x04B0), the same pair written into Translation below.
    const Bytes strings = VersionBlock(
        "StringFileInfo", {}, 0, 1,
        {VersionBlock("040904B0", {}, 0, 1,
                      {VersionString("CompanyName", self.CompanyName),
                       VersionString("FileDescription", "Sample program of " + self.ProductName),
                       VersionString("FileVersion", self.FileVersion),
                       VersionString("InternalName", "modulart-sample"),
                       VersionString("LegalCopyright", self.Copyright),
                       VersionString("OriginalFilename", "sample.exe"),
                       VersionString("ProductName", self.ProductName),
                       VersionString("ProductVersion", self.ProductVersion),
                       VersionString("Comments", "Something to see on every page of the viewer")})});
    Bytes translation;
    // The translation value is one language and code page pair, 4 bytes in all.
    translation.Put16(0, kLanguage).Put16(2, 1200);
    const Bytes vars = VersionBlock("VarFileInfo", {}, 0, 1, {VersionBlock("Translation", translation, 4, 0)});
    // The root node has the key VS_VERSION_INFO and the 52-byte fixed part as its binary value,
    // followed by both children.
    return VersionBlock("VS_VERSION_INFO", fixed, 52, 0, {strings, vars});
}

// The assembly version is built from the four file version parts with Format.
std::string Manifest(const TVersionInfo& self)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
           "  <assemblyIdentity type=\"win32\" name=\"Kavex.Modulart.Sample\" version=\"" +
           Format("%d.%d.%d.%d", self.Major, self.Minor, self.Release, self.Build) +
           "\" processorArchitecture=\"amd64\"/>\r\n"
           "  <description>Sample program of " + self.ProductName + "</description>\r\n"
           "  <dependency>\r\n"
           "    <dependentAssembly>\r\n"
           "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""
           " processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\r\n"
           "    </dependentAssembly>\r\n"
           "  </dependency>\r\n"
           "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\r\n"
           "    <security>\r\n"
           "      <requestedPrivileges>\r\n"
           "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\r\n"
           "      </requestedPrivileges>\r\n"
           "    </security>\r\n"
           "  </trustInfo>\r\n"
           "</assembly>\r\n";
}

std::string Html(const TVersionInfo& self)
{
    return "<!DOCTYPE html>\r\n"
           "<html>\r\n"
           "<head><title>About the sample</title></head>\r\n"
           "<body>\r\n"
           "<h1>" + self.ProductName + " sample</h1>\r\n"
           "<p>This program does nothing when it runs. It exists to be opened in " + self.ProductName +
           ": every page of the viewer finds something in it.</p>\r\n"
           "</body>\r\n"
           "</html>\r\n";
}

// Gives the raw bytes of s with no terminator; the HTML and manifest leaves use it.
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<ResNode> Resources(const TVersionInfo& self)
{
    // The group icon header is a reserved word, type 1 and a count of 2; one 14-byte entry per
    // image follows.
    Bytes groupIcon(6);
    groupIcon.Put16(0, 0).Put16(2, 1).Put16(4, 2);
    const Bytes icon16 = IconImage(16), icon32 = IconImage(32);
    int id = 1;
    // id increments, so the 16-pixel image gets icon id 1 and the 32-pixel image gets id 2,
    // matching the leaves under type 3 below.
    for (const Bytes* image : {&icon16, &icon32}) {
        const int size = image == &icon16 ? 16 : 32;
        const size_t at = groupIcon.size();
        // Each entry holds width, height, colour count 0, a reserved byte, 1 plane and 32 bits per
        // pixel. Then come the image's byte count and its icon id.
        groupIcon.Put8(at, size).Put8(at + 1, size).Put8(at + 2, 0).Put8(at + 3, 0).Put16(at + 4, 1).Put16(at + 6, 32);
        groupIcon.Put32(at + 8, static_cast<uint32_t>(image->size())).Put16(at + 12, id++);
    }
    const Bytes cursor = CrosshairCursor();
    Bytes groupCursor(6);
    // The group cursor header is a reserved word, type 2 and one entry.
    groupCursor.Put16(0, 0).Put16(2, 2).Put16(4, 1);
    // A cursor entry holds width 32, height 64 (the mask rows counted), 1 plane, 1 bit per pixel,
    // the byte count and cursor id 1.
    groupCursor.Put16(6, 32).Put16(8, 64).Put16(10, 1).Put16(12, 1).Put32(14, static_cast<uint32_t>(cursor.size()))
        .Put16(18, 1);

    // Wraps one payload as a name directory holding a single leaf for kLanguage. The code page
    // defaults to 0; the UTF-8 text leaves pass 65001.
    auto one = [](auto name, std::vector<uint8_t> data, uint32_t codePage = 0) {
        return ResNode::Dir(name, {ResNode::Data_(kLanguage, std::move(data), codePage)});
    };
    // Named types and names first, each level in ascending order, as the
    // resource compiler sorts them.
    return {
        ResNode::Dir("AVI", {one(100u, Clip())}),
        ResNode::Dir(1, {one(1u, cursor)}),
        ResNode::Dir(2, {one(std::string("LOGO"), Banner())}),
        ResNode::Dir(3, {one(1u, icon16), one(2u, icon32)}),
        ResNode::Dir(4, {one(1u, Menu())}),
        ResNode::Dir(5, {one(100u, Dialog())}),
        ResNode::Dir(6, {one(2u, StringBlock({"Kavex Modulart sample program", "Opens an executable and shows what is inside",
                                              "Grüße aus dem Beispiel – ein Text in UTF-16"}))}),
        ResNode::Dir(9, {one(1u, Accelerators())}),
        ResNode::Dir(11, {one(1u, MessageTable())}),
        ResNode::Dir(12, {one(1u, groupCursor)}),
        ResNode::Dir(14, {one(std::string("MAINICON"), groupIcon)}),
        ResNode::Dir(16, {one(1u, VersionResource(self))}),
        ResNode::Dir(23, {one(std::string("ABOUT.HTML"), Text(Html(self)), 65001)}),
        ResNode::Dir(24, {one(1u, Text(Manifest(self)), 65001)}),
    };
}

// The checksum the linker writes: 16-bit words added with end-around carry,
// the checksum field itself left out, plus the file's length.
uint32_t ImageChecksum(const Bytes& image, size_t checksumAt)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        // Both 16-bit words of the checksum field are skipped, so whatever is stored there does
        // not affect the result. checksumAt must be even, or the loop never lands on it.
        if (i == checksumAt || i == checksumAt + 2) continue;
        uint32_t word = image[i];
        // A trailing odd byte counts as a word with a zero high byte.
        if (i + 1 < image.size()) word |= uint32_t(image[i + 1]) << 8;
        sum += word;
        // Folding the carry back after every word keeps sum small. For example, 0xFFFF + 0x0002 =
        // 0x10001 folds to 0x0001 + 1 = 0x0002.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + image.size());
}

} // namespace

std::vector<uint8_t> BuildSampleImage(const TVersionInfo& self)
{
    // The sections sit at fixed RVAs one page apart. Each one must stay under 0x1000 bytes, or it
    // would run into the next.
    Area text{0x1000}, rdata{0x2000}, data{0x3000}, pdata{0x4000};
    const uint64_t base = kImageBase;

    // .text: fixed slots of 16 bytes; the entry point's call is patched below.
    const uint32_t entry = 0x1000, tlsCallback = 0x1020, fnAdd = 0x1030, fnName = 0x1040, fnVersion = 0x1050,
                   thunkMessageBox = 0x1060, thunkLoadIcon = 0x1070;
    // The entry point's 17 bytes spill one byte into the 0x10 slot, which is why the next routine
    // starts at 0x20.
    text.B.Fit(0x80);
    // The four zero bytes at offset 8 are the call's displacement, patched once the IAT's RVA is
    // known.
    text.B.PutBytes(0x00, {0x48, 0x83, 0xEC, 0x28, 0x31, 0xC9, 0xFF, 0x15, 0, 0, 0, 0, 0x48, 0x83, 0xC4, 0x28, 0xC3});
    text.B.PutBytes(0x20, {0xC3});                         // ret
    text.B.PutBytes(0x30, {0x8D, 0x04, 0x11, 0xC3});       // lea eax, [rcx+rdx]; ret
    // The zero displacement at 0x43 is filled once the name string has been placed in .rdata.
    text.B.PutBytes(0x40, {0x48, 0x8D, 0x05, 0, 0, 0, 0, 0xC3}); // lea rax, [rip+name]; ret
    text.B.PutBytes(0x50, {0xB8, 0, 0, 0, 0, 0xC3});       // mov eax, version; ret
    // The immediate at 0x51 holds Major in the high 16 bits and Minor in the low 16 bits.
    text.B.Put32(0x51, (self.Major << 16) | self.Minor);
    text.B.PutBytes(0x60, {0x31, 0xC0, 0xC3});             // delay-load thunks: xor eax, eax; ret
    text.B.PutBytes(0x70, {0x31, 0xC0, 0xC3});

    // .rdata: the import address table first, as linkers place it.
    const std::vector<std::string> kernel32 = {"ExitProcess", "GetCommandLineW", "GetModuleHandleW"};
    const std::vector<uint16_t> kernel32Hints = {0x0167, 0x0220, 0x0281};
    // One 8-byte slot per import plus a zero terminator, so 32 bytes at the very start of .rdata.
    const uint32_t iat = rdata.Reserve(8 * (kernel32.size() + 1));
    const uint32_t sampleName = rdata.Put(Ansi("Kavex Modulart sample program"), 16);
    rdata.Put(Ansi("Every page of the viewer has something to show for this file."), 8);
    rdata.Put(Wide("A wide string for the Unicode list"), 8);
    rdata.Put(Wide("Strings are found in both encodings"), 8);
    // The lea is RIP-relative, so the displacement is measured from the end of the 7-byte
    // instruction at fnName: sampleName - 0x1047.
    text.B.Put32(0x43, sampleName - (fnName + 7));

    // Imports: KERNEL32.dll at load time.
    const uint32_t descriptors = rdata.Reserve(20 * 2, 4);
    const uint32_t lookup = rdata.Reserve(8 * (kernel32.size() + 1));
    // Each name entry is a hint word followed by the name. The lookup table and the IAT both point
    // at it, with the high bit clear, meaning import by name.
    for (size_t i = 0; i < kernel32.size(); ++i) {
        Bytes hintName;
        hintName.Put16(0, kernel32Hints[i]).PutBytes(2, Ansi(kernel32[i]));
        const uint32_t rva = rdata.Put(hintName, 2);
        rdata.B.Put64(rdata.Off(lookup) + 8 * i, rva);
        rdata.B.Put64(rdata.Off(iat) + 8 * i, rva);
    }
    const uint32_t kernel32Name = rdata.Put(Ansi("KERNEL32.dll"), 2);
    // The descriptor's lookup table RVA goes at offset 0, the name at 12 and the IAT at 16; the
    // time stamp and forwarder chain stay zero.
    rdata.B.Put32(rdata.Off(descriptors), lookup).Put32(rdata.Off(descriptors) + 12, kernel32Name)
        .Put32(rdata.Off(descriptors) + 16, iat);
    // The 6-byte call runs from entry + 6 to entry + 12, and its displacement is counted from that
    // end. It addresses IAT slot 0, which is ExitProcess.
    text.B.Put32(0x08, iat - (entry + 12)); // call [ExitProcess]

    // Delay-loaded USER32.dll: the descriptor (RVA form), its name table
    // here, its address table and module handle in .data.
    const std::vector<std::string> user32 = {"LoadIconW", "MessageBoxW"};
    const std::vector<uint32_t> user32Thunks = {thunkLoadIcon, thunkMessageBox};
    // One 32-byte delay descriptor plus a zero one that ends the list.
    const uint32_t delayDescriptor = rdata.Reserve(32 * 2, 4);
    const uint32_t delayNames = rdata.Reserve(8 * (user32.size() + 1));
    // The delay IAT and the module handle go into .data, the writable section.
    const uint32_t delayIat = data.Reserve(8 * (user32.size() + 1));
    const uint32_t delayHandle = data.Reserve(8);
    for (size_t i = 0; i < user32.size(); ++i) {
        Bytes hintName;
        hintName.Put16(0, 0).PutBytes(2, Ansi(user32[i]));
        rdata.B.Put64(rdata.Off(delayNames) + 8 * i, rdata.Put(hintName, 2));
        // Each delay IAT slot starts as the absolute address of its thunk, which is why the 0x3000
        // relocation block lists them.
        data.B.Put64(data.Off(delayIat) + 8 * i, base + user32Thunks[i]);
    }
    const uint32_t user32Name = rdata.Put(Ansi("USER32.dll"), 2);
    // Attribute 1 selects the RVA form. The name, module handle, IAT and name table RVAs follow at
    // 4, 8, 12 and 16.
    rdata.B.Put32(rdata.Off(delayDescriptor), 1).Put32(rdata.Off(delayDescriptor) + 4, user32Name)
        .Put32(rdata.Off(delayDescriptor) + 8, delayHandle).Put32(rdata.Off(delayDescriptor) + 12, delayIat)
        .Put32(rdata.Off(delayDescriptor) + 16, delayNames);

    // Exports: three functions, names in ascending order.
    const std::vector<std::pair<std::string, uint32_t>> exports = {
        {"ModulartSampleAdd", fnAdd}, {"ModulartSampleName", fnName}, {"ModulartSampleVersion", fnVersion}};
    // The 40-byte export directory is reserved first; its tables and names are placed after it.
    const uint32_t exportDir = rdata.Reserve(40, 4);
    const uint32_t functions = rdata.Reserve(4 * exports.size(), 4);
    const uint32_t names = rdata.Reserve(4 * exports.size(), 4);
    const uint32_t ordinals = rdata.Reserve(2 * exports.size(), 2);
    // The names must already be sorted because lookup by name relies on the order. Ordinal i then
    // maps name i to function i.
    for (size_t i = 0; i < exports.size(); ++i) {
        rdata.B.Put32(rdata.Off(functions) + 4 * i, exports[i].second);
        rdata.B.Put32(rdata.Off(names) + 4 * i, rdata.Put(Ansi(exports[i].first), 1));
        rdata.B.Put16(rdata.Off(ordinals) + 2 * i, static_cast<uint16_t>(i));
    }
    const uint32_t moduleName = rdata.Put(Ansi("sample.exe"), 1);
    const size_t e = rdata.Off(exportDir);
    // The ordinal base is 1, so the exported ordinals run from 1 to 3.
    rdata.B.Put32(e + 4, kTimeStamp).Put32(e + 12, moduleName).Put32(e + 16, 1);
    rdata.B.Put32(e + 20, static_cast<uint32_t>(exports.size())).Put32(e + 24, static_cast<uint32_t>(exports.size()));
    rdata.B.Put32(e + 28, functions).Put32(e + 32, names).Put32(e + 36, ordinals);
    // The export size spans from the directory to the current end of .rdata, covering its tables,
    // the names and the module name.
    const uint32_t exportSize = static_cast<uint32_t>(rdata.Rva + rdata.B.size() - exportDir);

    // TLS: the template data and the index in .data, the directory and the
    // callback list here (virtual addresses, so relocated).
    const uint32_t tlsData = data.Put(Ansi("Thread-local template"), 16);
    // The template's end is taken right after the string, before the index is reserved, so the
    // index lies outside the template.
    const uint32_t tlsDataEnd = data.Rva + static_cast<uint32_t>(data.B.size());
    const uint32_t tlsIndex = data.Reserve(4, 4);
    // The callback list is one absolute address and a null entry that ends it, 16 bytes in all.
    const uint32_t callbacks = rdata.Reserve(16);
    rdata.B.Put64(rdata.Off(callbacks), base + tlsCallback);
    const uint32_t tlsDir = rdata.Reserve(40);
    rdata.B.Put64(rdata.Off(tlsDir), base + tlsData).Put64(rdata.Off(tlsDir) + 8, base + tlsDataEnd)
        .Put64(rdata.Off(tlsDir) + 16, base + tlsIndex).Put64(rdata.Off(tlsDir) + 24, base + callbacks)
        .Put32(rdata.Off(tlsDir) + 36, 0x00300000); // 4-byte alignment

    // Load configuration (the 112-byte form) with a security cookie in .data.
    const uint32_t cookie = data.Reserve(8);
    data.B.Put64(data.Off(cookie), 0x00002B992DDFA232ull);
    // This is the 112-byte form, and its own size goes in the first field.
    const uint32_t loadConfig = rdata.Reserve(112);
    rdata.B.Put32(rdata.Off(loadConfig), 112).Put32(rdata.Off(loadConfig) + 4, kTimeStamp);
    // Offset 88 holds the cookie's absolute address, so it is relocated in the 0x2000 block.
    rdata.B.Put64(rdata.Off(loadConfig) + 88, base + cookie);
    data.Put(Ansi("Hello from the data section"), 8);

    // Debug directory with a CodeView (RSDS) record. Its file offset follows
    // from the layout below: .text and .rdata each fit in one file page.
    const uint32_t debugDir = rdata.Reserve(28, 4);
    Bytes codeView;
    codeView.PutStr(0, "RSDS");
    const uint8_t guid[16] = {0x5E, 0x1D, 0xC0, 0x4A, 0x3B, 0x92, 0x47, 0x41,
                              0x9A, 0x6E, 0x2C, 0x0D, 0x13, 0x37, 0xCA, 0xFE};
    codeView.PutBytes(4, std::vector<uint8_t>(guid, guid + 16));
    // The age (1) goes at offset 20, then the zero-terminated PDB path.
    codeView.Put32(20, 1).PutBytes(24, Ansi("C:\\build\\modulart-sample\\x64\\Release\\sample.pdb"));
    const uint32_t codeViewRva = rdata.Put(codeView, 4);

    // Exception directory: one entry per function, the entry point's unwind
    // information records its stack allocation.
    const uint32_t unwindEntry = rdata.Put({0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00}, 4);
    const uint32_t unwindLeaf = rdata.Put({0x01, 0x00, 0x00, 0x00}, 4);
    // Each entry is a start RVA, an exclusive end RVA and an unwind info RVA, sorted by start. The
    // ends match the instruction lengths above: 17, 1, 4, 8 and 6 bytes.
    const std::vector<std::array<uint32_t, 3>> functionsTable = {
        {entry, entry + 17, unwindEntry}, {tlsCallback, tlsCallback + 1, unwindLeaf}, {fnAdd, fnAdd + 4, unwindLeaf},
        {fnName, fnName + 8, unwindLeaf}, {fnVersion, fnVersion + 6, unwindLeaf}};
    for (const auto& f : functionsTable) {
        const size_t at = pdata.B.size();
        pdata.B.Put32(at, f[0]).Put32(at + 4, f[1]).Put32(at + 8, f[2]);
    }

    // Resources, then the base relocations of every stored virtual address.
    const uint32_t rsrcRva = 0x5000;
    const Bytes rsrc = testpe::BuildResources(Resources(self), rsrcRva);
    // .reloc starts at the first page boundary after the resources.
    const uint32_t relocRva = static_cast<uint32_t>(AlignUp(rsrcRva + rsrc.size(), 0x1000));
    Bytes reloc;
    // A block is the page RVA and the block size, then one 16-bit entry per address. The size
    // includes the 8-byte header and is rounded up to four, so 6 entries take 20 bytes and 2
    // entries take 12.
    auto relocBlock = [&](uint32_t page, std::vector<uint32_t> rvas) {
        std::sort(rvas.begin(), rvas.end());
        const size_t at = reloc.size();
        const size_t size = AlignUp(8 + 2 * rvas.size(), 4);
        reloc.Put32(at, page).Put32(at + 4, static_cast<uint32_t>(size));
        // The high four bits carry the relocation type and the low twelve the offset within the
        // page. Every RVA must therefore lie within 0x1000 of the page start.
        for (size_t i = 0; i < rvas.size(); ++i) reloc.Put16(at + 8 + 2 * i, 0xA000 | (rvas[i] - page));
        reloc.Fit(at + size);
    };
    // These are all the absolute addresses stored in .rdata: the callback list, the four address
    // fields of the TLS directory, and the cookie pointer in the load configuration.
    relocBlock(0x2000, {callbacks, tlsDir, tlsDir + 8, tlsDir + 16, tlsDir + 24, loadConfig + 88});
    relocBlock(0x3000, {delayIat, delayIat + 8});

    testpe::PEBuilder pe;
    pe.Pe64 = true;
    pe.Machine = 0x8664;
    pe.Characteristics = 0x0022; // executable, large addresses
    pe.TimeStamp = kTimeStamp;
    pe.ImageBase = base;
    pe.Subsystem = 2; // Windows GUI
    pe.EntryPoint = entry;
    pe.AddSection(".text", text.Rva, text.B, 0x60000020);
    pe.AddSection(".rdata", rdata.Rva, rdata.B, 0x40000040);
    pe.AddSection(".data", data.Rva, data.B, 0xC0000040);
    pe.AddSection(".pdata", pdata.Rva, pdata.B, 0x40000040);
    pe.AddSection(".rsrc", rsrcRva, rsrc, 0x40000040);
    pe.AddSection(".reloc", relocRva, reloc, 0x42000040);
    pe.SetDirectory(0, exportDir, exportSize);
    // The import size of 40 covers the KERNEL32.dll descriptor and its terminator.
    pe.SetDirectory(1, descriptors, 40);
    pe.SetDirectory(2, rsrcRva, static_cast<uint32_t>(rsrc.size()));
    pe.SetDirectory(3, pdata.Rva, static_cast<uint32_t>(pdata.B.size()));
    pe.SetDirectory(5, relocRva, static_cast<uint32_t>(reloc.size()));
    pe.SetDirectory(6, debugDir, 28);
    pe.SetDirectory(9, tlsDir, 40);
    pe.SetDirectory(10, loadConfig, 112);
    pe.SetDirectory(12, iat, static_cast<uint32_t>(8 * (kernel32.size() + 1)));
    // The delay import size of 64 covers the descriptor and its terminator.
    pe.SetDirectory(13, delayDescriptor, 64);

    // The debug entry needs the record's file offset: the builder puts the
    // sections behind the headers in order, each padded to the file alignment.
    const uint32_t headersRaw = static_cast<uint32_t>(AlignUp(pe.SectionTableOffset() + 40 * pe.Sections.size(), pe.FileAlignment));
    const uint32_t rdataRaw = headersRaw + static_cast<uint32_t>(AlignUp(text.B.size(), pe.FileAlignment));
    const size_t d = rdata.Off(debugDir);
    // The entry holds the time stamp, type 2, the record size, its RVA, and its file offset. The
    // file offset is the start of .rdata in the file plus the record's offset inside .rdata.
    rdata.B.Put32(d + 4, kTimeStamp).Put32(d + 12, 2).Put32(d + 16, static_cast<uint32_t>(codeView.size()))
        .Put32(d + 20, codeViewRva).Put32(d + 24, rdataRaw + (codeViewRva - rdata.Rva));
    // Sections[1] is .rdata, the second added section. Its data is set again so the builder writes
    // the filled debug entry.
    pe.Sections[1].Data = rdata.B;

    Bytes image = pe.Build();

    // A DOS stub that says what it is, and the optional header's remaining
    // fields as a linker writes them.
    image.Put16(0x0C, 0xFFFF).Put16(0x10, 0xB8); // most memory, the stub's stack
    image.PutBytes(0x40, {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21});
    // The message the stub prints, ended by the $ it needs.
    image.PutStr(0x4E, "This program cannot be run in DOS mode.\r\r\n$");
    // The optional header starts 24 bytes after e_lfanew: the 4-byte signature plus the 20-byte
    // file header.
    const size_t opt = pe.Lfanew + 24;
    uint32_t code = 0, initialised = 0;
    // Sections with the 0x20 characteristic count as code and all others as initialised data, each
    // taken at its size padded to the file alignment.
    for (const auto& s : pe.Sections)
        (s.Characteristics & 0x20 ? code : initialised) += static_cast<uint32_t>(AlignUp(s.Data.size(), pe.FileAlignment));
    image.Put32(opt + 4, code).Put32(opt + 8, initialised);
    // The image version takes Major and Minor, truncated to 16 bits.
    image.Put16(opt + 44, static_cast<uint16_t>(self.Major)).Put16(opt + 46, static_cast<uint16_t>(self.Minor));
    image.Put16(opt + 70, 0x8160); // high-entropy VA, dynamic base, NX compatible, terminal-server aware
    image.Put64(opt + 72, 0x100000).Put64(opt + 80, 0x1000).Put64(opt + 88, 0x100000).Put64(opt + 96, 0x1000);
    // The checksum is written last because it sums every byte of the image, so any later write
    // would make it stale.
    image.Put32(opt + 64, ImageChecksum(image, opt + 64));
    return image;
}

} // namespace modulart::sample

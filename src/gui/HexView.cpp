/*
 * Draws a read-only hex dump of a caller-owned byte buffer: an address column, sixteen hex pairs
 * per row with an extra gap after the eighth, and an ASCII column. State is a top row, a caret and
 * an anchor, with the selection running between the caret and the anchor. Key and mouse handlers
 * call MoveCaret, which clamps the offset, scrolls through EnsureCaretVisible and SetTopRow, and
 * repaints. UpdateScrollBars maps the top row onto the vertical bar, and scrollContentsBy maps it
 * back. The bar is proportional when the row count exceeds what an int range can hold. Copy
 * actions turn the selection into clipboard text through the shared formatting helpers.
 */
#include "gui/HexView.h"

#include "core/Text.h"
#include "match/RuleEngine.h"
#include "resources/HexDump.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

THexView::THexView(QWidget* parent) : QAbstractScrollArea(parent)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(font);
    const QFontMetrics fm(font);
    // Every column position is a count of characters multiplied by this width, so a fixed-pitch
    // font is needed. The max with 1 keeps the later divisions in OffsetAt and VisibleRows from
    // dividing by zero.
    FCharWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    FLineHeight = std::max(1, fm.height());
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    UpdateScrollBars();
}

void THexView::SetData(const uint8_t* bytes, uint64_t size)
{
    FData = bytes;
    // A null buffer always gives size 0. Each method that reads FData first checks FSize or FData
    // for this case.
    FSize = bytes ? size : 0;
    FTopRow = 0;
    FCaret = 0;
    FAnchor = 0;
    UpdateScrollBars();
    viewport()->update();
}

int THexView::VisibleRows() const { return std::max(1, viewport()->height() / FLineHeight); }

uint64_t THexView::MaxTopRow() const
{
    const uint64_t rows = RowCount();
    const uint64_t visible = static_cast<uint64_t>(VisibleRows());
    // For example, 100 rows with 30 visible gives a highest top row of 70. When everything fits,
    // the top row stays at 0.
    return rows > visible ? rows - visible : 0;
}

void THexView::UpdateScrollBars()
{
    const uint64_t maxTop = MaxTopRow();
    QScrollBar* v = verticalScrollBar();
    // Blocking the bar's signals stops setValue from calling back into scrollContentsBy. Without
    // this, FTopRow would be overwritten with the value rebuilt from the rounded bar position.
    const QSignalBlocker block(v);
    if (maxTop <= static_cast<uint64_t>(kScrollUnits)) {
        v->setRange(0, static_cast<int>(maxTop));
        v->setPageStep(VisibleRows());
        v->setValue(static_cast<int>(FTopRow));
    } else {
        v->setRange(0, kScrollUnits);
        v->setPageStep(std::max(1, static_cast<int>(static_cast<long double>(VisibleRows()) * kScrollUnits / maxTop)));
        v->setValue(static_cast<int>(static_cast<long double>(FTopRow) * kScrollUnits / maxTop));
    }
    v->setSingleStep(1);

    QScrollBar* h = horizontalScrollBar();
    // The horizontal bar works in pixels. Painting offsets every x by its value, so it only
    // scrolls when a row is wider than the viewport.
    const int width = LineChars() * FCharWidth;
    h->setRange(0, std::max(0, width - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(FCharWidth);
}

void THexView::SetTopRow(uint64_t row)
{
    FTopRow = std::min(row, MaxTopRow());
    UpdateScrollBars();
    viewport()->update();
}

void THexView::scrollContentsBy(int dx, int dy)
{
    // A horizontal scroll changes no state here, because paintEvent reads the horizontal bar's
    // value directly. Only a vertical move has to rebuild FTopRow.
    if (dy != 0) {
        const uint64_t maxTop = MaxTopRow();
        const int value = verticalScrollBar()->value();
        if (maxTop <= static_cast<uint64_t>(kScrollUnits))
            FTopRow = static_cast<uint64_t>(value);
        else
            FTopRow = std::min(maxTop, static_cast<uint64_t>(static_cast<long double>(value) * maxTop / kScrollUnits));
    }
    viewport()->update();
}

void THexView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A taller viewport lowers MaxTopRow, so the top row is clamped again before the bars are
    // rebuilt.
    FTopRow = std::min(FTopRow, MaxTopRow());
    UpdateScrollBars();
}

void THexView::SetCaret(uint64_t offset) { MoveCaret(offset, false); }

void THexView::MoveCaret(uint64_t offset, bool extend)
{
    if (FSize == 0) return;
    // Offsets past the end land on the last byte. This is why key handlers such as Right and End
    // can pass values beyond the data without checking them.
    FCaret = std::min(offset, FSize - 1);
    if (!extend) FAnchor = FCaret;
    EnsureCaretVisible();
    viewport()->update();
}

void THexView::SelectRange(uint64_t offset, uint64_t size)
{
    if (FSize == 0) return;
    const uint64_t first = std::min(offset, FSize - 1);
    // A size of 0 still selects one byte, and the size is cut at the end. For example, offset 990
    // and size 50 in 1000 bytes selects 990 to 999. The anchor is placed on the last byte and the
    // caret on the first.
    const uint64_t last = first + std::min(std::max<uint64_t>(size, 1), FSize - first) - 1;
    FAnchor = last;
    FCaret = first;
    // The start a few rows below the top, so that what precedes it shows.
    const uint64_t row = first / kBytesPerRow;
    // For example, a start at byte 990 is in row 61, so row 59 becomes the top row.
    SetTopRow(row > 2 ? row - 2 : 0);
    EnsureCaretVisible();
    viewport()->update();
}

bool THexView::CopyAllowed() const
{
    if (SelectionSize() <= modulart::kMaxCopyBytes) return true;
    // QMessageBox needs a non-const parent widget, hence the const_cast.
    QMessageBox::warning(const_cast<THexView*>(this), QStringLiteral("Copy"),
                         QStringLiteral("The selection is too large to copy: %1 bytes (at most %2).")
                             .arg(SelectionSize())
                             .arg(modulart::kMaxCopyBytes));
    return false;
}

QString THexView::SelectionHex() const
{
    // This returns an empty string when there is no data or the selection exceeds the copy limit.
    // The copy actions check CopyAllowed first, so the user sees a message instead of an empty
    // clipboard.
    if (FSize == 0 || SelectionSize() > modulart::kMaxCopyBytes) return {};
    return QString::fromLatin1(modulart::HexBytesText({FData + SelectionStart(), SelectionSize()}));
}

QString THexView::SelectionText() const
{
    if (FSize == 0 || SelectionSize() > modulart::kMaxCopyBytes) return {};
    return QString::fromLatin1(modulart::PrintableText({FData + SelectionStart(), SelectionSize()}));
}

void THexView::CopyAsHex()
{
    if (FSize != 0 && CopyAllowed()) QApplication::clipboard()->setText(SelectionHex());
}

void THexView::CopyAsText()
{
    if (FSize != 0 && CopyAllowed()) QApplication::clipboard()->setText(SelectionText());
}

QString THexView::SelectionYaraHex() const
{
    if (FSize == 0 || SelectionSize() > modulart::kYaraHexLimit) return {};
    return QString::fromLatin1(modulart::YaraHexString({FData + SelectionStart(), SelectionSize()}));
}

void THexView::CopyAsYaraHex()
{
    if (FSize == 0) return;
    if (SelectionSize() > modulart::kYaraHexLimit) {
        QMessageBox::warning(this, QStringLiteral("Copy"),
                             QStringLiteral("The selection is too large for a YARA hex string: %1 bytes (at most %2).")
                                 .arg(SelectionSize())
                                 .arg(modulart::kYaraHexLimit));
        return;
    }
    QApplication::clipboard()->setText(SelectionYaraHex());
}

bool THexView::GoToText(const QString& text)
{
    const auto offset = modulart::ParseOffset(text.toStdString());
    if (!offset || *offset >= FSize) return false;
    SetCaret(*offset);
    return true;
}

void THexView::GoToOffset()
{
    if (FSize == 0) return;
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Go to offset"),
                                               QStringLiteral("Offset (0x1F4 hexadecimal, 500 decimal):"),
                                               QLineEdit::Normal, QStringLiteral("0x%1").arg(FCaret, 0, 16), &ok);
    if (!ok) return;
    if (!GoToText(text))
        QMessageBox::warning(this, QStringLiteral("Go to offset"),
                             QStringLiteral("\"%1\" is not an offset in this file (0 to 0x%2).")
                                 .arg(text.trimmed())
                                 .arg(FSize - 1, 0, 16));
}

void THexView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* go = menu.addAction(QStringLiteral("Go to offset..."), this, &THexView::GoToOffset);
    go->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    menu.addSeparator();
    QAction* hex = menu.addAction(QStringLiteral("Copy as hex"), this, &THexView::CopyAsHex);
    hex->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    QAction* text = menu.addAction(QStringLiteral("Copy as text"), this, &THexView::CopyAsText);
    text->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    QAction* yara = menu.addAction(QStringLiteral("Copy as YARA hex string"), this, &THexView::CopyAsYaraHex);
    // With no data, every action is greyed out, but the menu still opens.
    for (QAction* a : {go, hex, text, yara}) a->setEnabled(FSize != 0);
    // The disassembly entry appears only when a callback has been assigned. The offset is captured
    // when the menu opens, so the entry uses the selection's start even if the selection changes
    // later.
    if (CanDisassemble) {
        menu.addSeparator();
        const quint64 at = SelectionStart();
        QAction* code = menu.addAction(QStringLiteral("Show in Disassembly"), this, [this, at] { emit ShowInDisassembly(at); });
        code->setEnabled(FSize != 0 && CanDisassemble(at));
    }
    menu.exec(event->globalPos());
}

void THexView::EnsureCaretVisible()
{
    const uint64_t row = FCaret / kBytesPerRow;
    const uint64_t visible = static_cast<uint64_t>(VisibleRows());
    // The view scrolls only as far as needed. A caret below the view ends up on its last visible
    // row.
    if (row < FTopRow)
        SetTopRow(row);
    else if (row >= FTopRow + visible)
        SetTopRow(row - visible + 1);
}

void THexView::keyPressEvent(QKeyEvent* event)
{
    // Without data, keys go to the base class, which keeps its own scrolling and shortcut
    // handling.
    if (FSize == 0) return QAbstractScrollArea::keyPressEvent(event);
    const uint64_t page = static_cast<uint64_t>(VisibleRows()) * kBytesPerRow;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (ctrl && event->key() == Qt::Key_G) return GoToOffset();
    if (ctrl && event->key() == Qt::Key_C) return shift ? CopyAsText() : CopyAsHex();
    // Select all puts the anchor on the last byte and the caret on byte 0, so the view scrolls to
    // the start.
    if (ctrl && event->key() == Qt::Key_A) {
        FAnchor = FSize - 1;
        FCaret = 0;
        EnsureCaretVisible();
        viewport()->update();
        return;
    }
    uint64_t c = FCaret;
    switch (event->key()) {
    case Qt::Key_Left: c = c > 0 ? c - 1 : 0; break;
    case Qt::Key_Right: c = c + 1; break;
    case Qt::Key_Up: c = c >= kBytesPerRow ? c - kBytesPerRow : c; break;
    case Qt::Key_Down: c = c + kBytesPerRow < FSize ? c + kBytesPerRow : c; break;
    // Less than a page from the start, the caret goes to the same column in row 0. For example,
    // with a 512-byte page and caret 37, the caret moves to 5.
    case Qt::Key_PageUp: c = c >= page ? c - page : c % kBytesPerRow; break;
    // The subtraction compares the remaining distance to a page, so the sum cannot pass FSize.
    // Near the end, the caret lands on the last byte.
    case Qt::Key_PageDown: c = FSize - c > page ? c + page : FSize - 1; break;
    case Qt::Key_Home: c = ctrl ? 0 : c - c % kBytesPerRow; break;
    // End moves to column 15 of the caret's row. On a short last row this is past the data, and
    // MoveCaret clamps it to the last byte.
    case Qt::Key_End: c = ctrl ? FSize - 1 : c - c % kBytesPerRow + kBytesPerRow - 1; break;
    default: return QAbstractScrollArea::keyPressEvent(event);
    }
    // Holding Shift keeps the anchor, so any movement key extends the selection.
    MoveCaret(c, shift);
}

uint64_t THexView::OffsetAt(const QPoint& pos) const
{
    const int x = pos.x() + horizontalScrollBar()->value();
    const uint64_t row = FTopRow + static_cast<uint64_t>(std::max(0, pos.y() / FLineHeight));
    const int ch = x / FCharWidth;
    int byte = -1;
    // With 8 address digits, the ASCII column starts at character 60, so character 63 maps to byte
    // 3. Anything to the right of the ASCII column maps to byte 15.
    if (ch >= AsciiColumn() && ch < AsciiColumn() + kBytesPerRow) {
        byte = ch - AsciiColumn();
    } else if (ch >= AsciiColumn() + kBytesPerRow) {
        byte = kBytesPerRow - 1;
    } else {
        // Each byte covers its two hex digits and the space after them. For example, byte 7 spans
        // characters 31 to 33.
        for (int i = 0; i < kBytesPerRow; ++i)
            if (ch >= HexCharOfByte(i) && ch < HexCharOfByte(i) + 3) byte = i;
        // This catches the space between the last hex pair and the ASCII column, character 59 with
        // 8 digits, so it picks byte 15.
        if (byte < 0 && ch >= HexCharOfByte(kBytesPerRow - 1)) byte = kBytesPerRow - 1;
    }
    if (byte < 0) byte = 0;
    // Clicks below the last row or on a short last row are clamped to the final byte.
    return std::min(row * kBytesPerRow + static_cast<uint64_t>(byte), FSize - 1);
}

void THexView::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    if (FSize == 0) return;
    // A right-click inside a multi-byte selection leaves the selection in place, so the context
    // menu acts on it.
    if (event->button() == Qt::RightButton && SelectionSize() > 1) return; // keep the selection for the menu
    MoveCaret(OffsetAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void THexView::mouseMoveEvent(QMouseEvent* event)
{
    if (FSize == 0 || !(event->buttons() & Qt::LeftButton)) return;
    // Dragging always extends from the anchor that the press set.
    MoveCaret(OffsetAt(event->position().toPoint()), true);
}

void THexView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const QPalette& pal = palette();
    const int xOff = -horizontalScrollBar()->value();
    const int digits = AddressDigits();
    const int ascent = fontMetrics().ascent();
    // The address column on the button-face colour.
    p.fillRect(QRect(xOff, 0, (digits + 1) * FCharWidth, viewport()->height()), pal.color(QPalette::Button));
    // With no data, only the address column's background is painted.
    if (!FData) return;

    static const char kHex[] = "0123456789ABCDEF";
    const QColor blue(0, 0, 255), navy(0, 0, 128);
    const uint64_t caretRow = FCaret / kBytesPerRow;
    const uint64_t selFirst = SelectionStart(), selLast = SelectionStart() + SelectionSize() - 1;
    // One extra row is drawn to fill the partly visible line at the bottom of the viewport.
    const int rows = VisibleRows() + 1;
    char address[17];
    for (int r = 0; r < rows; ++r) {
        const uint64_t row = FTopRow + static_cast<uint64_t>(r);
        if (row >= RowCount()) break;
        const uint64_t start = row * kBytesPerRow;
        const int count = static_cast<int>(std::min<uint64_t>(kBytesPerRow, FSize - start));
        const int y = r * FLineHeight;
        const int baseline = y + ascent;
        if (row == caretRow) {
            p.fillRect(QRect(xOff + (digits + 1) * FCharWidth, y, LineChars() * FCharWidth, FLineHeight),
                       pal.color(QPalette::ToolTipBase));
        }
        uint64_t a = start;
        // The address is written from the last digit backwards, one nibble per step. For example,
        // row 2 gives "00000020".
        for (int i = digits - 1; i >= 0; --i, a >>= 4) address[i] = kHex[a & 0xF];
        p.setPen(pal.color(QPalette::ButtonText));
        p.drawText(xOff, baseline, QString::fromLatin1(address, digits));

        const uint8_t* bytes = FData + start;
        QString ascii(count, QLatin1Char(' '));
        for (int i = 0; i < count; ++i) {
            const uint8_t b = bytes[i];
            const char pair[2] = {kHex[b >> 4], kHex[b & 0xF]};
            const int x = xOff + HexCharOfByte(i) * FCharWidth;
            const uint64_t at = start + static_cast<uint64_t>(i);
            if (at >= selFirst && at <= selLast) {
                // A selection reads as one band: the gap after a byte is filled too.
                const bool joined = at != selLast && i != kBytesPerRow - 1;
                p.fillRect(QRect(x, y, (joined ? (HexCharOfByte(i + 1) - HexCharOfByte(i)) : 2) * FCharWidth, FLineHeight),
                           pal.color(QPalette::Highlight));
                p.setPen(pal.color(QPalette::HighlightedText));
            } else {
                p.setPen(i % 2 ? navy : blue); // alternate bytes in blue and navy
            }
            p.drawText(x, baseline, QString::fromLatin1(pair, 2));
            ascii[i] = (b >= 0x20 && b < 0x7F) ? QLatin1Char(static_cast<char>(b)) : QLatin1Char('.');
        }
        // The ASCII band is drawn only for a selection of more than one byte. It is translucent so
        // the characters stay readable, and it is limited to this row's bytes.
        if (selLast >= start && selFirst < start + static_cast<uint64_t>(count) && selFirst != selLast) {
            const int from = static_cast<int>(std::max(selFirst, start) - start);
            const int to = static_cast<int>(std::min(selLast, start + static_cast<uint64_t>(count) - 1) - start);
            QColor band = pal.color(QPalette::Highlight);
            band.setAlpha(80);
            p.fillRect(QRect(xOff + (AsciiColumn() + from) * FCharWidth, y, (to - from + 1) * FCharWidth, FLineHeight), band);
        }
        p.setPen(pal.color(QPalette::Text));
        p.drawText(xOff + AsciiColumn() * FCharWidth, baseline, ascii);
        // The caret is outlined in the ASCII column. In the hex column it shows only through the
        // selection highlight.
        if (FCaret >= start && FCaret < start + static_cast<uint64_t>(count)) {
            const int col = static_cast<int>(FCaret - start);
            p.setPen(pal.color(QPalette::Highlight));
            p.drawRect(QRect(xOff + (AsciiColumn() + col) * FCharWidth, y, FCharWidth - 1, FLineHeight - 1));
        }
    }
}

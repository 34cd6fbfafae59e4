/*
 * Draws a one-column model's rows as numbered, selectable lines, reading only the rows in view on
 * each paint. FTopLine, the caret and anchor, and the cached character width and line height are
 * the shared state that the scroll bars, the gutter and painting all derive from; Reset rebuilds
 * that state whenever the model's rows change. Input handlers work out a TTextPos through PosAt or
 * key moves and pass it to SetCaret or Select, which clamp it and scroll it into view before the
 * viewport repaints. The TGutter child paints through PaintGutter, and its width depends on the
 * line count and the font, so UpdateGutter follows any change to either.
 */
#include "gui/TextLinesView.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

// The line numbers beside the viewport.
class TTextLinesView::TGutter : public QWidget {
public:
    explicit TGutter(TTextLinesView* view) : QWidget(view), FView(view) {}

protected:
    // Painting is delegated so the gutter uses the view's FTopLine and metrics.
    void paintEvent(QPaintEvent*) override { FView->PaintGutter(this); }

private:
    TTextLinesView* FView;
};

// FGutter is created in the initialiser list so that it exists before Reset calls UpdateGutter.
TTextLinesView::TTextLinesView(QWidget* parent) : QAbstractScrollArea(parent), FGutter(new TGutter(this))
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    Reset();
}

void TTextLinesView::SetModel(QAbstractItemModel* model)
{
    // Drops the old model's connections whose receiver is this view, so that model's row changes
    // no longer reset the view.
    if (FModel) disconnect(FModel, nullptr, this, nullptr);
    FModel = model;
    if (FModel) {
        // Any change in row count or order resets the view, which loses the caret, the selection
        // and the scroll position. dataChanged only repaints and keeps all three.
        connect(FModel, &QAbstractItemModel::modelReset, this, [this] { Reset(); });
        connect(FModel, &QAbstractItemModel::layoutChanged, this, [this] { Reset(); });
        connect(FModel, &QAbstractItemModel::rowsInserted, this, [this] { Reset(); });
        connect(FModel, &QAbstractItemModel::rowsRemoved, this, [this] { Reset(); });
        connect(FModel, &QAbstractItemModel::dataChanged, viewport(), [this] { viewport()->update(); });
    }
    Reset();
}

int TTextLinesView::LineCount() const { return FModel ? FModel->rowCount() : 0; }

QString TTextLinesView::LineText(int line) const
{
    // Out-of-range lines read as empty, so their LineLength is 0.
    if (!FModel || line < 0 || line >= LineCount()) return {};
    return FModel->index(line, 0).data(Qt::DisplayRole).toString();
}

void TTextLinesView::SetWidestLine(int characters)
{
    FWidestChars = std::max(0, characters);
    UpdateScrollBars();
}

void TTextLinesView::UpdateMetrics()
{
    const QFontMetrics fm(font());
    // The width of '0' serves as the character width for the gutter digits and the horizontal
    // range and step. max(1, …) keeps VisibleLines' division by FLineHeight defined for a
    // zero-size font.
    FCharWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    FLineHeight = std::max(1, fm.height());
}

void TTextLinesView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        UpdateGutter();
        UpdateScrollBars();
        viewport()->update();
    }
}

void TTextLinesView::Reset()
{
    UpdateMetrics();
    FTopLine = 0;
    FCaret = FAnchor = {};
    FCaretColumnX = -1;
    // Any SetWidestLine hint is dropped here, including on SetModel, so a hint only holds when
    // given after the model is set; paintEvent regrows the value from the lines it shows.
    FWidestChars = 0;
    horizontalScrollBar()->setValue(0);
    UpdateGutter();
    UpdateScrollBars();
    viewport()->update();
}

void TTextLinesView::UpdateGutter()
{
    setViewportMargins(GutterWidth(), 0, 0, 0);
    const QRect r = contentsRect();
    FGutter->setGeometry(QRect(r.left(), r.top(), GutterWidth(), r.height()));
    FGutter->update();
}

int TTextLinesView::GutterWidth() const
{
    // This is the digit count of the largest number shown, since lines are numbered from 0. For
    // 1000 lines that is 999, 3 digits, so the width is FCharWidth*4+6: one spare character plus 6
    // pixels, matching the 6 pixels PaintGutter leaves right of the numbers.
    const int digits = static_cast<int>(QString::number(std::max(0, LineCount() - 1)).size());
    return FCharWidth * (digits + 1) + 6;
}

// Only whole lines count: a 100-pixel viewport with 16-pixel lines gives 6.
int TTextLinesView::VisibleLines() const { return std::max(1, viewport()->height() / FLineHeight); }

void TTextLinesView::UpdateScrollBars()
{
    QScrollBar* v = verticalScrollBar();
    {
        // Signals are blocked so that setting the value does not reach scrollContentsBy and write
        // back into FTopLine. The range drops to 0 when all lines fit.
        const QSignalBlocker block(v);
        v->setRange(0, std::max(0, LineCount() - VisibleLines()));
        v->setPageStep(VisibleLines());
        v->setSingleStep(1);
        v->setValue(FTopLine);
    }
    QScrollBar* h = horizontalScrollBar();
    // Two spare characters are added beyond the widest line: 80 characters at 8 pixels give 656,
    // so a 600-pixel viewport can scroll 56.
    const int width = (FWidestChars + 2) * FCharWidth;
    h->setRange(0, std::max(0, width - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(FCharWidth);
}

void TTextLinesView::SetTopLine(int line)
{
    // The top line is clamped so the last page is full: with 100 lines and 20 visible, the top is
    // at most 80. scrollToBottom relies on this by passing LineCount().
    FTopLine = std::clamp(line, 0, std::max(0, LineCount() - VisibleLines()));
    UpdateScrollBars();
    viewport()->update();
    FGutter->update();
}

void TTextLinesView::ScrollToLine(int line)
{
    // Scrolls as little as needed. A line above the view becomes the top line; a line below it
    // becomes the bottom visible line.
    if (line < FTopLine)
        SetTopLine(line);
    else if (line >= FTopLine + VisibleLines())
        SetTopLine(line - VisibleLines() + 1);
}

void TTextLinesView::scrollContentsBy(int, int dy)
{
    // Only a vertical move changes FTopLine. The horizontal offset is read from the scroll bar at
    // paint time, so a horizontal move only needs a repaint.
    if (dy != 0) {
        FTopLine = verticalScrollBar()->value();
        FGutter->update();
    }
    viewport()->update();
}

void TTextLinesView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A taller viewport can make the current top line too far down, so FTopLine is clamped again
    // before the scroll bars are rebuilt from it.
    FTopLine = std::clamp(FTopLine, 0, std::max(0, LineCount() - VisibleLines()));
    UpdateGutter();
    UpdateScrollBars();
}

TTextPos TTextLinesView::Clamp(TTextPos pos) const
{
    const int lines = LineCount();
    if (lines == 0) return {};
    pos.Line = std::clamp(pos.Line, 0, lines - 1);
    // The column may equal the line's length, which is the place after its last character.
    pos.Column = std::clamp(pos.Column, 0, LineLength(pos.Line));
    return pos;
}

void TTextLinesView::SetCaret(TTextPos pos, bool extend)
{
    FCaret = Clamp(pos);
    if (!extend) FAnchor = FCaret;
    EnsureCaretVisible();
    viewport()->update();
}

void TTextLinesView::Select(TTextPos from, TTextPos to)
{
    FAnchor = Clamp(from);
    FCaret = Clamp(to);
    EnsureCaretVisible();
    viewport()->update();
}

void TTextLinesView::SelectAll()
{
    const int lines = LineCount();
    if (lines == 0) return;
    // Runs from the start to after the last character, with the caret at the end.
    Select({0, 0}, {lines - 1, LineLength(lines - 1)});
}

QString TTextLinesView::SelectedText() const
{
    if (!HasSelection()) return {};
    const TTextPos from = SelectionStart(), to = SelectionEnd();
    QString text;
    for (int line = from.Line; line <= to.Line; ++line) {
        const QString s = LineText(line);
        const int first = line == from.Line ? from.Column : 0;
        const int last = line == to.Line ? to.Column : static_cast<int>(s.size());
        if (line != from.Line) text += QLatin1Char('\n');
        text += s.mid(first, std::max(0, last - first));
        // The limit is checked as the text grows, so an oversized selection stops early instead of
        // being built in full. Copy takes the empty result to mean the selection is too large.
        if (text.size() > kMaxCopyChars) return {};
    }
    return text;
}

void TTextLinesView::Copy()
{
    if (!HasSelection()) return;
    const QString text = SelectedText();
    if (text.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Copy"),
                             QStringLiteral("The selection is too large to copy (more than %1 characters).")
                                 .arg(kMaxCopyChars));
        return;
    }
    QApplication::clipboard()->setText(text);
}

void TTextLinesView::EnsureCaretVisible()
{
    ScrollToLine(FCaret.Line);
    const QFontMetrics fm(font());
    const int x = fm.horizontalAdvance(LineText(FCaret.Line).left(FCaret.Column));
    QScrollBar* h = horizontalScrollBar();
    // If the caret lies beyond the current range (on a line wider than any seen so far), the range
    // grows to the caret plus two characters.
    if (x + FCharWidth > h->maximum() + viewport()->width()) h->setRange(0, x + 2 * FCharWidth - viewport()->width());
    // Scrolling leaves a margin of four characters beside the caret. With the caret at x=1000, the
    // scroll at 0, a 600-pixel viewport and 8-pixel characters, the scroll value becomes
    // 1000+32-600=432.
    if (x < h->value())
        h->setValue(std::max(0, x - 4 * FCharWidth));
    else if (x + FCharWidth > h->value() + viewport()->width())
        h->setValue(x + 4 * FCharWidth - viewport()->width());
}

QPoint TTextLinesView::PointOf(TTextPos pos) const
{
    const QFontMetrics fm(font());
    // x is the pixel width of the text before the column, shifted by the scroll and the indent; y
    // is the row relative to the top line, and it is negative above the view.
    return {fm.horizontalAdvance(LineText(pos.Line).left(pos.Column)) - horizontalScrollBar()->value() + kTextIndent,
            (pos.Line - FTopLine) * FLineHeight};
}

int TTextLinesView::ColumnAt(int line, int contentX) const
{
    const QString s = LineText(line);
    const QFontMetrics fm(font());
    // The column whose left edge is nearest: past the middle of a character
    // the place is after it.
    int column = 0, left = 0;
    // Example with 8-pixel characters and contentX 11: column 0 has left 0, and 11 is not below 4,
    // so the loop moves on. Column 1 has left 8, and 11 is below 12, so the result is 1.
    while (column < s.size()) {
        const int w = fm.horizontalAdvance(s.at(column));
        if (contentX < left + w / 2) break;
        left += w;
        ++column;
    }
    return column;
}

TTextPos TTextLinesView::PosAt(const QPoint& point) const
{
    const int lines = LineCount();
    if (lines == 0) return {};
    const int y = point.y();
    // Rounds down for points above the viewport: y=-1 with 16-pixel lines gives row -1, where
    // plain integer division would give 0.
    const int rows = y >= 0 ? y / FLineHeight : -((-y + FLineHeight - 1) / FLineHeight);
    // The sum is formed in 64 bits before clamping to the valid lines.
    const int line = static_cast<int>(std::clamp<qint64>(qint64(FTopLine) + rows, 0, lines - 1));
    // The viewport x is turned into a text x by adding the horizontal scroll and removing the
    // indent.
    return {line, ColumnAt(line, point.x() + horizontalScrollBar()->value() - kTextIndent)};
}

void TTextLinesView::keyPressEvent(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Copy and Select All are handled before the empty-model check, so they work on any model.
    if (event->matches(QKeySequence::Copy) || (ctrl && event->key() == Qt::Key_Insert)) return Copy();
    if (event->matches(QKeySequence::SelectAll)) return SelectAll();
    const int lines = LineCount();
    // With no lines there is no caret to move, so the key goes to the base class.
    if (lines == 0) return QAbstractScrollArea::keyPressEvent(event);
    TTextPos c = FCaret;
    bool vertical = false;
    switch (event->key()) {
    // At column 0, Left wraps to the end of the previous line; Right wraps the other way.
    case Qt::Key_Left:
        if (c.Column > 0)
            --c.Column;
        else if (c.Line > 0)
            c = {c.Line - 1, LineLength(c.Line - 1)};
        break;
    case Qt::Key_Right:
        if (c.Column < LineLength(c.Line))
            ++c.Column;
        else if (c.Line + 1 < lines)
            c = {c.Line + 1, 0};
        break;
    case Qt::Key_Up: c.Line = std::max(0, c.Line - 1); vertical = true; break;
    case Qt::Key_Down: c.Line = std::min(lines - 1, c.Line + 1); vertical = true; break;
    case Qt::Key_PageUp: c.Line = std::max(0, c.Line - VisibleLines()); vertical = true; break;
    case Qt::Key_PageDown: c.Line = std::min(lines - 1, c.Line + VisibleLines()); vertical = true; break;
    // Ctrl+Home and Ctrl+End jump to the text's start and end; without Ctrl they go to the current
    // line's start and end.
    case Qt::Key_Home: c = ctrl ? TTextPos{0, 0} : TTextPos{c.Line, 0}; break;
    case Qt::Key_End: c = ctrl ? TTextPos{lines - 1, LineLength(lines - 1)} : TTextPos{c.Line, LineLength(c.Line)}; break;
    default: return QAbstractScrollArea::keyPressEvent(event);
    }
    if (vertical) {
        // Up and Down keep the caret's horizontal place in the text.
        const int x = FCaretColumnX >= 0 ? FCaretColumnX : PointOf(FCaret).x() + horizontalScrollBar()->value() - kTextIndent;
        SetCaret({c.Line, ColumnAt(c.Line, x)}, shift);
        FCaretColumnX = x;
        return;
    }
    FCaretColumnX = -1;
    SetCaret(c, shift);
}

void TTextLinesView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    FCaretColumnX = -1;
    if (event->button() == Qt::RightButton && HasSelection()) return; // keep the selection for the menu
    // Only the left and right buttons move the caret.
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    // Shift+click extends the selection from the anchor.
    SetCaret(PosAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TTextLinesView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) return;
    // Dragging above or below the viewport gives a line outside it, and SetCaret scrolls it into
    // view, so the view scrolls while the mouse moves.
    SetCaret(PosAt(event->position().toPoint()), true);
}

void TTextLinesView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || LineCount() == 0) return;
    // A double click selects the whole string.
    const TTextPos at = PosAt(event->position().toPoint());
    // Selects the whole line, with the caret at its end.
    Select({at.Line, 0}, {at.Line, LineLength(at.Line)});
}

void TTextLinesView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Copy"), this, &TTextLinesView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    // Each action is enabled only when it has something to act on.
    copy->setEnabled(HasSelection());
    QAction* all = menu.addAction(QStringLiteral("Select All"), this, &TTextLinesView::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(LineCount() > 0);
    menu.exec(event->globalPos());
}

void TTextLinesView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Repainted on any focus change because the caret is drawn only while the view has focus.
    viewport()->update();
}

void TTextLinesView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TTextLinesView::paintEvent(QPaintEvent*)
{
    const QPalette& pal = palette();
    const QFontMetrics fm(font());
    const int lines = LineCount();
    const int first = FTopLine;
    // The +1 also draws the partly visible line below the last whole one.
    const int last = std::min(lines, first + VisibleLines() + 1);
    const int xOff = kTextIndent - horizontalScrollBar()->value();
    const int ascent = fm.ascent();
    const TTextPos selFrom = SelectionStart(), selTo = SelectionEnd();
    // The widest line seen so far, grown from the lines painted in this pass.
    int widest = FWidestChars;

    QPainter p(viewport());
    p.setFont(font());
    for (int line = first; line < last; ++line) {
        const QString s = LineText(line);
        widest = std::max(widest, static_cast<int>(s.size()));
        const int y = (line - first) * FLineHeight;
        if (HasSelection() && line >= selFrom.Line && line <= selTo.Line) {
            const int a = line == selFrom.Line ? selFrom.Column : 0;
            const int b = line == selTo.Line ? selTo.Column : static_cast<int>(s.size());
            const int x1 = fm.horizontalAdvance(s.left(a));
            // A selected line break shows as a blank after the line's text.
            const int x2 = fm.horizontalAdvance(s.left(b)) + (line != selTo.Line ? FCharWidth : 0);
            p.fillRect(QRect(xOff + x1, y, x2 - x1, FLineHeight), pal.color(QPalette::Highlight));
            p.setPen(pal.color(QPalette::Text));
            // The line is drawn in three runs, before, inside and after the selection, each with
            // its own pen.
            p.drawText(xOff, y + ascent, s.left(a));
            p.setPen(pal.color(QPalette::HighlightedText));
            p.drawText(xOff + x1, y + ascent, s.mid(a, b - a));
            p.setPen(pal.color(QPalette::Text));
            p.drawText(xOff + fm.horizontalAdvance(s.left(b)), y + ascent, s.mid(b));
        } else {
            p.setPen(pal.color(QPalette::Text));
            p.drawText(xOff, y + ascent, s);
        }
    }
    if (hasFocus() && lines > 0 && FCaret.Line >= first && FCaret.Line < last) {
        const QPoint at = PointOf(FCaret);
        p.fillRect(QRect(at.x(), at.y(), 1, FLineHeight), pal.color(QPalette::Text));
    }
    p.end();
    // Lines wider than any seen before widen the horizontal range after painting; this never
    // shrinks it.
    if (widest > FWidestChars) {
        FWidestChars = widest;
        UpdateScrollBars();
    }
}

void TTextLinesView::PaintGutter(QWidget* gutter)
{
    // Line numbers from 0, right-aligned, on the button face.
    const QPalette& pal = palette();
    QPainter g(gutter);
    g.fillRect(gutter->rect(), pal.color(QPalette::Button));
    g.setPen(pal.color(QPalette::Mid));
    g.drawLine(gutter->width() - 1, 0, gutter->width() - 1, gutter->height());
    g.setFont(font());
    g.setPen(pal.color(QPalette::ButtonText));
    // Same line range as paintEvent, so the numbers stay level with the text.
    const int last = std::min(LineCount(), FTopLine + VisibleLines() + 1);
    for (int line = FTopLine; line < last; ++line)
        g.drawText(QRect(0, (line - FTopLine) * FLineHeight, gutter->width() - 6, FLineHeight),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(line));
}

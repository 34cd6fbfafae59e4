// TTextLinesView: a read-only text view over the rows of a one-column model
// (the Strings page's string list), one row a line, with line numbers from 0
// in a gutter. Only the lines on screen are read from the model, so a list
// of a million strings opens and scrolls at once. The selection works as in
// the hex view: an anchor and a caret, set with the mouse (drag, Shift+click)
// or the keys (Shift with the arrows, Home/End, Page Up/Down); any run of
// text across lines can be selected and copied (Ctrl+C, Ctrl+Insert or the
// context menu), lines joined by line breaks.
#pragma once

#include <QAbstractScrollArea>

#include <algorithm>
#include <compare>

class QAbstractItemModel;

// A place in the text: a line and a column (characters before it, in
// UTF-16 units of the line's text).
struct TTextPos {
    int Line = 0;
    int Column = 0;
    auto operator<=>(const TTextPos&) const = default;
};

class TTextLinesView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TTextLinesView(QWidget* parent = nullptr);

    // The lines are the model's rows (column 0, display text). The model
    // stays owned by the caller.
    void SetModel(QAbstractItemModel* model);
    QAbstractItemModel* Model() const { return FModel; }
    int LineCount() const;
    QString LineText(int line) const;
    // The widest line in characters, when the caller knows it; lines wider
    // than that widen the scroll range as they are shown.
    void SetWidestLine(int characters);

    TTextPos Caret() const { return FCaret; }
    TTextPos Anchor() const { return FAnchor; }
    TTextPos SelectionStart() const { return std::min(FAnchor, FCaret); }
    TTextPos SelectionEnd() const { return std::max(FAnchor, FCaret); }
    bool HasSelection() const { return FAnchor != FCaret; }
    // Moves the caret (cut to the text); with extend the anchor stays.
    void SetCaret(TTextPos pos, bool extend = false);
    // Selects from `from` to `to`, the caret at `to`.
    void Select(TTextPos from, TTextPos to);
    void SelectAll();
    // The selected text, lines joined by "\n"; empty beyond the copy limit.
    QString SelectedText() const;
    // "Copy" (Ctrl+C, Ctrl+Insert): the selected text to the clipboard.
    void Copy();
    // Characters a copy may hold at most.
    static constexpr qsizetype kMaxCopyChars = 16 << 20;

    int TopLine() const { return FTopLine; }
    int LineHeight() const { return FLineHeight; }
    int VisibleLines() const;
    void scrollToTop() { SetTopLine(0); }
    void scrollToBottom() { SetTopLine(LineCount()); }
    void ScrollToLine(int line);
    // Where a line starts in the viewport, and the place under a point.
    int GutterWidth() const;
    QPoint PointOf(TTextPos pos) const;
    TTextPos PosAt(const QPoint& viewportPoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    class TGutter;
    void Reset();
    void UpdateMetrics();
    void UpdateGutter();
    void PaintGutter(QWidget* gutter);
    // The column nearest to a horizontal place in the line's text (pixels
    // from the text's left edge).
    int ColumnAt(int line, int contentX) const;
    void SetTopLine(int line);
    void UpdateScrollBars();
    void EnsureCaretVisible();
    TTextPos Clamp(TTextPos pos) const;
    int LineLength(int line) const { return static_cast<int>(LineText(line).size()); }

    TGutter* FGutter;
    QAbstractItemModel* FModel = nullptr;
    int FTopLine = 0;
    TTextPos FCaret, FAnchor;
    int FWidestChars = 0;
    int FCharWidth = 8;
    int FLineHeight = 16;
    static constexpr int kTextIndent = 4; // pixels between the gutter and the text
    int FCaretColumnX = -1; // the column Up and Down keep, in pixels
};

// THexView: a read-only hexadecimal view over bytes it does not own (the
// reader's mapped file). It paints only the rows on screen, so a file of
// several gigabytes opens at once; nothing is copied or read ahead. A range
// of bytes can be selected (Shift with the keys or the mouse, or from another
// page through SelectRange), copied as hex or text, and Ctrl+G goes to an
// offset.
#pragma once

#include <QAbstractScrollArea>

#include <algorithm>
#include <cstdint>
#include <functional>

class THexView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kBytesPerRow = 16;

    explicit THexView(QWidget* parent = nullptr);

    // The bytes stay owned by the caller and must outlive the view's use of
    // them (until the next SetData or Clear).
    void SetData(const uint8_t* data, uint64_t size);
    void Clear() { SetData(nullptr, 0); }

    uint64_t DataSize() const { return FSize; }
    uint64_t RowCount() const { return (FSize + kBytesPerRow - 1) / kBytesPerRow; }
    uint64_t TopRow() const { return FTopRow; }
    uint64_t Caret() const { return FCaret; }
    // Moves the caret; the selection shrinks to that byte.
    void SetCaret(uint64_t offset);
    // Selects size bytes from offset (cut to the data) with the caret on the
    // first one, shown near the top of the view. Empty data: nothing.
    void SelectRange(uint64_t offset, uint64_t size);
    // The selected bytes: at least the caret's byte while there is data.
    uint64_t SelectionStart() const { return std::min(FAnchor, FCaret); }
    uint64_t SelectionSize() const { return FSize == 0 ? 0 : (FAnchor > FCaret ? FAnchor - FCaret : FCaret - FAnchor) + 1; }
    // The selection as the clipboard receives it: "4D 5A 90" or text with
    // "." for bytes that are not printable ASCII; empty beyond the copy limit.
    QString SelectionHex() const;
    QString SelectionText() const;
    // The selection as a rule's hex string, "{ 4D 5A 90 }"; empty for a
    // selection over 64 KiB (a rule string that long is of no use).
    QString SelectionYaraHex() const;
    // "Copy as hex" / "Copy as text" (Ctrl+C / Ctrl+Shift+C).
    void CopyAsHex();
    void CopyAsText();
    // "Copy as YARA hex string": over 64 KiB nothing is copied, a message says why.
    void CopyAsYaraHex();
    // "Go to offset..." (Ctrl+G): asks for an offset and moves there.
    void GoToOffset();
    // Moves the caret to the offset the text names; false (and no move) when
    // it is not a number or lies past the end.
    bool GoToText(const QString& text);
    // Rows that fit the viewport.
    int VisibleRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

public:
    // Whether the byte at an offset can be shown in the disassembly; once
    // set, the context menu offers "Show in Disassembly" for the caret's byte.
    std::function<bool(quint64 offset)> CanDisassemble;
signals:
    void ShowInDisassembly(quint64 offset);

private:
    uint64_t MaxTopRow() const;
    void SetTopRow(uint64_t row);
    void UpdateScrollBars();
    void EnsureCaretVisible();
    // Moves the caret; with extend the anchor stays and the selection grows.
    void MoveCaret(uint64_t offset, bool extend);
    // The byte under a point of the viewport, cut to the data.
    uint64_t OffsetAt(const QPoint& pos) const;
    bool CopyAllowed() const;
    int AddressDigits() const { return FSize > 0xFFFFFFFFull ? 16 : 8; }
    // X positions, in characters, of the columns.
    int HexColumn() const { return AddressDigits() + 2; }
    int HexCharOfByte(int i) const { return HexColumn() + i * 3 + (i >= 8 ? 1 : 0); }
    int AsciiColumn() const { return HexCharOfByte(kBytesPerRow) + 1; }
    int LineChars() const { return AsciiColumn() + kBytesPerRow + 1; }

    const uint8_t* FData = nullptr;
    uint64_t FSize = 0;
    uint64_t FTopRow = 0;
    uint64_t FCaret = 0;
    uint64_t FAnchor = 0; // the other end of the selection
    int FCharWidth = 8;
    int FLineHeight = 16;
    // Scroll bar units per row are 1 up to this many rows; beyond, the bar
    // covers the rows proportionally.
    static constexpr int kScrollUnits = 1 << 30;
};

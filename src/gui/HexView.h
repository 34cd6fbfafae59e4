// THexView: a read-only hexadecimal view over bytes it does not own (the
// reader's mapped file). It paints only the rows on screen, so a file of
// several gigabytes opens at once; nothing is copied or read ahead.
#pragma once

#include <QAbstractScrollArea>

#include <cstdint>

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
    void SetCaret(uint64_t offset);
    // Rows that fit the viewport.
    int VisibleRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    uint64_t MaxTopRow() const;
    void SetTopRow(uint64_t row);
    void UpdateScrollBars();
    void EnsureCaretVisible();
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
    int FCharWidth = 8;
    int FLineHeight = 16;
    // Scroll bar units per row are 1 up to this many rows; beyond, the bar
    // covers the rows proportionally.
    static constexpr int kScrollUnits = 1 << 30;
};

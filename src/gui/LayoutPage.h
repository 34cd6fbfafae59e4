// The " Layout " page: the file drawn as a bar with its headers, sections,
// certificate table and overlay in their places and sizes, the entropy of
// each 4 KiB block plotted under it, and the parts listed below with their
// offsets, sizes and entropy. Hovering the picture names the part under the
// mouse; a click shows that part in the Hex View. The block entropy of a
// large file is computed in the background once the page is first shown.
#pragma once

#include "reader/FileParts.h"

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class QLabel;
class QTreeView;
class TTextTableModel;

namespace modulart {
class TPEReader;
}

// The picture itself.
class TLayoutView : public QWidget {
    Q_OBJECT
public:
    explicit TLayoutView(QWidget* parent);
    void SetParts(std::vector<modulart::TFilePart> parts, uint64_t fileSize);
    void SetEntropy(std::vector<float> blocks);
    void Clear();

    // The file offset drawn at x (widget coordinates), cut to the file.
    uint64_t OffsetAtX(int x) const;
    // The part drawn at x, if any.
    const modulart::TFilePart* PartAtX(int x) const;
    // Tool-tip text for a position: the part's name, offset, size.
    QString TipAt(int x) const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

signals:
    void PartClicked(quint64 offset, quint64 size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRect BarRect() const;
    QRect PlotRect() const;
    int XOfOffset(uint64_t offset) const;

    std::vector<modulart::TFilePart> FParts;
    std::vector<float> FEntropy;
    uint64_t FFileSize = 0;
};

class TLayoutPage : public QWidget {
    Q_OBJECT
public:
    explicit TLayoutPage(QWidget* parent);
    ~TLayoutPage() override;

    // Takes the parts from the reader; the entropy follows when the page is shown.
    void Fill(const modulart::TPEReader& reader);
    // Stops the background work and empties the page; the reader may then close.
    void Clear();
    // Whether the file has parts to draw (PE files).
    bool HasParts() const { return !FParts.empty(); }
    // The block entropy has arrived.
    bool EntropyReady() const { return FReady; }
    // Starts the entropy now (the page does so when first shown).
    void StartEntropy();

    TLayoutView* View;
    QTreeView* PartList;
    QLabel* Status;
    const std::vector<modulart::TFilePart>& Parts() const { return FParts; }

signals:
    void ShowInHex(quint64 offset, quint64 size);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StopEntropy();
    // The part list, with each part's entropy once known.
    void SetRows(const std::vector<double>& entropy);

    const modulart::TPEReader* FReader = nullptr;
    std::vector<modulart::TFilePart> FParts;
    TTextTableModel* FModel;
    bool FReady = false;
    bool FStarted = false;
    uint64_t FGeneration = 0;
    std::shared_ptr<std::atomic<bool>> FCancel;
    std::jthread FWorker;
};

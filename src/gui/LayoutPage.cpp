/*
 * Draws a PE file's parts as a bar of proportional rectangles with an entropy plot under it, and
 * lists the same parts in a table. TLayoutView maps file offsets to pixels linearly across the bar
 * and maps mouse positions back to offsets, parts and tooltip text; a click emits PartClicked.
 * TLayoutPage owns that view, a text-table list and a status line. Fill takes the parts at once;
 * StartEntropy runs on first show, or right away if the page is visible, and computes each part's
 * entropy and the block entropy in a jthread that hands its results to the GUI thread through a
 * queued call. FGeneration and FCancel let Clear cut a run short or drop its late result, and
 * Clear must run before the reader closes because the worker reads the reader's mapped bytes.
 */
#include "gui/LayoutPage.h"

#include "gui/ListModels.h"
#include "gui/ListPage.h"
#include "reader/PEReader.h"
#include "core/Text.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Pixel metrics: the outer margin, the height of the part bar, the largest height the entropy plot
// may take, and the gap between bar and plot.
constexpr int kMargin = 8;
constexpr int kBarHeight = 34;
constexpr int kPlotHeight = 110;
constexpr int kGap = 6;

// Headers, certificates and overlay have fixed colours. Sections cycle through six colours by
// their running section number, so neighbouring sections differ; the seventh section (index 6)
// reuses the first colour, since 6 % 6 == 0.
QColor PartColour(const modulart::TFilePart& p, size_t index)
{
    switch (p.Kind) {
    case modulart::EFilePart::Headers: return QColor(160, 160, 160);
    case modulart::EFilePart::Certificates: return QColor(230, 150, 40);
    case modulart::EFilePart::Overlay: return QColor(200, 60, 60);
    case modulart::EFilePart::Section: break;
    }
    static const QColor kSections[] = {QColor(70, 130, 200), QColor(90, 170, 110), QColor(150, 110, 190),
                                       QColor(60, 170, 170), QColor(120, 150, 60), QColor(190, 110, 150)};
    return kSections[index % std::size(kSections)];
}

// Shows a number in hex and decimal, e.g. 4096 gives "0x1000 (4096)".
QString SizeText(uint64_t n) { return QString::fromStdString(modulart::Format("0x%llX (%llu)", static_cast<unsigned long long>(n), static_cast<unsigned long long>(n))); }

} // namespace

TLayoutView::TLayoutView(QWidget* parent) : QWidget(parent)
{
    // Mouse tracking delivers mouseMoveEvent with no button pressed, which the hover tooltip and
    // the cursor change depend on.
    setMouseTracking(true);
    // The plot gives up height first when the window is small.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The minimum leaves the plot at its 20-pixel floor plus one text line for the axis labels; the
// preferred size gives the plot its full kPlotHeight.
QSize TLayoutView::minimumSizeHint() const { return {200, 2 * kMargin + kBarHeight + kGap + 20 + fontMetrics().height()}; }
QSize TLayoutView::sizeHint() const { return {600, 2 * kMargin + kBarHeight + kGap + kPlotHeight + fontMetrics().height()}; }

// fileSize must be the whole file's size, since every x position is scaled against it, not against
// the parts' total.
void TLayoutView::SetParts(std::vector<modulart::TFilePart> parts, uint64_t fileSize)
{
    FParts = std::move(parts);
    FFileSize = fileSize;
    update();
}

void TLayoutView::SetEntropy(std::vector<float> blocks)
{
    FEntropy = std::move(blocks);
    update();
}

// With FFileSize zero, painting stops after the empty backgrounds and mouse events are ignored.
void TLayoutView::Clear()
{
    FParts.clear();
    FEntropy.clear();
    FFileSize = 0;
    update();
}

// The bar spans the width less both margins, at least 1 pixel, so XOfOffset and OffsetAtX never
// divide by zero.
QRect TLayoutView::BarRect() const { return {kMargin, kMargin, std::max(1, width() - 2 * kMargin), kBarHeight}; }

QRect TLayoutView::PlotRect() const
{
    const int top = kMargin + kBarHeight + kGap;
    // The plot gets the height left after the bar, the gap, the bottom margin and one text line,
    // held between 20 and kPlotHeight pixels.
    const int height = std::clamp(this->height() - top - kMargin - fontMetrics().height(), 20, kPlotHeight);
    return {kMargin, top, std::max(1, width() - 2 * kMargin), height};
}

int TLayoutView::XOfOffset(uint64_t offset) const
{
    const QRect bar = BarRect();
    if (FFileSize == 0) return bar.left();
    // Linear map; offsets past the end are pinned to the end. The long double product keeps offset
    // * width from overflowing 64 bits on large files. Example: bar from x=8, 200 pixels wide,
    // file of 0x1000 bytes, offset 0x800 gives 8 + 2048 * 200 / 4096 = 108.
    return bar.left() + static_cast<int>(static_cast<long double>(std::min(offset, FFileSize)) * bar.width() / FFileSize);
}

// The inverse of XOfOffset. x is clamped into the bar, so the margins give the first or last
// offset, and the result is capped at FFileSize - 1 so it always lies in the file. Continuing the
// example, x=108 gives dx=100 and 100 * 4096 / 200 = 2048.
uint64_t TLayoutView::OffsetAtX(int x) const
{
    const QRect bar = BarRect();
    if (FFileSize == 0) return 0;
    const int dx = std::clamp(x - bar.left(), 0, bar.width() - 1);
    return std::min(FFileSize - 1, static_cast<uint64_t>(static_cast<long double>(dx) * FFileSize / bar.width()));
}

const modulart::TFilePart* TLayoutView::PartAtX(int x) const
{
    if (FFileSize == 0) return nullptr;
    const modulart::TFilePart* part = modulart::PartAt(FParts, OffsetAtX(x));
    // If modulart::PartAt finds nothing at that offset, each part is tested against its drawn
    // span; the inclusive x0..x0+1 range covers the two pixels paintEvent gives even the smallest
    // part.
    if (part) return part;
    // A part narrower than a pixel: the one drawn there.
    for (const modulart::TFilePart& p : FParts)
        if (x >= XOfOffset(p.Offset) && x <= std::max(XOfOffset(p.Offset) + 1, XOfOffset(p.Offset + p.Size))) return &p;
    return nullptr;
}

QString TLayoutView::TipAt(int x) const
{
    const uint64_t offset = OffsetAtX(x);
    QString tip = QStringLiteral("Offset 0x%1").arg(offset, 0, 16).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x"));
    // Over a part, the bare offset is replaced by the part's name, offset and size; the entropy
    // line is appended in both cases.
    if (const modulart::TFilePart* p = PartAtX(x))
        tip = QStringLiteral("%1\nOffset %2\nSize %3").arg(QString::fromStdString(p->Name), SizeText(p->Offset), SizeText(p->Size));
    // The block under the mouse is the offset divided by the block size; until the entropy arrives
    // FEntropy is empty and the line is left out.
    const size_t block = static_cast<size_t>(offset / modulart::kEntropyBlockSize);
    if (block < FEntropy.size()) tip += QStringLiteral("\nEntropy %1").arg(static_cast<double>(FEntropy[block]), 0, 'f', 2);
    return tip;
}

void TLayoutView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    const QRect bar = BarRect();
    const QRect plot = PlotRect();
    p.fillRect(bar, pal.color(QPalette::Base));
    p.fillRect(plot, pal.color(QPalette::Base));
    // With no file, only the two empty backgrounds are drawn.
    if (FFileSize == 0) return;

    // The parts: largest first, so that a small part inside a larger one shows.
    std::vector<size_t> order(FParts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable sort by falling size, so parts of equal size keep their file order.
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return FParts[a].Size > FParts[b].Size; });
    size_t sectionIndex = 0;
    // Colours are assigned in file order, before the size order is used, so a section's colour
    // depends on its place among the sections, not on its size.
    std::vector<QColor> colours(FParts.size());
    for (size_t i = 0; i < FParts.size(); ++i)
        colours[i] = PartColour(FParts[i], FParts[i].Kind == modulart::EFilePart::Section ? sectionIndex++ : 0);
    const QFontMetrics fm = fontMetrics();
    for (size_t i : order) {
        const modulart::TFilePart& part = FParts[i];
        const int x0 = XOfOffset(part.Offset);
        // Every part is drawn at least 2 pixels wide so a tiny one still shows; PartAtX's fallback
        // matches this width.
        const int x1 = std::max(x0 + 2, XOfOffset(part.Offset + part.Size));
        const QRect r(x0, bar.top(), x1 - x0, bar.height());
        p.fillRect(r, colours[i]);
        p.setPen(colours[i].darker(140));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        const QString name = QString::fromStdString(part.Name);
        // A name is drawn only if it fits in the rectangle with 6 pixels to spare.
        if (fm.horizontalAdvance(name) + 6 < r.width()) {
            p.setPen(Qt::white);
            p.drawText(r, Qt::AlignCenter, name);
        }
    }

    // The block entropy, 0 at the bottom and 8 bits per byte at the top; a
    // pixel column shows the highest block it covers.
    p.setPen(pal.color(QPalette::Mid));
    // Grid lines at 0, 2, 4, 6 and 8 bits per byte; level * (h - 1) / 8 puts 8 on the top pixel
    // row. For a 110-pixel plot, level 4 lies 54 pixels above the bottom.
    for (int level = 0; level <= 8; level += 2) {
        const int y = plot.bottom() - level * (plot.height() - 1) / 8;
        p.drawLine(plot.left(), y, plot.right(), y);
    }
    if (!FEntropy.empty()) {
        QPainterPath path;
        // Blocks per pixel column, below 1 when the file has fewer blocks than the plot has
        // pixels. With 50 blocks over 100 pixels, perPixel is 0.5 and column 3 gets first=1,
        // last=max(2, 2)=2, so it shows block 1; the max with first + 1 makes each column cover at
        // least one block.
        const long double perPixel = static_cast<long double>(FEntropy.size()) / plot.width();
        path.moveTo(plot.left(), plot.bottom());
        for (int x = 0; x < plot.width(); ++x) {
            const size_t first = static_cast<size_t>(x * perPixel);
            const size_t last = std::max(first + 1, static_cast<size_t>((x + 1) * perPixel));
            float high = 0;
            // The min with FEntropy.size() keeps the last columns from reading past the end when
            // rounding overshoots.
            for (size_t b = first; b < std::min(last, FEntropy.size()); ++b) high = std::max(high, FEntropy[b]);
            path.lineTo(plot.left() + x, plot.bottom() - static_cast<double>(high) * (plot.height() - 1) / 8);
        }
        // Dropping back to the bottom edge and closing the path turns the curve into an area that
        // can be filled.
        path.lineTo(plot.right(), plot.bottom());
        path.closeSubpath();
        QColor fill = pal.color(QPalette::Highlight);
        // The fill is partly transparent so the grid lines drawn before it still show through.
        fill.setAlpha(110);
        p.fillPath(path, fill);
        p.setPen(pal.color(QPalette::Highlight));
        p.drawPath(path);
    }
    p.setPen(pal.color(QPalette::Text));
    p.drawRect(plot.adjusted(0, 0, -1, -1));
    const int textTop = plot.bottom() + 2;
    // Three labels share one rectangle under the plot: 0 at the left, the caption in the middle,
    // the file size in hex at the right.
    p.drawText(QRect(plot.left(), textTop, plot.width(), fm.height()), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("0"));
    p.drawText(QRect(plot.left(), textTop, plot.width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("Entropy per 4 KiB block (0 to 8 bits per byte)"));
    // toUpper turns "0xab" into "0XAB" and the replace restores the prefix, giving "0xAB".
    p.drawText(QRect(plot.left(), textTop, plot.width(), fm.height()), Qt::AlignRight | Qt::AlignTop,
               QStringLiteral("0x%1").arg(FFileSize, 0, 16).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x")));
}

void TLayoutView::mouseMoveEvent(QMouseEvent* event)
{
    // With no file there is no tooltip and the cursor stays as it is.
    if (FFileSize == 0) return;
    const QPoint pos = event->position().toPoint();
    QToolTip::showText(event->globalPosition().toPoint(), TipAt(pos.x()), this);
    // The pointing hand shows where a click selects a whole part.
    setCursor(PartAtX(pos.x()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TLayoutView::mousePressEvent(QMouseEvent* event)
{
    if (FFileSize == 0 || event->button() != Qt::LeftButton) return;
    const int x = event->position().toPoint().x();
    // A click on a part selects its whole range; anywhere else it selects the one byte under the
    // mouse.
    if (const modulart::TFilePart* part = PartAtX(x)) emit PartClicked(part->Offset, part->Size);
    else emit PartClicked(OffsetAtX(x), 1);
}

// Each column of the part list is given as title, width and right alignment; the numeric columns
// are right-aligned.
TLayoutPage::TLayoutPage(QWidget* parent)
    : QWidget(parent), View(new TLayoutView(this)), PartList(new QTreeView(this)), Status(new QLabel(this)),
      FModel(new TTextTableModel({{"Part", 140, false},
                                  {"Offset", 110, true},
                                  {"Size", 110, true},
                                  {"End", 110, true},
                                  {"Entropy", 80, true}},
                                 this))
{
    PartList->setModel(FModel);
    SetUpReportView(PartList, FModel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(View);
    // The stretch factor gives the list all spare height.
    layout->addWidget(PartList, 1);
    layout->addWidget(Status);
    Status->setContentsMargins(4, 2, 4, 2);
    connect(View, &TLayoutView::PartClicked, this, &TLayoutPage::ShowInHex);
    // The row is used directly as an index into FParts, which holds because SetRows builds one row
    // per part in FParts order and the list shows FModel itself.
    connect(PartList, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && static_cast<size_t>(index.row()) < FParts.size()) {
            const modulart::TFilePart& p = FParts[static_cast<size_t>(index.row())];
            emit ShowInHex(p.Offset, p.Size);
        }
    });
}

// The worker captured this, so it must be stopped and joined before the members go.
TLayoutPage::~TLayoutPage() { StopEntropy(); }

// Sets the flag so the worker leaves at its next check, waits for it, then bumps the generation so
// a result it already queued to the GUI thread is ignored.
void TLayoutPage::StopEntropy()
{
    if (FCancel) *FCancel = true;
    if (FWorker.joinable()) FWorker.join();
    ++FGeneration;
}

void TLayoutPage::Clear()
{
    StopEntropy();
    FReader = nullptr;
    FParts.clear();
    FReady = false;
    // Resetting FStarted lets the next Fill or show start a fresh run.
    FStarted = false;
    View->Clear();
    FModel->SetRows({});
    Status->clear();
}

void TLayoutPage::Fill(const modulart::TPEReader& reader)
{
    Clear();
    FReader = &reader;
    FParts = modulart::FileParts(reader.ExeImage());
    // The bar is scaled to the whole image size, so bytes outside every part take their true share
    // of the width.
    View->SetParts(FParts, reader.Image().Size());
    // With no entropy yet, each row's entropy cell shows an ellipsis until the worker reports.
    SetRows({});
    Status->setText(QStringLiteral("%1 part(s)").arg(FParts.size()));
    // A visible page starts at once; a hidden one waits for showEvent.
    if (isVisible()) StartEntropy();
}

void TLayoutPage::SetRows(const std::vector<double>& entropy)
{
    std::vector<std::vector<std::string>> rows;
    rows.reserve(FParts.size());
    for (size_t i = 0; i < FParts.size(); ++i) {
        const modulart::TFilePart& p = FParts[i];
        // Offset, size and end are zero-padded to 8 hex digits, e.g. offset 0x400 gives
        // "0x00000400"; wider values simply take more digits.
        rows.push_back({p.Name, modulart::Format("0x%8.8llX", static_cast<unsigned long long>(p.Offset)),
                        modulart::Format("0x%8.8llX", static_cast<unsigned long long>(p.Size)),
                        modulart::Format("0x%8.8llX", static_cast<unsigned long long>(p.Offset + p.Size)),
                        i < entropy.size() ? modulart::Format("%.3f", entropy[i]) : std::string("\u2026")});
    }
    FModel->SetRows(std::move(rows));
}

void TLayoutPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows of the same file do nothing, since FStarted stays true until Clear.
    if (FReader && !FStarted) StartEntropy();
}

void TLayoutPage::StartEntropy()
{
    if (!FReader || FStarted) return;
    FStarted = true;
    // The generation is captured now and compared when the result arrives.
    const uint64_t generation = ++FGeneration;
    FCancel = std::make_shared<std::atomic<bool>>(false);
    const modulart::TByteView& image = FReader->Image();
    // The span covers the whole mapped file; its size is converted to size_t.
    const std::span<const uint8_t> bytes(image.Data(), static_cast<size_t>(image.Size()));
    // The worker reads the mapped file, which stays mapped until Clear has
    // waited for it; a result from an earlier file is dropped.
    FWorker = std::jthread([this, bytes, generation, parts = FParts, cancel = FCancel] {
        // The results live in shared_ptrs so the queued lambda shares them instead of copying the
        // vectors.
        auto blocks = std::make_shared<std::vector<float>>();
        auto entropy = std::make_shared<std::vector<double>>();
        for (const modulart::TFilePart& p : parts) {
            // Cancellation is checked between parts and between chunks, so a stop waits at most
            // for one part or one chunk.
            if (*cancel) return;
            // subspan relies on each part's Offset and Size lying inside the file.
            entropy->push_back(modulart::ShannonEntropy(bytes.subspan(p.Offset, p.Size)));
        }
        blocks->reserve(bytes.size() / modulart::kEntropyBlockSize + 1);
        // Blocks are computed in chunks of 256 blocks so cancellation is seen often; each chunk
        // starts on a block boundary, so the chunk results joined end to end line up with the
        // file's blocks.
        constexpr size_t kStep = 256 * modulart::kEntropyBlockSize;
        for (size_t at = 0; at < bytes.size(); at += kStep) {
            if (*cancel) return;
            const auto part = modulart::BlockEntropy(bytes.subspan(at, std::min(kStep, bytes.size() - at)));
            blocks->insert(blocks->end(), part.begin(), part.end());
        }
        // With this as context, the lambda runs later on the GUI thread's event loop.
        QMetaObject::invokeMethod(
            this,
            [this, generation, blocks, entropy] {
                // A result for an earlier file, or one that arrives after Clear, is dropped.
                if (generation != FGeneration) return;
                // The worker body has returned by now, so the join finishes quickly and leaves
                // FWorker empty for the next StopEntropy.
                if (FWorker.joinable()) FWorker.join();
                FReady = true;
                SetRows(*entropy);
                View->SetEntropy(std::move(*blocks));
            },
            Qt::QueuedConnection);
    });
}

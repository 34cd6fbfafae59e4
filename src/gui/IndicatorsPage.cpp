/*
 * Shows indicator findings as a two-level tree and, below it in a splitter, a rules panel.
 * TIndicatorModel groups consecutive findings of one category. It marks a group row with internal
 * id 0 and a finding row with its group's index plus 1, and FindingAt, index, parent and rowCount
 * all decode that scheme. The page runs the indicator search and the detection summary on a worker
 * thread. The worker posts its result back to the page's thread, where a generation number drops
 * results from an earlier file. Stop cancels and joins the worker, so Clear, Fill and the
 * destructor all wait for it first. Selected findings with a byte range are sent on through
 * ShowInHex.
 */
#include "gui/IndicatorsPage.h"

#include "core/Text.h"
#include "gui/ListModels.h"
#include "gui/ListPage.h"
#include "gui/RulesPanel.h"
#include "match/Detections.h"
#include "reader/PEReader.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

using modulart::EIndicatorCategory;
using modulart::EIndicatorSeverity;
using modulart::TIndicator;

namespace {

// "Imports", "Content", ...: the category's name as a caption.
QString CategoryCaption(EIndicatorCategory c)
{
    QString text = ToQ(modulart::IndicatorCategoryText(c));
    // For example, "imports" becomes "Imports". An empty name is left as it is.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// Info, notice and warning as the style's information, warning and critical icons.
QIcon SeverityIcon(EIndicatorSeverity s)
{
    const QStyle* style = QApplication::style();
    switch (s) {
    case EIndicatorSeverity::Info: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case EIndicatorSeverity::Notice: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case EIndicatorSeverity::Warning: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    }
    return {};
}

// At least eight digits are shown, for example "0x00001A2B". Longer values widen the text.
QString Hex(uint64_t v) { return ToQ(modulart::Format("0x%8.8llX", static_cast<unsigned long long>(v))); }

} // namespace

TIndicatorModel::TIndicatorModel(QObject* parent) : QAbstractItemModel(parent) {}

void TIndicatorModel::SetFindings(std::vector<TIndicator> findings)
{
    beginResetModel();
    FFindings = std::move(findings);
    FGroups.clear();
    for (size_t i = 0; i < FFindings.size(); ++i) {
        const TIndicator& x = FFindings[i];
        // Only adjacent findings are grouped, so categories in the order A, A, B, A give three
        // groups. The group starts with its first finding's severity, and std::max then relies on
        // the severity enum rising from info to warning.
        if (FGroups.empty() || FGroups.back().Category != x.Category) FGroups.push_back({x.Category, {}, x.Severity});
        FGroups.back().Items.push_back(i);
        FGroups.back().Worst = std::max(FGroups.back().Worst, x.Severity);
    }
    // The worst findings of a category first, otherwise in the order found.
    for (TGroup& g : FGroups)
        std::stable_sort(g.Items.begin(), g.Items.end(),
                         [&](size_t a, size_t b) { return FFindings[a].Severity > FFindings[b].Severity; });
    // A group keeps the index of each finding in FFindings, so sorting moves only those indices.
    endResetModel();
}

const TIndicator* TIndicatorModel::FindingAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == 0) return nullptr;
    // Finding rows carry their group's index plus 1, so 0 can mark a top-level row.
    const size_t group = static_cast<size_t>(index.internalId() - 1);
    if (group >= FGroups.size() || static_cast<size_t>(index.row()) >= FGroups[group].Items.size()) return nullptr;
    return &FFindings[FGroups[group].Items[static_cast<size_t>(index.row())]];
}

QModelIndex TIndicatorModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= colCount) return {};
    if (!parent.isValid())
        return static_cast<size_t>(row) < FGroups.size() ? createIndex(row, column, quintptr{0}) : QModelIndex();
    // Findings have no children, so the tree is exactly two levels deep.
    if (parent.internalId() != 0) return {};
    const size_t group = static_cast<size_t>(parent.row());
    if (group >= FGroups.size() || static_cast<size_t>(row) >= FGroups[group].Items.size()) return {};
    return createIndex(row, column, static_cast<quintptr>(group + 1));
}

QModelIndex TIndicatorModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0) return {};
    // The parent is always reported in column 0, matching the index that index() creates for a
    // group row.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
}

int TIndicatorModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return static_cast<int>(FGroups.size());
    // Only column 0 of a group row has children. Rows under other columns would duplicate the
    // group's children in the view.
    if (parent.internalId() != 0 || parent.column() != 0) return 0;
    const size_t group = static_cast<size_t>(parent.row());
    return group < FGroups.size() ? static_cast<int>(FGroups[group].Items.size()) : 0;
}

int TIndicatorModel::columnCount(const QModelIndex&) const { return colCount; }

QVariant TIndicatorModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const int column = index.column();
    if (index.internalId() == 0) {
        if (static_cast<size_t>(index.row()) >= FGroups.size()) return {};
        const TGroup& g = FGroups[static_cast<size_t>(index.row())];
        // A group row shows text only in the first column, and the other cells stay empty.
        if (column != colFinding) return {};
        if (role == Qt::DisplayRole)
            return QStringLiteral("%1 (%2)").arg(CategoryCaption(g.Category)).arg(g.Items.size());
        if (role == Qt::DecorationRole) return SeverityIcon(g.Worst);
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    }
    const TIndicator* x = FindingAt(index);
    if (!x) return {};
    if (role == Qt::DisplayRole) {
        switch (column) {
        case colFinding: return ToQ(x->Message);
        case colSeverity: return ToQ(modulart::IndicatorSeverityText(x->Severity));
        // Findings without a byte range (size 0) leave the offset and size cells blank. The hex
        // actions are disabled for them as well.
        case colOffset: return x->Size ? Hex(x->Offset) : QString();
        case colSize: return x->Size ? Hex(x->Size) : QString();
        }
        return {};
    }
    if (role == Qt::DecorationRole && column == colFinding) return SeverityIcon(x->Severity);
    if (role == Qt::ToolTipRole && column == colFinding) return ToQ(x->Message);
    if (role == Qt::TextAlignmentRole && (column == colOffset || column == colSize))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TIndicatorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const kTitles[colCount] = {"Finding", "Severity", "Offset", "Size"};
    if (orientation != Qt::Horizontal || section < 0 || section >= colCount) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(kTitles[section]);
    if (role == Qt::TextAlignmentRole && (section == colOffset || section == colSize))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

TIndicatorsPage::TIndicatorsPage(QWidget* parent)
    : QWidget(parent), Detected(new QLabel(this)), View(new TGridTreeView(this)), Status(new QLabel(this)),
      Rules(new TRulesPanel(this)), Split(new QSplitter(Qt::Vertical, this)),
      bShowInHex(new QPushButton(QStringLiteral("Show in Hex View"), this)), FModel(new TIndicatorModel(this))
{
    Detected->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Detected->setContentsMargins(4, 3, 4, 3);
    View->setModel(FModel);
    View->setUniformRowHeights(true);
    View->setAllColumnsShowFocus(true);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setSelectionMode(QAbstractItemView::SingleSelection);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    View->setExpandsOnDoubleClick(false);
    View->header()->setSectionsMovable(false);
    View->header()->setStretchLastSection(false);
    View->header()->setSectionResizeMode(TIndicatorModel::colFinding, QHeaderView::Stretch);
    const QFontMetrics fm(View->font());
    // The widths fit the longest severity word and an eight-digit hex value, plus a margin of four
    // average characters.
    View->setColumnWidth(TIndicatorModel::colSeverity,
                         fm.horizontalAdvance(QStringLiteral("warning")) + 4 * fm.averageCharWidth());
    for (int c : {TIndicatorModel::colOffset, TIndicatorModel::colSize})
        View->setColumnWidth(c, fm.horizontalAdvance(QStringLiteral("0x00000000")) + 4 * fm.averageCharWidth());
    // The selection keeps its colour when the list loses the focus.
    QPalette p = View->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    View->setPalette(p);

    View->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(View, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(View);
        QAction* hex = menu.addAction(QStringLiteral("Show in Hex View"));
        const TIndicator* x = FModel->FindingAt(View->currentIndex());
        // The entry is enabled only for a finding with a byte range. Group rows return null from
        // FindingAt.
        hex->setEnabled(x && x->Size);
        if (menu.exec(View->viewport()->mapToGlobal(pos)) == hex) ShowCurrentInHex();
    });
    connect(View, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // A double-click on a group toggles it by hand. Automatic expansion on double-click is
        // turned off, so the row does not toggle twice.
        if (FModel->FindingAt(index))
            ShowCurrentInHex();
        else
            View->setExpanded(index, !View->isExpanded(index));
    });
    connect(bShowInHex, &QPushButton::clicked, this, &TIndicatorsPage::ShowCurrentInHex);
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] {
        // Groups are shown expanded after each refill, and the button state is rebuilt because the
        // current index is gone.
        View->expandAll();
        UpdateButton();
    });
    connect(View->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateButton(); });

    connect(Rules, &TRulesPanel::ShowInHex, this, &TIndicatorsPage::ShowInHex);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(4, 2, 4, 2);
    bottom->addWidget(Status, 1);
    bottom->addWidget(bShowInHex);
    auto* findings = new QWidget(Split);
    auto* findingsLayout = new QVBoxLayout(findings);
    findingsLayout->setContentsMargins(0, 0, 0, 0);
    findingsLayout->setSpacing(0);
    findingsLayout->addWidget(View, 1);
    findingsLayout->addLayout(bottom);
    Split->addWidget(findings);
    Split->addWidget(Rules);
    Split->setChildrenCollapsible(false);
    Split->setStretchFactor(0, 3);
    Split->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Detected);
    layout->addWidget(Split, 1);
    UpdateButton();
}

// Joining the worker here keeps it from touching the page after destruction.
TIndicatorsPage::~TIndicatorsPage() { Stop(); }

void TIndicatorsPage::Stop()
{
    // The flag is shared with the worker, which checks it between its steps and inside the
    // indicator search.
    if (FCancel) *FCancel = true;
    if (FWorker.joinable()) FWorker.join();
    // Raising the generation makes any result already queued by the worker find a mismatch and do
    // nothing.
    ++FGeneration;
}

void TIndicatorsPage::Clear()
{
    Stop();
    FReady = false;
    FModel->Clear();
    Status->clear();
    Detected->clear();
    Rules->Clear();
    // Clear sends -1 and Fill sends -2 while the search runs; real totals are never negative.
    emit CountChanged(-1);
}

void TIndicatorsPage::Fill(const modulart::TPEReader& reader)
{
    Clear();
    Status->setText(QStringLiteral("Looking for indicators\u2026"));
    Detected->setText(QStringLiteral("Detected: \u2026"));
    emit CountChanged(-2);
    Rules->SetReader(reader);
    const uint64_t generation = ++FGeneration;
    // A fresh flag is made for each run. The worker holds its own shared pointer, so replacing
    // FCancel later leaves the old flag alive.
    FCancel = std::make_shared<std::atomic<bool>>(false);
    // The worker reads the reader's results and the mapped file, which stay
    // as they are until Clear has waited for it; a result from an earlier
    // file is dropped.
    FWorker = std::jthread([this, &reader, generation, cancel = FCancel] {
        auto findings = std::make_shared<std::vector<TIndicator>>();
        try {
            modulart::TIndicatorOptions options;
            // A failed search gives an empty list instead of ending the thread.
            options.Cancel = cancel.get();
            *findings = modulart::Indicators(reader, options);
        } catch (const std::exception&) {
            findings->clear();
        }
        // A cancelled run posts nothing.
        if (*cancel) return;
        // The built-in rules read every byte too.
        std::string summary;
        try {
            summary = modulart::DetectionSummary(modulart::Detections(reader));
        } catch (const std::exception&) {
            summary.clear();
        }
        if (*cancel) return;
        const QString detected = QStringLiteral("Detected: ") + (summary.empty() ? QStringLiteral("nothing") : ToQ(summary));
        // The queued call runs the lambda on the page's thread, so the model and labels are only
        // touched there. The findings travel in a shared pointer and are moved out when shown.
        QMetaObject::invokeMethod(
            this,
            [this, generation, findings, detected] {
                // A result from a run that Stop has since replaced is dropped.
                if (generation != FGeneration) return;
                // The worker has already posted its result and is returning, so this join only
                // reaps the thread.
                if (FWorker.joinable()) FWorker.join();
                Show(std::move(*findings), detected);
            },
            Qt::QueuedConnection);
    });
}

void TIndicatorsPage::WaitReady()
{
    if (FWorker.joinable()) FWorker.join();
    // Once the worker is joined, its queued result is already posted. Delivering the posted events
    // here shows it before returning, and the rules panel is waited on after that.
    QApplication::sendPostedEvents(this);
    Rules->WaitReady();
}

void TIndicatorsPage::Show(std::vector<TIndicator> findings, const QString& detected)
{
    Detected->setText(detected);
    std::array<size_t, 3> counts{};
    // The counts are indexed by the severity's numeric value, read in the status text as 0 info, 1
    // notice and 2 warning.
    for (const TIndicator& x : findings) ++counts[static_cast<size_t>(x.Severity)];
    // The total is taken before the findings are moved into the model.
    const int total = static_cast<int>(findings.size());
    FModel->SetFindings(std::move(findings));
    FReady = true;
    Status->setText(
        total ? QStringLiteral("%1 warning(s), %2 notice(s), %3 info").arg(counts[2]).arg(counts[1]).arg(counts[0])
              : QStringLiteral("Nothing odd found"));
    emit CountChanged(total);
}

void TIndicatorsPage::UpdateButton()
{
    const TIndicator* x = FModel->FindingAt(View->currentIndex());
    bShowInHex->setEnabled(x && x->Size);
}

void TIndicatorsPage::ShowCurrentInHex()
{
    const TIndicator* x = FModel->FindingAt(View->currentIndex());
    // Only findings with a byte range are forwarded, as the offset and size of the range to
    // select.
    if (x && x->Size) emit ShowInHex(x->Offset, x->Size);
}

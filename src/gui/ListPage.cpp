/*
 * Builds every list page from three pieces. SetUpReportView turns a QTreeView into a read-only
 * report list, with column widths taken from the model's TColumnInfo. TGridTreeView paints grid
 * lines over each row after Qt has drawn it. TListPage connects a TReaderListModel through a
 * TTypedSortProxy to the view and adds a filter field and a status line. TListPage::Fill refills
 * the model, puts the sort back to the model's own order and recounts the status line. The context
 * menu is installed on the first call to SetHexRange or SetDisasmAddress. Every row passed to a
 * callback is a source-model row, mapped back through the proxy.
 */
#include "gui/ListPage.h"

#include "gui/ListModels.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

void SetUpReportView(QTreeView* view, const TListModel* model)
{
    // No root decoration and no expanding, so the tree view behaves as a flat table of rows.
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->header()->setSectionsMovable(false);
    // The selection keeps its colour when the list loses the focus.
    QPalette p = view->palette();
    // Copying the active highlight colours into the inactive group is what keeps the selection
    // visible after the focus moves elsewhere.
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    view->setPalette(p);
    // The given widths, widened where the title does not fit the font in use;
    // a left-aligned last column takes the rest of the width.
    const auto& columns = model->Columns();
    const QFontMetrics fm(view->header()->font());
    for (size_t i = 0; i < columns.size(); ++i) {
        // The title needs its text width plus three average characters of padding. For example, a
        // 60 px title with 7 px characters needs 81 px. A given width of 70 becomes 81, and a
        // width of 100 stays 100. Columns with Width 0 are not touched, so they keep the view's
        // default even when their title is wider.
        const int title = fm.horizontalAdvance(QString::fromUtf8(columns[i].Title)) + 3 * fm.averageCharWidth();
        if (columns[i].Width > 0) view->setColumnWidth(static_cast<int>(i), std::max(columns[i].Width, title));
    }
    // An empty column list or a right-aligned last column turns stretching off; only a
    // left-aligned last column fills the remaining width.
    view->header()->setStretchLastSection(!columns.empty() && !columns.back().RightAligned);
}

void TGridTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The base class paints the row first, so the grid lines are drawn on top of the cell
    // backgrounds and the selection.
    QTreeView::drawRow(painter, option, index);
    // The style returns the grid colour as an int; it is reinterpreted as a QRgb.
    const QColor colour(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    painter->save();
    painter->setPen(colour);
    const QRect r = option.rect;
    // The line under the row spans the whole viewport, including the empty area to the right of
    // the last column.
    painter->drawLine(0, r.bottom(), viewport()->width(), r.bottom());
    // A header-less view with a single column gets only the horizontal lines; every other view
    // also gets a line at the right edge of each visible column.
    if (!isHeaderHidden() || model()->columnCount(index.parent()) > 1) {
        const int columns = header()->count();
        for (int c = 0; c < columns; ++c) {
            if (header()->isSectionHidden(c)) continue;
            // columnViewportPosition already accounts for horizontal scrolling, so x is the last
            // pixel of column c as it appears on screen.
            const int x = columnViewportPosition(c) + columnWidth(c) - 1;
            painter->drawLine(x, r.top(), x, r.bottom());
        }
    }
    painter->restore();
}

TListPage::TListPage(TReaderListModel* model, QWidget* parent)
    : QWidget(parent), FModel(model), FProxy(new TTypedSortProxy(this)), FView(new QTreeView(this)),
      FFilter(new QLineEdit(this)), FStatus(new QLabel(this))
{
    // The model is created without a parent, and the page takes ownership of it here.
    model->setParent(this);
    FProxy->setSourceModel(model);
    FView->setModel(FProxy);
    SetUpReportView(FView, model);
    // Rows start in the reader's order; a click on a column title sorts by
    // its typed values.
    FView->header()->setSortIndicator(model->InitialSortColumn(), Qt::AscendingOrder);
    FView->setSortingEnabled(true);
    FView->header()->setSortIndicatorShown(true);
    // A third click on a title returns to the list's own order.
    FView->header()->setSortIndicatorClearable(true);
    // Clearing the indicator sorts by -1, which already gives the reader's order. A model with its
    // own initial column, such as the exceptions list sorted by begin address, must instead be
    // sorted by that column again.
    connect(FView->header(), &QHeaderView::sortIndicatorChanged, this, [this](int section) {
        if (section < 0 && FModel->InitialSortColumn() >= 0) RestoreOwnOrder();
    });

    FFilter->setPlaceholderText(QStringLiteral("Filter"));
    FFilter->setClearButtonEnabled(true);
    // Each keystroke re-filters the proxy by the fixed text, with no wildcards or patterns.
    connect(FFilter, &QLineEdit::textChanged, FProxy, &QSortFilterProxyModel::setFilterFixedString);
    // The status line follows the filter and the rows it lets through.
    connect(FFilter, &QLineEdit::textChanged, this, &TListPage::UpdateStatus);
    // Filtering and refilling change the proxy's rows without touching the filter text, so the
    // status line also listens to the proxy's row, reset and layout signals.
    connect(FProxy, &QAbstractItemModel::rowsInserted, this, &TListPage::UpdateStatus);
    connect(FProxy, &QAbstractItemModel::rowsRemoved, this, &TListPage::UpdateStatus);
    connect(FProxy, &QAbstractItemModel::modelReset, this, &TListPage::UpdateStatus);
    connect(FProxy, &QAbstractItemModel::layoutChanged, this, &TListPage::UpdateStatus);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(4, 2, 4, 2);
    bottom->addWidget(FStatus, 1);
    bottom->addWidget(FFilter);
    FFilter->setMaximumWidth(240);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FView, 1);
    layout->addLayout(bottom);
    UpdateStatus();
}

void TListPage::Fill(const modulart::TPEReader& reader)
{
    // The model is refilled before the order is restored, so that the sort applies to the new
    // rows.
    FModel->Fill(reader);
    // Every file is first shown in the list's own order, whatever column
    // the previous one was sorted by.
    RestoreOwnOrder();
    UpdateStatus();
}

void TListPage::RestoreOwnOrder()
{
    // Column -1 gives the reader's order; any other value sorts ascending by that column's
    // SortRole values.
    FView->sortByColumn(FModel->InitialSortColumn(), Qt::AscendingOrder);
}

void TListPage::Clear()
{
    FModel->Clear();
    // Emptying the filter emits textChanged, which clears the proxy filter, so the next file is
    // shown unfiltered.
    FFilter->clear();
    UpdateStatus();
}

void TListPage::UpdateStatus()
{
    // Visibility is recomputed on every update; TReaderRowsModel pages return false here and never
    // show the line.
    FStatus->setVisible(FModel->HasStatus());
    // With a filter: how many rows of how many are shown.
    if (FFilter->text().isEmpty())
        FStatus->setText(QStringLiteral("%1 item(s)").arg(FModel->StatusCount()));
    else
        FStatus->setText(QStringLiteral("%1 of %2 item(s)").arg(FProxy->rowCount()).arg(FModel->rowCount()));
}

void TListPage::SetHexRange(TRangeOfRow rangeOfRow)
{
    // Setting either callback makes sure the shared context menu is installed.
    FRange = std::move(rangeOfRow);
    EnableMenu();
}

void TListPage::SetDisasmAddress(TAddressOfRow address)
{
    FAddress = std::move(address);
    EnableMenu();
}

void TListPage::EnableMenu()
{
    // FMenu makes the connection happen once. The single handler checks, each time the menu opens,
    // which callbacks are set at that moment.
    if (FMenu) return;
    FMenu = true;
    FView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(FView);
        // The entry exists only when a range callback is set, and it is disabled when the current
        // row has no range.
        QAction* hex = FRange ? menu.addAction(QStringLiteral("Show in Hex View")) : nullptr;
        const auto range = CurrentRange();
        if (hex) hex->setEnabled(range.has_value());
        QAction* code = FAddress ? menu.addAction(QStringLiteral("Show in Disassembly")) : nullptr;
        const QModelIndex current = FView->currentIndex();
        // The address callback gets the source row, so sorting and filtering do not change which
        // item it describes.
        const auto address = FAddress && current.isValid() ? FAddress(FProxy->mapToSource(current).row()) : std::nullopt;
        if (code) code->setEnabled(address.has_value());
        // Extra entries receive -1 when no row is current, so they can add disabled actions.
        if (FMenuExtra) FMenuExtra(menu, current.isValid() ? FProxy->mapToSource(current).row() : -1);
        // exec blocks until the menu closes. The chosen action is matched by pointer against the
        // entries created above, and all of them go away with the menu at the end of the lambda.
        QAction* chosen = menu.exec(FView->viewport()->mapToGlobal(pos));
        // range and address were computed before exec, so the emitted values are those that
        // decided whether the entries were enabled.
        if (chosen && chosen == hex && range) emit ShowInHex(range->Offset, range->Size);
        if (chosen && chosen == code && address) emit ShowInDisassembly(*address);
    });
}

std::optional<modulart::TByteRange> TListPage::CurrentRange() const
{
    const QModelIndex current = FView->currentIndex();
    if (!FRange || !current.isValid()) return std::nullopt;
    // The row is mapped to the source model, so the callback sees the model's own row whatever the
    // sort and filter are.
    return FRange(FProxy->mapToSource(current).row());
}

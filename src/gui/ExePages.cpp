/*
 * Wraps the library's NE and LE/LX tables as list models and places one TListPage per table kind
 * as a tab in the window's tab widget. The tabs start hidden, and Fill shows only those whose
 * table has rows for the open file. Create must run before Fill, because it sets FTabs and FPages.
 */
#include "gui/ExePages.h"

#include "gui/ListPage.h"

#include <QTabWidget>

using namespace modulart;

namespace {

std::vector<TColumnInfo> ColumnsOf(TExeTableKind kind)
{
    const TExeTable& shape = ExeTableShape(kind);
    std::vector<TColumnInfo> columns;
    for (size_t c = 0; c < shape.Columns.size(); ++c) {
        const bool last = c + 1 == shape.Columns.size();
        // The decoded flags ("Type") are the longest texts.
        const int width = last ? 0 : shape.Numeric[c] ? 90 : shape.Columns[c] == "Type" ? 360 : 180;
        columns.push_back({shape.Columns[c].c_str(), width, shape.Numeric[c]});
    }
    return columns;
}

// Indexed by table kind, one name per each of the etCount kinds.
const char* const kObjectNames[etCount] = {"tsNeSegments", "tsNeEntries", "tsNeNames", "tsNeModules",
                                           "tsLeObjects",  "tsLeEntries", "tsLeNames", "tsLeImports"};

} // namespace

TExeTableModel::TExeTableModel(TExeTableKind kind, QObject* parent)
    : TReaderListModel(ColumnsOf(kind), parent), FKind(kind), FTable(ExeTableShape(kind))
{
}

void TExeTableModel::Fill(const TPEReader& reader)
{
    beginResetModel();
    FTable = ExeTable(reader, FKind);
    endResetModel();
}

void TExeTableModel::Clear()
{
    beginResetModel();
    // Only the rows are dropped; the columns and numeric flags stay for the next Fill.
    FTable.Rows.clear();
    endResetModel();
}

int TExeTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FTable.Rows.size());
}

QVariant TExeTableModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& row = FTable.Rows[static_cast<size_t>(index.row())];
    const size_t column = static_cast<size_t>(index.column());
    // A row shorter than the header yields empty cells.
    if (column >= row.size()) return {};
    switch (role) {
    case Qt::DisplayRole: return ToQ(row[column]);
    case Qt::TextAlignmentRole: return Aligned(index.column());
    case SortRole: {
        // Decimal cells sort as numbers; hexadecimal ones have a fixed width.
        bool ok = false;
        // A numeric column whose text parses as decimal sorts by value, so "12" sorts after "9".
        // Text such as "0x1A" fails the base-10 parse and sorts as text.
        const qlonglong n = ToQ(row[column]).toLongLong(&ok, 10);
        if (ok && FTable.Numeric[column]) return n;
        return ToQ(row[column]);
    }
    default: return {};
    }
}

void TExePages::Create(QTabWidget* pages)
{
    FTabs = pages;
    for (int k = 0; k < etCount; ++k) {
        const auto kind = static_cast<TExeTableKind>(k);
        FPages[k] = new TListPage(new TExeTableModel(kind, nullptr), pages);
        FPages[k]->setObjectName(QString::fromUtf8(kObjectNames[k]));
        const int tab = pages->addTab(FPages[k], QStringLiteral(" %1 ").arg(ToQ(ExeTableShape(kind).Caption)));
        pages->setTabVisible(tab, false);
    }
}

void TExePages::Fill(const TPEReader& reader)
{
    for (TListPage* page : FPages) {
        page->Fill(reader);
        // A tab is shown only when its model has at least one row after Fill.
        FTabs->setTabVisible(FTabs->indexOf(page), page->Model()->rowCount() > 0);
    }
}

#include "gui/ListModels.h"

#include "reader/PEReader.h"
#include "report/PageText.h"

#include <algorithm>
#include <climits>

TListModel::TListModel(std::vector<TColumnInfo> columns, QObject* parent)
    : QAbstractTableModel(parent), FColumns(std::move(columns))
{
}

int TListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(FColumns.size())) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(FColumns[section].Title);
    if (role == Qt::TextAlignmentRole) return Aligned(section);
    return {};
}

QVariant TListModel::Aligned(int column) const
{
    const bool right = column >= 0 && column < static_cast<int>(FColumns.size()) && FColumns[column].RightAligned;
    return QVariant::fromValue(Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
}

// --- name/value lists

TNameValueModel::TNameValueModel(QObject* parent, int nameWidth, int valueWidth)
    : TListModel({{"Property", nameWidth, false}, {"Value", valueWidth, false}}, parent)
{
}

void TNameValueModel::SetRows(std::vector<std::pair<std::string, std::string>> rows)
{
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

int TNameValueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant TNameValueModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& row = FRows[static_cast<size_t>(index.row())];
    const std::string& text = index.column() == colProperty ? row.first : row.second;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == SortRole) return ToQ(text);
    return {};
}

// --- text rows

void TTextTableModel::SetRows(std::vector<std::vector<std::string>> rows)
{
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

int TTextTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant TTextTableModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& row = FRows[static_cast<size_t>(index.row())];
    const size_t column = static_cast<size_t>(index.column());
    if (role == Qt::DisplayRole || role == SortRole) return column < row.size() ? ToQ(row[column]) : QString();
    if (role == Qt::TextAlignmentRole) return Aligned(index.column());
    return {};
}

// --- sections

TSectionModel::TSectionModel(QObject* parent)
    : TReaderListModel({{"Name", 200, false},
                        {"Virtual Address", 85, false},
                        {"Virtual Size", 75, true},
                        {"Raw Data Offset", 95, false},
                        {"Raw Data Size", 85, true},
                        {"Flags", 75, true}},
                       parent)
{
}

void TSectionModel::Fill(const modulart::TPEReader& reader)
{
    beginResetModel();
    FItems.clear();
    for (uint32_t i = 0; i < reader.SectionCount(); ++i) FItems.push_back(reader.GetSecItem(i));
    endResetModel();
}

void TSectionModel::Clear()
{
    beginResetModel();
    FItems.clear();
    endResetModel();
}

int TSectionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

QVariant TSectionModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const modulart::TSectionItem& item = FItems[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return ToQ(modulart::SectionCells(item)[static_cast<size_t>(index.column())]);
    case Qt::TextAlignmentRole: return Aligned(index.column());
    case SortRole:
        switch (index.column()) {
        case colName: return ToQ(item.Name);
        case colVirtualAddress: return qulonglong(item.Data.VirtualAddress);
        case colVirtualSize: return qlonglong(static_cast<int32_t>(item.Data.VirtualSize));
        case colRawDataOffset: return qulonglong(item.Data.PointerToRawData);
        case colRawDataSize: return qlonglong(static_cast<int32_t>(item.Data.SizeOfRawData));
        case colFlags: return qulonglong(item.Data.Characteristics);
        }
        return {};
    default: return {};
    }
}

// --- directories

TDirectoryModel::TDirectoryModel(QObject* parent)
    : TReaderListModel({{"Name", 200, false}, {"RVA", 85, false}, {"Size", 75, true}, {"Section", 100, false}},
                       parent)
{
}

void TDirectoryModel::Fill(const modulart::TPEReader& reader)
{
    beginResetModel();
    FItems.clear();
    FTotal = static_cast<int>(reader.DirectoryCount());
    for (uint32_t i = 0; i < reader.DirectoryCount(); ++i) {
        modulart::TDirectoryItem item = reader.GetDirItem(i);
        if (item.Data.Size != 0) FItems.push_back(std::move(item));
    }
    endResetModel();
}

void TDirectoryModel::Clear()
{
    beginResetModel();
    FItems.clear();
    FTotal = 0;
    endResetModel();
}

int TDirectoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

QVariant TDirectoryModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const modulart::TDirectoryItem& item = FItems[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return ToQ(modulart::DirectoryCells(item)[static_cast<size_t>(index.column())]);
    case Qt::TextAlignmentRole: return Aligned(index.column());
    case SortRole:
        switch (index.column()) {
        case colName: return ToQ(item.Name);
        case colRVA: return qulonglong(item.Data.VirtualAddress);
        case colSize: return qlonglong(static_cast<int32_t>(item.Data.Size));
        case colSection: return ToQ(item.Section);
        }
        return {};
    default: return {};
    }
}

// --- strings

void TStringListModel::SetList(const std::vector<std::string>* list)
{
    beginResetModel();
    FList = list;
    endResetModel();
}

int TStringListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !FList) return 0;
    // A view counts rows in int; longer lists show their first INT_MAX rows.
    return static_cast<int>(std::min<size_t>(FList->size(), static_cast<size_t>(INT_MAX)));
}

int TStringListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant TStringListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    if (role == Qt::DisplayRole || role == SortRole) return ToQ((*FList)[static_cast<size_t>(index.row())]);
    return {};
}

QVariant TStringListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section; // line numbers count from 0
    return section == 0 ? QVariant(QStringLiteral("String")) : QVariant();
}

// --- sorting

TTypedSortProxy::TTypedSortProxy(QObject* parent) : QSortFilterProxyModel(parent)
{
    setSortRole(SortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setFilterKeyColumn(-1);
}

bool TTypedSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QVariant a = left.data(SortRole);
    const QVariant b = right.data(SortRole);
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString) {
        const int c = QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : left.row() < right.row();
    }
    if (a.typeId() == QMetaType::LongLong || b.typeId() == QMetaType::LongLong) {
        if (a.toLongLong() != b.toLongLong()) return a.toLongLong() < b.toLongLong();
    } else if (a.toULongLong() != b.toULongLong()) {
        return a.toULongLong() < b.toULongLong();
    }
    return left.row() < right.row();
}

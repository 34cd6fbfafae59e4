/*
 * Qt item models for the report lists of a PE file, with a sort proxy shared by all of them.
 * TListModel holds column descriptions and answers headers and alignment; the models built on it
 * either copy their rows (name/value pairs, text rows, sections, directories, debug cells) or keep
 * pointers into the reader's own vectors (exports, reader rows, debug items, exceptions, metadata
 * tables), which stay valid only until Clear or the next Fill. Each list gives display text and a
 * typed value under SortRole, and TTypedSortProxy compares those values by type and breaks ties by
 * source row. Section rows add MD5 and SHA-256 digests that arrive later through SetHashes.
 */
#include "gui/ListModels.h"

#include "reader/PEReader.h"
#include "report/PageText.h"
#include "resources/ResourceScript.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QMenu>
#include <QStyle>

#include <algorithm>
#include <climits>

TListModel::TListModel(std::vector<TColumnInfo> columns, QObject* parent)
    : QAbstractTableModel(parent), FColumns(std::move(columns))
{
}

int TListModel::columnCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent has no columns, so views draw no tree.
    return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal headers within the column range have text and alignment.
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(FColumns.size())) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(FColumns[section].Title);
    if (role == Qt::TextAlignmentRole) return Aligned(section);
    return {};
}

QVariant TListModel::Aligned(int column) const
{
    // Out-of-range columns fall back to left alignment; every cell is vertically centred.
    const bool right = column >= 0 && column < static_cast<int>(FColumns.size()) && FColumns[column].RightAligned;
    return QVariant::fromValue(Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
}

// --- name/value lists

TNameValueModel::TNameValueModel(QObject* parent, int nameWidth, int valueWidth)
    : TListModel({{"Property", nameWidth, false}, {"Value", valueWidth, false}}, parent)
{
}

// A reset rather than row inserts: views drop their selection and rebuild.
void TNameValueModel::SetRows(std::vector<std::pair<std::string, std::string>> rows)
{
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

// Changes one value without a reset, so the selection and scroll position stay; rows out of range
// are ignored.
void TNameValueModel::SetValue(int row, std::string value)
{
    if (row < 0 || row >= static_cast<int>(FRows.size())) return;
    FRows[static_cast<size_t>(row)].second = std::move(value);
    emit dataChanged(index(row, colValue), index(row, colValue));
}

int TNameValueModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant TNameValueModel::data(const QModelIndex& index, int role) const
{
    // checkIndex rejects invalid indexes and child indexes, so the row lookup stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& row = FRows[static_cast<size_t>(index.row())];
    const std::string& text = index.column() == colProperty ? row.first : row.second;
    // The tooltip repeats the full text for cells too narrow to show it.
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
    // A short row gives empty cells for its missing columns instead of reading past its end.
    if (role == Qt::DisplayRole || role == SortRole) return column < row.size() ? ToQ(row[column]) : QString();
    if (role == Qt::TextAlignmentRole) return Aligned(index.column());
    return {};
}

// --- part digests

QString PartHashText(const TPartHash* hash, bool sha256)
{
    // Null means no digests yet and shows an ellipsis; NoData gives an empty cell and Skipped a
    // short note.
    if (!hash) return QStringLiteral("\u2026");
    switch (hash->State) {
    case TPartHash::NoData: return {};
    case TPartHash::Skipped: return QStringLiteral("not computed");
    case TPartHash::Done: break;
    }
    return ToQ(sha256 ? hash->SHA256 : hash->MD5);
}

void AddHashCopyActions(QMenu& menu, const TPartHash* hash)
{
    // Both copy actions are always added but stay greyed out until the digests are done.
    const bool done = hash && hash->State == TPartHash::Done;
    menu.addSeparator();
    for (const bool sha256 : {false, true}) {
        QAction* copy = menu.addAction(sha256 ? QStringLiteral("Copy SHA-256") : QStringLiteral("Copy MD5"));
        copy->setEnabled(done);
        if (done)
            QObject::connect(copy, &QAction::triggered, &menu,
                             [text = PartHashText(hash, sha256)] { QApplication::clipboard()->setText(text); });
    }
}

// --- sections

TSectionModel::TSectionModel(QObject* parent)
    : TReaderListModel({{"Name", 200, false},
                        {"Virtual Address", 85, false},
                        {"Virtual Size", 75, true},
                        {"Raw Data Offset", 95, false},
                        {"Raw Data Size", 85, true},
                        {"Flags", 75, true},
                        {"Hashes", 800, false}},
                       parent)
{
}

// The items are copied and the old digests dropped, since they belonged to the previous file;
// SetHashes brings the new ones.
void TSectionModel::Fill(const modulart::TPEReader& reader)
{
    beginResetModel();
    FItems.clear();
    FHashes.reset();
    for (uint32_t i = 0; i < reader.SectionCount(); ++i) FItems.push_back(reader.GetSecItem(i));
    endResetModel();
}

void TSectionModel::Clear()
{
    beginResetModel();
    FItems.clear();
    FHashes.reset();
    endResetModel();
}

void TSectionModel::SetHashes(std::shared_ptr<const TPartHashes> hashes)
{
    FHashes = std::move(hashes);
    // Only the Hashes column is reported changed; with no rows nothing is emitted, which avoids
    // the range 0 to -1.
    if (!FItems.empty()) emit dataChanged(index(0, colHashes), index(rowCount() - 1, colHashes));
}

const TPartHash* TSectionModel::Hash(int row) const
{
    // Digests match section rows by position; rows beyond the end of Sections get none and show an
    // ellipsis.
    if (!FHashes || row < 0 || static_cast<size_t>(row) >= FHashes->Sections.size()) return nullptr;
    return &FHashes->Sections[static_cast<size_t>(row)];
}

int TSectionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

QVariant TSectionModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const modulart::TSectionItem& item = FItems[static_cast<size_t>(index.row())];
    if (index.column() == colHashes) {
        // "MD5 <hex>  SHA-256 <hex>"; the tooltip has both on lines of their own.
        const TPartHash* hash = Hash(index.row());
        if (!hash || hash->State != TPartHash::Done) {
            if (role == Qt::DisplayRole || role == SortRole) return PartHashText(hash, false);
            if (role == Qt::ToolTipRole && hash && hash->State == TPartHash::Skipped)
                return QStringLiteral("Not computed: the parts of this file overlap too much to hash them all");
            return {};
        }
        switch (role) {
        case Qt::DisplayRole:
            return QStringLiteral("MD5 %1  SHA-256 %2").arg(PartHashText(hash, false), PartHashText(hash, true));
        // A fixed font lines up the digits from row to row.
        case Qt::FontRole: return QFontDatabase::systemFont(QFontDatabase::FixedFont); // the digits line up
        case Qt::ToolTipRole:
            return QStringLiteral("MD5: %1\nSHA-256: %2").arg(PartHashText(hash, false), PartHashText(hash, true));
        // Rows with digests sort by their MD5 text alone.
        case SortRole: return PartHashText(hash, false);
        default: return {};
        }
    }
    switch (role) {
    case Qt::DisplayRole: return ToQ(modulart::SectionCells(item)[static_cast<size_t>(index.column())]);
    case Qt::TextAlignmentRole: return Aligned(index.column());
    case SortRole:
        switch (index.column()) {
        case colName: return ToQ(item.Name);
        case colVirtualAddress: return qulonglong(item.Data.VirtualAddress);
        // The size is read as a signed 32-bit value, so a size with its top bit set sorts as
        // negative, before 0.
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
    // FTotal counts every directory slot, including the empty ones left out of the rows.
    FTotal = static_cast<int>(reader.DirectoryCount());
    for (uint32_t i = 0; i < reader.DirectoryCount(); ++i) {
        modulart::TDirectoryItem item = reader.GetDirItem(i);
        // Directories of size 0 are not listed.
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

// --- exports

TExportModel::TExportModel(QObject* parent)
    : TReaderListModel({{"Name", 600, false}, {"Ordinal", 0, true}, {"Address", 75, false}}, parent)
{
}

void TExportModel::Fill(const modulart::TPEReader& reader)
{
    beginResetModel();
    // Keeps a pointer to the reader's vector, no copy; it is valid only while the reader is, and
    // Clear sets it back to null.
    FItems = &reader.Exports();
    endResetModel();
}

void TExportModel::Clear()
{
    beginResetModel();
    FItems = nullptr;
    endResetModel();
}

int TExportModel::rowCount(const QModelIndex& parent) const
{
    // Views count rows in int, so longer lists show their first INT_MAX rows.
    return parent.isValid() || !FItems ? 0 : static_cast<int>(std::min<size_t>(FItems->size(), INT_MAX));
}

QVariant TExportModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const modulart::TExportItem& item = (*FItems)[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return ToQ(modulart::ExportCells(item)[static_cast<size_t>(index.column())]);
    case Qt::TextAlignmentRole: return Aligned(index.column());
    case SortRole:
        switch (index.column()) {
        case colName: return ToQ(item.Name);
        case colOrdinal: return qulonglong(item.Ordinal);
        case colAddress: return qulonglong(item.Address);
        }
        return {};
    default: return {};
    }
}

// --- load configuration, TLS

TReaderRowsModel::TReaderRowsModel(TGetter getter, QObject* parent)
    : TReaderListModel({{"Property", 200, false}, {"Value", 300, false}}, parent), FGetter(getter)
{
}

void TReaderRowsModel::Fill(const modulart::TPEReader& reader)
{
    beginResetModel();
    // FGetter picks which of the reader's row vectors this model shows; each row is one string
    // that RowName and RowValue split into property and value.
    FRows = &FGetter(reader);
    endResetModel();
}

void TReaderRowsModel::Clear()
{
    beginResetModel();
    FRows = nullptr;
    endResetModel();
}

int TReaderRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !FRows ? 0 : static_cast<int>(std::min<size_t>(FRows->size(), INT_MAX));
}

QVariant TReaderRowsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const std::string& row = (*FRows)[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == SortRole || role == Qt::ToolTipRole)
        return ToQ(index.column() == colProperty ? modulart::RowName(row) : modulart::RowValue(row));
    return {};
}

// --- debug

TDebugModel::TDebugModel(QObject* parent)
    : TReaderListModel({{"Type", 100, false},
                        {"Size", 0, true},
                        {"Raw Data Address", 105, false},
                        {"Pointer to Raw Data", 110, false},
                        {"Flags", 100, true},
                        {"Timestamp", 120, false},
                        {"Version", 100, false}},
                       parent)
{
}

void TDebugModel::Fill(const modulart::TPEReader& reader)
{
    beginResetModel();
    FItems = &reader.Debugs();
    // Cells are formatted once here rather than on every paint, and rowCount reads FCells so the
    // count and the cells always agree.
    FCells.clear();
    for (const modulart::TDebugItem& item : *FItems) FCells.push_back(modulart::DebugListColumns(item));
    endResetModel();
}

void TDebugModel::Clear()
{
    beginResetModel();
    FItems = nullptr;
    FCells.clear();
    endResetModel();
}

const modulart::TDebugItem* TDebugModel::Item(int row) const
{
    // A bounds-checked lookup that gives null for a row outside the list.
    return FItems && row >= 0 && static_cast<size_t>(row) < FItems->size() ? &(*FItems)[static_cast<size_t>(row)]
                                                                             : nullptr;
}

int TDebugModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(std::min<size_t>(FCells.size(), INT_MAX));
}

QVariant TDebugModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const size_t row = static_cast<size_t>(index.row());
    const modulart::TDebugItem& item = (*FItems)[row];
    const std::vector<std::string>& cells = FCells[row];
    const size_t column = static_cast<size_t>(index.column());
    switch (role) {
    case Qt::DisplayRole: return column < cells.size() ? ToQ(cells[column]) : QString();
    case Qt::TextAlignmentRole: return Aligned(index.column());
    case SortRole:
        switch (index.column()) {
        case colType: return ToQ(item.TypeName);
        case colSize: return qulonglong(item.SizeOfData);
        case colRawDataAddress: return qulonglong(item.AddressOfRawData);
        case colPointerToRawData: return qulonglong(item.PointerToRawData);
        case colFlags: return qulonglong(item.Characteristics);
        case colTimestamp: return qlonglong(item.TimeStamp);
        // Major version in the high 16 bits and minor in the low 16, so 1.2 (0x00010002) sorts
        // before 2.0 (0x00020000).
        case colVersion: return qulonglong((uint32_t(item.MajorVersion) << 16) | item.MinorVersion);
        }
        return {};
    default: return {};
    }
}

// --- exceptions

TExceptionModel::TExceptionModel(QObject* parent)
    : TReaderListModel({{"Begin address", 150, false}, {"End address", 150, false}, {"Prolog end adress", 150, false}},
                       parent)
{
}

void TExceptionModel::Fill(const modulart::TPEReader& reader)
{
    beginResetModel();
    FItems = &reader.Exceptions();
    // The bitness decides how ExceptionCells formats the addresses.
    FIs64 = reader.Is64bit();
    endResetModel();
}

void TExceptionModel::Clear()
{
    beginResetModel();
    FItems = nullptr;
    endResetModel();
}

int TExceptionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !FItems ? 0 : static_cast<int>(std::min<size_t>(FItems->size(), INT_MAX));
}

QVariant TExceptionModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const modulart::TExceptionItem& item = (*FItems)[static_cast<size_t>(index.row())];
    // The list orders by the cells' text, which equals the numeric order.
    if (role == Qt::DisplayRole || role == SortRole)
        return ToQ(modulart::ExceptionCells(item, FIs64)[static_cast<size_t>(index.column())]);
    if (role == Qt::TextAlignmentRole) return Aligned(index.column());
    return {};
}

// --- .NET metadata tree

void TMetadataTreeModel::Fill(const modulart::TPEReader& reader)
{
    beginResetModel();
    FTables = &reader.MetadataTables();
    endResetModel();
}

void TMetadataTreeModel::Clear()
{
    beginResetModel();
    FTables = nullptr;
    endResetModel();
}

// A top-level node's internal id is 0; a child's is its table's index + 1.
QModelIndex TMetadataTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex checks row and column against the counts under that parent.
    if (!hasIndex(row, column, parent)) return {};
    if (!parent.isValid()) return createIndex(row, column, quintptr(0));
    // A member's id is its table's row + 1, so parent() can rebuild the table's index; the members
    // of table 0 get id 1.
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex TMetadataTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int TMetadataTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!FTables) return 0;
    if (!parent.isValid()) return static_cast<int>(std::min<size_t>(FTables->size(), INT_MAX));
    // Members have no children, and only column 0 of a table row has any.
    if (parent.internalId() != 0 || parent.column() != 0) return 0;
    const size_t table = static_cast<size_t>(parent.row());
    return table < FTables->size() ? static_cast<int>(std::min<size_t>((*FTables)[table].Members.size(), INT_MAX)) : 0;
}

int TMetadataTreeModel::columnCount(const QModelIndex&) const { return 1; }

QString TMetadataTreeModel::MDTreeGetText(const QModelIndex& index) const
{
    if (!FTables || !index.isValid()) return {};
    // An id of 0 marks a table row, which shows the table's name; members show their own text.
    if (index.internalId() == 0) return ToQ((*FTables)[static_cast<size_t>(index.row())].Name);
    const modulart::TMetadataTable& table = (*FTables)[static_cast<size_t>(index.internalId() - 1)];
    return ToQ(table.Members[static_cast<size_t>(index.row())]);
}

QVariant TMetadataTreeModel::data(const QModelIndex& index, int role) const
{
    // ParentIsInvalid is left out because this model is a tree and members have a parent.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    if (role == Qt::DisplayRole) return MDTreeGetText(index);
    return {};
}

QVariant TMetadataTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return QStringLiteral("Table");
    return {};
}

// --- name lists

void TNameListModel::SetNames(std::vector<std::string> names)
{
    beginResetModel();
    FNames = std::move(names);
    endResetModel();
}

int TNameListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(std::min<size_t>(FNames.size(), INT_MAX));
}

QVariant TNameListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    if (role == Qt::DisplayRole || role == SortRole || role == Qt::ToolTipRole)
        return ToQ(FNames[static_cast<size_t>(index.row())]);
    return {};
}

// --- search results

TSearchResultModel::TSearchResultModel(QObject* parent)
    : TListModel({{"Resource", 200, false}, {"Type", 100, false}, {"Position", 60, false}, {"Data", 400, false}},
                 parent)
{
}

void TSearchResultModel::SetResults(const modulart::TSearchResults* results)
{
    beginResetModel();
    FResults = results;
    endResetModel();
}

int TSearchResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !FResults ? 0 : static_cast<int>(std::min<size_t>(FResults->size(), INT_MAX));
}

QVariant TSearchResultModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const modulart::TSearchResult& hit = (*FResults)[static_cast<size_t>(index.row())];
    // A hit in a text that stopped early has a warning sign before its
    // resource's name and says why in the tooltip of every cell.
    if (role == Qt::DecorationRole && index.column() == colResource && !hit.TextComplete)
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    QString text;
    switch (index.column()) {
    case colResource: text = ToQ(hit.Resource.Name); break;
    case colType: text = ToQ(hit.Resource.TypeName); break;
    case colPosition: text = ToQ(modulart::SearchPositionText(hit)); break;
    case colData: text = ToQ(hit.Data); break;
    default: return {};
    }
    // An incomplete hit's tooltip adds the note, after a line break, to every cell.
    if (role == Qt::ToolTipRole && !hit.TextComplete)
        text += QLatin1Char('\n') + QString::fromLatin1(modulart::kIncompleteTextNote);
    return text;
}

// --- strings

void TStringListModel::SetList(const modulart::TStringList* list)
{
    // Keeps a pointer only; the list must stay alive until SetList is called again.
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
    // The string itself is both its text and its sort key.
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
    // Sorting reads SortRole, which carries typed values, not display text.
    setSortRole(SortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    // A key column of -1 matches the filter against every column.
    setFilterKeyColumn(-1);
}

bool TTypedSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QVariant a = left.data(SortRole);
    const QVariant b = right.data(SortRole);
    // If either value is a string, both are compared as case-insensitive text; equal text falls
    // back to source row order, which keeps the sort stable.
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString) {
        const int c = QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
        return c != 0 ? c < 0 : left.row() < right.row();
    }
    // If either side is signed, both compare as signed so negative values come first; otherwise
    // they compare as unsigned so values above 2^63 keep their order.
    if (a.typeId() == QMetaType::LongLong || b.typeId() == QMetaType::LongLong) {
        if (a.toLongLong() != b.toLongLong()) return a.toLongLong() < b.toLongLong();
    } else if (a.toULongLong() != b.toULongLong()) {
        return a.toULongLong() < b.toULongLong();
    }
    // Equal values keep their source row order.
    return left.row() < right.row();
}

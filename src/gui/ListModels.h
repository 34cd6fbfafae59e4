// The models behind the window's lists. Every list is a model over data the
// reader already holds; texts come from the library, the models only hand
// them to the views. Each model gives its cells' typed values under SortRole
// so that TTypedSortProxy orders numbers as numbers.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reader/PEReader.h"
#include "report/Search.h"

class QMenu;

// The typed value a proxy sorts by (a number, or text compared ignoring case).
constexpr int SortRole = Qt::UserRole + 1;

struct TColumnInfo {
    const char* Title;
    int Width; // pixels; 0: the view's default
    bool RightAligned;
};

// Base of every list model: fixed columns with titles, widths and alignment.
class TListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TListModel(std::vector<TColumnInfo> columns, QObject* parent);
    const std::vector<TColumnInfo>& Columns() const { return FColumns; }
    // The number the page's status line shows ("%d item(s)").
    virtual int StatusCount() const { return rowCount(); }
    // Whether the page shows a status line at all.
    virtual bool HasStatus() const { return true; }
    // The column the rows start sorted by (-1: the reader's order).
    virtual int InitialSortColumn() const { return -1; }

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    QVariant Aligned(int column) const;

private:
    std::vector<TColumnInfo> FColumns;
};

// A list page's model: refilled from the reader after every open.
class TReaderListModel : public TListModel {
    Q_OBJECT
public:
    using TListModel::TListModel;
    virtual void Fill(const modulart::TPEReader& reader) = 0;
    virtual void Clear() = 0;
};

// The digests of a file's parts as the window shows them: one entry per
// section and per resource, by its index in the reader's list. They are
// computed in the background after the file's own checksums; until they
// arrive the lists show "…".
struct TPartHash {
    enum EState { NoData, Skipped, Done };
    EState State = NoData; // NoData: nothing of the part lies in the file
    std::string MD5, SHA256; // lower-case hexadecimal, when Done
};
struct TPartHashes {
    std::vector<TPartHash> Sections, Resources;
};
// The text of a hash cell or property row: "…" while pending (null),
// the digest, "" without data, "not computed" when skipped.
QString PartHashText(const TPartHash* hash, bool sha256);
// "Copy MD5" and "Copy SHA-256" in a list's context menu, enabled once the
// digests are there; each puts the digest on the clipboard.
void AddHashCopyActions(QMenu& menu, const TPartHash* hash);

// Two-column "Property"/"Value" lists (header tables, version strings,
// checksums, load configuration, TLS).
class TNameValueModel : public TListModel {
    Q_OBJECT
public:
    explicit TNameValueModel(QObject* parent, int nameWidth = 300, int valueWidth = 300);
    enum Column { colProperty, colValue };
    void SetRows(std::vector<std::pair<std::string, std::string>> rows);
    // Changes one row's value in place (the selection stays).
    void SetValue(int row, std::string value);
    const std::vector<std::pair<std::string, std::string>>& Rows() const { return FRows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::pair<std::string, std::string>> FRows;
};

// Lists of text rows with fixed columns (the metadata stream list).
class TTextTableModel : public TListModel {
    Q_OBJECT
public:
    using TListModel::TListModel;
    void SetRows(std::vector<std::vector<std::string>> rows);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::vector<std::string>> FRows;
};

// " Sections ": one row per section in reader order; the last column holds
// the MD5 and SHA-256 of the section's raw data once they are computed.
class TSectionModel : public TReaderListModel {
    Q_OBJECT
public:
    explicit TSectionModel(QObject* parent);
    enum Column { colName, colVirtualAddress, colVirtualSize, colRawDataOffset, colRawDataSize, colFlags, colHashes };
    void Fill(const modulart::TPEReader& reader) override;
    void Clear() override;
    // The part digests of the file filled in; Fill forgets them ("…" again).
    void SetHashes(std::shared_ptr<const TPartHashes> hashes);
    // The digest of a row's section; null while pending or out of range.
    const TPartHash* Hash(int row) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<modulart::TSectionItem> FItems;
    std::shared_ptr<const TPartHashes> FHashes;
};

// " Directories ": one row per data directory whose size is not 0; the status
// line counts every directory.
class TDirectoryModel : public TReaderListModel {
    Q_OBJECT
public:
    explicit TDirectoryModel(QObject* parent);
    enum Column { colName, colRVA, colSize, colSection };
    void Fill(const modulart::TPEReader& reader) override;
    void Clear() override;
    int StatusCount() const override { return FTotal; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<modulart::TDirectoryItem> FItems;
    int FTotal = 0;
};

// " Exports ": one row per export in reader order.
class TExportModel : public TReaderListModel {
    Q_OBJECT
public:
    explicit TExportModel(QObject* parent);
    enum Column { colName, colOrdinal, colAddress };
    void Fill(const modulart::TPEReader& reader) override;
    void Clear() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const modulart::TExportData* FItems = nullptr;
};

// "Property"/"Value" rows of one reader table (load configuration, TLS);
// these pages have no status line.
class TReaderRowsModel : public TReaderListModel {
    Q_OBJECT
public:
    using TGetter = const modulart::TNameValueTable& (*)(const modulart::TPEReader&);
    TReaderRowsModel(TGetter getter, QObject* parent);
    enum Column { colProperty, colValue };
    void Fill(const modulart::TPEReader& reader) override;
    void Clear() override;
    bool HasStatus() const override { return false; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    TGetter FGetter;
    const modulart::TNameValueTable* FRows = nullptr;
};

// " Debug ": one row per debug entry in reader order.
class TDebugModel : public TReaderListModel {
    Q_OBJECT
public:
    explicit TDebugModel(QObject* parent);
    enum Column { colType, colSize, colRawDataAddress, colPointerToRawData, colFlags, colTimestamp, colVersion };
    void Fill(const modulart::TPEReader& reader) override;
    void Clear() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const modulart::TDebugItem* Item(int row) const;

private:
    const std::vector<modulart::TDebugItem>* FItems = nullptr;
    std::vector<std::vector<std::string>> FCells;
};

// " Exceptions ": one row per entry, kept sorted by the first column's text
// (all texts have one width, so by begin address).
class TExceptionModel : public TReaderListModel {
    Q_OBJECT
public:
    explicit TExceptionModel(QObject* parent);
    enum Column { colBegin, colEnd, colPrologEnd };
    void Fill(const modulart::TPEReader& reader) override;
    void Clear() override;
    int InitialSortColumn() const override { return colBegin; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const std::vector<modulart::TExceptionItem>* FItems = nullptr;
    bool FIs64 = false;
};

// The .NET metadata tree: a top-level node per metadata table, under it a
// node per member of the table. Each node keeps one 32-bit index: the
// table's for a top-level node, the member's for a child.
class TMetadataTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TMetadataTreeModel(QObject* parent) : QAbstractItemModel(parent) {}
    void Fill(const modulart::TPEReader& reader);
    void Clear();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // MDTreeGetText: the table's name, or the member text of a child.
    QString MDTreeGetText(const QModelIndex& index) const;

private:
    const std::vector<modulart::TMetadataTable>* FTables = nullptr;
};

// A name list (modules, functions, units, packages, classes, flags, forms):
// one text per row, owned by the model.
class TNameListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TNameListModel(QObject* parent) : QAbstractListModel(parent) {}
    void SetNames(std::vector<std::string> names);
    const std::vector<std::string>& Names() const { return FNames; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::string> FNames;
};

// The hits of the last search: "Resource", "Type", "Position", "Data".
class TSearchResultModel : public TListModel {
    Q_OBJECT
public:
    explicit TSearchResultModel(QObject* parent);
    enum Column { colResource, colType, colPosition, colData };
    // DisplaySR: the list shows `results`, which must stay alive until the
    // next SetResults or Clear.
    void SetResults(const modulart::TSearchResults* results);
    void Clear() { SetResults(nullptr); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const modulart::TSearchResults* FResults = nullptr;
};

// One string per row over a list the reader holds (the Strings page). The
// list is not copied: texts are converted only for the rows on screen. The
// vertical header numbers the rows from 0.
class TStringListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TStringListModel(QObject* parent) : QAbstractTableModel(parent) {}
    // The list must stay alive until the next SetList or Clear.
    void SetList(const modulart::TStringList* list);
    void Clear() { SetList(nullptr); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const modulart::TStringList* FList = nullptr;
};

// Orders rows by the typed values of SortRole; with no sort column the rows
// keep the reader's order.
class TTypedSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TTypedSortProxy(QObject* parent);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

inline QString ToQ(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

/*
 * Two list models over the reader's base-relocation data feed a page that holds two lists in a
 * vertical splitter. The block model shows one row per block. The entry model shows the entries of
 * the single block set by SetBlock, and none while that is -1. Choosing a row in the block list
 * maps it through the list's proxy to a model row, sets that as the entry model's block and
 * refills the entry list. Both models hold a pointer into the reader's relocation data, so the
 * reader must stay alive until Clear.
 */
#include "gui/RelocationsPage.h"

#include "gui/ListPage.h"

#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include <climits>

TRelocationBlockModel::TRelocationBlockModel(QObject* parent)
    : TReaderListModel({{"Page RVA", 120, false}, {"Block size", 100, true}, {"Entries", 100, true}}, parent)
{
}

void TRelocationBlockModel::Fill(const modulart::TPEReader& reader)
{
    // Only the pointer is kept; the reset tells attached views to fetch every row again.
    beginResetModel();
    FRelocs = &reader.Relocations();
    endResetModel();
}

void TRelocationBlockModel::Clear()
{
    beginResetModel();
    FRelocs = nullptr;
    endResetModel();
}

int TRelocationBlockModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so valid parents have no children; the count is capped at INT_MAX because
    // Qt rows are int.
    return parent.isValid() || !FRelocs ? 0 : static_cast<int>(std::min<size_t>(FRelocs->Blocks.size(), INT_MAX));
}

QVariant TRelocationBlockModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid and child indexes before Blocks is indexed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const modulart::TRelocationBlock& b = FRelocs->Blocks[static_cast<size_t>(index.row())];
    const uint32_t values[] = {b.PageRVA, b.BlockSize, b.Count};
    // Sorting uses the numbers rather than the text; shown, the page is 8 upper-case hex digits,
    // for example 4096 gives "0x00001000".
    if (role == SortRole) return QVariant::fromValue(values[index.column()]);
    if (role == Qt::DisplayRole)
        return index.column() == colPage
                   ? QStringLiteral("0x") + QStringLiteral("%1").arg(b.PageRVA, 8, 16, QLatin1Char('0')).toUpper()
                   : QString::number(values[index.column()]);
    if (role == Qt::TextAlignmentRole) return Aligned(index.column());
    return {};
}

TRelocationEntryModel::TRelocationEntryModel(QObject* parent)
    : TReaderListModel({{"RVA", 120, false}, {"Offset", 80, false}, {"Type", 160, false}}, parent)
{
}

void TRelocationEntryModel::Fill(const modulart::TPEReader& reader)
{
    beginResetModel();
    FRelocs = &reader.Relocations();
    // A block index left from an earlier file that is past this file's block count is dropped, so
    // rowCount never reads beyond Blocks.
    if (FBlock >= static_cast<int>(FRelocs->Blocks.size())) FBlock = -1;
    endResetModel();
}

void TRelocationEntryModel::Clear()
{
    beginResetModel();
    FRelocs = nullptr;
    FBlock = -1;
    endResetModel();
}

int TRelocationEntryModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !FRelocs || FBlock < 0) return 0;
    return static_cast<int>(FRelocs->Blocks[static_cast<size_t>(FBlock)].Count);
}

QVariant TRelocationEntryModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const modulart::TRelocationBlock& b = FRelocs->Blocks[static_cast<size_t>(FBlock)];
    // Entries of all blocks sit in one flat array: row r of the block is Entries[First + r].
    const uint16_t e = FRelocs->Entries[b.First + static_cast<size_t>(index.row())];
    const uint32_t offset = modulart::RelocationOffset(e);
    // For example, page RVA 0x3000 with offset 0x1A4 gives RVA 0x31A4.
    const uint32_t rva = b.PageRVA + offset;
    const char* type = modulart::RelocationTypeName(modulart::RelocationType(e));
    auto hex = [](uint32_t v, int digits) {
        return QStringLiteral("0x") + QStringLiteral("%1").arg(v, digits, 16, QLatin1Char('0')).toUpper();
    };
    if (role == SortRole) {
        switch (index.column()) {
        case colRVA: return QVariant::fromValue(rva);
        case colOffset: return QVariant::fromValue(offset);
        // The type column sorts by its name text.
        default: return QString::fromLatin1(type);
        }
    }
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case colRVA: return hex(rva, 8);
        case colOffset: return hex(offset, 3);
        default: return QString::fromLatin1(type);
        }
    }
    if (role == Qt::TextAlignmentRole) return Aligned(index.column());
    return {};
}

TRelocationsPage::TRelocationsPage(QWidget* parent)
    : QWidget(parent), BlockList(new TListPage(new TRelocationBlockModel(nullptr), this)),
      EntryList(new TListPage(new TRelocationEntryModel(nullptr), this))
{
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(BlockList);
    splitter->addWidget(EntryList);
    splitter->setSizes({250, 250});
    // Each change of the block list's current row refills the entry list for that block.
    connect(BlockList->View()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { BlockListSelectItem(current); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
}

void TRelocationsPage::Fill(const modulart::TPEReader& reader)
{
    FReader = &reader;
    // Reset to no block first, because a block index from the previous file has no meaning for
    // this one.
    static_cast<TRelocationEntryModel*>(EntryList->Model())->SetBlock(-1);
    // The entry list is refilled with no block chosen, so it is empty.
    EntryList->Fill(reader);
    // FReader is set before this fill, so a current-row change during it finds the reader in
    // place.
    BlockList->Fill(reader);
}

void TRelocationsPage::Clear()
{
    // With no reader, current-row changes caused by clearing the lists return early in
    // BlockListSelectItem.
    FReader = nullptr;
    BlockList->Clear();
    EntryList->Clear();
}

void TRelocationsPage::BlockListSelectItem(const QModelIndex& current)
{
    if (!FReader) return;
    // The view shows proxy rows, which may be sorted, so the row is mapped to the model row before
    // it is used as a block index.
    const QModelIndex source = BlockList->Proxy()->mapToSource(current);
    static_cast<TRelocationEntryModel*>(EntryList->Model())->SetBlock(source.isValid() ? source.row() : -1);
    EntryList->Fill(*FReader);
}

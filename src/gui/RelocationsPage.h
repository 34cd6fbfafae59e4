// " Relocations ": the blocks of the base-relocation directory (page, size,
// entries) and, below, the entries of the chosen block (address, offset in
// the page, type). Both lists are models over the reader's lists.
#pragma once

#include "gui/ListModels.h"

#include <QWidget>

class TListPage;

class TRelocationBlockModel : public TReaderListModel {
    Q_OBJECT
public:
    explicit TRelocationBlockModel(QObject* parent);
    enum Column { colPage, colSize, colEntries };
    void Fill(const modulart::TPEReader& reader) override;
    void Clear() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const modulart::TRelocations* FRelocs = nullptr;
};

// The entries of one block; no block chosen: none.
class TRelocationEntryModel : public TReaderListModel {
    Q_OBJECT
public:
    explicit TRelocationEntryModel(QObject* parent);
    enum Column { colRVA, colOffset, colType };
    // The block Fill shows next (-1: none).
    void SetBlock(int block) { FBlock = block; }
    void Fill(const modulart::TPEReader& reader) override;
    void Clear() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const modulart::TRelocations* FRelocs = nullptr;
    int FBlock = -1;
};

class TRelocationsPage : public QWidget {
    Q_OBJECT
public:
    explicit TRelocationsPage(QWidget* parent);
    void Fill(const modulart::TPEReader& reader);
    void Clear();
    // The entry list shows the block of the block list's current row.
    void BlockListSelectItem(const QModelIndex& current);

    TListPage* BlockList;
    TListPage* EntryList;

private:
    const modulart::TPEReader* FReader = nullptr;
};

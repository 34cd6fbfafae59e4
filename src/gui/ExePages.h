// The list pages of 16-bit NE and linear (LE/LX) executables: Segments,
// Entries, Names and Module References; Objects, Entries, Names and Import
// Modules. Each is a TListPage over the library's table; the window appends
// them after its own pages and shows those the open file has data for.
#pragma once

#include "gui/ListModels.h"
#include "report/ExeTables.h"

#include <vector>

class QTabWidget;
class TListPage;

// The rows of one table kind of the open file.
class TExeTableModel : public TReaderListModel {
    Q_OBJECT
public:
    TExeTableModel(modulart::TExeTableKind kind, QObject* parent);
    void Fill(const modulart::TPEReader& reader) override;
    void Clear() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    modulart::TExeTableKind FKind;
    modulart::TExeTable FTable;
};

class TExePages {
public:
    // Appends one hidden tab per table kind to pages (object names "tsNeSegments" ...).
    void Create(QTabWidget* pages);
    // Fills every page from the reader and shows those with rows.
    void Fill(const modulart::TPEReader& reader);
    TListPage* Page(modulart::TExeTableKind kind) const { return FPages[kind]; }

private:
    QTabWidget* FTabs = nullptr;
    TListPage* FPages[modulart::etCount] = {};
};

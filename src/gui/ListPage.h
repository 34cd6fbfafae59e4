// The one widget every list page is made of: a report list over a model,
// sorted through TTypedSortProxy, with a filter field and a status line
// "%d item(s)" ("%d of %d item(s)" while a filter hides rows). Every file is
// first shown in the model's own order; a click on a column title sorts by
// it, a third click returns to the own order. A new list page is one
// TReaderListModel handed to a TListPage.
#pragma once

#include "core/ExeImage.h"

#include <QTreeView>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class TListModel;
class TReaderListModel;
class TTypedSortProxy;

namespace modulart {
class TPEReader;
}

// Sets a view up as a read-only report list: whole-row selection, selection
// kept when unfocused, uniform rows, the model's column widths.
void SetUpReportView(QTreeView* view, const TListModel* model);

// A report list or tree with grid lines: a line under every row, across
// the whole width, and one at the right of every column.
class TGridTreeView : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TListPage : public QWidget {
    Q_OBJECT
public:
    TListPage(TReaderListModel* model, QWidget* parent);

    void Fill(const modulart::TPEReader& reader);
    void Clear();

    TReaderListModel* Model() const { return FModel; }
    TTypedSortProxy* Proxy() const { return FProxy; }
    QTreeView* View() const { return FView; }
    QLabel* StatusLine() const { return FStatus; }
    QLineEdit* FilterField() const { return FFilter; }

    // The list's own order: the reader's, or the model's initial sort column.
    void RestoreOwnOrder();

    // Where the item of a row (the model's own row number) lies in the file;
    // once set, the list's context menu offers "Show in Hex View".
    using TRangeOfRow = std::function<std::optional<modulart::TByteRange>(int row)>;
    void SetHexRange(TRangeOfRow range);
    // The address of the code of a row (the model's own row number), if any;
    // once set, the list's context menu offers "Show in Disassembly".
    using TAddressOfRow = std::function<std::optional<uint64_t>(int row)>;
    void SetDisasmAddress(TAddressOfRow address);
    // The range of the current row, if any.
    std::optional<modulart::TByteRange> CurrentRange() const;
    // More entries for that context menu, added after "Show in Hex View" for
    // the current row (the model's own row number; -1 for none).
    using TMenuExtra = std::function<void(QMenu& menu, int row)>;
    void SetMenuExtra(TMenuExtra extra) { FMenuExtra = std::move(extra); }

signals:
    void ShowInHex(quint64 offset, quint64 size);
    void ShowInDisassembly(quint64 address);

private:
    void UpdateStatus();

    TReaderListModel* FModel;
    TTypedSortProxy* FProxy;
    QTreeView* FView;
    QLineEdit* FFilter;
    QLabel* FStatus;
    void EnableMenu();
    TRangeOfRow FRange;
    TMenuExtra FMenuExtra;
    TAddressOfRow FAddress;
    bool FMenu = false;
};

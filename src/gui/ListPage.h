// The one widget every list page is made of: a report list over a model,
// sorted through TTypedSortProxy, with a filter field and a status line
// "%d item(s)". A new list page is one TReaderListModel handed to a TListPage.
#pragma once

#include <QTreeView>
#include <QWidget>

class QLabel;
class QLineEdit;
class TListModel;
class TReaderListModel;
class TTypedSortProxy;

namespace modulart {
class TPEReader;
}

// Sets a view up as a read-only report list: whole-row selection, selection
// kept when unfocused, uniform rows, the model's column widths.
void SetUpReportView(QTreeView* view, const TListModel* model);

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

private:
    void UpdateStatus();

    TReaderListModel* FModel;
    TTypedSortProxy* FProxy;
    QTreeView* FView;
    QLineEdit* FFilter;
    QLabel* FStatus;
};

// The pages that are more than one report list: the name lists (units,
// packages, classes, flags), the Imports page with its module and function
// lists, the Debug page with the CodeView details, the .NET metadata tree
// and the Forms page.
#pragma once

#include <QListView>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QSortFilterProxyModel;
class QSplitter;
class QTreeView;
class TCaretLine;
class TDebugModel;
class TDotNetExplorer;
class TListPage;
class TMetadataTreeModel;
class TNameListModel;
class TNameValueModel;

namespace modulart {
class TPEReader;
}

// A name list shown in a fixed number of columns (the names flow down the
// first column, then the next), 15-pixel items, sorted alphabetically
// ignoring case or kept in the given order. A model over the names; the
// view is never filled item by item.
class TNameListView : public QListView {
    Q_OBJECT
public:
    TNameListView(int columns, bool sorted, QWidget* parent);
    void SetNames(std::vector<std::string> names);
    void Clear() { SetNames({}); }
    TNameListModel* Names() const { return FModel; }
    QSortFilterProxyModel* Proxy() const { return FProxy; }
    // The text of the selected item; empty when none is selected.
    QString SelectedText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateGrid();
    int FColumns;
    TNameListModel* FModel;
    QSortFilterProxyModel* FProxy;
};

// A name-list page: the list and, where the page has one, the status line
// "%d item(s)".
class TNameListPage : public QWidget {
    Q_OBJECT
public:
    TNameListPage(int columns, bool sorted, bool status, QWidget* parent);
    void SetNames(std::vector<std::string> names, int count);
    void Clear();
    TNameListView* List;
    QLabel* StatusLine;
};

// " Imports ": the module list ("%s (%d)"), sorted, and the function list of
// the chosen module, sorted, three columns, with a splitter between.
class TImportsPage : public QWidget {
    Q_OBJECT
public:
    explicit TImportsPage(QWidget* parent);
    void Fill(const modulart::TPEReader& reader);
    void Clear();
    // A click on a module: the function list shows that module's functions.
    void ImportBoxClick();

    TNameListView* ImportBox;
    TNameListView* FuncBox;
    QLabel* StatusLine;

private:
    const modulart::TPEReader* FReader = nullptr;
};

// " Debug ": the debug list and, below, the details of the chosen entry.
class TDebugPage : public QWidget {
    Q_OBJECT
public:
    explicit TDebugPage(QWidget* parent);
    void Fill(const modulart::TPEReader& reader);
    void Clear();
    // The selected row changed: CVList shows the entry's details.
    void DebugListSelectItem(const QModelIndex& current);

    TListPage* DebugList;
    QTreeView* CVList;
    TNameValueModel* CVModel() const { return FCVModel; }
    TDebugModel* Model() const;

private:
    TNameValueModel* FCVModel;
};

// " .NET Metadata": the metadata explorer (DotNetPage.h); the plain list of
// the tables the tables stream marks present when the tables cannot be read.
class TMetadataPage : public QWidget {
    Q_OBJECT
public:
    explicit TMetadataPage(QWidget* parent);
    void Fill(const modulart::TPEReader& reader);
    void Clear();
    QTreeView* MDTree;
    TDotNetExplorer* Explorer;
    TMetadataTreeModel* Model() const { return FModel; }

signals:
    void ShowInHex(quint64 offset, quint64 size);

private:
    TMetadataTreeModel* FModel;
};

// " Forms ": the form names at the left, the chosen form's text with line
// numbers, the classes the form uses below it.
class TFormsPage : public QWidget {
    Q_OBJECT
public:
    explicit TFormsPage(QWidget* parent);
    void Fill(const modulart::TPEReader& reader);
    void Clear();
    // A click on a form name: its text and class list.
    void FormBoxClick();
    // The caret line of DFM; -1 while it holds no text.
    int CurrentLine() const;

    TNameListView* FormBox;
    QPlainTextEdit* DFM;
    QLabel* ClassCaption;
    TNameListView* ObjectBox;
    QLabel* sbDFM;

private:
    const modulart::TPEReader* FReader = nullptr;
    TCaretLine* FCaretLine;
};

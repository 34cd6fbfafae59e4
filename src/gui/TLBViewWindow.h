// "ITypeLib Viewer": the type-library window. The tree of the library's
// types grouped by kind at the left, the declaration text in an editor with
// Object Pascal highlighting at the right, the caret line highlighted and
// the status "Line: %d   Col: %d   Lines: %d". A double-click on a type
// scrolls the text to its declaration. The text may be edited; it is never
// saved. The tree's width is kept in the layout file (section
// "Twnd_TLBView\Tree", key "Width") unless the owner's layout is read-only;
// the window itself is not layout-controlled.
#pragma once

#include <QDialog>

#include "layout/gui/LayoutManager.h"

#include "typelib/TLBViewer.h"

class QLabel;
class QPlainTextEdit;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace modulart {
class TPEReader;
}

class Twnd_TLBView : public QDialog {
    Q_OBJECT
public:
    Twnd_TLBView(const modulart::typelib::TObjectData& data, const modulart::typelib::TTypeLib& lib, QWidget* parent);

    QTreeWidget* Tree;
    QPlainTextEdit* SynMemo;
    QLabel* sbTree;   // the first status panel, as wide as the tree
    QLabel* sbStatus; // "Line: %d   Col: %d   Lines: %d"
    int CurrentLine() const { return FCurrentLine; }
    const std::string& UnitName() const { return FUnitname; }
    // The tree as lines (two spaces per level), as `modulart typelib` prints it.
    QStringList TreeLines() const;
    // TreeDblClick for a node.
    void TreeDblClick(QTreeWidgetItem* node);
    TLayoutManager& LayoutManager() { return FLayoutManager; }

    // Saves the tree's width, then closes.
    void done(int result) override;

private:
    void SynMemoStatusChange();
    void SetTreeWidth(int treeWidth);
    TLayoutManager FLayoutManager;
    QSplitter* FSplitter = nullptr;
    int FCurrentLine = -1;
    std::string FUnitname;
};

// ShowTypeLibrary for TYPELIB resource `index`: the window, shown modally,
// or the error box when the library cannot be read.
void ShowTypeLibrary(const modulart::TPEReader& reader, uint32_t index, QWidget* parent);

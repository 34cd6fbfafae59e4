// "ITypeLib Viewer": the type-library window. The tree of the library's
// types grouped by kind at the left, the declaration text in an editor with
// Object Pascal highlighting at the right, the caret line highlighted and
// the status "Line: %d   Col: %d   Lines: %d". A double-click on a type
// scrolls the text to its declaration. The text may be edited; it is never
// saved.
#pragma once

#include <QDialog>

#include "typelib/TLBViewer.h"

class QLabel;
class QPlainTextEdit;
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

private:
    void SynMemoStatusChange();
    int FCurrentLine = -1;
    std::string FUnitname;
};

// ShowTypeLibrary for TYPELIB resource `index`: the window, shown modally,
// or the error box when the library cannot be read.
void ShowTypeLibrary(const modulart::TPEReader& reader, uint32_t index, QWidget* parent);

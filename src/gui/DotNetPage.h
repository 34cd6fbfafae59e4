// The .NET metadata explorer of the " .NET Metadata" page: a tree (Assembly,
// References, Types by namespace with their members, P/Invoke, Resources,
// User strings, one node per non-empty table, Heaps), beside it the chosen
// node's rows and, for a method, its IL. "Show in Hex View" in the context
// menus of the tree and the rows selects a table row's, a heap's or a
// resource's bytes.
#pragma once

#include "core/ImageHandle.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QSplitter;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace modulart {
class TDotNet;
class TPEReader;
} // namespace modulart

class TDotNetExplorer : public QWidget {
    Q_OBJECT
public:
    explicit TDotNetExplorer(QWidget* parent);
    ~TDotNetExplorer() override;
    void Fill(const modulart::TPEReader& reader);
    void Clear();
    // Whether the file had metadata tables to explore.
    bool HasMetadata() const { return FNet != nullptr; }

    QTreeView* NetTree; // the tree
    QTreeView* RowList; // the chosen node's rows
    QPlainTextEdit* IL; // a method's header and IL
    QLabel* Status;     // "12 row(s)" or what the node is
    QStandardItemModel* TreeModel() const { return FTree; }
    QStandardItemModel* RowModel() const { return FRows; }

signals:
    void ShowInHex(quint64 offset, quint64 size);

private:
    void NodeChosen();
    void ShowRows(const QStringList& headers, const std::vector<QStringList>& rows,
                  const std::vector<std::pair<quint64, quint64>>& ranges = {});
    void TreeMenu(const QPoint& pos);
    void RowMenu(const QPoint& pos);

    QSplitter* FRight;
    QStandardItemModel* FTree;
    QStandardItemModel* FRows;
    modulart::TImageHandle FHandle; // keeps the bytes the metadata views read mapped
    std::unique_ptr<modulart::TDotNet> FNet;
};

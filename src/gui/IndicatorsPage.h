// The " Indicators " page: the findings that say why the file looks odd,
// grouped by category (headers, sections, imports, strings, content,
// signature), each with its severity's icon, the worst ones first. A double
// click, the context menu or the button "Show in Hex View" selects a
// finding's bytes in the Hex View. The findings are looked for in the
// background (the strings and the entropy read the whole file); the tab's
// caption counts them once they are in. Above them, what the built-in rules
// name (compiler, packer, installer), found with them; below them, in a
// splitter, the matches of the user's own rules (TRulesPanel).
#pragma once

#include "triage/Indicators.h"

#include <QAbstractItemModel>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class QLabel;
class QPushButton;
class QSplitter;
class QTreeView;
class TRulesPanel;

namespace modulart {
class TPEReader;
}

// Categories as parent rows ("Imports (4)"), findings as their children.
class TIndicatorModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { colFinding, colSeverity, colOffset, colSize, colCount };
    explicit TIndicatorModel(QObject* parent);

    // The findings, in the library's order (grouped by category).
    void SetFindings(std::vector<modulart::TIndicator> findings);
    void Clear() { SetFindings({}); }
    size_t FindingCount() const { return FFindings.size(); }
    // The finding of a child row; null for a category row.
    const modulart::TIndicator* FindingAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct TGroup {
        modulart::EIndicatorCategory Category;
        std::vector<size_t> Items; // indexes into FFindings, worst first
        modulart::EIndicatorSeverity Worst;
    };
    // A child's internal id: its group's number + 1; a category row's: 0.
    std::vector<modulart::TIndicator> FFindings;
    std::vector<TGroup> FGroups;
};

class TIndicatorsPage : public QWidget {
    Q_OBJECT
public:
    explicit TIndicatorsPage(QWidget* parent);
    ~TIndicatorsPage() override;

    // Starts looking for the findings of the reader's file in the background.
    void Fill(const modulart::TPEReader& reader);
    // Stops the background work and empties the page; the reader may then close.
    void Clear();
    // The findings are in.
    bool Ready() const { return FReady; }
    // Waits for the background work (tests).
    void WaitReady();

    TIndicatorModel* Model() const { return FModel; }
    QLabel* Detected; // "Detected: compiler MinGW-w64, installer NSIS"
    QTreeView* View;
    QLabel* Status;
    TRulesPanel* Rules;
    QSplitter* Split;
    QPushButton* bShowInHex;

    // The bytes of the chosen finding in the Hex View, when it has some.
    void ShowCurrentInHex();

signals:
    void ShowInHex(quint64 offset, quint64 size);
    // The findings are in (count), or the page was emptied (-1) or is
    // looking for them (-2): the window's tab caption follows.
    void CountChanged(int count);

private:
    void Stop();
    void Show(std::vector<modulart::TIndicator> findings, const QString& detected);
    void UpdateButton();

    TIndicatorModel* FModel;
    bool FReady = false;
    uint64_t FGeneration = 0;
    std::shared_ptr<std::atomic<bool>> FCancel;
    std::jthread FWorker;
};

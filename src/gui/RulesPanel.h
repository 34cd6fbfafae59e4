// The user's own rules on the Indicators page: "Load rules..." takes rule
// files or a folder of them, compiles them once in the background, and every
// file opened from then on is scanned with them, in the background and with
// a time limit. The matches are a tree (a rule with its tags and meta, under
// it each string match with its offset and length); "Show in Hex View" (the
// button, a double click or the context menu) selects a match's bytes.
// Compile errors and warnings are listed with their file and line. The rule
// paths are one property, RulePaths, which the window keeps in its layout.
#pragma once

#include "match/Detections.h"
#include "match/RuleEngine.h"

#include <QAbstractItemModel>
#include <QWidget>

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QLabel;
class QPushButton;
class QSplitter;
class QTreeView;

namespace modulart {
class TPEReader;
}

// Matched rules as parent rows, their string matches as children.
class TRuleMatchModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { colName, colOffset, colLength, colDetails, colCount };
    explicit TRuleMatchModel(QObject* parent);

    void SetMatches(std::vector<modulart::TRuleMatch> matches);
    size_t MatchCount() const { return FMatches.size(); }
    // The string match of a child row; null for a rule row.
    const modulart::TStringMatch* StringAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // A child's internal id: its rule's row + 1; a rule row's: 0.
    std::vector<modulart::TRuleMatch> FMatches;
};

// Compile errors and warnings: file, line, message.
class TRuleMessageModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { colFile, colLine, colMessage, colCount };
    explicit TRuleMessageModel(QObject* parent);

    void SetMessages(std::vector<modulart::TRuleMessage> messages);
    const std::vector<modulart::TRuleMessage>& Messages() const { return FMessages; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<modulart::TRuleMessage> FMessages;
};

class TRulesPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString RulePaths READ RulePaths WRITE SetRulePaths)
public:
    // Time limit of a scan with the user's rules.
    static constexpr int kScanTimeoutSeconds = 30;

    explicit TRulesPanel(QWidget* parent);
    ~TRulesPanel() override;

    // The rule files and folders, one value ("|" between paths, a character
    // no Windows path holds).
    QString RulePaths() const;
    void SetRulePaths(const QString& paths);
    // Compiles the rules of these files and folders in the background, then
    // scans the open file with them.
    void LoadRules(const QStringList& paths);

    // The open file: scanned once the rules are in. The reader must stay
    // open until Clear.
    void SetReader(const modulart::TPEReader& reader);
    // Stops the scan and empties the matches; the reader may then close.
    void Clear();
    // Waits for the compile and the scan (tests).
    void WaitReady();

    TRuleMatchModel* Model() const { return FModel; }
    TRuleMessageModel* MessageModel() const { return FMessageModel; }
    QPushButton* bLoad;
    QPushButton* bShowInHex;
    QLabel* Status;
    QTreeView* View;
    QTreeView* MessageView;

    void ShowCurrentInHex();
    // "Rule files..." and "Rule folder...": file dialogs.
    void ChooseFiles();
    void ChooseFolder();

signals:
    void ShowInHex(quint64 offset, quint64 size);
    // New rule paths were chosen (the window saves its layout).
    void RulePathsChanged();

private:
    void StopScan();
    void StartScan();
    void CompileDone(std::shared_ptr<const modulart::TCompiledRules> rules);
    void ScanDone(const modulart::TRuleScan& scan);
    void UpdateButton();

    TRuleMatchModel* FModel;
    TRuleMessageModel* FMessageModel;
    QSplitter* FSplit;
    QStringList FPaths;
    std::shared_ptr<const modulart::TCompiledRules> FRules;
    // What the scan of the open file reads (its image and the reader's facts).
    std::optional<modulart::TScanInput> FInput;
    bool FCompiling = false;
    uint64_t FCompileGeneration = 0;
    uint64_t FScanGeneration = 0;
    std::jthread FCompiler;
    // The end of the latest scan (a scan cannot be broken off: one that is no
    // longer wanted runs to its time limit on its own and is thrown away).
    std::shared_future<void> FScanDone;
};

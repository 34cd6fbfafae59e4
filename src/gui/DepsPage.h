// The " Dependencies " page: the modules a PE file needs, found in its
// folder, the user's folders and a Wine prefix. On top a tree of the modules
// (each in full where it is first met, later as a reference without
// children), each with an icon for its state; below, the functions the
// chosen module is imported for, with theirs. The resolution runs on a
// worker thread: opening a file never waits for it, and a result for a file
// no longer shown is dropped. The folders and the prefix come from the
// "Dependency folders" dialog (TdlgDepsFolders).
#pragma once

#include "deps/Deps.h"
#include "gui/ListModels.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QIcon>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTreeView;
class TTypedSortProxy;

// Where the resolver looks, as the user sets it.
struct TDepsSettings {
    QStringList Folders; // searched after the file's own folder, in order
    QString WinePrefix;
    bool UseWine = false;

    // The resolver's options: the folders, and the prefix when it is used.
    modulart::TDepsOptions Options() const;
    bool operator==(const TDepsSettings&) const = default;
};

// The settings before the user chose any: no folders; the prefix is
// `winePrefixEnv` ($WINEPREFIX) when set, else `home`/.wine when that folder
// exists, and used when there is one.
TDepsSettings DefaultDepsSettings(const QString& winePrefixEnv, const QString& home);
// The same from this process's environment.
TDepsSettings DefaultDepsSettings();

// What an item of the tree shows by its icon.
enum class EDepsIcon : uint8_t {
    File,             // the file itself
    Found,
    Missing,          // missing, not an executable, a path in its name
    MissingFunctions, // found, but some functions are not exported
    WrongMachine,
    Loader,           // provided by the loader
    ApiSet,
    NotSearched,
    Count
};
QIcon DepsIcon(EDepsIcon icon);

// The tree of one result: an item per edge, under the module it leaves; the
// file itself is the one top-level item.
class TDepsTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { colModule, colState, colKind, colMachine, colPath, colCount };
    explicit TDepsTreeModel(QObject* parent);

    void SetResult(std::shared_ptr<const modulart::TDepsResult> result);
    void Clear() { SetResult(nullptr); }
    const modulart::TDepsResult* Result() const { return FResult.get(); }

    // The module and the edge of an item (no edge for the file itself).
    const modulart::TDepModule* ModuleAt(const QModelIndex& index) const;
    const modulart::TDepEdge* EdgeAt(const QModelIndex& index) const;
    // A later occurrence of a module, shown without its children.
    bool IsReference(const QModelIndex& index) const;
    EDepsIcon IconOf(const QModelIndex& index) const;
    // The item where the index's module is shown in full.
    QModelIndex FullItem(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    static constexpr size_t kNoEdge = static_cast<size_t>(-1);
    struct TNode {
        size_t Edge = kNoEdge; // kNoEdge: the file itself
        size_t Module = 0;
        int Parent = -1;       // node index; -1 for the top-level item
        int Row = 0;           // among its parent's children
        bool Reference = false;
        std::vector<int> Children;
    };
    const TNode* Node(const QModelIndex& index) const;

    std::shared_ptr<const modulart::TDepsResult> FResult;
    std::vector<TNode> FNodes;
    std::vector<int> FFullNode; // per module: the node that shows it in full
};

// The functions of one edge.
class TDepsFunctionModel : public TListModel {
    Q_OBJECT
public:
    enum Column { colFunction, colState, colDetails };
    explicit TDepsFunctionModel(QObject* parent);
    void SetFunctions(std::vector<modulart::TDepFunction> functions);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<modulart::TDepFunction> FFunctions;
};

// One worker thread that resolves the latest request it is given; a request
// that comes while one runs waits for it, an older waiting one is dropped.
class TDepsWorker {
public:
    struct TOutcome {
        std::shared_ptr<const modulart::TDepsResult> Result;
        std::string Error;
    };
    // Called on the worker thread with the request's tag.
    using TDone = std::function<void(uint64_t tag, TOutcome outcome)>;
    explicit TDepsWorker(TDone done);
    ~TDepsWorker(); // waits for a resolution under way, skips waiting ones
    void Post(uint64_t tag, std::string file, modulart::TDepsOptions options);

private:
    struct TRequest {
        uint64_t Tag;
        std::string File;
        modulart::TDepsOptions Options;
    };
    void Run();

    TDone FDone;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::optional<TRequest> FPending;
    bool FStop = false;
    std::thread FThread;
};

class TDepsPage : public QWidget {
    Q_OBJECT
public:
    explicit TDepsPage(QWidget* parent);
    ~TDepsPage() override;

    // Starts resolving the file's dependencies in the background.
    void Fill(const QString& file, const modulart::TDepsOptions& options);
    // Empties the page; a result still on its way is dropped.
    void Clear();
    // A resolution is under way.
    bool Busy() const { return FBusy; }

    TDepsTreeModel* TreeModel() const { return FTreeModel; }
    TDepsFunctionModel* FunctionModel() const { return FFunctionModel; }
    // The path of the chosen module's file; empty when it has none (or is the file itself).
    QString ChosenModulePath() const;
    // "Open module": asks for the chosen module in a new window.
    void OpenChosenModule();

    QLabel* Summary;     // "12 modules, 1 missing, 3 missing functions" or the busy/error text
    QLabel* Folders;     // the folders searched
    QProgressBar* BusyBar;
    QTreeView* Tree;
    QTreeView* Functions;
    QPushButton* bOpenModule;
    QSplitter* Split;

signals:
    // "Open module" on a module with a file.
    void OpenModule(const QString& path);

private:
    void Show(const TDepsWorker::TOutcome& outcome);
    void ShowFunctions();

    TDepsTreeModel* FTreeModel;
    TDepsFunctionModel* FFunctionModel;
    TTypedSortProxy* FFunctionProxy;
    uint64_t FGeneration = 0;
    bool FBusy = false;
    TDepsWorker FWorker; // last: stopped before the rest goes
};

// "Dependency folders...": the folders to search (Add..., Remove, Up,
// Down) and the Wine prefix with "Use Wine prefix".
class TdlgDepsFolders : public QDialog {
    Q_OBJECT
public:
    TdlgDepsFolders(const TDepsSettings& settings, QWidget* parent);
    TDepsSettings Settings() const;

    // The buttons' work, without their file dialogs.
    void AddFolder(const QString& folder);
    void RemoveFolder();
    void MoveFolder(int step);

    QListWidget* FolderList;
    QPushButton *bAdd, *bRemove, *bUp, *bDown, *bBrowse;
    QLineEdit* ePrefix;
    QCheckBox* cbxUseWine;

private:
    void UpdateButtons();
};

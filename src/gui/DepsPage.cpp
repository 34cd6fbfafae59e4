/*
 * Shows which modules a file needs and which imported functions they lack. Settings become search
 * options, and a background worker resolves them. The result appears as a tree with one full entry
 * per module plus italic reference entries, and beneath it the functions imported along the chosen
 * edge. Outcomes cross from the worker's thread to the window's thread through a queued call. They
 * are shown only if their generation tag still matches, so Clear and each new Fill discard work
 * already under way. State icons are painted on first use and cached until the application ends.
 * The folders dialog edits an ordered list of distinct folders and an optional Wine prefix.
 */
#include "gui/DepsPage.h"

#include "core/HeaderTypes.h"
#include "gui/ListPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>

using modulart::EDepEdgeKind;
using modulart::EDepFunctionState;
using modulart::EDepModuleState;

// --- settings

modulart::TDepsOptions TDepsSettings::Options() const
{
    modulart::TDepsOptions options;
    // Empty folder entries are skipped.
    for (const QString& f : Folders)
        if (!f.isEmpty()) options.Paths.push_back(f.toStdString());
    // The prefix is passed only when UseWine is on and a prefix was given, so an unchecked box
    // leaves it unset.
    if (UseWine && !WinePrefix.isEmpty()) options.WinePrefix = WinePrefix.toStdString();
    return options;
}

TDepsSettings DefaultDepsSettings(const QString& winePrefixEnv, const QString& home)
{
    TDepsSettings s;
    // WINEPREFIX wins when set; otherwise home/.wine is used if it is a directory. UseWine starts
    // on exactly when one of the two gave a prefix.
    if (!winePrefixEnv.isEmpty())
        s.WinePrefix = winePrefixEnv;
    else if (!home.isEmpty() && QFileInfo(QDir(home).filePath(QStringLiteral(".wine"))).isDir())
        s.WinePrefix = QDir(home).filePath(QStringLiteral(".wine"));
    s.UseWine = !s.WinePrefix.isEmpty();
    return s;
}

TDepsSettings DefaultDepsSettings()
{
    // Reads the real environment and home folder; the two-argument form takes them as parameters.
    return DefaultDepsSettings(qEnvironmentVariable("WINEPREFIX"), QDir::homePath());
}

// --- icons

namespace {

// A round mark of the state's colour with a white sign on it, drawn once.
QIcon DrawMark(const QColor& colour, const std::function<void(QPainter&)>& sign)
{
    // Each icon is drawn at 16 and 32 pixels. The painter is scaled so every sign is written in
    // 16-unit coordinates and comes out doubled on the larger pixmap. The disc spans 1.5 to 14.5
    // with a darker outline, and a sign draws with a 2-unit white round pen unless it sets its
    // own.
    QIcon icon;
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        p.setPen(QPen(colour.darker(130), 1));
        p.setBrush(colour);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        sign(p);
        // Painting ends before the pixmap goes into the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon MakeIcon(EDepsIcon which)
{
    switch (which) {
    case EDepsIcon::File: {
        // The desktop theme's executable icon, or the style's file icon when the theme has none.
        QIcon icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
        return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_FileIcon) : icon;
    }
    case EDepsIcon::Found:
        // A tick on the disc.
        return DrawMark(QColor(0x2E, 0x9E, 0x3E), [](QPainter& p) { p.drawPolyline(QPolygonF({{4.5, 8.5}, {7, 11}, {11.5, 5}})); });
    case EDepsIcon::Missing:
        return DrawMark(QColor(0xD3, 0x2F, 0x2F), [](QPainter& p) {
            p.drawLine(QPointF(5, 5), QPointF(11, 11));
            p.drawLine(QPointF(11, 5), QPointF(5, 11));
        });
    case EDepsIcon::MissingFunctions:
        return DrawMark(QColor(0xEF, 0x8A, 0x00), [](QPainter& p) {
            p.drawLine(QPointF(8, 4), QPointF(8, 9));
            p.drawPoint(QPointF(8, 12));
        });
    case EDepsIcon::WrongMachine:
        // Not equal: two bars and a stroke.
        return DrawMark(QColor(0x7B, 0x1F, 0xA2), [](QPainter& p) {
            p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(4.5, 6.5), QPointF(11.5, 6.5));
            p.drawLine(QPointF(4.5, 9.5), QPointF(11.5, 9.5));
            p.drawLine(QPointF(10, 4), QPointF(6, 12));
        });
    case EDepsIcon::Loader:
        // A chip: the system gives it.
        return DrawMark(QColor(0x1E, 0x6F, 0xC8), [](QPainter& p) {
            p.setPen(QPen(Qt::white, 1));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(5.5, 5.5, 5, 5));
        });
    case EDepsIcon::ApiSet:
        // Braces: a name for a set of functions.
        return DrawMark(QColor(0x00, 0x89, 0x7B), [](QPainter& p) {
            p.setPen(QPen(Qt::white, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({{7, 4}, {5.5, 5}, {5.5, 7.2}, {4.3, 8}, {5.5, 8.8}, {5.5, 11}, {7, 12}}));
            p.drawPolyline(QPolygonF({{9, 4}, {10.5, 5}, {10.5, 7.2}, {11.7, 8}, {10.5, 8.8}, {10.5, 11}, {9, 12}}));
        });
    // NotSearched, Count and any other value fall through to a disc with three dots.
    case EDepsIcon::NotSearched:
    case EDepsIcon::Count:
        break;
    }
    return DrawMark(QColor(0x9E, 0x9E, 0x9E), [](QPainter& p) {
        for (const double x : {5.0, 8.0, 11.0}) p.drawPoint(QPointF(x, 8));
    });
}

QString Plural(qsizetype n, const char* one, const char* many)
{
    // The singular is used only for exactly one: Plural(1, "module", "modules") gives "1 module",
    // and 0 gives "0 modules".
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

size_t MissingFunctionCount(const modulart::TDepEdge& edge)
{
    // Counts the functions of one import edge whose state is Missing; Unchecked functions are not
    // counted.
    return static_cast<size_t>(std::count_if(edge.Functions.begin(), edge.Functions.end(), [](const modulart::TDepFunction& f) {
        return f.State == EDepFunctionState::Missing;
    }));
}

EDepsIcon FunctionIcon(EDepFunctionState state)
{
    // Any resolved state (by name, by ordinal, forwarded) counts as found; Unchecked and any
    // unlisted state get the not-searched mark.
    switch (state) {
    case EDepFunctionState::ByName:
    case EDepFunctionState::ByOrdinal:
    case EDepFunctionState::Forwarded: return EDepsIcon::Found;
    case EDepFunctionState::Missing: return EDepsIcon::Missing;
    case EDepFunctionState::Unchecked: break;
    }
    return EDepsIcon::NotSearched;
}

} // namespace

namespace {
// Drawn once; let go with the application, before its pixmaps can no longer be freed.
std::array<QIcon, static_cast<size_t>(EDepsIcon::Count)> gIcons;
// Records that ForgetIcons is registered. ForgetIcons clears it again, so a later QApplication
// registers the routine afresh.
bool gIconsKept = false;
void ForgetIcons()
{
    gIcons.fill(QIcon());
    gIconsKept = false;
}
} // namespace

QIcon DepsIcon(EDepsIcon which)
{
    // The first call registers ForgetIcons as a post routine, so the cached icons are released
    // while the QApplication is being destroyed.
    if (!gIconsKept) {
        qAddPostRoutine(ForgetIcons);
        gIconsKept = true;
    }
    // at() throws for Count or any value past it, so which must name a real icon; each icon is
    // drawn on its first request and reused after.
    QIcon& icon = gIcons.at(static_cast<size_t>(which));
    if (icon.isNull()) icon = MakeIcon(which);
    return icon;
}

// --- tree

TDepsTreeModel::TDepsTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void TDepsTreeModel::SetResult(std::shared_ptr<const modulart::TDepsResult> result)
{
    // Rebuilds every node inside a model reset, so attached views drop their old indexes. Module 0
    // is the file and becomes the single root node 0. Only edges whose two ends are valid module
    // indices are walked. A module's children appear only under its one full node; every other
    // node for that module is a reference leaf.
    beginResetModel();
    FResult = std::move(result);
    FNodes.clear();
    FFullNode.clear();
    if (FResult && !FResult->Modules.empty()) {
        const auto& modules = FResult->Modules;
        const auto& edges = FResult->Edges;
        // The edges leaving each module, in the order met.
        std::vector<std::vector<size_t>> out(modules.size());
        for (size_t e = 0; e < edges.size(); ++e)
            if (edges[e].From < modules.size() && edges[e].To < modules.size()) out[edges[e].From].push_back(e);
        // A module is shown in full under the edge it was first reached by,
        // on its shortest chain from the file: the file's own imports are
        // the ones open at the top. A module without a usable one is shown
        // in full where the walk below first meets it.
        std::vector<size_t> fullEdge(modules.size(), kNoEdge);
        // A module's Parent edge counts only when it exists and really leads to that module;
        // module 0 is skipped as the root.
        for (size_t i = 1; i < modules.size(); ++i)
            if (const auto& p = modules[i].Parent; p && *p < edges.size() && edges[*p].To == i) fullEdge[i] = *p;
        FFullNode.assign(modules.size(), -1);
        // Root node: no edge, module 0, no parent, row 0, not a reference, children added by the
        // walk.
        FNodes.push_back({kNoEdge, 0, -1, 0, false, {}});
        FFullNode[0] = 0;
        // Depth first; children are taken only from a module's full item,
        // which each module has once, so every edge makes one item at most.
        std::vector<std::pair<size_t, int>> stack; // (edge, parent node)
        // Pushed in reverse so that popping hands the edges out in their original order.
        auto pushChildren = [&](size_t module, int node) {
            for (auto it = out[module].rbegin(); it != out[module].rend(); ++it) stack.emplace_back(*it, node);
        };
        pushChildren(0, 0);
        while (!stack.empty()) {
            const auto [e, parentNode] = stack.back();
            stack.pop_back();
            const size_t to = edges[e].To;
            const int node = static_cast<int>(FNodes.size());
            // A node is full when its module has no full node yet, and either this edge is the
            // module's recorded parent edge or the module has none. Example: if module 3 has
            // Parent edge 2 but the walk meets it first through edge 7, the node at edge 7 becomes
            // a reference and the later node at edge 2 becomes the full one.
            const bool full = FFullNode[to] < 0 && (fullEdge[to] == e || fullEdge[to] == kNoEdge);
            // The new node's row is its position among the parent's children, taken before it is
            // appended.
            TNode n{e, to, parentNode, static_cast<int>(FNodes[static_cast<size_t>(parentNode)].Children.size()), !full, {}};
            FNodes.push_back(std::move(n));
            FNodes[static_cast<size_t>(parentNode)].Children.push_back(node);
            if (full) {
                FFullNode[to] = node;
                pushChildren(to, node);
            }
        }
    }
    endResetModel();
}

const TDepsTreeModel::TNode* TDepsTreeModel::Node(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this) return nullptr;
    // internalId holds the node's position in FNodes; indexes from another model, or beyond the
    // nodes, give null.
    const size_t n = static_cast<size_t>(index.internalId());
    return n < FNodes.size() ? &FNodes[n] : nullptr;
}

const modulart::TDepModule* TDepsTreeModel::ModuleAt(const QModelIndex& index) const
{
    const TNode* n = Node(index);
    // Node fields were range-checked when SetResult built them, so they index FResult directly.
    return n ? &FResult->Modules[n->Module] : nullptr;
}

const modulart::TDepEdge* TDepsTreeModel::EdgeAt(const QModelIndex& index) const
{
    const TNode* n = Node(index);
    // The root node has no edge, so the file itself gives null.
    return n && n->Edge != kNoEdge ? &FResult->Edges[n->Edge] : nullptr;
}

bool TDepsTreeModel::IsReference(const QModelIndex& index) const
{
    const TNode* n = Node(index);
    return n && n->Reference;
}

QModelIndex TDepsTreeModel::FullItem(const QModelIndex& index) const
{
    const TNode* n = Node(index);
    if (!n) return {};
    // For a full node this is the node itself; a module with no full node gives an invalid index.
    const int full = FFullNode[n->Module];
    return full >= 0 ? createIndex(FNodes[static_cast<size_t>(full)].Row, 0, static_cast<quintptr>(full)) : QModelIndex();
}

EDepsIcon TDepsTreeModel::IconOf(const QModelIndex& index) const
{
    const TNode* n = Node(index);
    if (!n) return EDepsIcon::NotSearched;
    // The root node is always shown as the file.
    if (n->Edge == kNoEdge) return EDepsIcon::File;
    const modulart::TDepModule& m = FResult->Modules[n->Module];
    switch (m.State) {
    case EDepModuleState::Root: return EDepsIcon::File;
    case EDepModuleState::WrongMachine: return EDepsIcon::WrongMachine;
    case EDepModuleState::Missing:
    case EDepModuleState::NotExecutable:
    case EDepModuleState::PathInName: return EDepsIcon::Missing;
    case EDepModuleState::LoaderProvided: return EDepsIcon::Loader;
    case EDepModuleState::NotSearched: return EDepsIcon::NotSearched;
    case EDepModuleState::ApiSet: return EDepsIcon::ApiSet;
    case EDepModuleState::Found: break;
    }
    // A found module still gets the warning mark when this particular edge imports functions that
    // are missing, so two entries of one module can show different marks.
    if (MissingFunctionCount(FResult->Edges[n->Edge]) > 0) return EDepsIcon::MissingFunctions;
    return m.ApiSet ? EDepsIcon::ApiSet : EDepsIcon::Found;
}

QModelIndex TDepsTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= colCount) return {};
    // There is one top-level row, the root; a child index carries its node number as internalId.
    if (!parent.isValid()) return row == 0 && !FNodes.empty() ? createIndex(0, column, quintptr(0)) : QModelIndex();
    const TNode* p = Node(parent);
    // Only column 0 of a parent has children, matching rowCount.
    if (!p || parent.column() != 0 || row >= static_cast<int>(p->Children.size())) return {};
    return createIndex(row, column, static_cast<quintptr>(p->Children[static_cast<size_t>(row)]));
}

QModelIndex TDepsTreeModel::parent(const QModelIndex& child) const
{
    const TNode* n = Node(child);
    if (!n || n->Parent < 0) return {};
    // The parent's row was stored in its node, so no search of its siblings is needed.
    return createIndex(FNodes[static_cast<size_t>(n->Parent)].Row, 0, static_cast<quintptr>(n->Parent));
}

int TDepsTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return FNodes.empty() ? 0 : 1;
    const TNode* p = Node(parent);
    return p && parent.column() == 0 ? static_cast<int>(p->Children.size()) : 0;
}

int TDepsTreeModel::columnCount(const QModelIndex&) const { return colCount; }

QVariant TDepsTreeModel::data(const QModelIndex& index, int role) const
{
    const TNode* n = Node(index);
    if (!n) return {};
    const modulart::TDepModule& m = FResult->Modules[n->Module];
    const modulart::TDepEdge* edge = n->Edge != kNoEdge ? &FResult->Edges[n->Edge] : nullptr;
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        // Edge nodes show the name as it was imported; the root shows the module's own name.
        case colModule: return ToQ(edge ? edge->Name : m.Name);
        case colState: {
            if (!edge) return QStringLiteral("file");
            QString s = ToQ(modulart::DepModuleStateText(m.State));
            // An API set with a resolved host appends " -> " and the host; other modules flagged
            // as API sets append ", API set". A missing count then follows, e.g. ", 2 missing
            // functions".
            if (m.State == EDepModuleState::ApiSet && !m.ApiSetHost.empty())
                s += QStringLiteral(" -> ") + ToQ(m.ApiSetHost);
            else if (m.ApiSet)
                s += QStringLiteral(", API set");
            if (const size_t missing = MissingFunctionCount(*edge))
                s += QStringLiteral(", ") + Plural(static_cast<qsizetype>(missing), "missing function", "missing functions");
            return s;
        }
        case colKind: return edge ? ToQ(modulart::DepEdgeKindText(edge->Kind)) : QString();
        case colMachine: return m.Machine ? ToQ(modulart::GetMachineName(m.Machine)) : QString();
        case colPath: return ToQ(m.Path);
        default: return {};
        }
    }
    // Only the module column carries the state icon.
    if (role == Qt::DecorationRole && index.column() == colModule) return DepsIcon(IconOf(index));
    // Reference entries are italic, and their tooltip points to the full entry.
    if (role == Qt::FontRole && n->Reference) {
        QFont font;
        font.setItalic(true);
        return font;
    }
    if (role == Qt::ToolTipRole) {
        QStringList tips;
        if (n->Reference) tips << QStringLiteral("Listed in full where it is first met (double-click to go there)");
        if (!m.Note.empty()) tips << ToQ(m.Note);
        if (index.column() == colPath && !m.Path.empty()) tips << ToQ(m.Path);
        // Tooltip parts are joined with newlines; with no parts there is no tooltip.
        return tips.isEmpty() ? QVariant() : QVariant(tips.join(QLatin1Char('\n')));
    }
    return {};
}

QVariant TDepsTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // titles[section] names the column whose number is section.
    static const char* const titles[colCount] = {"Module", "State", "Kind", "Machine", "Path"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < colCount)
        return QString::fromUtf8(titles[section]);
    return {};
}

// --- functions

TDepsFunctionModel::TDepsFunctionModel(QObject* parent)
    : TListModel({{"Function", 260, false}, {"State", 220, false}, {"Details", 0, false}}, parent)
{
}

void TDepsFunctionModel::SetFunctions(std::vector<modulart::TDepFunction> functions)
{
    // Replaced inside a model reset, so the proxy and view refresh in one step.
    beginResetModel();
    FFunctions = std::move(functions);
    endResetModel();
}

int TDepsFunctionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FFunctions.size());
}

QVariant TDepsFunctionModel::data(const QModelIndex& index, int role) const
{
    // Only valid top-level indexes are answered.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const modulart::TDepFunction& f = FFunctions[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == SortRole) {
        switch (index.column()) {
        case colFunction:
            // Ordinals sort by number, after one another and before the names.
            if (role == SortRole && !f.Name) return QStringLiteral("#%1").arg(f.Ordinal.value_or(0), 5, 10, QLatin1Char('0'));
            return ToQ(modulart::DepFunctionLabel(f));
        case colState: {
            QString s = ToQ(modulart::DepFunctionStateText(f.State));
            if (f.State == EDepFunctionState::Forwarded && !f.Target.empty()) s += QStringLiteral(" -> ") + ToQ(f.Target);
            return s;
        }
        case colDetails:
            // A note takes precedence; a missing function that has a target then shows "forwarded
            // to" and that target.
            if (!f.Note.empty()) return ToQ(f.Note);
            if (f.State == EDepFunctionState::Missing && !f.Target.empty()) return QStringLiteral("forwarded to ") + ToQ(f.Target);
            return QString();
        default: return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == colFunction) return DepsIcon(FunctionIcon(f.State));
    if (role == Qt::TextAlignmentRole) return Aligned(index.column());
    return {};
}

// --- worker

namespace {
// The worker thread's nice value (Linux gives each thread its own).
constexpr int kWorkerNice = 10;
} // namespace

// FDone runs on the worker thread, once per request that is taken up.
TDepsWorker::TDepsWorker(TDone done) : FDone(std::move(done)) {}

TDepsWorker::~TDepsWorker()
{
    {
        // The stop flag is set and any waiting request is dropped under the lock, so the thread
        // sees both together.
        const std::lock_guard lock(FMutex);
        FStop = true;
        FPending.reset();
    }
    FWake.notify_all();
    // A resolve already running finishes, and its FDone call still happens, before join returns.
    if (FThread.joinable()) FThread.join();
}

void TDepsWorker::Post(uint64_t tag, std::string file, modulart::TDepsOptions options)
{
    {
        const std::lock_guard lock(FMutex);
        // Only the latest request is kept: posting while another waits replaces it, while one
        // already being resolved runs to the end. The thread is started lazily under the same
        // lock.
        FPending = TRequest{tag, std::move(file), std::move(options)};
        // The thread starts with the first request and then waits for more.
        if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    }
    FWake.notify_one();
}

void TDepsWorker::Run()
{
    // Background work: the window's own thread comes first.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    for (;;) {
        TRequest request;
        {
            std::unique_lock lock(FMutex);
            // Wakes on stop or on a pending request; stop is checked first and wins even when a
            // request is waiting.
            FWake.wait(lock, [this] { return FStop || FPending.has_value(); });
            if (FStop) return;
            // The request is moved out so the lock is not held while resolving, and new posts can
            // queue meanwhile.
            request = std::move(*FPending);
            FPending.reset();
        }
        TOutcome outcome;
        // Any exception becomes the outcome's error text, so the thread stays alive for later
        // requests.
        try {
            outcome.Result = std::make_shared<const modulart::TDepsResult>(modulart::ResolveDependencies(request.File, request.Options));
        } catch (const std::exception& e) {
            outcome.Error = e.what();
        } catch (...) {
            outcome.Error = "unknown error";
        }
        FDone(request.Tag, std::move(outcome));
    }
}

// --- page

TDepsPage::TDepsPage(QWidget* parent)
    : QWidget(parent), FTreeModel(new TDepsTreeModel(this)), FFunctionModel(new TDepsFunctionModel(this)),
      FFunctionProxy(new TTypedSortProxy(this)),
      FWorker([this](uint64_t tag, TDepsWorker::TOutcome outcome) {
          // Delivered on the window's thread; a result for a file no longer shown is dropped.
          QMetaObject::invokeMethod(
              this,
              [this, tag, outcome = std::move(outcome)] {
                  // Runs on the window's thread, where only Clear changes FGeneration, so the
                  // comparison needs no lock. An outcome posted before the latest Clear or Fill
                  // carries an old tag and is dropped.
                  if (tag == FGeneration) Show(outcome);
              },
              Qt::QueuedConnection);
      })
{
    Summary = new QLabel(this);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Folders = new QLabel(this);
    Folders->setWordWrap(true);
    Folders->setTextInteractionFlags(Qt::TextSelectableByMouse);
    BusyBar = new QProgressBar(this);
    BusyBar->setRange(0, 0); // moving to and fro: busy, no amount known
    BusyBar->setTextVisible(false);
    BusyBar->setMaximumWidth(120);
    BusyBar->setMaximumHeight(14);
    BusyBar->hide();
    // Enabled only while the current tree item is an edge whose module has a path.
    bOpenModule = new QPushButton(QStringLiteral("Open module"), this);
    bOpenModule->setToolTip(QStringLiteral("Opens the chosen module in a new window"));
    connect(bOpenModule, &QPushButton::clicked, this, &TDepsPage::OpenChosenModule);

    Tree = new TGridTreeView(this);
    Tree->setModel(FTreeModel);
    Tree->setUniformRowHeights(true);
    Tree->setAllColumnsShowFocus(true);
    Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    Tree->setSelectionMode(QAbstractItemView::SingleSelection);
    Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Double-click is used to jump from a reference, so it does not expand.
    Tree->setExpandsOnDoubleClick(false);
    Tree->header()->setSectionsMovable(false);
    Tree->header()->setStretchLastSection(true);
    // Long paths and names keep both ends.
    Tree->setTextElideMode(Qt::ElideMiddle);
    const QFontMetrics fm(font());
    // First widths measured from sample texts; Show refits the columns to the contents once a
    // result arrives.
    Tree->setColumnWidth(TDepsTreeModel::colModule, fm.horizontalAdvance(QStringLiteral("api-ms-win-core-file-l1-1-0.dll")));
    Tree->setColumnWidth(TDepsTreeModel::colState, fm.horizontalAdvance(QStringLiteral("found, 99 missing functions")));
    Tree->setColumnWidth(TDepsTreeModel::colKind, fm.horizontalAdvance(QStringLiteral("delay-load")) + 3 * fm.averageCharWidth());
    Tree->setColumnWidth(TDepsTreeModel::colMachine, fm.horizontalAdvance(QStringLiteral("64-bit AMD")) + 3 * fm.averageCharWidth());
    // Moving the current item refreshes the function list and the Open button.
    connect(Tree->selectionModel(), &QItemSelectionModel::currentChanged, this, &TDepsPage::ShowFunctions);
    // A reference leads to the module's full entry.
    connect(Tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!FTreeModel->IsReference(index)) return;
        const QModelIndex full = FTreeModel->FullItem(index);
        Tree->setCurrentIndex(full);
        Tree->scrollTo(full);
    });
    Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = Tree->indexAt(pos);
        if (!index.isValid()) return;
        // The clicked row becomes current first, so Open module and the enabled check act on that
        // row.
        Tree->setCurrentIndex(index);
        QMenu menu(Tree);
        QAction* open = menu.addAction(QStringLiteral("Open module"), this, &TDepsPage::OpenChosenModule);
        open->setEnabled(!ChosenModulePath().isEmpty());
        if (FTreeModel->IsReference(index))
            menu.addAction(QStringLiteral("Go to the full entry"), this, [this, index] {
                const QModelIndex full = FTreeModel->FullItem(index);
                Tree->setCurrentIndex(full);
                Tree->scrollTo(full);
            });
        menu.exec(Tree->viewport()->mapToGlobal(pos));
    });

    FFunctionProxy->setSourceModel(FFunctionModel);
    Functions = new TGridTreeView(this);
    Functions->setModel(FFunctionProxy);
    SetUpReportView(Functions, FFunctionModel);
    // The importer's order first; a click on a title sorts, a third one returns.
    Functions->header()->setSortIndicator(-1, Qt::AscendingOrder);
    Functions->setSortingEnabled(true);
    Functions->header()->setSortIndicatorShown(true);
    Functions->header()->setSortIndicatorClearable(true);

    Split = new QSplitter(Qt::Vertical, this);
    // Neither pane can be collapsed away; extra height is shared 3 to 2 between the tree and the
    // functions.
    Split->setChildrenCollapsible(false);
    Split->addWidget(Tree);
    Split->addWidget(Functions);
    Split->setStretchFactor(0, 3);
    Split->setStretchFactor(1, 2);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 4, 4, 0);
    top->addWidget(Summary, 1);
    top->addWidget(BusyBar);
    top->addWidget(bOpenModule);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(top);
    Folders->setContentsMargins(4, 0, 4, 2);
    layout->addWidget(Folders);
    layout->addWidget(Split, 1);
    Clear();
}

TDepsPage::~TDepsPage() = default;

void TDepsPage::Clear()
{
    // The worker keeps resolving whatever it has, but the outcome comes back with an older tag.
    ++FGeneration; // a result on its way is dropped
    FBusy = false;
    BusyBar->hide();
    FFunctionModel->SetFunctions({});
    FTreeModel->Clear();
    Summary->clear();
    Folders->clear();
    bOpenModule->setEnabled(false);
}

void TDepsPage::Fill(const QString& file, const modulart::TDepsOptions& options)
{
    // Clear gives the new generation that tags this request; its outcome comes back later through
    // Show.
    Clear();
    FBusy = true;
    Summary->setText(QStringLiteral("Resolving dependencies\u2026"));
    BusyBar->show();
    // The options are copied into the request, so the caller's copy may change afterwards.
    FWorker.Post(FGeneration, file.toStdString(), options);
}

void TDepsPage::Show(const TDepsWorker::TOutcome& outcome)
{
    FBusy = false;
    BusyBar->hide();
    // On failure only the summary changes; the tree stays empty from the Clear in Fill.
    if (!outcome.Result) {
        Summary->setText(QStringLiteral("The dependencies could not be resolved: ") + ToQ(outcome.Error));
        return;
    }
    const modulart::TDepsResult& r = *outcome.Result;
    qsizetype missing = 0, functions = 0, sxs = 0;
    // Module 0 is the file itself, so counting starts at 1 and the total leaves it out: 5 entries
    // give "4 modules".
    for (size_t i = 1; i < r.Modules.size(); ++i)
        if (modulart::DepModuleMissing(r.Modules[i].State)) ++missing;
    for (const modulart::TDepEdge& e : r.Edges) functions += static_cast<qsizetype>(MissingFunctionCount(e));
    for (const modulart::TSxsDependency& s : r.SideBySide)
        if (s.State == modulart::TSxsDependency::EState::Missing) ++sxs;
    // For example "4 modules, 1 missing, 2 missing functions"; side-by-side and depth notes are
    // appended only when they apply.
    QString summary = Plural(r.Modules.empty() ? 0 : static_cast<qsizetype>(r.Modules.size() - 1), "module", "modules") +
                      QStringLiteral(", %1 missing, ").arg(missing) +
                      Plural(functions, "missing function", "missing functions");
    if (sxs) summary += QStringLiteral(", ") + Plural(sxs, "missing side-by-side assembly", "missing side-by-side assemblies");
    if (r.DepthLimited) summary += QStringLiteral(" (depth limit reached: modules below it are not walked)");
    Summary->setText(summary);
    QStringList folders;
    for (const std::string& f : r.SearchFolders) folders << QDir::toNativeSeparators(ToQ(f));
    QString searched = QStringLiteral("Searched: ") + (folders.isEmpty() ? QStringLiteral("no folder") : folders.join(QStringLiteral("; ")));
    for (const std::string& n : r.Notes) searched += QLatin1Char('\n') + ToQ(n);
    Folders->setText(searched);

    // The model shares the result with the outcome, so the modules and edges stay alive while the
    // tree shows them.
    FTreeModel->SetResult(outcome.Result);
    // The file's own imports, and the way down to everything that is missing.
    const QModelIndex root = FTreeModel->index(0, 0);
    Tree->expand(root);
    std::vector<QModelIndex> stack{root};
    while (!stack.empty()) {
        const QModelIndex at = stack.back();
        stack.pop_back();
        // Every node is pushed once, and reference nodes have no children, so the walk ends.
        for (int row = 0; row < FTreeModel->rowCount(at); ++row) {
            const QModelIndex child = FTreeModel->index(row, 0, at);
            const EDepsIcon icon = FTreeModel->IconOf(child);
            // A problem entry opens its parent and every ancestor up to the root, while the entry
            // itself stays collapsed.
            if (icon == EDepsIcon::Missing || icon == EDepsIcon::MissingFunctions || icon == EDepsIcon::WrongMachine)
                for (QModelIndex up = at; up.isValid(); up = up.parent()) Tree->expand(up);
            stack.push_back(child);
        }
    }
    Tree->setCurrentIndex(root);
    // The columns fit what is open, the path takes the rest; none takes
    // more than its share of a narrow window (a page not yet shown has no
    // width of its own).
    const int room = std::max(Tree->viewport()->width(), 1000);
    for (const auto& [column, share] : {std::pair{TDepsTreeModel::colModule, 0.35}, std::pair{TDepsTreeModel::colState, 0.25},
                                        std::pair{TDepsTreeModel::colKind, 0.12}, std::pair{TDepsTreeModel::colMachine, 0.15}}) {
        Tree->resizeColumnToContents(column);
        const int padded = Tree->columnWidth(column) + 2 * Tree->fontMetrics().averageCharWidth();
        // Example: with room 1000, the state column may take at most 250 pixels; content plus
        // padding of 180 gets 180, and 300 is cut to 250. The path column, last, stretches over
        // the rest.
        Tree->setColumnWidth(column, std::min(padded, static_cast<int>(room * share)));
    }
}

void TDepsPage::ShowFunctions()
{
    const modulart::TDepEdge* edge = FTreeModel->EdgeAt(Tree->currentIndex());
    // The root has no edge, so choosing it empties the function list; otherwise the edge's
    // functions are copied into the model.
    FFunctionModel->SetFunctions(edge ? edge->Functions : std::vector<modulart::TDepFunction>());
    bOpenModule->setEnabled(!ChosenModulePath().isEmpty());
}

QString TDepsPage::ChosenModulePath() const
{
    const QModelIndex current = Tree->currentIndex();
    const modulart::TDepModule* m = FTreeModel->ModuleAt(current);
    // Empty for the root and for a module with no path, which keeps Open module disabled.
    if (!m || !FTreeModel->EdgeAt(current)) return {};
    return ToQ(m->Path);
}

void TDepsPage::OpenChosenModule()
{
    const QString path = ChosenModulePath();
    if (!path.isEmpty()) emit OpenModule(path);
}

// --- dialog

TdlgDepsFolders::TdlgDepsFolders(const TDepsSettings& settings, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Dependency folders"));
    auto* foldersCaption = new QLabel(QStringLiteral("Folders searched after the file's own folder, in this order:"), this);
    FolderList = new QListWidget(this);
    // The dialog edits only its own widgets; Settings() reads them back.
    FolderList->addItems(settings.Folders);
    foldersCaption->setBuddy(FolderList);
    bAdd = new QPushButton(QStringLiteral("Add..."), this);
    bRemove = new QPushButton(QStringLiteral("Remove"), this);
    bUp = new QPushButton(QStringLiteral("Up"), this);
    bDown = new QPushButton(QStringLiteral("Down"), this);
    connect(bAdd, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Add folder"));
        if (!folder.isEmpty()) AddFolder(folder);
    });
    connect(bRemove, &QPushButton::clicked, this, &TdlgDepsFolders::RemoveFolder);
    connect(bUp, &QPushButton::clicked, this, [this] { MoveFolder(-1); });
    connect(bDown, &QPushButton::clicked, this, [this] { MoveFolder(1); });
    // Row changes and the Wine box both refresh which controls are enabled.
    connect(FolderList, &QListWidget::currentRowChanged, this, &TdlgDepsFolders::UpdateButtons);

    cbxUseWine = new QCheckBox(QStringLiteral("Use Wine prefix"), this);
    cbxUseWine->setChecked(settings.UseWine);
    ePrefix = new QLineEdit(settings.WinePrefix, this);
    ePrefix->setPlaceholderText(QStringLiteral("~/.wine"));
    bBrowse = new QPushButton(QStringLiteral("Browse..."), this);
    connect(bBrowse, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Wine prefix"), ePrefix->text());
        if (!folder.isEmpty()) ePrefix->setText(folder);
    });
    connect(cbxUseWine, &QCheckBox::toggled, this, &TdlgDepsFolders::UpdateButtons);
    auto* wineNote = new QLabel(QStringLiteral("With a prefix, its system folder and Wine's own DLL folders are searched last."), this);
    wineNote->setWordWrap(true);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {bAdd, bRemove, bUp, bDown}) buttons->addWidget(b);
    buttons->addStretch(1);
    auto* list = new QHBoxLayout;
    list->addWidget(FolderList, 1);
    list->addLayout(buttons);
    auto* prefix = new QHBoxLayout;
    prefix->addWidget(ePrefix, 1);
    prefix->addWidget(bBrowse);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(foldersCaption);
    layout->addLayout(list, 1);
    layout->addSpacing(8);
    layout->addWidget(cbxUseWine);
    layout->addLayout(prefix);
    layout->addWidget(wineNote);
    layout->addWidget(box);
    resize(560, 380);
    UpdateButtons();
}

TDepsSettings TdlgDepsFolders::Settings() const
{
    TDepsSettings s;
    for (int i = 0; i < FolderList->count(); ++i) s.Folders << FolderList->item(i)->text();
    // The prefix is trimmed, and UseWine is kept even with an empty prefix; Options then passes no
    // prefix.
    s.WinePrefix = ePrefix->text().trimmed();
    s.UseWine = cbxUseWine->isChecked();
    return s;
}

void TdlgDepsFolders::AddFolder(const QString& folder)
{
    // A folder is searched once: the second entry would find nothing new.
    for (int i = 0; i < FolderList->count(); ++i)
        if (FolderList->item(i)->text() == folder) {
            // Matching is by exact text; the existing row is only selected.
            FolderList->setCurrentRow(i);
            return;
        }
    FolderList->addItem(folder);
    // Selecting the new row triggers UpdateButtons through currentRowChanged.
    FolderList->setCurrentRow(FolderList->count() - 1);
}

void TdlgDepsFolders::RemoveFolder()
{
    const int row = FolderList->currentRow();
    if (row < 0) return;
    // takeItem hands the item over, so it is deleted here. UpdateButtons is called directly
    // because the current row number may not change.
    delete FolderList->takeItem(row);
    UpdateButtons();
}

void TdlgDepsFolders::MoveFolder(int step)
{
    const int row = FolderList->currentRow();
    const int to = row + step;
    // Up on the first row or Down on the last does nothing.
    if (row < 0 || to < 0 || to >= FolderList->count()) return;
    QListWidgetItem* item = FolderList->takeItem(row);
    // The item is taken out, put back at its new row and selected there.
    FolderList->insertItem(to, item);
    FolderList->setCurrentRow(to);
}

void TdlgDepsFolders::UpdateButtons()
{
    const int row = FolderList->currentRow();
    bRemove->setEnabled(row >= 0);
    bUp->setEnabled(row > 0);
    // Down needs a row below the current one: with 3 folders, row 2 cannot move down.
    bDown->setEnabled(row >= 0 && row + 1 < FolderList->count());
    // The prefix field and Browse follow the Wine box, whatever the folder selection.
    ePrefix->setEnabled(cbxUseWine->isChecked());
    bBrowse->setEnabled(cbxUseWine->isChecked());
}

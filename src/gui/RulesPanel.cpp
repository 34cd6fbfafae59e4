/*
 * Compiles the user's rule files on a background thread, then scans the open file's image with
 * them on a second, detached thread. The matches appear in a two-level tree model and the compile
 * messages in a flat list under it. Results from both threads come back as queued calls on the
 * window's thread. Each call carries a generation number, so a result from a compile or scan that
 * was superseded is dropped. A scan needs both compiled rules and input: LoadRules leads to
 * CompileDone, then StartScan, and SetReader leads to StartScan, so either may come first.
 */
#include "gui/RulesPanel.h"

#include "core/Text.h"
#include "gui/ListModels.h"
#include "gui/ListPage.h"
#include "match/Detections.h"
#include "reader/PEReader.h"

#include <QApplication>
#include <QPointer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <thread>

using modulart::TRuleMatch;
using modulart::TRuleMessage;
using modulart::TStringMatch;

namespace {

// At least eight uppercase hex digits, zero-padded: 4096 gives "0x00001000"; larger values simply
// widen.
QString Hex(uint64_t v) { return ToQ(modulart::Format("0x%8.8llX", static_cast<unsigned long long>(v))); }

// Joins and splits the RulePaths property value.
constexpr QChar kPathSeparator = QLatin1Char('|');

// "tags: packer, upx; name = UPX, kind = packer"
QString RuleDetails(const TRuleMatch& m)
{
    // Parts with no content are omitted, so a rule with no tags, no meta and nothing left out
    // yields an empty string.
    QStringList parts;
    if (!m.Tags.empty()) {
        QStringList tags;
        for (const std::string& t : m.Tags) tags << ToQ(t);
        parts << QStringLiteral("tags: ") + tags.join(QStringLiteral(", "));
    }
    QStringList meta;
    for (const modulart::TRuleMeta& x : m.Meta) meta << ToQ(x.Name) + QStringLiteral(" = ") + ToQ(x.Value);
    if (!meta.isEmpty()) parts << meta.join(QStringLiteral(", "));
    // The count of string matches not carried in Strings is shown, not the matches themselves.
    if (m.StringsLeftOut) parts << QStringLiteral("%1 more string matches left out").arg(m.StringsLeftOut);
    return parts.join(QStringLiteral("; "));
}

// The matched bytes as text, "." for the ones that are not printable.
QString MatchText(const TStringMatch& s)
{
    QString text;
    text.reserve(static_cast<qsizetype>(s.Data.size()));
    // Only 0x20..0x7E are kept: bytes 'M', 'Z', 0x90 give "MZ.".
    for (const uint8_t b : s.Data) text += (b >= 0x20 && b < 0x7F) ? QLatin1Char(static_cast<char>(b)) : QLatin1Char('.');
    // Data may hold only a prefix of the match; an ellipsis marks that Length is longer than what
    // is shown.
    if (s.Length > s.Data.size()) text += QStringLiteral("\u2026");
    return text;
}

// Rows a little taller than the text, so that the grid line under a row
// leaves its underscores ("upx_sections") alone.
QVariant RowSizeHint()
{
    return QSize(0, QFontMetrics(QApplication::font()).height() + 4);
}

// Shared by both views: whole rows, one selection, no editing, fixed column order, last column
// stretches.
void SetupTree(QTreeView* view)
{
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(true);
}

} // namespace

// ---- TRuleMatchModel ----

TRuleMatchModel::TRuleMatchModel(QObject* parent) : QAbstractItemModel(parent) {}

void TRuleMatchModel::SetMatches(std::vector<TRuleMatch> matches)
{
    // A reset fires modelReset, which the panel uses to expand every rule and refresh the button.
    beginResetModel();
    FMatches = std::move(matches);
    endResetModel();
}

const TStringMatch* TRuleMatchModel::StringAt(const QModelIndex& index) const
{
    // Internal id 0 marks a rule row; otherwise id - 1 is the rule and the row is the string: id
    // 4, row 2 gives rule 3, string 2.
    if (!index.isValid() || index.internalId() == 0) return nullptr;
    const size_t rule = index.internalId() - 1;
    // Out-of-range indexes give null rather than reading past either vector.
    if (rule >= FMatches.size() || static_cast<size_t>(index.row()) >= FMatches[rule].Strings.size()) return nullptr;
    return &FMatches[rule].Strings[static_cast<size_t>(index.row())];
}

QModelIndex TRuleMatchModel::index(int row, int column, const QModelIndex& parent) const
{
    // Every column of both levels exists, since colCount covers rule and string columns alike.
    if (row < 0 || column < 0 || column >= colCount) return {};
    if (!parent.isValid()) {
        if (static_cast<size_t>(row) >= FMatches.size()) return {};
        // Top-level rule rows get id 0.
        return createIndex(row, column, quintptr(0));
    }
    // String rows have no children, so the tree is at most two levels deep.
    if (parent.internalId() != 0) return {};
    const size_t rule = static_cast<size_t>(parent.row());
    if (rule >= FMatches.size() || static_cast<size_t>(row) >= FMatches[rule].Strings.size()) return {};
    // Children store their rule's row plus one, so that 0 stays free for rule rows.
    return createIndex(row, column, quintptr(rule + 1));
}

QModelIndex TRuleMatchModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0) return {};
    // The parent is always the rule row, at column 0.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int TRuleMatchModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return static_cast<int>(FMatches.size());
    // Only column 0 of a rule row has children, which is what tree views ask for.
    if (parent.internalId() != 0 || parent.column() != 0) return 0;
    const size_t rule = static_cast<size_t>(parent.row());
    return rule < FMatches.size() ? static_cast<int>(FMatches[rule].Strings.size()) : 0;
}

int TRuleMatchModel::columnCount(const QModelIndex&) const { return colCount; }

QVariant TRuleMatchModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    // The height hint comes from the name column alone.
    if (role == Qt::SizeHintRole) return index.column() == colName ? RowSizeHint() : QVariant();
    if (role == Qt::TextAlignmentRole && (index.column() == colOffset || index.column() == colLength))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // Display and tooltip return the same text, so a cut-off cell can be read in full by hovering.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    if (index.internalId() == 0) {
        // Rule rows fill only name and details; their offset and length cells stay empty.
        const TRuleMatch& m = FMatches[static_cast<size_t>(index.row())];
        switch (index.column()) {
        case colName: return ToQ(m.Rule);
        case colDetails: return RuleDetails(m);
        default: return {};
        }
    }
    const TStringMatch* s = StringAt(index);
    if (!s) return {};
    switch (index.column()) {
    case colName: return ToQ(s->Identifier);
    case colOffset: return Hex(s->Offset);
    case colLength: return QString::number(s->Length);
    case colDetails: return MatchText(*s);
    default: return {};
    }
}

QVariant TRuleMatchModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    // Each header names what the column holds on both levels.
    case colName: return QStringLiteral("Rule / string");
    case colOffset: return QStringLiteral("Offset");
    case colLength: return QStringLiteral("Length");
    case colDetails: return QStringLiteral("Tags and meta / bytes");
    default: return {};
    }
}

// ---- TRuleMessageModel ----

TRuleMessageModel::TRuleMessageModel(QObject* parent) : QAbstractItemModel(parent) {}

void TRuleMessageModel::SetMessages(std::vector<TRuleMessage> messages)
{
    beginResetModel();
    FMessages = std::move(messages);
    endResetModel();
}

QModelIndex TRuleMessageModel::index(int row, int column, const QModelIndex& parent) const
{
    // A flat list: any valid parent has no rows.
    if (parent.isValid() || row < 0 || column < 0 || column >= colCount || static_cast<size_t>(row) >= FMessages.size())
        return {};
    return createIndex(row, column);
}

int TRuleMessageModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FMessages.size());
}

int TRuleMessageModel::columnCount(const QModelIndex&) const { return colCount; }

QVariant TRuleMessageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const TRuleMessage& m = FMessages[static_cast<size_t>(index.row())];
    if (role == Qt::SizeHintRole) return index.column() == colFile ? RowSizeHint() : QVariant();
    // The tooltip carries the whole message text, even when the cell is elided.
    if (role == Qt::ToolTipRole) return ToQ(modulart::RuleMessageText(m));
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case colFile: return ToQ(m.File);
    // A line of 0 or less shows as an empty cell.
    case colLine: return m.Line > 0 ? QString::number(m.Line) : QString();
    case colMessage: return (m.Warning ? QStringLiteral("warning: ") : QStringLiteral("error: ")) + ToQ(m.Text);
    default: return {};
    }
}

QVariant TRuleMessageModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case colFile: return QStringLiteral("File");
    case colLine: return QStringLiteral("Line");
    case colMessage: return QStringLiteral("Message");
    default: return {};
    }
}

// ---- TRulesPanel ----

TRulesPanel::TRulesPanel(QWidget* parent)
    : QWidget(parent), bLoad(new QPushButton(QStringLiteral("Load rules..."), this)),
      bShowInHex(new QPushButton(QStringLiteral("Show in Hex View"), this)), Status(new QLabel(this)),
      View(new TGridTreeView(this)), MessageView(new TGridTreeView(this)), FModel(new TRuleMatchModel(this)),
      FMessageModel(new TRuleMessageModel(this)), FSplit(new QSplitter(Qt::Vertical, this))
{
    setObjectName(QStringLiteral("RulesPanel"));
    // The menu makes bLoad a drop-down offering files or a folder.
    auto* menu = new QMenu(bLoad);
    menu->addAction(QStringLiteral("Rule files..."), this, &TRulesPanel::ChooseFiles);
    menu->addAction(QStringLiteral("Rule folder..."), this, &TRulesPanel::ChooseFolder);
    bLoad->setMenu(menu);

    View->setModel(FModel);
    SetupTree(View);
    // Double clicks are handled below; the default expand would toggle a rule row a second time.
    View->setExpandsOnDoubleClick(false);
    const QFontMetrics fm(View->font());
    // Widths come from the font: 24 'M' widths for names, and the widest offset text plus four
    // average characters of padding.
    View->setColumnWidth(TRuleMatchModel::colName, fm.horizontalAdvance(QStringLiteral("M")) * 24);
    View->setColumnWidth(TRuleMatchModel::colOffset,
                         fm.horizontalAdvance(QStringLiteral("0x00000000")) + 4 * fm.averageCharWidth());
    View->setColumnWidth(TRuleMatchModel::colLength,
                         fm.horizontalAdvance(QStringLiteral("Length")) + 4 * fm.averageCharWidth());
    QPalette p = View->palette();
    // The inactive highlight copies the active one, so the selected match looks the same when
    // focus leaves the view.
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    View->setPalette(p);

    MessageView->setModel(FMessageModel);
    SetupTree(MessageView);
    MessageView->setRootIsDecorated(false);
    // Long paths keep their file name in sight; the tooltip has the whole message.
    MessageView->setTextElideMode(Qt::ElideMiddle);
    MessageView->setColumnWidth(TRuleMessageModel::colFile, fm.horizontalAdvance(QStringLiteral("M")) * 30);
    MessageView->setColumnWidth(TRuleMessageModel::colLine,
                                fm.horizontalAdvance(QStringLiteral("00000")) + 4 * fm.averageCharWidth());
    // Shown only once a compile reports messages.
    MessageView->hide();

    View->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(View, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu m(View);
        QAction* hex = m.addAction(QStringLiteral("Show in Hex View"));
        const TStringMatch* s = FModel->StringAt(View->currentIndex());
        // Enabled on the same condition as the button: a string match with non-zero length.
        hex->setEnabled(s && s->Length);
        if (m.exec(View->viewport()->mapToGlobal(pos)) == hex) ShowCurrentInHex();
    });
    connect(View, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // A string row shows its bytes; a rule row toggles its expansion.
        if (FModel->StringAt(index))
            ShowCurrentInHex();
        else
            View->setExpanded(index, !View->isExpanded(index));
    });
    connect(bShowInHex, &QPushButton::clicked, this, &TRulesPanel::ShowCurrentInHex);
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] {
        // A reset drops the current index, so the button state is refreshed, and every rule is
        // expanded to show its strings.
        View->expandAll();
        UpdateButton();
    });
    connect(View->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateButton(); });

    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 2, 4, 2);
    top->setSpacing(6);
    top->addWidget(new QLabel(QStringLiteral("Rule matches:"), this));
    top->addWidget(Status, 1);
    top->addWidget(bLoad);
    top->addWidget(bShowInHex);
    FSplit->setChildrenCollapsible(false);
    FSplit->addWidget(View);
    FSplit->addWidget(MessageView);
    // The matches get three parts of the height, the messages one.
    FSplit->setStretchFactor(0, 3);
    FSplit->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(FSplit, 1);
    Status->setText(QStringLiteral("no rules loaded"));
    // The model starts empty, so the button starts disabled.
    UpdateButton();
}

TRulesPanel::~TRulesPanel()
{
    // The compile thread posts back to this object; it is joined before the members are destroyed.
    if (FCompiler.joinable()) FCompiler.join();
}

QString TRulesPanel::RulePaths() const { return FPaths.join(kPathSeparator); }

// Empty segments are skipped: "a||b" gives two paths and "" gives none. Unlike the dialogs, this
// setter emits no RulePathsChanged.
void TRulesPanel::SetRulePaths(const QString& paths)
{
    const QStringList list = paths.split(kPathSeparator, Qt::SkipEmptyParts);
    // An unchanged list keeps the compiled rules and any scan running.
    if (list == FPaths) return;
    LoadRules(list);
}

void TRulesPanel::ChooseFiles()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Load rule files"), FPaths.isEmpty() ? QString() : QFileInfo(FPaths.first()).path(),
        QStringLiteral("Rule files (*.yar *.yara);;All files (*)"));
    // Cancelling keeps the current rules.
    if (files.isEmpty()) return;
    LoadRules(files);
    emit RulePathsChanged();
}

void TRulesPanel::ChooseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Load rule folder"), FPaths.isEmpty() ? QString() : QFileInfo(FPaths.first()).path());
    if (folder.isEmpty()) return;
    // A folder is passed as a single path.
    LoadRules({folder});
    emit RulePathsChanged();
}

void TRulesPanel::LoadRules(const QStringList& paths)
{
    // The scan result of the old rules is discarded.
    StopScan();
    // Waits for a running compile. Its queued result then meets a bumped FCompileGeneration and is
    // dropped.
    if (FCompiler.joinable()) FCompiler.join();
    FPaths = paths;
    FRules.reset();
    // Old matches and messages go before the compile starts, so nothing from the previous rules
    // stays visible.
    FModel->SetMatches({});
    FMessageModel->SetMessages({});
    MessageView->hide();
    if (paths.isEmpty()) {
        FCompiling = false;
        Status->setText(QStringLiteral("no rules loaded"));
        return;
    }
    FCompiling = true;
    Status->setText(QStringLiteral("Compiling rules\u2026"));
    std::vector<std::string> files;
    for (const QString& path : paths) files.push_back(path.toStdString());
    const uint64_t generation = ++FCompileGeneration;
    // The compile reads only the rule files; the panel waits for it before
    // it goes away or compiles again.
    FCompiler = std::jthread([this, generation, files = std::move(files)] {
        std::shared_ptr<const modulart::TCompiledRules> rules;
        try {
            // A compile that throws is replaced by an empty rule set, so CompileDone still runs
            // and the panel leaves the compiling state.
            rules = modulart::CompileRuleFiles(files);
        } catch (const std::exception&) {
            rules = modulart::CompileRuleTexts({});
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, rules] {
                // Drops the result of a compile that LoadRules has since superseded.
                if (generation != FCompileGeneration) return;
                // The thread posted this call as its last step, so the join waits at most for it
                // to return.
                if (FCompiler.joinable()) FCompiler.join();
                CompileDone(rules);
            },
            Qt::QueuedConnection);
    });
}

void TRulesPanel::CompileDone(std::shared_ptr<const modulart::TCompiledRules> rules)
{
    FCompiling = false;
    FRules = std::move(rules);
    // The rules' messages fill the message list.
    FMessageModel->SetMessages(FRules->Messages());
    if (!FRules->Messages().empty() && MessageView->isHidden()) {
        // The list was hidden when the splitter shared out its room: a
        // third of it goes to the messages now.
        MessageView->show();
        // With the splitter 300 high, the sizes become 200 and 100; the height is taken as at
        // least 120.
        const int h = std::max(FSplit->height(), 120);
        FSplit->setSizes({h - h / 3, h / 3});
    } else if (FRules->Messages().empty()) {
        MessageView->hide();
    }
    // Scans the open file at once, if one is set.
    StartScan();
}

void TRulesPanel::SetReader(const modulart::TPEReader& reader)
{
    // Drops the previous file's scan and matches first.
    Clear();
    FInput = modulart::ScanInput(reader, true);
    // Does nothing until rules are compiled; CompileDone then starts the scan.
    StartScan();
}

void TRulesPanel::StopScan()
{
    // A scan cannot be broken off: its result is thrown away when it comes.
    ++FScanGeneration;
}

void TRulesPanel::Clear()
{
    StopScan();
    FInput.reset();
    FModel->SetMatches({});
    // While compiling, the "Compiling rules…" text is kept.
    if (!FCompiling) Status->setText(FRules ? QStringLiteral("%1 rule(s) loaded").arg(FRules->RuleCount())
                                            : QStringLiteral("no rules loaded"));
}

void TRulesPanel::StartScan()
{
    // No rules yet: the scan waits for CompileDone.
    if (!FRules) return;
    const QString loaded = QStringLiteral("%1 rule(s) loaded").arg(FRules->RuleCount());
    // Without a file or with zero rules, the status shows only the rule count.
    if (!FInput || FRules->RuleCount() == 0) {
        Status->setText(FRules->HasErrors() ? loaded + QStringLiteral(", with errors") : loaded);
        return;
    }
    // Any earlier scan still running is superseded.
    StopScan();
    Status->setText(QStringLiteral("Scanning\u2026"));
    const uint64_t generation = FScanGeneration;
    // The scan holds the image and the rules it reads, so the window never
    // waits for it: opening another file leaves it to end on its own.
    std::promise<void> done;
    FScanDone = done.get_future().share();
    QPointer<TRulesPanel> self(this);
    // The thread holds its own copies of the rules pointer and the input, so Clear or LoadRules
    // may reset FRules and FInput meanwhile.
    std::thread([self, generation, rules = FRules, input = *FInput, done = std::move(done)]() mutable {
        auto scan = std::make_shared<modulart::TRuleScan>();
        try {
            *scan = modulart::ScanImage(*rules, input, kScanTimeoutSeconds);
        } catch (const std::exception& e) {
            scan->Error = e.what();
        }
        // Delivered on the window's thread, where the panel is deleted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, scan] {
                if (!self || generation != self->FScanGeneration) return;
                self->ScanDone(*scan);
            },
            Qt::QueuedConnection);
        // Set after posting the result, so WaitReady can wait on the future and then deliver the
        // result.
        done.set_value();
    }).detach();
}

void TRulesPanel::ScanDone(const modulart::TRuleScan& scan)
{
    // For example "3 of 12 rule(s) matched; the scan stopped after 30 s".
    QString text = QStringLiteral("%1 of %2 rule(s) matched").arg(scan.Matches.size()).arg(FRules->RuleCount());
    if (FRules->HasErrors()) text += QStringLiteral(" (rule files with errors left out)");
    if (scan.TimedOut) text += QStringLiteral("; the scan stopped after %1 s").arg(kScanTimeoutSeconds);
    // An error replaces the whole text.
    if (!scan.Error.empty()) text = QStringLiteral("Scan failed: ") + ToQ(scan.Error);
    Status->setText(text);
    FModel->SetMatches(scan.Matches);
}

void TRulesPanel::WaitReady()
{
    // Compile first; delivering this object's posted events runs CompileDone, which starts the
    // scan.
    if (FCompiler.joinable()) FCompiler.join();
    QApplication::sendPostedEvents(this);
    // Then waits for the scan; the last call delivers its result, which was posted to the
    // application object.
    if (FScanDone.valid()) FScanDone.wait();
    QApplication::sendPostedEvents();
}

void TRulesPanel::UpdateButton()
{
    const TStringMatch* s = FModel->StringAt(View->currentIndex());
    // Enabled only for a string match with non-zero length.
    bShowInHex->setEnabled(s && s->Length);
}

void TRulesPanel::ShowCurrentInHex()
{
    const TStringMatch* s = FModel->StringAt(View->currentIndex());
    // Rule rows and empty matches emit nothing.
    if (s && s->Length) emit ShowInHex(s->Offset, s->Length);
}

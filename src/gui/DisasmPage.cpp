/*
 * Shows the disassembly of the file's code as a table that decodes lazily. TDisasmModel wraps a
 * TDisasmListing whose chunks are decoded only when their rows come near the screen, and it keeps
 * selections on the same instructions when decoding renumbers rows. TDisasmPage owns the
 * disassembler, the combo box of starting points and the back and forward address stacks.
 * Scrolling, and any row that data() finds undecoded, lead to PrepareVisible, which decodes the
 * rows in view. Fill must run before Show or GoTo can find anything, and the main window's wiring
 * sends export, exception, TLS, header and hex-view requests to GoTo through ShowInDisassembly.
 */
#include "gui/DisasmPage.h"

#include "disasm/Disasm.h"
#include "gui/HeaderPage.h"
#include "gui/HexView.h"
#include "gui/ListPage.h"
#include "gui/MainWindow.h"
#include "reader/PEReader.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

using modulart::TDisasmLine;
using modulart::TDisasmListing;

namespace {

// Rows decoded around the visible ones.
constexpr int kPrepareMargin = 64;
// Starting points offered in the combo box at most; the rest still start lines.
constexpr size_t kMaxStartItems = 20000;
// Lines copied at most.
constexpr int kMaxCopiedLines = 65536;

// Joins the line's Size bytes as uppercase two-digit hex separated by spaces, e.g. bytes 0x8B and
// 0xFF give "8B FF".
QString BytesText(const TDisasmLine& l)
{
    QString s;
    for (unsigned i = 0; i < l.Size; ++i) {
        if (i) s += QLatin1Char(' ');
        s += QStringLiteral("%1").arg(l.Bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    }
    return s;
}

} // namespace

// ------------------------------------------------------------------ model

TDisasmModel::TDisasmModel(QObject* parent) : QAbstractTableModel(parent) {}
TDisasmModel::~TDisasmModel() = default;

// Resets the model so that views drop all rows and persistent indices; a null listing, as Reset
// passes, leaves zero rows.
void TDisasmModel::SetListing(std::shared_ptr<TDisasmListing> listing)
{
    beginResetModel();
    FListing = std::move(listing);
    endResetModel();
}

// Runs change(), which may renumber rows, and keeps every persistent index (current row,
// selection) on the same instruction. Before the change each index's row becomes the address of
// its line, and afterwards that address is looked up again. A row with no decoded line, or whose
// address no longer maps, keeps its old number clamped to the last row, and becomes invalid when
// no rows remain. FListing must be non-null.
template <class F> void TDisasmModel::ChangeLayout(F&& change)
{
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<std::optional<uint64_t>> addresses;
    addresses.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before) {
        const TDisasmLine* l = FListing->Line(static_cast<uint64_t>(i.row()));
        addresses.push_back(l ? std::optional<uint64_t>(l->Address) : std::nullopt);
    }
    change();
    QModelIndexList after;
    for (qsizetype k = 0; k < before.size(); ++k) {
        int row = before[k].row();
        if (const auto& a = addresses[static_cast<size_t>(k)])
            if (const auto r = FListing->RowOfAddress(*a)) row = static_cast<int>(std::min<uint64_t>(*r, INT_MAX));
        row = std::min(row, rowCount() - 1);
        after.push_back(row < 0 ? QModelIndex() : index(row, before[k].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

// Decodes each chunk that is not yet Exact and overlaps rows first-kPrepareMargin through
// last+kPrepareMargin, clamped to the model. For example, first 100 and last 130 cover rows
// 36..194. Clearing FPrepareDue lets data() signal again for later misses.
void TDisasmModel::Prepare(int first, int last)
{
    if (!FListing || rowCount() == 0) return;
    FPrepareDue = false;
    // Decoding makes counts exact, which may bring other chunks on screen: a few rounds.
    for (int round = 0; round < 4; ++round) {
        // The window is recomputed each round because the previous round's decoding moved row
        // numbers.
        const int from = std::max(0, first - kPrepareMargin);
        const int to = std::min(rowCount() - 1, last + kPrepareMargin);
        if (from > to) return;
        std::vector<size_t> chunks;
        // Starts at the chunk holding row from and stops at the first chunk that begins past row
        // to.
        for (size_t c = FListing->ChunkOfRow(static_cast<uint64_t>(from)); c < FListing->ChunkCount(); ++c) {
            if (FListing->FirstRowOfChunk(c) > static_cast<uint64_t>(to)) break;
            if (!FListing->Exact(c)) chunks.push_back(c);
        }
        if (chunks.empty()) return;
        // Decoding inside ChangeLayout keeps the current row and the selection on their addresses
        // even when the chunk's row count changes.
        ChangeLayout([&] {
            for (size_t c : chunks) FListing->Decode(c);
        });
    }
}

// Returns -1 without a listing or for an address outside the listing's region. The anchor is added
// and looked up inside ChangeLayout, so that any renumbering it causes keeps persistent indices on
// their instructions.
int TDisasmModel::RowOfAddress(uint64_t address)
{
    if (!FListing || !FListing->Region().Contains(address)) return -1;
    std::optional<uint64_t> row;
    ChangeLayout([&] {
        FListing->AddAnchor(address);
        row = FListing->RowOfAddress(address);
    });
    return row ? static_cast<int>(std::min<uint64_t>(*row, INT_MAX)) : -1;
}

const TDisasmLine* TDisasmModel::Line(int row) const
{
    // Negative rows (no current index) and rows whose chunk is not decoded give null.
    if (!FListing || row < 0) return nullptr;
    return FListing->Line(static_cast<uint64_t>(row));
}

int TDisasmModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !FListing) return 0;
    // A flat table: only the invisible root has children.
    return static_cast<int>(std::min<uint64_t>(FListing->RowCount(), INT_MAX));
}

int TDisasmModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

QVariant TDisasmModel::data(const QModelIndex& index, int role) const
{
    // A row with no decoded line shows empty. Only the first such miss emits NeedsPrepare, because
    // the flag stays set until Prepare clears it, so a screenful of misses sends one signal.
    if (!index.isValid() || !FListing || index.row() >= rowCount()) return {};
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole) return {};
    const TDisasmLine* l = FListing->Line(static_cast<uint64_t>(index.row()));
    if (!l) {
        if (!FPrepareDue) {
            FPrepareDue = true;
            emit NeedsPrepare();
        }
        return {};
    }
    const auto& dis = FListing->Disassembler();
    if (role == Qt::ForegroundRole) {
        // Data lines are grey in every column. On code lines, branch instructions are blue,
        // comments green and addresses dark grey.
        if (l->IsData) return QColor(0x80, 0x80, 0x80);
        if (index.column() == colInstruction && l->IsBranch) return QColor(0x00, 0x33, 0xCC);
        if (index.column() == colComment) return QColor(0x00, 0x70, 0x20);
        if (index.column() == colAddress) return QColor(0x40, 0x40, 0x40);
        return {};
    }
    if (role == Qt::ToolTipRole) {
        // Only branches with a known target get a tooltip.
        if (l->IsBranch && l->Target)
            return QStringLiteral("Double-click to follow to %1").arg(QString::fromStdString(dis.FormatAddress(*l->Target)));
        return {};
    }
    switch (index.column()) {
    case colAddress: return QString::fromStdString(dis.FormatAddress(l->Address));
    case colBytes: return BytesText(*l);
    case colInstruction: return QString::fromStdString(l->Text);
    case colComment: return QString::fromStdString(l->Comment);
    default: return {};
    }
}

QVariant TDisasmModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case colAddress: return QStringLiteral("Address");
    case colBytes: return QStringLiteral("Bytes");
    case colInstruction: return QStringLiteral("Instruction");
    case colComment: return QStringLiteral("Comment");
    default: return {};
    }
}

// ------------------------------------------------------------------ page

TDisasmPage::TDisasmPage(QWidget* parent) : QWidget(parent), FModel(new TDisasmModel(this))
{
    // The combo box carries each starting point's address as item data; Show and the activated
    // handler rely on it.
    FStarts = new QComboBox(this);
    FStarts->setObjectName(QStringLiteral("cbDisasmStart"));
    FStarts->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FStarts->setMinimumContentsLength(40);
    FStarts->setMaxVisibleItems(24);
    auto* startLabel = new QLabel(QStringLiteral("Start:"), this);
    startLabel->setBuddy(FStarts);
    FStatus = new QLabel(this);
    FStatus->setObjectName(QStringLiteral("sbDisasm"));
    auto* top = new QHBoxLayout;
    top->setContentsMargins(4, 4, 4, 2);
    top->addWidget(startLabel);
    top->addWidget(FStarts, 1);
    top->addSpacing(12);
    top->addWidget(FStatus, 1);

    FView = new QTableView(this);
    FView->setObjectName(QStringLiteral("DisasmList"));
    FView->setModel(FModel);
    // A fixed-pitch font and a fixed row height of font height plus 4 keep every row the same
    // height.
    FView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    FView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FView->setWordWrap(false);
    FView->setShowGrid(false);
    FView->setAlternatingRowColors(true);
    FView->verticalHeader()->hide();
    FView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FView->verticalHeader()->setDefaultSectionSize(QFontMetrics(FView->font()).height() + 4);
    FView->horizontalHeader()->setStretchLastSection(true);
    FView->horizontalHeader()->setHighlightSections(false);
    // Column widths are counted in widths of the digit 0: 18 for the address, 31 for the bytes and
    // 42 for the instruction; the comment column stretches.
    const int digit = QFontMetrics(FView->font()).horizontalAdvance(QLatin1Char('0'));
    FView->setColumnWidth(TDisasmModel::colAddress, digit * 18);
    // Ten bytes fit (the longer x86 instructions end in an ellipsis).
    FView->setColumnWidth(TDisasmModel::colBytes, digit * 31);
    FView->setColumnWidth(TDisasmModel::colInstruction, digit * 42);
    // Right clicks on the table go through the handler at the connection below, so the page's
    // contextMenuEvent builds the only menu.
    FView->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(FView, 1);

    // Scrolling prepares directly. The model's request is queued, so Prepare never runs inside
    // data() while the view paints.
    connect(FView->verticalScrollBar(), &QScrollBar::valueChanged, this, &TDisasmPage::PrepareVisible);
    connect(FModel, &TDisasmModel::NeedsPrepare, this, &TDisasmPage::PrepareVisible, Qt::QueuedConnection);
    connect(FView, &QAbstractItemView::doubleClicked, this, [this] { FollowCurrent(); });
    // FFilling is set whenever the page itself changes the combo box, and a chosen entry goes
    // through GoTo so it is recorded in the history.
    connect(FStarts, &QComboBox::activated, this, [this](int i) {
        if (FFilling || i < 0) return;
        GoTo(FStarts->itemData(i).toULongLong());
    });
    connect(FView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The position is in viewport coordinates; the global position comes from mapping it
        // through the viewport.
        QContextMenuEvent e(QContextMenuEvent::Mouse, pos, FView->viewport()->mapToGlobal(pos));
        contextMenuEvent(&e);
    });

    // WidgetWithChildrenShortcut limits these shortcuts to when the focus is inside this page.
    auto action = [this](const QString& text, const QKeySequence& key, auto slot) {
        auto* a = new QAction(text, this);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
        return a;
    };
    action(QStringLiteral("Go to address..."), QKeySequence(Qt::CTRL | Qt::Key_G), [this] { GoToAddress(); });
    action(QStringLiteral("Back"), QKeySequence(Qt::ALT | Qt::Key_Left), [this] { Back(); });
    action(QStringLiteral("Forward"), QKeySequence(Qt::ALT | Qt::Key_Right), [this] { Forward(); });
    action(QStringLiteral("Copy"), QKeySequence::Copy, [this] { CopySelection(); });
    action(QStringLiteral("Follow"), QKeySequence(Qt::Key_Return), [this] { FollowCurrent(); });
}

TDisasmPage::~TDisasmPage() = default;

// Clears listing, disassembler, history, starting points and status; afterwards HasCode is false.
void TDisasmPage::Reset()
{
    FModel->SetListing(nullptr);
    FDis.reset();
    FBack.clear();
    FForward.clear();
    FFilling = true;
    FStarts->clear();
    FFilling = false;
    FStatus->clear();
}

bool TDisasmPage::HasCode() const { return FDis && FDis->Supported() && !FDis->StartPoints().empty(); }

// Starts with Reset. For an unsupported file, the status shows the disassembler's reason and no
// starting points are listed. At most kMaxStartItems entries are added, and non-function starts
// show their address in parentheses. The first start is shown through Show, so the first display
// adds no history.
void TDisasmPage::Fill(const modulart::TPEReader& reader)
{
    Reset();
    FDis = std::make_shared<const modulart::TDisassembler>(reader);
    if (!FDis->Supported()) {
        FStatus->setText(QString::fromStdString(FDis->Unsupported()));
        return;
    }
    FFilling = true;
    const auto& starts = FDis->StartPoints();
    for (size_t i = 0; i < starts.size() && i < kMaxStartItems; ++i) {
        const auto& s = starts[i];
        QString text = QString::fromStdString(s.Name);
        if (s.Kind != modulart::EStartKind::Function)
            text += QStringLiteral("  (%1)").arg(QString::fromStdString(FDis->FormatAddress(s.Address)));
        FStarts->addItem(text, QVariant::fromValue<qulonglong>(s.Address));
    }
    FFilling = false;
    if (!starts.empty()) Show(starts.front().Address);
}

std::optional<uint64_t> TDisasmPage::AddressOfOffset(uint64_t offset) const
{
    // Null before Fill; otherwise the disassembler maps a file offset to an address.
    return FDis ? FDis->AddressOfOffset(offset) : std::nullopt;
}

std::optional<uint64_t> TDisasmPage::Locate(uint64_t address, bool rva) const
{
    // With rva true the image base is added, e.g. RVA 0x1000 with base 0x400000 gives 0x401000.
    // Any address outside the disassembler's regions gives nullopt.
    if (!FDis || !FDis->Supported()) return std::nullopt;
    if (rva) address += FDis->ImageBase();
    if (!FDis->RegionOf(address)) return std::nullopt;
    return address;
}

std::optional<uint64_t> TDisasmPage::EntryPoint() const
{
    if (!FDis) return std::nullopt;
    // Returns the first starting point of kind Entry.
    for (const auto& s : FDis->StartPoints())
        if (s.Kind == modulart::EStartKind::Entry) return s.Address;
    return std::nullopt;
}

uint64_t TDisasmPage::CurrentAddress() const
{
    // Uses the current row, or the top visible row when there is none. If that row has no decoded
    // line, the region's start stands in, and 0 stands in without a listing.
    const int row = FView->currentIndex().isValid() ? FView->currentIndex().row() : FView->rowAt(0);
    if (const TDisasmLine* l = FModel->Line(row)) return l->Address;
    return FModel->Listing() ? FModel->Listing()->Region().Start : 0;
}

// Moves to an address without touching the history. A new listing is made only when the address
// lies in another region; otherwise the existing listing keeps its decoded chunks.
bool TDisasmPage::Show(uint64_t address)
{
    if (!FDis) return false;
    const auto region = FDis->RegionOf(address);
    if (!region) {
        FStatus->setText(QStringLiteral("%1 lies outside the file's bytes").arg(QString::fromStdString(FDis->FormatAddress(address))));
        return false;
    }
    if (!FModel->Listing() || !(FModel->Listing()->Region() == *region))
        FModel->SetListing(std::make_shared<TDisasmListing>(FDis, *region));
    int row = FModel->RowOfAddress(address);
    if (row < 0) return false;
    // The rows around it get their exact counts first, so that the row
    // scrolled to stays where it is.
    FModel->Prepare(row - 2 * kPrepareMargin, row + 2 * kPrepareMargin);
    // The row is looked up again because Prepare may have renumbered rows while decoding around
    // it.
    row = FModel->RowOfAddress(address);
    if (row < 0) return false;
    const QModelIndex index = FModel->index(row, TDisasmModel::colInstruction);
    // Lays the view out again so that it knows the new row count before scrolling.
    FView->doItemsLayout();
    FView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FView->scrollTo(index, QAbstractItemView::PositionAtTop);
    // A few lines of what leads there stay in sight.
    FView->verticalScrollBar()->setValue(std::max(0, FView->verticalScrollBar()->value() - 3));
    PrepareVisible();
    // The combo box names the starting point when the address is one.
    FFilling = true;
    // findData gives -1 when the address is not a starting point, which leaves the combo box with
    // no entry selected.
    FStarts->setCurrentIndex(FStarts->findData(QVariant::fromValue<qulonglong>(address)));
    FFilling = false;
    UpdateStatus();
    return true;
}

// Pushes the previous address onto the back stack and clears the forward stack. Nothing is pushed
// on the first display, when the address is the current one, or when Show fails.
bool TDisasmPage::GoTo(uint64_t address, bool rva)
{
    if (!FDis) return false;
    if (rva) address += FDis->ImageBase();
    const bool had = FModel->Listing() != nullptr;
    const uint64_t from = CurrentAddress();
    if (!Show(address)) return false;
    if (had && from != address) {
        FBack.push_back(from);
        FForward.clear();
    }
    return true;
}

// The current address moves to the forward stack and the last back address is shown; Forward
// mirrors this.
bool TDisasmPage::Back()
{
    if (FBack.empty()) return false;
    FForward.push_back(CurrentAddress());
    const uint64_t to = FBack.back();
    FBack.pop_back();
    return Show(to);
}

bool TDisasmPage::Forward()
{
    if (FForward.empty()) return false;
    FBack.push_back(CurrentAddress());
    const uint64_t to = FForward.back();
    FForward.pop_back();
    return Show(to);
}

bool TDisasmPage::FollowCurrent()
{
    // Only a branch line with a known target can be followed; anything else returns false.
    const TDisasmLine* l = FModel->Line(FView->currentIndex().row());
    if (!l || !l->IsBranch || !l->Target) return false;
    return GoTo(*l->Target);
}

void TDisasmPage::GoToAddress()
{
    if (!FDis || !FDis->Supported()) return;
    // NE files take segment:offset text; other files accept a virtual address or an RVA.
    const bool ne = FDis->IsNE();
    bool ok = false;
    const QString text = QInputDialog::getText(
        this, QStringLiteral("Go to address"),
        ne ? QStringLiteral("Address (segment:offset, hexadecimal):")
           : QStringLiteral("Virtual address or RVA (hexadecimal):"),
        QLineEdit::Normal, {}, &ok);
    if (!ok || text.trimmed().isEmpty()) return;
    // A virtual address when one of the image's bytes lies there, else an RVA.
    auto address = FDis->ParseAddress(text.toStdString(), false);
    // Text that parses but names no region is read again as an RVA. If that misses too, GoTo still
    // runs and Show reports the address as outside the file's bytes.
    if (address && !FDis->RegionOf(*address) && !ne) address = FDis->ParseAddress(text.toStdString(), true);
    if (!address) {
        FStatus->setText(QStringLiteral("\"%1\" is not an address").arg(text.trimmed()));
        return;
    }
    GoTo(*address);
}

QString TDisasmPage::SelectionText() const
{
    if (!FDis || !FView->selectionModel()) return {};
    QModelIndexList rows = FView->selectionModel()->selectedRows();
    // Rows are sorted so that the copy follows address order rather than the order they were
    // selected in.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    int n = 0;
    for (const QModelIndex& i : rows) {
        // Copying stops after kMaxCopiedLines rows, and rows not yet decoded are skipped.
        if (++n > kMaxCopiedLines) break;
        if (const TDisasmLine* l = FModel->Line(i.row())) text += QString::fromStdString(FDis->LineText(*l)) + QLatin1Char('\n');
    }
    return text;
}

void TDisasmPage::CopySelection()
{
    const QString text = SelectionText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TDisasmPage::PrepareVisible()
{
    // FPreparing blocks re-entry, because Prepare and the later scroll bar changes emit
    // valueChanged, which is connected back here.
    if (!FModel->Listing() || FPreparing) return;
    FPreparing = true;
    QScrollBar* bar = FView->verticalScrollBar();
    // A view scrolled to the end stays there while the counts before it settle.
    for (int round = 0; round < 8; ++round) {
        // Whether the view sits at the end is noted before decoding changes the maximum.
        const bool atEnd = bar->maximum() > 0 && bar->value() == bar->maximum();
        // A view not laid out yet (a hidden page) has no rows on screen: the
        // current row and a screenful after it stand for them.
        int first = FView->rowAt(0);
        int last = FView->rowAt(FView->viewport()->height() - 1);
        if (first < 0) {
            first = std::max(0, FView->currentIndex().isValid() ? FView->currentIndex().row() : bar->value());
            last = first + 2 * kPrepareMargin;
        } else if (last < 0) {
            last = first + 2 * kPrepareMargin;
        }
        last = std::min(last, FModel->rowCount() - 1);
        FModel->Prepare(first, last);
        FView->doItemsLayout();
        // The loop ends unless the view was at the end and no longer is. In that case it scrolls
        // to the new maximum and decodes again, for at most 8 rounds.
        if (!atEnd || bar->value() == bar->maximum()) break;
        bar->setValue(bar->maximum());
    }
    FPreparing = false;
}

void TDisasmPage::UpdateStatus()
{
    // Shows region name, region size in bytes and architecture name.
    if (!FModel->Listing() || !FDis) return;
    const auto& r = FModel->Listing()->Region();
    FStatus->setText(QStringLiteral("%1 (%2 bytes), %3").arg(QString::fromStdString(r.Name)).arg(r.Size).arg(
        QString::fromUtf8(modulart::DisasmArchName(FDis->Arch()))));
}

void TDisasmPage::contextMenuEvent(QContextMenuEvent* event)
{
    // Entries are enabled from the current row, while Show in Hex and Copy act on the whole
    // selection.
    const TDisasmLine* l = FModel->Line(FView->currentIndex().row());
    QMenu menu(this);
    QAction* follow = menu.addAction(QStringLiteral("Follow"), this, [this] { FollowCurrent(); });
    follow->setEnabled(l && l->IsBranch);
    QAction* back = menu.addAction(QStringLiteral("Back"), this, [this] { Back(); });
    back->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    back->setEnabled(!FBack.empty());
    QAction* forward = menu.addAction(QStringLiteral("Forward"), this, [this] { Forward(); });
    forward->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    forward->setEnabled(!FForward.empty());
    menu.addSeparator();
    QAction* go = menu.addAction(QStringLiteral("Go to address..."), this, [this] { GoToAddress(); });
    go->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    // The range runs from the first selected row's offset to the end of the last one's bytes. For
    // example, offset 0x400 to a last line at 0x40A of size 3 gives length 0x0D.
    QAction* hex = menu.addAction(QStringLiteral("Show in Hex View"), this, [this] {
        QModelIndexList rows = FView->selectionModel()->selectedRows();
        if (rows.isEmpty()) return;
        std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        // Each Line may let go of another chunk's lines: keep the values.
        const TDisasmLine* first = FModel->Line(rows.front().row());
        if (!first) return;
        const uint64_t from = first->Offset;
        const TDisasmLine* last = FModel->Line(rows.back().row());
        // Nothing is emitted when the last row has no decoded line or lies before the first.
        if (last && last->Offset >= from) emit ShowInHex(from, last->Offset + last->Size - from);
    });
    hex->setEnabled(l != nullptr);
    QAction* copy = menu.addAction(QStringLiteral("Copy"), this, [this] { CopySelection(); });
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(l != nullptr);
    menu.exec(event->globalPos());
}

// ------------------------------------------------------------------ the window's wiring

void Twnd_pe_Main::CreateDisasmPage()
{
    // The page goes into the page container and the page table, and its hex requests go to the
    // window's ShowInHex.
    DisasmPage = new TDisasmPage(pc);
    FPages[pgDisassembly] = DisasmPage;
    connect(DisasmPage, &TDisasmPage::ShowInHex, this, &Twnd_pe_Main::ShowInHex);
    // An RVA of the file, when the page lists code there.
    auto code = [this](uint64_t rva) -> std::optional<uint64_t> { return DisasmPage->Locate(rva, true); };
    // An export's Address is taken as an RVA.
    ExportList->SetDisasmAddress([this, code](int row) -> std::optional<uint64_t> {
        const auto& items = FPE->Exports();
        if (row < 0 || static_cast<size_t>(row) >= items.size()) return std::nullopt;
        return code(items[static_cast<size_t>(row)].Address);
    });
    ExcList->SetDisasmAddress([this, code](int row) -> std::optional<uint64_t> {
        const auto& items = FPE->Exceptions();
        if (row < 0 || static_cast<size_t>(row) >= items.size()) return std::nullopt;
        // The exception entry's StartingAddress is narrowed to 32 bits before it is located.
        return code(static_cast<uint32_t>(items[static_cast<size_t>(row)].StartingAddress));
    });
    // The TLS directory's callbacks row: the first callback.
    TLSList->SetDisasmAddress([this, code](int row) -> std::optional<uint64_t> {
        // Only the row named "Address of callbacks" answers, and only when at least one callback
        // exists.
        const auto& rows = FPE->TLSRows();
        const auto& callbacks = FPE->TlsDirectory().Callbacks;
        if (row < 0 || static_cast<size_t>(row) >= rows.size() || callbacks.empty() ||
            modulart::RowName(rows[static_cast<size_t>(row)]) != "Address of callbacks")
            return std::nullopt;
        return code(callbacks.front());
    });
    for (TListPage* list : {ExportList, ExcList, TLSList})
        connect(list, &TListPage::ShowInDisassembly, this, &Twnd_pe_Main::ShowInDisassembly);
    connect(HeaderPage, &THeaderPage::ShowEntryInDisassembly, this, [this] {
        if (const auto entry = DisasmPage->EntryPoint()) ShowInDisassembly(*entry);
    });
    // The hex view offers disassembly only for offsets that map to an address.
    HexEd->CanDisassemble = [this](quint64 offset) { return DisasmPage->AddressOfOffset(offset).has_value(); };
    connect(HexEd, &THexView::ShowInDisassembly, this, [this](quint64 offset) {
        if (const auto address = DisasmPage->AddressOfOffset(offset)) ShowInDisassembly(*address);
    });
}

void Twnd_pe_Main::ShowInDisassembly(quint64 address)
{
    // Does nothing while the disassembly page is hidden. Otherwise it switches to the page, goes
    // to the address with history, and gives the table focus so the page's shortcuts work.
    if (!PageShown(pgDisassembly)) return;
    pc->setCurrentIndex(pgDisassembly);
    DisasmPage->GoTo(address);
    DisasmPage->View()->setFocus();
}

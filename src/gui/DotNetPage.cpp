/*
 * Builds a browsable tree of a .NET image's metadata and, whenever a tree node becomes current,
 * fills the right-hand row list (and, for a MethodDef member, the IL pane) from the TDotNet opened
 * in Fill. Every tree item carries a kind, a value (token, resource index or table number) and,
 * where it maps to bytes, a file offset and size in user roles. NodeChosen reads those roles to
 * decide what to list, and ShowRows copies each row's byte range onto that row's first cell. Both
 * context menus offer "Show in Hex View" only when that range has a non-zero size. Fill must run
 * before a node is chosen, and Clear drops the metadata and the image handle together.
 */
#include "gui/DotNetPage.h"

#include "gui/ListModels.h"
#include "gui/ListPage.h"
#include "reader/PEReader.h"
#include "report/DotNetViews.h"
#include "runtime/DotNet.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <map>

using namespace modulart;

namespace {

// Stored under kKindRole. An index without the role, including an invalid current index, reads as
// 0, which is nkNone, so NodeChosen falls to its default branch.
enum ENode {
    nkNone,
    nkAssembly,
    nkReferences,
    nkTypes,
    nkNamespace,
    nkType,
    nkMember,
    nkPInvoke,
    nkResources,
    nkResource,
    nkUserStrings,
    nkTables,
    nkTable,
    nkHeaps,
    nkHeap
};

constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kValueRole = Qt::UserRole + 2;  // token, index or table number
// Offset and size are written only by SetRange. An item without them reads size 0, which both
// context menus treat as "no bytes to show".
constexpr int kOffsetRole = Qt::UserRole + 3; // bytes for "Show in Hex View"
constexpr int kSizeRole = Qt::UserRole + 4;

// Rows listed at most for one node; the status line says when a table has more.
constexpr int kMaxRows = 200000;

// Builds a read-only item with its kind and value. It has no byte range until SetRange adds one.
QStandardItem* Node(const QString& text, ENode kind, quint64 value = 0)
{
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    item->setData(kind, kKindRole);
    item->setData(value, kValueRole);
    return item;
}

void SetRange(QStandardItem* item, quint64 offset, quint64 size)
{
    item->setData(offset, kOffsetRole);
    item->setData(size, kSizeRole);
}

// Always eight uppercase digits: 0x06000001 prints as "0x06000001" and 5 as "0x00000005".
QString Hex32(uint32_t v) { return QString::asprintf("0x%08X", v); }

// Any value outside the four cases gives an empty name.
const char* MemberKindName(EMemberKind k)
{
    switch (k) {
    case EMemberKind::Field: return "field";
    case EMemberKind::Method: return "method";
    case EMemberKind::Property: return "property";
    case EMemberKind::Event: return "event";
    }
    return "";
}

} // namespace

// NetTree shows FTree and RowList shows FRows. Both models are owned by this widget and live as
// long as it does.
TDotNetExplorer::TDotNetExplorer(QWidget* parent)
    : QWidget(parent), NetTree(new TGridTreeView(this)), RowList(new TGridTreeView(this)), IL(new QPlainTextEdit(this)),
      Status(new QLabel(this)), FTree(new QStandardItemModel(this)), FRows(new QStandardItemModel(this))
{
    NetTree->setModel(FTree);
    NetTree->setHeaderHidden(true);
    NetTree->setUniformRowHeights(true);
    NetTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With a custom menu policy on a scroll area, the requested position arrives in viewport
    // coordinates, which indexAt and viewport()->mapToGlobal in TreeMenu expect.
    NetTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // Long declarations scroll sideways instead of being cut short.
    NetTree->header()->setStretchLastSection(false);
    NetTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    RowList->setModel(FRows);
    RowList->setRootIsDecorated(false);
    RowList->setUniformRowHeights(true);
    RowList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RowList->setSelectionBehavior(QAbstractItemView::SelectRows);
    RowList->setAllColumnsShowFocus(true);
    RowList->setContextMenuPolicy(Qt::CustomContextMenu);
    IL->setReadOnly(true);
    IL->setLineWrapMode(QPlainTextEdit::NoWrap);
    IL->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    IL->setUndoRedoEnabled(false);
    // Stays hidden until a MethodDef member is chosen, and NodeChosen hides it again on every
    // other choice.
    IL->hide();
    Status->setContentsMargins(4, 2, 4, 2);

    auto* right = new QSplitter(Qt::Vertical, this);
    // Kept so NodeChosen can split the height between the rows and the IL.
    FRight = right;
    right->addWidget(RowList);
    right->addWidget(IL);
    auto* rightPanel = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(rightPanel);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    rightLayout->addWidget(right, 1);
    rightLayout->addWidget(Status);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(NetTree);
    split->addWidget(rightPanel);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    // Starts at 340 by 700 pixels, then shares any resize 1 to 3.
    split->setSizes({340, 700});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // NodeChosen reads currentIndex itself, so the signal's arguments are not needed.
    connect(NetTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { NodeChosen(); });
    connect(NetTree, &QWidget::customContextMenuRequested, this, &TDotNetExplorer::TreeMenu);
    connect(RowList, &QWidget::customContextMenuRequested, this, &TDotNetExplorer::RowMenu);
}

TDotNetExplorer::~TDotNetExplorer() = default;

// FNet is released before FHandle, so the metadata never outlives the mapping the handle keeps.
void TDotNetExplorer::Clear()
{
    FTree->clear();
    FRows->clear();
    IL->clear();
    IL->hide();
    Status->clear();
    FNet.reset();
    FHandle = {};
}

void TDotNetExplorer::Fill(const TPEReader& reader)
{
    // Clearing first means a file without metadata leaves an empty tree and HasMetadata false.
    Clear();
    FNet = OpenDotNet(reader);
    if (!FNet) return;
    // Taken only after OpenDotNet succeeds, to keep the bytes FNet reads mapped.
    FHandle = reader.Handle();
    const TDotNet& net = *FNet;
    QStandardItem* root = FTree->invisibleRootItem();

    const TDotNetAssembly a = net.Assembly();
    root->appendRow(Node(a.Present ? QStringLiteral("Assembly %1").arg(ToQ(a.Name))
                                   : QStringLiteral("Module %1").arg(ToQ(net.ModuleName())),
                         nkAssembly));
    root->appendRow(Node(QStringLiteral("References (%1)").arg(net.Md().Rows(ETable::AssemblyRef)), nkReferences));

    // Types by namespace, each with its members as children.
    auto* types = Node(QStringLiteral("Types (%1)").arg(net.Md().Rows(ETable::TypeDef)), nkTypes);
    // operator[] inserts a null pointer the first time a namespace is seen, so each namespace gets
    // exactly one node. Nodes follow the order in which namespaces first appear in Types(); they
    // are not sorted.
    std::map<std::string, QStandardItem*> namespaces;
    for (const TDotNetType& t : net.Types()) {
        QStandardItem*& ns = namespaces[t.Namespace];
        if (!ns) {
            // An empty namespace is labelled "(no namespace)", and NodeChosen maps that label back
            // to the empty string.
            ns = Node(t.Namespace.empty() ? QStringLiteral("(no namespace)") : ToQ(t.Namespace), nkNamespace);
            types->appendRow(ns);
        }
        auto* type = Node(ToQ(t.Kind + " " + t.Name), nkType, t.Token);
        type->setToolTip(ToQ(t.FlagsText + " " + t.Kind + " " + t.FullName));
        // Members are added as fields, then methods, properties and events. Each member node holds
        // its own token.
        for (const auto* group : {&t.Fields, &t.Methods, &t.Properties, &t.Events})
            for (const TDotNetMember& m : *group) {
                auto* member = Node(ToQ(m.Text), nkMember, m.Token);
                member->setToolTip(ToQ(m.FlagsText.empty() ? m.Text : m.FlagsText + " " + m.Text));
                type->appendRow(member);
            }
        ns->appendRow(type);
    }
    root->appendRow(types);
    root->appendRow(Node(QStringLiteral("P/Invoke (%1)").arg(net.Md().Rows(ETable::ImplMap)), nkPInvoke));
    auto* resources = Node(QStringLiteral("Resources (%1)").arg(net.Md().Rows(ETable::ManifestResource)), nkResources);
    // A resource node's value is its position in Resources(), and the nkResource branch uses that
    // position to index a fresh Resources() list.
    int index = 0;
    for (const TDotNetResource& r : net.Resources()) {
        auto* res = Node(ToQ(r.Name), nkResource, static_cast<quint64>(index++));
        // Only embedded resources with a non-zero data offset get a range. Other resources offer
        // no hex menu.
        if (r.Embedded && r.DataOffset) SetRange(res, r.DataOffset, r.SizeRead);
        resources->appendRow(res);
    }
    root->appendRow(resources);
    root->appendRow(Node(QStringLiteral("User strings"), nkUserStrings));
    auto* tables = Node(QStringLiteral("Tables"), nkTables);
    // Absent or empty tables get no node. Each table node keeps its number as its value.
    for (unsigned t = 0; t < kTableBitCount; ++t) {
        const TMdTableInfo& info = net.Md().Table(t);
        if (!info.Present || info.Rows == 0) continue;
        // For example, table 2 with 12 rows is labelled "02 - " plus its name plus " (12)".
        auto* table = Node(QString::asprintf("%02u - ", t) + ToQ(TableName(t)) + QStringLiteral(" (%1)").arg(info.Rows),
                           nkTable, t);
        // The range covers only the rows actually read (RowsRead), and the product is computed in
        // 64 bits.
        SetRange(table, info.Offset, static_cast<quint64>(info.RowsRead) * info.RowSize);
        tables->appendRow(table);
    }
    root->appendRow(tables);
    auto* heaps = Node(QStringLiteral("Heaps"), nkHeaps);
    const std::pair<const char*, const TMdHeap*> list[] = {{"#Strings", &net.Md().StringsHeap()},
                                                           {"#US", &net.Md().UserStringsHeap()},
                                                           {"#GUID", &net.Md().GuidHeap()},
                                                           {"#Blob", &net.Md().BlobHeap()}};
    // The tables stream is always listed first, named "#-" when uncompressed and "#~" otherwise.
    // The four heaps after it appear only when present.
    auto* tablesHeap = Node(net.Md().Uncompressed() ? QStringLiteral("#-") : QStringLiteral("#~"), nkHeap);
    SetRange(tablesHeap, net.Md().TablesOffset(), net.Md().TablesSize());
    heaps->appendRow(tablesHeap);
    for (const auto& [name, heap] : list) {
        if (!heap->Present) continue;
        auto* h = Node(QString::fromLatin1(name), nkHeap);
        SetRange(h, heap->Bytes.Base(), heap->Bytes.Size());
        heaps->appendRow(h);
    }
    root->appendRow(heaps);
    // Row 2 of the root is the Types node (after Assembly and References), so the namespaces are
    // visible from the start.
    NetTree->expand(FTree->index(2, 0));
}

// Rebuilds the whole list. Row i gets ranges[i] on its first cell when ranges has that entry; rows
// past the end of ranges get no range.
void TDotNetExplorer::ShowRows(const QStringList& headers, const std::vector<QStringList>& rows,
                               const std::vector<std::pair<quint64, quint64>>& ranges)
{
    FRows->clear();
    FRows->setHorizontalHeaderLabels(headers);
    for (size_t i = 0; i < rows.size(); ++i) {
        QList<QStandardItem*> items;
        for (const QString& cell : rows[i]) {
            auto* item = new QStandardItem(cell);
            item->setEditable(false);
            items.append(item);
        }
        // A zero-sized range is stored like any other, but RowMenu ignores it.
        if (i < ranges.size() && !items.isEmpty()) SetRange(items[0], ranges[i].first, ranges[i].second);
        FRows->appendRow(items);
    }
    // Every column except the last is fitted to its contents.
    for (int c = 0; c + 1 < headers.size(); ++c) RowList->resizeColumnToContents(c);
    // Shows the plain count. A caller may overwrite it afterwards, as the table branch does when
    // it caps the rows.
    Status->setText(QStringLiteral("%1 row(s)").arg(rows.size()));
}

void TDotNetExplorer::NodeChosen()
{
    if (!FNet) return;
    const QModelIndex index = NetTree->currentIndex();
    const int kind = index.data(kKindRole).toInt();
    const quint64 value = index.data(kValueRole).toULongLong();
    const TDotNet& net = *FNet;
    // Hiding the IL pane first means only the MethodDef branch below can leave it showing.
    IL->hide();
    std::vector<QStringList> rows;
    std::vector<std::pair<quint64, quint64>> ranges;
    switch (kind) {
    case nkAssembly: {
        const TDotNetAssembly a = net.Assembly();
        if (a.Present) {
            rows.push_back({QStringLiteral("Name"), ToQ(a.Name)});
            rows.push_back({QStringLiteral("Version"), ToQ(a.Version)});
            rows.push_back({QStringLiteral("Culture"), a.Culture.empty() ? QStringLiteral("neutral") : ToQ(a.Culture)});
            const std::string token = AssemblyToken(a);
            rows.push_back({QStringLiteral("Public key token"), token.empty() ? QStringLiteral("null") : ToQ(token)});
            rows.push_back({QStringLiteral("Flags"), Hex32(a.Flags)});
            rows.push_back({QStringLiteral("Hash algorithm"), Hex32(a.HashAlgId)});
            for (const auto& x : a.Attributes) rows.push_back({QStringLiteral("Attribute"), ToQ(x.Text)});
        }
        // Module rows are shown even without an Assembly row, as for a module-only image.
        rows.push_back({QStringLiteral("Module"), ToQ(net.ModuleName())});
        rows.push_back({QStringLiteral("MVID"), ToQ(net.Mvid())});
        rows.push_back({QStringLiteral("Runtime version"), ToQ(net.RuntimeVersion())});
        for (const auto& d : net.Md().Diagnostics())
            rows.push_back(
                {QStringLiteral("Diagnostic"),
                 QString::asprintf("0x%08llX ", static_cast<unsigned long long>(d.Offset)) + ToQ(d.Message)});
        ShowRows({QStringLiteral("Name"), QStringLiteral("Value")}, rows);
        break;
    }
    case nkReferences:
        for (const auto& r : net.References()) {
            const std::string token = ReferenceToken(r);
            rows.push_back({ToQ(r.Name), ToQ(r.Version), r.Culture.empty() ? QStringLiteral("neutral") : ToQ(r.Culture),
                            token.empty() ? QStringLiteral("null") : ToQ(token)});
        }
        ShowRows({QStringLiteral("Name"), QStringLiteral("Version"), QStringLiteral("Culture"),
                  QStringLiteral("Public key token")},
                 rows);
        break;
    case nkTypes:
    case nkNamespace: {
        // The namespace is recovered from the node's label. For nkTypes the filter is skipped, so
        // every type is listed.
        const std::string ns = index.data().toString().toStdString();
        for (const auto& t : net.Types()) {
            if (kind == nkNamespace && t.Namespace != (ns == "(no namespace)" ? std::string() : ns)) continue;
            rows.push_back({Hex32(t.Token), ToQ(t.FullName), ToQ(t.Kind), ToQ(t.FlagsText), ToQ(t.BaseType),
                            QString::asprintf("%zu / %zu / %zu / %zu", t.Fields.size(), t.Methods.size(),
                                              t.Properties.size(), t.Events.size())});
        }
        ShowRows({QStringLiteral("Token"), QStringLiteral("Type"), QStringLiteral("Kind"), QStringLiteral("Flags"),
                  QStringLiteral("Base type"), QStringLiteral("Fields / methods / properties / events")},
                 rows);
        break;
    }
    case nkType: {
        for (const auto& t : net.Types()) {
            // The type is found by matching its token against the node's value.
            if (t.Token != value) continue;
            for (const auto& x : t.Attributes)
                rows.push_back({QString(), QStringLiteral("attribute"), QString(), ToQ("[" + x.Text + "]"), QString()});
            for (const auto* group : {&t.Fields, &t.Methods, &t.Properties, &t.Events})
                for (const auto& m : *group)
                    rows.push_back({Hex32(m.Token), QString::fromLatin1(MemberKindName(m.Kind)), ToQ(m.FlagsText),
                                    ToQ(m.Text), m.Rva ? Hex32(m.Rva) : QString()});
        }
        ShowRows({QStringLiteral("Token"), QStringLiteral("Kind"), QStringLiteral("Flags"),
                  QStringLiteral("Declaration"), QStringLiteral("RVA")},
                 rows);
        break;
    }
    case nkMember: {
        // The node's value holds a 32-bit metadata token. Only a token whose table is MethodDef
        // gets an IL listing.
        const uint32_t token = static_cast<uint32_t>(value);
        ShowRows({QStringLiteral("Name"), QStringLiteral("Value")},
                 {{QStringLiteral("Token"), Hex32(token)}, {QStringLiteral("Declaration"), index.data().toString()}});
        if (TokenTable(token) == ETable::MethodDef) {
            QString text;
            for (const std::string& line : net.IlListing(token)) text += ToQ(line) + QLatin1Char('\n');
            IL->setPlainText(text);
            IL->show();
            // The method's few rows above, its code below taking most of the room.
            const int total = FRight->height();
            // For example, a height of 600 gives 100 pixels to the rows and 500 to the IL.
            FRight->setSizes({total / 6, total - total / 6});
        }
        break;
    }
    case nkPInvoke:
        for (const auto& p : net.PInvokes())
            rows.push_back({ToQ(p.Module), ToQ(p.EntryPoint), ToQ(p.CallingConvention), ToQ(p.CharSet), ToQ(p.Member)});
        ShowRows({QStringLiteral("Module"), QStringLiteral("Entry point"), QStringLiteral("Calling convention"),
                  QStringLiteral("Character set"), QStringLiteral("Method")},
                 rows);
        break;
    case nkResources:
        for (const auto& r : net.Resources()) {
            rows.push_back({ToQ(r.Name), r.Public ? QStringLiteral("public") : QStringLiteral("private"),
                            ToQ(r.Implementation), Hex32(r.Offset), QString::number(r.Size)});
            // Every resource gets a range entry so rows and ranges stay aligned. Non-embedded
            // resources get size 0, which disables the menu.
            ranges.emplace_back(r.Embedded ? r.DataOffset : 0, r.Embedded ? r.SizeRead : 0);
        }
        ShowRows({QStringLiteral("Name"), QStringLiteral("Visibility"), QStringLiteral("Implementation"),
                  QStringLiteral("Offset"), QStringLiteral("Size")},
                 rows, ranges);
        break;
    case nkResource: {
        const auto list = net.Resources();
        // A stale or out-of-range index simply lists nothing.
        if (value < list.size()) {
            const TDotNetResource& r = list[value];
            for (const auto& e : r.Entries) {
                rows.push_back({ToQ(e.Name), ToQ(e.Type), ToQ(e.Value)});
                ranges.emplace_back(e.Offset, e.Size);
            }
            // A resource with no parsed entries is shown as a single "(data)" row covering all of
            // the bytes read.
            if (r.Entries.empty()) {
                rows.push_back({QStringLiteral("(data)"),
                                r.IsResourcesFile ? QStringLiteral(".resources") : QStringLiteral("bytes"),
                                QStringLiteral("%1 bytes").arg(r.Size)});
                ranges.emplace_back(r.DataOffset, r.SizeRead);
            }
            if (!r.Error.empty()) rows.push_back({QStringLiteral("(error)"), QString(), ToQ(r.Error)});
        }
        ShowRows({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Value")}, rows, ranges);
        break;
    }
    case nkUserStrings: {
        const TMdHeap& us = net.Md().UserStringsHeap();
        for (const auto& s : net.Md().UserStrings()) {
            // The token is the heap offset with 0x70 in its top byte: offset 0x1A gives
            // 0x7000001A. The range marks only the first byte of the string in the heap.
            rows.push_back({Hex32(0x70000000u | s.Offset), ToQ(s.Text)});
            ranges.emplace_back(us.Bytes.Base() + s.Offset, 1);
        }
        ShowRows({QStringLiteral("Token"), QStringLiteral("Text")}, rows, ranges);
        break;
    }
    case nkTable: {
        const unsigned t = static_cast<unsigned>(value);
        QStringList headers{QStringLiteral("Row")};
        for (const auto& c : TableColumns(t)) headers << QString::fromLatin1(c.Name);
        // Only table numbers below kKnownTableCount produce rows; other tables show just their
        // headers. Rows are numbered from 1.
        const uint32_t count = t < kKnownTableCount ? net.Md().Rows(static_cast<ETable>(t)) : 0;
        const uint32_t shown = std::min<uint32_t>(count, kMaxRows);
        const TMdTableInfo& info = net.Md().Table(t);
        for (uint32_t r = 1; r <= shown; ++r) {
            QStringList cells{QString::number(r)};
            for (unsigned c = 0; c < TableColumns(t).size(); ++c) cells << ToQ(net.Md().CellText(t, r, c));
            rows.push_back(cells);
            ranges.emplace_back(net.Md().RowOffset(static_cast<ETable>(t), r), info.RowSize);
        }
        ShowRows(headers, rows, ranges);
        // Replaces the plain count when capped: a table of 250000 rows shows "200000 of 250000
        // row(s)".
        if (shown < info.Rows) Status->setText(QStringLiteral("%1 of %2 row(s)").arg(shown).arg(info.Rows));
        break;
    }
    case nkTables:
    case nkHeaps:
    case nkHeap: {
        // nkTables and nkHeaps list one row per child, read from that child's roles. A heap node
        // has no children, so the i == 0 clause runs the loop once, with child being the node
        // itself.
        for (int i = 0; i < FTree->itemFromIndex(index)->rowCount() || (kind == nkHeap && i == 0); ++i) {
            const QModelIndex child = kind == nkHeap ? index : FTree->index(i, 0, index);
            rows.push_back({child.data().toString(),
                            QString::asprintf("0x%08llX", child.data(kOffsetRole).toULongLong()),
                            QString::number(child.data(kSizeRole).toULongLong())});
            ranges.emplace_back(child.data(kOffsetRole).toULongLong(), child.data(kSizeRole).toULongLong());
        }
        ShowRows({QStringLiteral("Name"), QStringLiteral("File offset"), QStringLiteral("Size")}, rows, ranges);
        break;
    }
    default:
        // Any other node, such as nkPInvoke with no rows or nkNone, leaves the list empty.
        FRows->clear();
        Status->clear();
        break;
    }
}

void TDotNetExplorer::TreeMenu(const QPoint& pos)
{
    const QModelIndex index = NetTree->indexAt(pos);
    // Items without a byte range, or with size 0, get no menu.
    if (!index.isValid() || index.data(kSizeRole).toULongLong() == 0) return;
    QMenu menu(this);
    QAction* hex = menu.addAction(QStringLiteral("Show in Hex View"));
    if (menu.exec(NetTree->viewport()->mapToGlobal(pos)) == hex)
        emit ShowInHex(index.data(kOffsetRole).toULongLong(), index.data(kSizeRole).toULongLong());
}

void TDotNetExplorer::RowMenu(const QPoint& pos)
{
    const QModelIndex at = RowList->indexAt(pos);
    if (!at.isValid()) return;
    // The range sits on the first cell of each row (see ShowRows), so that cell is read whichever
    // column was clicked.
    const QModelIndex first = FRows->index(at.row(), 0);
    if (first.data(kSizeRole).toULongLong() == 0) return;
    QMenu menu(this);
    QAction* hex = menu.addAction(QStringLiteral("Show in Hex View"));
    if (menu.exec(RowList->viewport()->mapToGlobal(pos)) == hex)
        emit ShowInHex(first.data(kOffsetRole).toULongLong(), first.data(kSizeRole).toULongLong());
}

/*
 * Builds the main window's multi-list pages from a parsed module. Name lists show their names
 * through a sorting proxy. The Imports page fills its function list from the chosen module, and
 * the Debug page fills its detail rows from the chosen debug entry. The .NET page shows either the
 * explorer or a plain tree, and the Forms page shows a form's text with line numbers and its class
 * list. The Imports and Forms pages keep a pointer to the reader from Fill for their later clicks,
 * so that reader must stay alive until Clear or the next Fill replaces the pointer.
 */
#include "gui/DataPages.h"

#include "gui/ListModels.h"
#include "gui/CaretLine.h"
#include "gui/DotNetPage.h"
#include "gui/ListPage.h"
#include "gui/PascalHighlighter.h"
#include "reader/PEReader.h"
#include "report/PageText.h"
#include "runtime/Debug.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTextBlock>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A small-margined label owned by the page; used as the "item(s)" status line.
QLabel* MakeStatusLine(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setContentsMargins(4, 2, 4, 2);
    return label;
}

// For example 3 gives "3 item(s)"; there is no separate singular form.
QString ItemsText(int count) { return QStringLiteral("%1 item(s)").arg(count); }

// A read-only text view with line numbers in a gutter sized to fit.
class TLineNumberEdit : public QPlainTextEdit {
public:
    // The gutter is a child widget laid over the left viewport margin. A change in block count
    // resizes that margin. Each viewport update either scrolls the gutter by the same dy or
    // repaints the matching strip, so the numbers stay level with their lines.
    explicit TLineNumberEdit(QWidget* parent) : QPlainTextEdit(parent), FGutter(new TGutter(this))
    {
        connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { UpdateMargins(); });
        connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
            if (dy != 0)
                FGutter->scroll(0, dy);
            else
                FGutter->update(0, rect.y(), FGutter->width(), rect.height());
        });
        UpdateMargins();
    }

    int GutterWidth() const
    {
        // Fits the digits of the highest line number plus 8 pixels: 1 to 9 lines need one digit
        // width, 150 lines need three; max keeps a count of zero at one digit.
        const int digits = static_cast<int>(QString::number(std::max(1, blockCount())).size());
        return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The base class resizes the viewport first; the gutter then takes the new contents
        // height.
        QPlainTextEdit::resizeEvent(event);
        const QRect r = contentsRect();
        FGutter->setGeometry(QRect(r.left(), r.top(), GutterWidth(), r.height()));
    }

private:
    class TGutter : public QWidget {
    public:
        explicit TGutter(TLineNumberEdit* edit) : QWidget(edit), FEdit(edit) {}

    protected:
        // Painting is left to the editor, which knows where each block lies.
        void paintEvent(QPaintEvent* event) override { FEdit->PaintGutter(event->rect()); }

    private:
        TLineNumberEdit* FEdit;
    };

    void UpdateMargins()
    {
        // Reserving the gutter width as a left viewport margin makes the text start after the
        // numbers; the gutter is then placed in that strip.
        setViewportMargins(GutterWidth(), 0, 0, 0);
        const QRect r = contentsRect();
        FGutter->setGeometry(QRect(r.left(), r.top(), GutterWidth(), r.height()));
    }

    void PaintGutter(const QRect& rect)
    {
        // Walks the blocks from the first visible one, keeping each block's top in viewport
        // coordinates, and stops once it is past the damaged rectangle. Numbers are one-based and
        // right-aligned 4 pixels short of the gutter's right edge.
        QPainter p(FGutter);
        p.fillRect(rect, palette().color(QPalette::Button));
        p.setPen(palette().color(QPalette::ButtonText));
        p.setFont(font());
        QTextBlock block = firstVisibleBlock();
        // contentOffset turns the block's position in the document into a viewport y.
        int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
        const int w = FGutter->width() - 4;
        while (block.isValid() && top <= rect.bottom()) {
            const int height = qRound(blockBoundingRect(block).height());
            // Hidden blocks still add their height but get no number; blocks ending above the
            // damaged area are skipped.
            if (block.isVisible() && top + height >= rect.top())
                p.drawText(0, top, w, fontMetrics().height(), Qt::AlignRight,
                           QString::number(block.blockNumber() + 1));
            block = block.next();
            top += height;
        }
    }

    TGutter* FGutter;
};

} // namespace

// --- name lists

TNameListView::TNameListView(int columns, bool sorted, QWidget* parent)
    : QListView(parent), FColumns(std::max(1, columns)), FModel(new TNameListModel(this)),
      FProxy(new QSortFilterProxyModel(this))
{
    // The view sees only the proxy. When sorted is true, rows are ordered by SortRole, ignoring
    // case and locale rules; otherwise they keep the model's order.
    FProxy->setSourceModel(FModel);
    FProxy->setSortRole(SortRole);
    FProxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    FProxy->setSortLocaleAware(false);
    if (sorted) FProxy->sort(0, Qt::AscendingOrder);
    setModel(FProxy);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // With more than one column, items run top to bottom and wrap into further columns, and Adjust
    // lays them out again on resize.
    if (FColumns > 1) {
        setFlow(QListView::TopToBottom);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
    }
    UpdateGrid();
}

void TNameListView::SetNames(std::vector<std::string> names)
{
    FModel->SetNames(std::move(names));
    // A new list starts at its first item.
    scrollToTop();
}

QString TNameListView::SelectedText() const
{
    // Single selection, so at most one index comes back here.
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    return rows.isEmpty() ? QString() : rows.first().data().toString();
}

void TNameListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    UpdateGrid();
}

void TNameListView::UpdateGrid()
{
    // Each column gets an equal share of the viewport width, at least 40 pixels, and 15 pixels of
    // height: a 600-pixel viewport with 3 columns gives 200 by 15 cells. Single-column lists keep
    // Qt's own item sizes.
    if (FColumns > 1) setGridSize(QSize(std::max(40, viewport()->width() / FColumns), 15));
}

TNameListPage::TNameListPage(int columns, bool sorted, bool status, QWidget* parent)
    : QWidget(parent), List(new TNameListView(columns, sorted, this)), StatusLine(MakeStatusLine(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(List, 1);
    layout->addWidget(StatusLine);
    StatusLine->setVisible(status);
    // Starts empty with "0 item(s)"; the text is set even when the status line is hidden.
    Clear();
}

void TNameListPage::SetNames(std::vector<std::string> names, int count)
{
    List->SetNames(std::move(names));
    // count is shown as given and need not equal the number of names.
    StatusLine->setText(ItemsText(count));
}

void TNameListPage::Clear() { SetNames({}, 0); }

// --- imports

TImportsPage::TImportsPage(QWidget* parent)
    : QWidget(parent), ImportBox(new TNameListView(1, true, this)), FuncBox(new TNameListView(3, true, this)),
      StatusLine(MakeStatusLine(this))
{
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(ImportBox);
    splitter->addWidget(FuncBox);
    // Only the function side grows when the window widens.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({236, 600});
    // A click on a module fills the function list, also a click on the
    // module already chosen (after showing a resource emptied the list).
    connect(ImportBox->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { ImportBoxClick(); });
    connect(ImportBox, &QAbstractItemView::clicked, this, [this] { ImportBoxClick(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splitter, 1);
    layout->addWidget(StatusLine);
    Clear();
}

void TImportsPage::Fill(const modulart::TPEReader& reader)
{
    // Kept for ImportBoxClick.
    FReader = &reader;
    std::vector<std::string> modules;
    // Module rows are built from the reader's own import order, but the view shows them sorted.
    for (const modulart::TImportItem& item : reader.Imports()) modules.push_back(modulart::ImportModuleText(item));
    ImportBox->SetNames(std::move(modules));
    // The previous module's functions are removed, since no module is chosen yet.
    FuncBox->Clear();
    // The status count is reader.ImportCount() rather than the number of module rows.
    StatusLine->setText(ItemsText(static_cast<int>(reader.ImportCount())));
}

void TImportsPage::Clear()
{
    FReader = nullptr;
    ImportBox->Clear();
    FuncBox->Clear();
    StatusLine->setText(ItemsText(0));
}

void TImportsPage::ImportBoxClick()
{
    const QModelIndex current = ImportBox->currentIndex();
    // After Clear, or with no current row, the function list is left as it is.
    if (!FReader || !current.isValid()) return;
    // The row's display text is mapped back to the reader's module index, because the sorted row
    // number is not the reader's order. A negative result leaves the function list empty.
    const int module = modulart::ImportModuleOfItem(*FReader, current.data().toString().toStdString());
    std::vector<std::string> functions;
    if (module >= 0)
        for (const modulart::TExportItem& f : FReader->Imports()[static_cast<size_t>(module)].Functions)
            functions.push_back(modulart::ImportFunctionText(FReader->Imports()[static_cast<size_t>(module)], f));
    FuncBox->SetNames(std::move(functions));
}

// --- debug

TDebugPage::TDebugPage(QWidget* parent)
    : QWidget(parent), DebugList(new TListPage(new TDebugModel(nullptr), this)),
      FCVModel(new TNameValueModel(this, 200, 500))
{
    // CVList shows the name/value detail rows of the chosen debug entry.
    CVList = new QTreeView(this);
    CVList->setModel(FCVModel);
    SetUpReportView(CVList, FCVModel);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(DebugList);
    splitter->addWidget(CVList);
    splitter->setStretchFactor(0, 1);
    splitter->setSizes({400, 105});
    // current arrives as an index of the debug view's proxy; DebugListSelectItem maps it back to
    // the source.
    connect(DebugList->View()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { DebugListSelectItem(current); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
}

TDebugModel* TDebugPage::Model() const { return static_cast<TDebugModel*>(DebugList->Model()); }

void TDebugPage::Fill(const modulart::TPEReader& reader)
{
    // Old details go first, since the entries they described are being replaced.
    FCVModel->SetRows({});
    DebugList->Fill(reader);
    // Dates and times are as wide as the locale makes them: the column
    // widens to show them whole.
    QTreeView* view = DebugList->View();
    const QFontMetrics fm(view->font());
    int needed = 0;
    const TDebugModel* model = Model();
    // Measures at most the first 1000 rows, each padded by two average character widths. The
    // column is only widened here, so shorter dates keep the current width.
    for (int r = 0; r < model->rowCount() && r < 1000; ++r)
        needed = std::max(needed, fm.horizontalAdvance(model->index(r, TDebugModel::colTimestamp).data().toString()) +
                                      2 * fm.averageCharWidth());
    if (needed > view->columnWidth(TDebugModel::colTimestamp)) view->setColumnWidth(TDebugModel::colTimestamp, needed);
}

void TDebugPage::Clear()
{
    FCVModel->SetRows({});
    DebugList->Clear();
}

void TDebugPage::DebugListSelectItem(const QModelIndex& current)
{
    if (!current.isValid()) return;
    // Emptied before the lookup, so a row with no item leaves the details empty.
    FCVModel->SetRows({});
    // Sorting can reorder the proxy, so the source row, not the view row, picks the item.
    const QModelIndex source = DebugList->Proxy()->mapToSource(current);
    if (const modulart::TDebugItem* item = Model()->Item(source.row()))
        FCVModel->SetRows(modulart::DebugDetailRows(*item));
}

// --- .NET metadata

TMetadataPage::TMetadataPage(QWidget* parent) : QWidget(parent), FModel(new TMetadataTreeModel(this))
{
    // MDTree is the fallback table list, hidden until a Fill finds no metadata for the explorer.
    MDTree = new TGridTreeView(this);
    MDTree->setModel(FModel);
    MDTree->setHeaderHidden(true);
    MDTree->setUniformRowHeights(true);
    MDTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MDTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    MDTree->setAllColumnsShowFocus(true);
    Explorer = new TDotNetExplorer(this);
    // The explorer's hex requests leave this page as its own ShowInHex signal.
    connect(Explorer, &TDotNetExplorer::ShowInHex, this, &TMetadataPage::ShowInHex);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Explorer);
    layout->addWidget(MDTree);
    MDTree->hide();
}

void TMetadataPage::Fill(const modulart::TPEReader& reader)
{
    FModel->Fill(reader);
    Explorer->Fill(reader);
    // After Fill exactly one of the two views is visible: the explorer when it has metadata,
    // otherwise the plain tree.
    Explorer->setVisible(Explorer->HasMetadata());
    MDTree->setVisible(!Explorer->HasMetadata());
}

void TMetadataPage::Clear()
{
    // Visibility stays as the last Fill set it.
    Explorer->Clear();
    FModel->Clear();
}

// --- forms

TFormsPage::TFormsPage(QWidget* parent)
    : QWidget(parent), FormBox(new TNameListView(1, true, this)), ClassCaption(new QLabel(this)),
      ObjectBox(new TNameListView(3, true, this)), sbDFM(MakeStatusLine(this))
{
    // DFM is a read-only view with line numbers, no wrapping and the system's fixed-width font.
    auto* edit = new TLineNumberEdit(this);
    DFM = edit;
    DFM->setReadOnly(true);
    DFM->setLineWrapMode(QPlainTextEdit::NoWrap);
    DFM->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    DFM->setUndoRedoEnabled(false);
    DFM->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The highlighter is a child of DFM's document and lives as long as that document.
    new TPascalHighlighter(DFM->document(), TPascalHighlighter::FormStyle());
    // DFMSpecialLineColors, DFMStatusChange: the caret's line on yellow.
    FCaretLine = new TCaretLine(DFM);

    // A bold caption sits above the three-column class list. Both go below the form text in a
    // vertical splitter where only the text grows.
    auto* classPanel = new QWidget(this);
    QFont bold = ClassCaption->font();
    bold.setBold(true);
    ClassCaption->setFont(bold);
    ClassCaption->setText(QStringLiteral("Class list"));
    ClassCaption->setContentsMargins(4, 2, 4, 2);
    auto* classLayout = new QVBoxLayout(classPanel);
    classLayout->setContentsMargins(0, 0, 0, 0);
    classLayout->setSpacing(0);
    classLayout->addWidget(ClassCaption);
    classLayout->addWidget(ObjectBox, 1);

    auto* formArea = new QSplitter(Qt::Vertical, this);
    formArea->addWidget(DFM);
    formArea->addWidget(classPanel);
    formArea->setStretchFactor(0, 1);
    formArea->setSizes({400, 181});

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(FormBox);
    splitter->addWidget(formArea);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({208, 600});
    // As on the Imports page, a current-row change and a click on the current row both reload the
    // form.
    connect(FormBox->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { FormBoxClick(); });
    connect(FormBox, &QAbstractItemView::clicked, this, [this] { FormBoxClick(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splitter, 1);
    layout->addWidget(sbDFM);
    Clear();
}

void TFormsPage::Fill(const modulart::TPEReader& reader)
{
    // Kept for FormBoxClick; nothing is chosen yet, so the text, the class list and the caption
    // are reset.
    FReader = &reader;
    FormBox->SetNames(reader.Forms());
    DFM->clear();
    ObjectBox->Clear();
    ClassCaption->setText(QStringLiteral("Class list"));
    sbDFM->setText(ItemsText(static_cast<int>(reader.FormCount())));
}

void TFormsPage::Clear()
{
    FReader = nullptr;
    FormBox->Clear();
    DFM->clear();
    ObjectBox->Clear();
    ClassCaption->setText(QStringLiteral("Class list"));
    sbDFM->setText(ItemsText(0));
}

void TFormsPage::FormBoxClick()
{
    const QModelIndex current = FormBox->currentIndex();
    // With no forms there is nothing to look up, and the text and class list stay as they are.
    if (!FReader || !current.isValid() || FReader->FormCount() == 0) return;
    const std::string name = current.data().toString().toStdString();
    // The display name maps back to the reader's form index, since the sorted row cannot be used.
    const uint32_t index = modulart::FormIndexOfItem(*FReader, name);
    ObjectBox->Clear();
    DFM->clear();
    std::vector<std::string> lines;
    try {
        FReader->GetFormSource(index, lines);
    } catch (const std::exception& e) {
        // A damaged form shows what was read and why it ends there.
        lines.push_back(std::string("// ") + e.what());
    }
    QStringList text;
    text.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines) text << ToQ(line);
    // Joined into one setPlainText call, which moves the caret to the new text and so updates the
    // caret line and CurrentLine.
    DFM->setPlainText(text.join(QLatin1Char('\n')));
    // The classes come from the same lines, including an error line added after a failure; the
    // caption shows their count, e.g. "Class list (12)".
    std::vector<std::string> classes = modulart::FormClassNames(lines, name);
    const int count = static_cast<int>(classes.size());
    ObjectBox->SetNames(std::move(classes));
    ClassCaption->setText(QStringLiteral("Class list (%1)").arg(count));
}

// Comes from the caret tracker, so it is -1 whenever DFM is empty, for example right after Fill or
// Clear.
int TFormsPage::CurrentLine() const { return FCaretLine->CurrentLine(); }

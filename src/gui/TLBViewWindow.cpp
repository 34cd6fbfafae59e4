/*
 * Builds the type-library dialog: the constructor lays out a menu, a splitter holding the tree and
 * an Object Pascal-highlighted editor, and a two-panel status bar, then fills the tree from
 * FillTree's node hierarchy and the editor from GenerateTypeLibSource's lines. Each tree item
 * keeps its node's bare text in TextRole, which TreeDblClick searches for to jump to a
 * declaration. SynMemoStatusChange keeps the status line and caret-line highlight in step with the
 * editor. The tree width goes through FLayoutManager: restored in the constructor, applied by
 * SetTreeWidth, saved in done. ShowTypeLibrary loads the library and either shows an error box or
 * runs the dialog modally.
 */
#include "gui/TLBViewWindow.h"

#include "gui/PascalHighlighter.h"
#include "layout/gui/LMForm.h"

#include "reader/PEReader.h"
#include "report/TypeLibSource.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace modulart;
using namespace modulart::typelib;

namespace {

// One small picture per kind (0 to 7), the root (11) and the groups (12):
// a coloured tile with the kind's letter.
QIcon KindIcon(int image)
{
    // A kind's letter and fill colour; any image index not listed keeps the grey "?" default.
    struct TTile {
        const char* Letter;
        QColor Colour;
    };
    TTile tile{"?", Qt::gray};
    switch (image) {
    case 0: tile = {"E", QColor(0x2E, 0x8B, 0x57)}; break;
    case 1: tile = {"S", QColor(0x46, 0x82, 0xB4)}; break;
    case 2: tile = {"M", QColor(0x80, 0x80, 0x00)}; break;
    case 3: tile = {"I", QColor(0x8A, 0x2B, 0xE2)}; break;
    case 4: tile = {"D", QColor(0xC7, 0x15, 0x85)}; break;
    case 5: tile = {"C", QColor(0xD2, 0x69, 0x1E)}; break;
    case 6: tile = {"T", QColor(0x5F, 0x9E, 0xA0)}; break;
    case 7: tile = {"U", QColor(0x6B, 0x8E, 0x23)}; break;
    case kRootImage: tile = {"L", QColor(0x19, 0x19, 0x70)}; break;
    case kGroupImage: tile = {"", QColor(0xDA, 0xA5, 0x20)}; break;
    default: break;
    }
    // The pixmap starts transparent so only the tile or folder shape is opaque.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(tile.Colour);
    // The outline is a darker shade of the same fill colour.
    p.setPen(tile.Colour.darker(140));
    if (image == kGroupImage) {
        // A folder.
        p.drawRect(1, 4, 14, 10);
        // The tab is drawn after the body, so it overlaps the body's top edge.
        p.drawRect(1, 2, 6, 3);
    } else {
        p.drawRoundedRect(1, 1, 14, 14, 3, 3);
        QFont font = p.font();
        font.setPixelSize(11);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        // The letter is centred in the full 16x16 pixmap, which is also the centre of the tile
        // because the tile is inset by 1 pixel on every side.
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromLatin1(tile.Letter));
    }
    return QIcon(pixmap);
}

constexpr int TextRole = Qt::UserRole + 1; // the node's own text
// The node's ImageIndex, kept beside the icon drawn from it.
constexpr int ImageRole = Qt::UserRole + 2;

// Copies a node and its whole subtree into the widget tree depth-first. Column 0 shows
// TreeGetText's label, while TextRole keeps the bare Text that TreeDblClick searches for. Each
// child item is created with item as its parent, so the tree widget owns them all.
void AddNodes(QTreeWidgetItem* item, const TTreeNode& node)
{
    item->setText(0, QString::fromStdString(TreeGetText(node)));
    item->setData(0, TextRole, QString::fromStdString(node.Text));
    item->setData(0, ImageRole, node.ImageIndex);
    item->setIcon(0, KindIcon(node.ImageIndex));
    for (const TTreeNode& child : node.Children) AddNodes(new QTreeWidgetItem(item), child);
}

// Appends item and its descendants in pre-order, with two spaces of indent per level; a child of a
// top-level item, at depth 1, gets two leading spaces.
void CollectLines(const QTreeWidgetItem* item, int depth, QStringList& lines)
{
    lines << QString(depth * 2, QLatin1Char(' ')) + item->text(0);
    for (int i = 0; i < item->childCount(); ++i) CollectLines(item->child(i), depth + 1, lines);
}

} // namespace

Twnd_TLBView::Twnd_TLBView(const TObjectData& objectData, const TTypeLib& lib, QWidget* parent)
    : QDialog(parent), FLayoutManager(this)
{
    setWindowTitle(QStringLiteral("ITypeLib Viewer"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    resize(900, 600);

    auto* menu = new QMenuBar(this);
    QMenu* file = menu->addMenu(QStringLiteral("File"));
    QAction* mmExit = file->addAction(QStringLiteral("Exit"));
    // The action is also added to the dialog itself, so Escape closes it wherever the focus is
    // inside the dialog.
    mmExit->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(mmExit, &QAction::triggered, this, &QDialog::close);
    addAction(mmExit);

    Tree = new QTreeWidget(this);
    Tree->setHeaderHidden(true);
    Tree->setObjectName(QStringLiteral("Tree"));
    SynMemo = new QPlainTextEdit(this);
    SynMemo->setObjectName(QStringLiteral("SynMemo"));
    SynMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setPointSize(10);
    SynMemo->setFont(fixed);
    // The highlighter's parent is the editor's document, which owns it; no pointer to it is kept.
    new TPascalHighlighter(SynMemo->document(), TPascalHighlighter::DeclarationStyle());

    auto* split = FSplitter = new QSplitter(Qt::Horizontal, this);
    split->addWidget(Tree);
    split->addWidget(SynMemo);
    // Only the editor stretches, so extra width from a resize goes to the text. These sizes are
    // starting values that SetTreeWidth replaces.
    split->setStretchFactor(1, 1);
    split->setSizes({260, 640});

    auto* status = new QStatusBar(this);
    sbTree = new QLabel(status);
    sbStatus = new QLabel(status);
    status->addWidget(sbTree);
    // A stretch of 1 lets sbStatus take the remaining width; sbTree gets a fixed width that
    // matches the tree.
    status->addWidget(sbStatus, 1);
    status->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menu);
    layout->addWidget(split, 1);
    layout->addWidget(status);

    // FillTree: failures inside leave the tree as far as it got.
    try {
        TTreeNode root;
        FillTree(lib, root);
        // The root item joins the tree only after FillTree has returned. A std::exception is
        // swallowed, so the source text below is still generated.
        auto* item = new QTreeWidgetItem(Tree);
        AddNodes(item, root);
        item->setExpanded(true);
    } catch (const std::exception&) {
    }
    std::vector<std::string> lines;
    GenerateTypeLibSource(objectData, lib, lines, FUnitname);
    QString text;
    // The lines are joined with '\n' between them and no trailing newline, so the editor holds one
    // block per line.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += QLatin1Char('\n');
        text += QString::fromStdString(lines[i]);
    }
    SynMemo->setPlainText(text);

    // A lambda adapts the signal, which also passes a column that TreeDblClick does not take.
    connect(Tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { TreeDblClick(item); });
    // The status line follows every change of the caret and of the text.
    connect(SynMemo, &QPlainTextEdit::cursorPositionChanged, this, &Twnd_TLBView::SynMemoStatusChange);
    connect(SynMemo, &QPlainTextEdit::textChanged, this, &Twnd_TLBView::SynMemoStatusChange);
    connect(SynMemo, &QPlainTextEdit::blockCountChanged, this, &Twnd_TLBView::SynMemoStatusChange);
    // Dragging the splitter keeps the first status panel as wide as the tree.
    connect(split, &QSplitter::splitterMoved, this, [this] { sbTree->setFixedWidth(Tree->width()); });
    sbTree->setFixedWidth(260);
    // Called once directly, so the status text and the highlight appear before the caret first
    // moves.
    SynMemoStatusChange();

    // The tree's width comes from the layout file; it is written back only
    // when the owning window's layout is persistent.
    const auto* owner = parent ? qobject_cast<const TLMForm*>(parent->window()) : nullptr;
    FLayoutManager.SetStorage(TLMForm::ApplicationStorage());
    FLayoutManager.SetReadOnly(!owner || owner->LayoutReadOnly());
    // Registers the tree's width with the layout manager under the key Width.
    FLayoutManager.Add(Tree, {QStringLiteral("Width")}, 0);
    // If Restore leaves the width alone, the tree keeps this 260 default.
    Tree->resize(260, Tree->height());
    FLayoutManager.Restore();
    // Whatever width the tree has after Restore is pushed to the splitter and the status panel.
    SetTreeWidth(Tree->width());
    if (parent) {
        const QRect ownerRect = parent->window()->geometry();
        // Centres the dialog over the owner's top-level window by placing the dialog's centre on
        // the owner's centre.
        move(ownerRect.center() - rect().center());
    }
}

void Twnd_TLBView::SetTreeWidth(int treeWidth)
{
    // The splitter owns the tree's geometry: the width goes through its sizes.
    const int total = width();
    // Each pane keeps at least 40 pixels. With a total of 900, a request for 880 becomes 860, and
    // the editor gets 40.
    treeWidth = std::clamp(treeWidth, 40, total - 40);
    FSplitter->setSizes({treeWidth, total - treeWidth});
    sbTree->setFixedWidth(treeWidth);
}

void Twnd_TLBView::done(int result)
{
    // Save runs before QDialog::done, so the width is recorded on every way of closing (Exit,
    // Escape, the close button), while the tree still has its geometry.
    FLayoutManager.Save();
    QDialog::done(result);
}

QStringList Twnd_TLBView::TreeLines() const
{
    QStringList lines;
    // Every top-level item is walked from depth 0; the constructor adds at most one.
    for (int i = 0; i < Tree->topLevelItemCount(); ++i) CollectLines(Tree->topLevelItem(i), 0, lines);
    return lines;
}

void Twnd_TLBView::TreeDblClick(QTreeWidgetItem* node)
{
    if (!node) return;
    QTextCursor start(SynMemo->document());
    // The caret moves to the start first, so the search finds the first match in the document. If
    // nothing is found, the caret stays at the start.
    SynMemo->setTextCursor(start);
    // This matches the declaration form, with a space on each side of the name and of " = ": node
    // text IFoo finds a line containing " IFoo = ". find without flags ignores case.
    const QString needle = QStringLiteral(" %1 = ").arg(node->data(0, TextRole).toString());
    const QTextCursor found = SynMemo->document()->find(needle, start);
    if (found.isNull()) return;
    // The found line becomes the third visible one; the text is not left selected.
    QTextCursor caret(SynMemo->document());
    caret.setPosition(found.selectionStart());
    SynMemo->setTextCursor(caret);
    const int line = caret.blockNumber();
    SynMemo->verticalScrollBar()->setValue(std::max(0, line - 2));
    SynMemo->setFocus();
}

void Twnd_TLBView::SynMemoStatusChange()
{
    const QTextCursor c = SynMemo->textCursor();
    sbStatus->setText(QStringLiteral("Line: %1   Col: %2   Lines: %3")
                          .arg(c.blockNumber() + 1)
                          .arg(c.positionInBlock() + 1)
                          .arg(SynMemo->document()->blockCount()));
    // The caret line is highlighted.
    QTextEdit::ExtraSelection line;
    // FullWidthSelection makes the yellow span the whole row. The cursor's selection is cleared,
    // so only the caret line is marked even while text is selected. setExtraSelections replaces
    // the previous mark.
    line.format.setBackground(QColor(Qt::yellow));
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = c;
    line.cursor.clearSelection();
    SynMemo->setExtraSelections({line});
    // FCurrentLine is 0-based; the status shows it plus 1.
    FCurrentLine = c.blockNumber();
}

void ShowTypeLibrary(const TPEReader& reader, uint32_t index, QWidget* parent)
{
    // The wait cursor is restored on both paths before anything interactive happens: before the
    // error box, or after the dialog is built but before exec.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    HRESULT hr = S_OK;
    std::unique_ptr<TTypeLib> lib = LoadResourceTypeLib(reader, index, hr);
    if (!lib) {
        QApplication::restoreOverrideCursor();
        // The error box is parented to the active window if there is one, otherwise to parent.
        QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : parent;
        QMessageBox::critical(owner, QStringLiteral("Error"), QString::fromStdString(TypeLibErrorText(hr)));
        return;
    }
    TObjectData data;
    data.Server = reader.FileName();
    // The dialog lives on the stack, and exec blocks until it closes; lib outlives it.
    Twnd_TLBView window(data, *lib, parent ? parent->window() : nullptr);
    QApplication::restoreOverrideCursor();
    window.exec();
}

/*
 * Builds and drives the resources page: a tree of the reader's resources beside a property list,
 * and a viewer area below that shows one resource at a time as hex lines, plain or rich text (with
 * a manifest tree above manifest text), a picture or an animated clip. Selecting a tree node fills
 * the property list and picks a viewer from the resource type; "View as" forces another viewer for
 * the same resource. Viewers are hidden with HideViewers and emptied with ClearViewers before one
 * panel is shown again, and UpdateCaption keeps the "No resource loaded " label in step with what
 * is visible. The reader pointer set by Fill is read by every viewer and command until Clear drops
 * it.
 */
#include "gui/ResourcesPage.h"

#include "gui/DialogView.h"
#include "gui/ListModels.h"
#include "gui/ListPage.h"
#include "gui/ResViewers.h"
#include "gui/TLBViewWindow.h"
#include "reader/FileParts.h"
#include "core/FileWriter.h"
#include "reader/PEReader.h"
#include "resources/DialogTemplate.h"
#include "resources/HexDump.h"
#include "resources/ResourceScript.h"
#include "resources/Rtf.h"
#include "runtime/Manifest.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

using namespace modulart;

namespace {

// Courier New at 9 points, or the system's fixed font at the same size when the resolved font is
// not fixed pitch, so that the hex columns and the header strip line up.
QFont FixedFont()
{
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSize(9);
    if (!QFontInfo(font).fixedPitch()) {
        const int size = font.pointSize();
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(size);
    }
    return font;
}

// A header panel: a caption on top and the content below.
QWidget* HeaderPanel(QLabel*& caption, const QString& text, QWidget* parent)
{
    // The panel's layout is a QVBoxLayout holding only the caption; callers cast layout() to
    // QVBoxLayout and append their content below it, so the layout type must not change.
    auto* panel = new QWidget(parent);
    caption = new QLabel(text, panel);
    caption->setFrameShape(QFrame::StyledPanel);
    caption->setMargin(2);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(caption);
    return panel;
}

// The busy cursor while a resource is prepared.
struct TBusy {
    // Restored in the destructor, so the cursor comes back on every exit from the scope, an
    // exception included.
    TBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusy() { QApplication::restoreOverrideCursor(); }
};

} // namespace

TResourcesPage::TResourcesPage(QAction* saveAction, QWidget* parent)
    : QWidget(parent), FSaveAction(saveAction)
{
    ShowWarning = [this](const QString& text) {
        // The active window when there is one, else the page's own window, owns the box.
        QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : window();
        QMessageBox::warning(owner, QStringLiteral("Warning"), text);
    };
    ShowError = [this](const QString& text) {
        QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : window();
        QMessageBox::critical(owner, QStringLiteral("Error"), text);
    };

    // The resource menu of the tree, HexBox, Memo, RichEdit and Image.
    FMenu = new QMenu(this);
    // Each action carries its kind as data, and its handler passes that kind to cmViewResAs.
    FViewAsMenu = FMenu->addMenu(QStringLiteral("View as"));
    for (int kind = 0; kind < imaging::vkCount; ++kind) {
        ViewAs[kind] = FViewAsMenu->addAction(QString::fromLatin1(imaging::ViewKindName(kind)));
        ViewAs[kind]->setData(kind);
        connect(ViewAs[kind], &QAction::triggered, this, [this, kind] { cmViewResAs(kind); });
    }
    FShowInHex = FMenu->addAction(QStringLiteral("Show in Hex View"));
    // Small pictures are shown enlarged; this shows them at their real size.
    ActualSize = FMenu->addAction(QStringLiteral("Actual size"));
    ActualSize->setCheckable(true);
    ActualSize->setVisible(false);
    FMenu->addSeparator();
    FMenu->addAction(FSaveAction);
    connect(FSaveAction, &QAction::triggered, this, &TResourcesPage::acSaveResExecute);
    connect(FShowInHex, &QAction::triggered, this, [this] {
        // Only a resource node with a known file range emits ShowInHex; a type node or a resource
        // without a range does nothing.
        const int64_t index = FocusedResource();
        if (index < 0 || !FReader) return;
        if (const auto range = modulart::ResourceRange(*FReader, static_cast<uint32_t>(index)))
            emit ShowInHex(range->Offset, range->Size);
    });
    auto withMenu = [this](QWidget* w) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint& pos) {
            // "Actual size" is offered only in the picture's menu.
            ActualSize->setVisible(w == Image);
            auto* area = qobject_cast<QAbstractScrollArea*>(w);
            // For a scroll area the requested position is in viewport coordinates, so it is mapped
            // from the viewport; ResourceMenu enables the items for the focused node first.
            ResourceMenu()->exec((area ? area->viewport() : w)->mapToGlobal(pos));
        });
    };

    const QFont fixed = FixedFont();

    // The tree and the property list.
    FTreeModel = new TResTreeModel(this);
    ResTree = new QTreeView(this);
    ResTree->setObjectName(QStringLiteral("ResTree"));
    ResTree->setModel(FTreeModel);
    ResTree->setHeaderHidden(true);
    ResTree->setRootIsDecorated(true);
    ResTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    ResTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ResTree->setUniformRowHeights(true);
    withMenu(ResTree);
    // Fires on keyboard moves too, not only clicks, so the viewer follows the current node.
    connect(ResTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { ResTreeChange(current); });

    FPropModel = new TNameValueModel(this, 100, 100);
    ResPropList = new TGridTreeView(this);
    ResPropList->setObjectName(QStringLiteral("ResPropList"));
    ResPropList->setModel(FPropModel);
    SetUpReportView(ResPropList, FPropModel);
    ResPropList->setFixedWidth(222);
    // A value too long for the column (a digest) keeps its first and last
    // digits in sight; the tooltip holds it whole.
    ResPropList->setTextElideMode(Qt::ElideMiddle);
    // "Copy to clipboard" (and a double-click) copies the row's value, such
    // as a digest too long for the column.
    auto copyValue = [this] {
        const QModelIndex current = ResPropList->currentIndex();
        // Column 1 of the current row holds the value; an empty selection copies nothing.
        if (current.isValid()) QApplication::clipboard()->setText(current.siblingAtColumn(1).data().toString());
    };
    ResPropList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ResPropList, &QWidget::customContextMenuRequested, this, [this, copyValue](const QPoint& pos) {
        QMenu menu(ResPropList);
        QAction* copy = menu.addAction(QStringLiteral("Copy to clipboard"));
        copy->setEnabled(ResPropList->currentIndex().isValid());
        if (menu.exec(ResPropList->viewport()->mapToGlobal(pos)) == copy) copyValue();
    });
    connect(ResPropList, &QTreeView::doubleClicked, this, copyValue);

    auto* upper = new QWidget(this);
    auto* upperLayout = new QHBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(2);
    upperLayout->addWidget(ResTree, 1);
    upperLayout->addWidget(ResPropList);

    // The viewer area.
    ResPanel = new QWidget(this);
    ResPanel->setObjectName(QStringLiteral("ResPanel"));
    ResPanelCaption = new QLabel(QStringLiteral("No resource loaded "), ResPanel);
    ResPanelCaption->setAlignment(Qt::AlignCenter);

    HexPanel = HeaderPanel(HexCaption, QStringLiteral("Hex Viewer"), ResPanel);
    FHexModel = new QStringListModel(this);
    HexBox = new QListView(HexPanel);
    HexBox->setObjectName(QStringLiteral("HexBox"));
    HexBox->setModel(FHexModel);
    HexBox->setFont(fixed);
    HexBox->setUniformItemSizes(true);
    HexBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A fixed 14-pixel row keeps the hex lines tight under the header strip.
    HexBox->setStyleSheet(QStringLiteral("QListView::item { height: 14px; padding: 0px; }"));
    withMenu(HexBox);
    bTLB = new QPushButton(QStringLiteral("Display Type Library"), HexPanel);
    connect(bTLB, &QPushButton::clicked, this, &TResourcesPage::bTLBClick);
    auto* hexLayout = static_cast<QVBoxLayout*>(HexPanel->layout());
    hexLayout->addWidget(new THexHeaderStrip(fixed, HexPanel));
    hexLayout->addWidget(HexBox, 1);
    hexLayout->addWidget(bTLB);

    MemoPanel = HeaderPanel(MemoCaption, QString(), ResPanel);
    Memo = new QPlainTextEdit(MemoPanel);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    Memo->setFont(fixed);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    withMenu(Memo);
    RichEdit = new QTextEdit(MemoPanel);
    RichEdit->setObjectName(QStringLiteral("RichEdit"));
    RichEdit->setReadOnly(true);
    RichEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    withMenu(RichEdit);
    bDD = new QPushButton(QStringLiteral("Display dialog"), MemoPanel);
    connect(bDD, &QPushButton::clicked, this, &TResourcesPage::bDDClick);
    MemoNote = new QLabel(QString::fromLatin1(kIncompleteTextNote), MemoPanel);
    MemoNote->setObjectName(QStringLiteral("MemoNote"));
    MemoNote->setMargin(3);
    MemoNote->setWordWrap(true);
    MemoNote->setStyleSheet(QStringLiteral("QLabel { background: #FFF4CE; color: #5C4300; }"));
    MemoNote->hide();
    ManifestView = new TManifestTree(MemoPanel);
    ManifestView->setObjectName(QStringLiteral("ManifestView"));
    withMenu(ManifestView);
    MemoSplitter = new QSplitter(Qt::Vertical, MemoPanel);
    MemoSplitter->setObjectName(QStringLiteral("MemoSplitter"));
    MemoSplitter->setChildrenCollapsible(false);
    MemoSplitter->addWidget(ManifestView);
    MemoSplitter->addWidget(Memo);
    MemoSplitter->addWidget(RichEdit);
    // A manifest's tree takes three fifths, its text the rest.
    MemoSplitter->setStretchFactor(0, 3);
    MemoSplitter->setStretchFactor(1, 2);
    MemoSplitter->setStretchFactor(2, 2);
    auto* memoLayout = static_cast<QVBoxLayout*>(MemoPanel->layout());
    memoLayout->addWidget(MemoNote);
    memoLayout->addWidget(MemoSplitter, 1);
    memoLayout->addWidget(bDD);

    ImagePanel = HeaderPanel(ImageCaption, QString(), ResPanel);
    Image = new TImageBox(ImagePanel);
    Image->setObjectName(QStringLiteral("Image"));
    Image->SetEnlarge(true);
    connect(ActualSize, &QAction::toggled, Image, &TImageBox::SetActualSize);
    withMenu(Image);
    static_cast<QVBoxLayout*>(ImagePanel->layout())->addWidget(Image, 1);

    AVIPanel = HeaderPanel(AVICaption, QStringLiteral("AVI"), ResPanel);
    Animate = new TImageBox(AVIPanel);
    Animate->setObjectName(QStringLiteral("Animate"));
    static_cast<QVBoxLayout*>(AVIPanel->layout())->addWidget(Animate, 1);
    AnimateTimer = new QTimer(this);
    connect(AnimateTimer, &QTimer::timeout, this, &TResourcesPage::AnimateTick);

    auto* panelLayout = new QVBoxLayout(ResPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    // Every panel stretches alike; HideViewers and ViewResourceAs keep at most one panel visible,
    // so it fills the area, and the caption fills it when none is.
    for (QWidget* w : {static_cast<QWidget*>(ResPanelCaption), HexPanel, MemoPanel, ImagePanel, AVIPanel})
        panelLayout->addWidget(w, 1);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(upper);
    Splitter->addWidget(ResPanel);
    Splitter->setStretchFactor(0, 1);
    // A stretch of 0 for the viewer area sends window resizes to the tree and property list.
    Splitter->setStretchFactor(1, 0);
    Splitter->setSizes({200, 280}); // placed again when first shown
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter);

    FSaveAction->setEnabled(false);
    HideViewers();
}

TResourcesPage::~TResourcesPage() = default;

void TResourcesPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The viewer area is 280 pixels high when the page is first shown; the
    // tree and the property list take the rest.
    if (FSplitterPlaced) return;
    FSplitterPlaced = true;
    // Runs once, on the first show, when the splitter has its real height. Example: height 605,
    // handle 5 → total 600 → sizes 320 and 280; a total of 340 or less keeps the default sizes so
    // the upper part never drops below 60 pixels.
    const int total = Splitter->height() - Splitter->handleWidth();
    if (total > 280 + 60) Splitter->setSizes({total - 280, 280});
}

void TResourcesPage::Fill(const TPEReader& reader)
{
    // Clear first so no viewer, property row or hash from the previous file survives; the reader
    // must outlive its use here, as only its address is kept.
    Clear();
    FReader = &reader;
    FTreeModel->Fill(&reader.ResourceItems());
}

void TResourcesPage::Clear()
{
    HideViewers();
    ClearViewers();
    FPropModel->SetRows({});
    FPropResource = -1;
    // Hashes belong to the previous file's resources, so they are dropped with it.
    FHashes.reset();
    FTreeModel->Clear();
    FReader = nullptr;
    FPicture = {};
    FSaveAction->setEnabled(false);
}

void TResourcesPage::ShowPanel(QWidget* panel)
{
    panel->show();
    UpdateCaption();
}

void TResourcesPage::UpdateCaption()
{
    // "No resource loaded " shows whenever no panel is visible.
    const bool any = !HexPanel->isHidden() || !MemoPanel->isHidden() || !ImagePanel->isHidden() || !AVIPanel->isHidden();
    ResPanelCaption->setVisible(!any);
}

void TResourcesPage::HideViewers()
{
    for (QWidget* w : {static_cast<QWidget*>(bDD), static_cast<QWidget*>(bTLB), HexPanel, AVIPanel, MemoPanel, ImagePanel,
                       static_cast<QWidget*>(RichEdit), static_cast<QWidget*>(Memo), static_cast<QWidget*>(ManifestView)})
        w->hide();
    // -1 tells ShownKind callers that nothing is shown.
    FShownKind = -1;
    UpdateCaption();
}

void TResourcesPage::ClearViewers()
{
    // Showing any resource also empties the other pages' lists, when a handler is set.
    if (ClearOtherPages) ClearOtherPages();
    FHexModel->setStringList({});
    Memo->clear();
    MemoNote->hide();
    FMemoLines.clear();
    RichEdit->clear();
    ManifestView->clear();
    AnimateTimer->stop();
    Animate->Clear();
    // Resetting the clip after stopping the timer keeps AnimateTick from reading a stale clip.
    FClip = imaging::TAviClip();
}

void TResourcesPage::DisplayResProps(uint32_t index)
{
    const TResourceItem& item = FReader->ResourceItems()[index];
    std::vector<std::pair<std::string, std::string>> rows;
    // Each row is split at its first '='; "Size=1024" becomes ("Size", "1024"), and a row with no
    // '=' becomes a key with an empty value.
    for (const std::string& row : ResourceProperties(item)) {
        const size_t eq = row.find('=');
        rows.emplace_back(row.substr(0, eq), eq == std::string::npos ? std::string() : row.substr(eq + 1));
    }
    auto [md5, sha256] = HashValues(index);
    // The two hash rows go last; SetHashes updates them by position.
    rows.emplace_back("MD5", std::move(md5));
    rows.emplace_back("SHA256", std::move(sha256));
    FPropModel->SetRows(std::move(rows));
    FPropResource = index;
}

std::pair<std::string, std::string> TResourcesPage::HashValues(uint32_t index) const
{
    // With hashes present but no entry for this index, both values are empty; with no hashes yet,
    // a null part goes to PartHashText for its waiting text.
    const TPartHash* hash = FHashes && index < FHashes->Resources.size() ? &FHashes->Resources[index] : nullptr;
    if (FHashes && !hash) return {};
    return {PartHashText(hash, false).toStdString(), PartHashText(hash, true).toStdString()};
}

void TResourcesPage::SetHashes(std::shared_ptr<const TPartHashes> hashes)
{
    FHashes = std::move(hashes);
    // A type node or an empty list has no hash rows to update.
    if (FPropResource < 0) return;
    // The two rows are the last of the list: their values change in place.
    auto [md5, sha256] = HashValues(static_cast<uint32_t>(FPropResource));
    const int rows = FPropModel->rowCount();
    FPropModel->SetValue(rows - 2, std::move(md5));
    FPropModel->SetValue(rows - 1, std::move(sha256));
}

void TResourcesPage::ResTreeChange(const QModelIndex& node)
{
    HideViewers();
    if (!FReader) return;
    if (FTreeModel->IsResourceNode(node)) {
        const auto index = static_cast<uint32_t>(FTreeModel->ResourceIndex(node));
        DisplayResProps(index);
        // Painted now, so the new properties show before the slower viewer work under the busy
        // cursor.
        ResPropList->viewport()->repaint();
        ShowResource(index);
        FSaveAction->setEnabled(true);
        return;
    }
    FSaveAction->setEnabled(false);
    FPropResource = -1;
    if (node.isValid())
        FPropModel->SetRows({{"Count", std::to_string(FTreeModel->rowCount(node))}});
}

void TResourcesPage::ShowResource(uint32_t index)
{
    const TBusy busy;
    const TResourceItem& item = FReader->ResourceItems()[index];
    // With a section named "UPX0" present, bitmaps and the text types are shown as hex instead of
    // being decoded.
    const bool upx = FReader->SectionExists("UPX0");
    int kind = imaging::vkHex;
    switch (item.Typ) {
    case 1: case 3: kind = imaging::vkIcon; break;
    case 2: kind = upx ? imaging::vkHex : imaging::vkBitmap; break;
    case 4: case 5: case 6: case 9: case 11: case 23: case 24: case kResTypeRegistry:
        kind = upx ? imaging::vkHex : imaging::vkText;
        break;
    case kResTypeAvi: kind = imaging::vkAVI; break;
    default: break;
    }
    // Any type not listed, including unknown ones, falls back to hex.
    ViewResourceAs(kind, index);
}

void TResourcesPage::FillHexList(const TByteView& bytes)
{
    // The dump is truncated beyond kMaxHexDumpBytes; the warning goes through ShowWarning so it
    // can be replaced.
    if (bytes.Size() > kMaxHexDumpBytes)
        ShowWarning(QStringLiteral("Resource is too big and it will be truncated for viewing."));
    std::vector<std::string> lines;
    try {
        // Lines are appended to the vector as they are built, so a throw midway still leaves the
        // earlier lines to show.
        HexDumpLines(bytes, lines);
    } catch (const std::exception&) {
        // The lines built so far stay.
    }
    QStringList list;
    list.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& l : lines) list << QString::fromStdString(l);
    FHexModel->setStringList(list);
}

void TResourcesPage::ViewResourceAs(int kind, uint32_t index)
{
    // Only empties the viewers; hiding the previous panel is the caller's job (ResTreeChange and
    // cmViewResAs call HideViewers first), otherwise two panels could show at once.
    ClearViewers();
    if (!FReader || index >= FReader->ResourceCount()) return;
    const TResourceItem& item = FReader->ResourceItems()[index];
    const TByteView bytes = FReader->ResourceBytes(item);
    // The hex view is also the fallback when a picture or clip cannot be decoded; the TYPELIB
    // button shows only for that type.
    auto showHex = [&] {
        FillHexList(bytes);
        bTLB->setVisible(item.Typ == kResTypeTypeLib);
        HexPanel->show();
        FShownKind = imaging::vkHex;
        UpdateCaption();
    };
    switch (kind) {
    case imaging::vkHex: showHex(); return;
    case imaging::vkText:
    case imaging::vkRTF: {
        bool complete = false;
        try {
            // Lines go into FMemoLines as they are produced; complete is false when the data ends
            // early or rendering throws.
            complete = RenderResourceText(FReader->ExeImage(), item, FMemoLines);
        } catch (const std::exception&) {
            // The lines produced so far stay.
        }
        // The incomplete-text note belongs to the plain-text view only, not to RTF.
        MemoNote->setVisible(!complete && kind == imaging::vkText);
        QString text;
        for (size_t i = 0; i < FMemoLines.size(); ++i) {
            if (i) text += QLatin1Char('\n');
            text += QString::fromStdString(FMemoLines[i]);
        }
        Memo->setPlainText(text);
        // The dialog button needs type 5 and a template that CanDisplayDialog accepts.
        bDD->setVisible(item.Typ == 5 && CanDisplayDialog(bytes));
        if (kind == imaging::vkRTF) {
            const std::string html =
                RtfToHtml(std::string_view(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()));
            RichEdit->setHtml(QString::fromStdString(html));
            RichEdit->moveCursor(QTextCursor::Start);
            // A QTextDocument always has at least one block, so an empty document is counted as 0
            // lines rather than 1.
            const int lines = RichEdit->document()->isEmpty() ? 0 : RichEdit->document()->blockCount();
            MemoCaption->setText(QStringLiteral("RTF: %1 line(s)").arg(lines));
            RichEdit->show();
        } else {
            Memo->moveCursor(QTextCursor::Start);
            MemoCaption->setText(QStringLiteral("Text: %1 line(s)").arg(FMemoLines.size()));
            Memo->show();
            // Type 24 with the reader's signature 0x4550 gets the manifest tree; the text is shown
            // either way.
            if (item.Typ == 24 && FReader->Signature() == 0x4550) {
                // The manifest's items above its text, the text kept whatever the tree says.
                const TManifest manifest = ParseManifest(bytes);
                ManifestView->Show(manifest);
                ManifestView->show();
                // The tree three fifths; an error's one line a quarter, so that the text shows the place.
                const int total = MemoSplitter->height();
                // Example: total 500 → tree 300 and text 200; with an error, tree 125 and text
                // 375. Below 121 pixels the sizes are left alone, and RichEdit gets 0.
                const int tree = manifest.Error ? total / 4 : total * 3 / 5;
                if (total > 120) MemoSplitter->setSizes({tree, total - tree, 0});
                // The caret at the fault's place in the text.
                const QTextBlock block =
                    manifest.Error ? Memo->document()->findBlockByNumber(static_cast<int>(manifest.Error->Line) - 1) : QTextBlock();
                if (block.isValid()) {
                    QTextCursor cursor(block);
                    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor,
                                        std::min(static_cast<int>(manifest.Error->Column) - 1, block.length() - 1));
                    Memo->setTextCursor(cursor);
                    Memo->centerCursor();
                }
            }
        }
        FShownKind = kind;
        ShowPanel(MemoPanel);
        return;
    }
    case imaging::vkBitmap:
    case imaging::vkIcon:
    case imaging::vkJPEG:
    case imaging::vkPNG:
    case imaging::vkGIF: {
        // The kind picks the decoder, so a resource can be read as a format other than its type
        // suggests; a null result drops back to hex.
        imaging::TPicture picture = imaging::ResourcePicture(item.Typ, bytes, kind);
        if (picture.Null()) {
            showHex();
            return;
        }
        // Indexed by kind, so entries 3 to 7 must stay in line with vkBitmap through vkGIF.
        static const char* const kCaptions[] = {"", "", "", "Bitmap", "Icon", "JPEG", "PNG", "GIF"};
        ImageCaption->setText(QStringLiteral("%1 - %2 x %3")
                                  .arg(QLatin1String(kCaptions[kind]))
                                  .arg(picture.Image.width())
                                  .arg(picture.Image.height()));
        Image->SetImage(picture.Image);
        // Kept after the view changes; SaveResource writes this picture's file form.
        FPicture = std::move(picture);
        FShownKind = kind;
        ShowPanel(ImagePanel);
        return;
    }
    case imaging::vkAVI: {
        // A clip that fails to open is reset so Clip() reports no frames, and hex is shown
        // instead.
        if (!FClip.Open(bytes)) {
            FClip = imaging::TAviClip();
            showHex();
            return;
        }
        AVICaption->setText(QStringLiteral("AVI: %1 frames(s)").arg(FClip.FrameCount()));
        // The first frame shows at once; the timer brings the next after FrameInterval.
        Animate->SetImage(FClip.NextFrame());
        AnimateTimer->start(FClip.FrameInterval());
        FShownKind = kind;
        ShowPanel(AVIPanel);
        return;
    }
    default: return;
    }
}

void TResourcesPage::AnimateTick()
{
    // A clip with no frames stops the timer rather than asking for a frame.
    if (FClip.FrameCount() == 0) {
        AnimateTimer->stop();
        return;
    }
    Animate->SetImage(FClip.NextFrame());
}

int64_t TResourcesPage::FocusedResource() const
{
    const QModelIndex node = ResTree->currentIndex();
    return FTreeModel->IsResourceNode(node) ? FTreeModel->ResourceIndex(node) : -1;
}

void TResourcesPage::PopupMenu1Popup()
{
    const int64_t index = FocusedResource();
    // View as needs a resource node; Show in Hex also needs a reader and a file range for it.
    FViewAsMenu->setEnabled(index >= 0);
    FShowInHex->setEnabled(index >= 0 && FReader &&
                           modulart::ResourceRange(*FReader, static_cast<uint32_t>(index)).has_value());
}

QMenu* TResourcesPage::ResourceMenu()
{
    PopupMenu1Popup();
    return FMenu;
}

void TResourcesPage::cmViewResAs(int kind)
{
    const int64_t index = FocusedResource();
    if (index < 0) return;
    const TBusy busy;
    // ViewResourceAs does not hide the panel already shown, so this does.
    HideViewers();
    ViewResourceAs(kind, static_cast<uint32_t>(index));
}

QStringList TResourcesPage::HexLines() const { return FHexModel->stringList(); }

QStringList TResourcesPage::MemoLines() const
{
    QStringList out;
    for (const std::string& l : FMemoLines) out << QString::fromStdString(l);
    return out;
}

QString TResourcesPage::acSaveResBeforeExecute() const
{
    // The proposed file name is the text the tree shows for the current node.
    QString name = FTreeModel->data(ResTree->currentIndex(), Qt::DisplayRole).toString();
    // A resource name may hold characters a file name cannot.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    // NUL and '/' are both replaced with '_', since neither can stand in a file name.
    name.replace(QChar(0), QLatin1Char('_'));
    return name;
}

void TResourcesPage::acSaveResExecute()
{
    const int64_t index = FocusedResource();
    if (index < 0 || !FReader) return;
    QFileDialog dialog(this, QStringLiteral("Save resource"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.selectFile(acSaveResBeforeExecute());
    // Cancelling the dialog or choosing no file saves nothing.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        SaveResource(static_cast<uint32_t>(index), dialog.selectedFiles().first());
}

bool TResourcesPage::SaveResource(uint32_t index, const QString& fileName)
{
    if (!FReader || index >= FReader->ResourceCount()) return false;
    const TResourceItem& item = FReader->ResourceItems()[index];
    try {
        const std::string path = fileName.toStdString();
        switch (item.Typ) {
        case 1: case 2: case 3:
            // The picture the image viewer holds; nothing when it holds none.
            if (FPicture.Null()) return true;
            WriteFileAtomic(path, FPicture.File);
            return true;
        case 4: case 5: case 6: case 9: case 11: {
            std::string text;
            // Each line ends with "\r\n", the last included: lines "a" and "b" give "a\r\nb\r\n".
            for (const std::string& l : FMemoLines) text += l + "\r\n";
            WriteFileAtomic(path, std::string_view(text));
            return true;
        }
        default: {
            const TByteView bytes = FReader->ResourceBytes(item);
            // Every other type is written as its raw resource bytes.
            WriteFileAtomic(path, std::span<const uint8_t>(bytes.Data(), bytes.Size()));
            return true;
        }
        }
    } catch (const std::exception& e) {
        // Any failure, from conversion or writing, is reported through ShowError and returns
        // false.
        ShowError(QString::fromUtf8(e.what()));
        return false;
    }
}

void TResourcesPage::bDDClick()
{
    const int64_t index = FocusedResource();
    if (index < 0 || !FReader) return;
    // Acts on the focused resource node; a type node or no reader does nothing.
    DisplayDialog(*FReader, static_cast<uint32_t>(index), this);
}

void TResourcesPage::bTLBClick()
{
    const int64_t index = FocusedResource();
    if (index < 0 || !FReader) return;
    // Like bDDClick, ignores a type node and a page with no reader.
    ShowTypeLibrary(*FReader, static_cast<uint32_t>(index), this);
}

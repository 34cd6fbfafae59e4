/*
 * Runs the main window. It builds the menu, an info strip with the file's icon and kind, a tab
 * widget with one page per TPage, and a collapsible search tool. Opening a file follows a fixed
 * order: ResetPages empties every view, the reader closes, OpenExecutable maps the new file, and
 * DisplayData fills each page and shows only the pages that have data for it. The window loads the
 * user's rule paths and dependency settings from the layout storage after a restore, and writes
 * them after saves. It also saves reports, the overlay and the icon through file dialogs, and it
 * can open a dependency in a child window of its own.
 */
#include "gui/MainWindow.h"

#include "gui/AboutDlg.h"
#include "gui/DataPages.h"
#include "gui/FlipPanel.h"
#include "gui/HeaderPage.h"
#include "gui/DisasmPage.h"
#include "gui/HexView.h"
#include "gui/IndicatorsPage.h"
#include "gui/LayoutPage.h"
#include "gui/RulesPanel.h"
#include "gui/ListModels.h"
#include "gui/ListPage.h"
#include "gui/RelocationsPage.h"
#include "gui/ResourcesPage.h"
#include "gui/StringsPage.h"
#include "reader/FileParts.h"
#include "core/FileWriter.h"
#include "reader/Open.h"
#include "reader/PEReader.h"
#include "report/PageText.h"
#include "report/Report.h"
#include "resources/Icons.h"
#include "runtime/PackageInfo.h"
#include "resources/VersionInfo.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QBuffer>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QChildEvent>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStackedLayout>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>

// Each filter alternates a description and its patterns, separated by '|', with ';' between the
// patterns; QtFileFilter converts them into Qt's form.
const char kOpenFilter[] =
    "Supported files|*.exe;*.dll;*.ocx;*.sys;*.tlb;*.lib;*.pkg;*.bpl;*.dpl;*.cpl;*.dpl;*.olb;*.dbg;*.vxd;*.drv;*.ax;"
    "*.acm;*.fon;*.scr|Executables|*.exe|DLLs|*.dll|ActiveX|*.ocx|Type libraries|*.tlb|Drivers|*.drv;*.sys|Codecs|"
    "*.ax;*.acm|VxDs|*.vxd|Fonts|*.fon|Screensavers|*.scr|Borland packages|*.bpl;*.dpl|Control panel applets|*.cpl|"
    "All files|*.*";
const char kReportFilter[] = "Text files|*.txt|All files|*.*";
const char kBitmapFilter[] = "Bitmaps|*.bmp|All files|*.*";

// Pairs of parts become "Description (patterns)" joined by ";;". For example, "Text
// files|*.txt|All files|*.*" becomes "Text files (*.txt);;All files (*.*)". A trailing unpaired
// part is dropped.
QString QtFileFilter(const char* filter)
{
    const QStringList parts = QString::fromUtf8(filter).split(QLatin1Char('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // Qt separates the patterns inside the parentheses with spaces.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out.join(QStringLiteral(";;"));
}

QImage IconToBitmap(const QPixmap& icon, const QColor& colour)
{
    // The image is one row taller than the icon and has no alpha channel. Filling it first turns
    // the transparent pixels and the extra bottom row into the given colour.
    QImage bitmap(icon.width(), icon.height() + 1, QImage::Format_RGB32);
    bitmap.fill(colour);
    QPainter p(&bitmap);
    p.drawPixmap(0, 0, icon);
    return bitmap;
}

QRect StartFrameGeometry(const QRect& workArea, int screenWidth)
{
    // The window is 800 wide on screens up to 800 pixels wide and 1024 wide otherwise, never wider
    // than the work area, and as tall as the work area. On a 1920-wide work area the left edge is
    // (1920 - 1024) / 2 = 448.
    const int width = std::min(screenWidth <= 800 ? 800 : 1024, workArea.width());
    return {workArea.left() + (workArea.width() - width) / 2, workArea.top(), width, workArea.height()};
}

QRect FitFrameToWorkArea(const QRect& frame, const QRect& workArea)
{
    // The size is clipped to the work area first, so the moves below can always bring the frame
    // fully inside. For example, a frame at x = 1800 that is 400 wide, in a work area ending at x
    // = 1919, is moved right-aligned to x = 1520.
    QRect fitted(frame.topLeft(), frame.size().boundedTo(workArea.size()));
    if (fitted.right() > workArea.right()) fitted.moveRight(workArea.right());
    if (fitted.bottom() > workArea.bottom()) fitted.moveBottom(workArea.bottom());
    if (fitted.left() < workArea.left()) fitted.moveLeft(workArea.left());
    if (fitted.top() < workArea.top()) fitted.moveTop(workArea.top());
    return fitted;
}

namespace {

struct TPageInfo {
    const char* Name;
    const char* Caption;
};

// The entries are indexed by TPage. CreatePages adds the tabs in this order, so a TPage value is
// also its tab index, and the order must match the enum.
const TPageInfo kPages[pgCount] = {
    {"tsHdr", " Header "},
    {"tsSec", " Sections "},
    {"tsDir", " Directories "},
    {"tsExp", " Exports "},
    {"tsImp", " Imports "},
    {"tsRes", " Resources "},
    {"tsStrings", " Strings "},
    {"tsNETMD", " .NET Metadata"},
    {"tsLoadConfig", " Load Config "},
    {"tsDebug", " Debug "},
    {"tsTLS", " Thread Local Storage "},
    {"tsExc", " Exceptions "},
    {"tsUnits", " Units "},
    {"tsForms", " Forms "},
    {"tsPkgs", " Packages "},
    {"tsClasses", " Classes "},
    {"tsFlags", " Flags "},
    {"tsRelocs", " Relocations "},
    {"tsLayout", " Layout "},
    {"tsIndicators", " Indicators "},
    {"tsHEX", " Hex View "},
    {"tsDisasm", " Disassembly "},
    {"tsDeps", " Dependencies "},
};

// The busy cursor while a file opens, restored whatever happens.
struct TBusyCursor {
    // The override cursor is restored in the destructor, so an early return or an exception cannot
    // leave the busy cursor in place.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

// Enter in any control of the search panel starts the search, as the
// window's default button would: the filter watches the panel's controls,
// those added later included, and leaves pop-ups (the history list) alone.
class TEnterStartsSearch : public QObject {
public:
    TEnterStartsSearch(QWidget* panel, std::function<void()> search)
        : QObject(panel), FPanel(panel), FSearch(std::move(search))
    {
        Watch(panel);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // When a widget is added to a watched widget, it is watched as well, together with the
        // children it already has.
        if (event->type() == QEvent::ChildAdded) {
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) Watch(child);
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            auto* widget = qobject_cast<QWidget*>(watched);
            // Pop-ups such as the combo box's history list are separate windows, so the window
            // check skips their keys. Disabled controls are skipped too.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && widget &&
                widget->window() == FPanel->window() && widget->isEnabled()) {
                FSearch();
                // Returning true consumes the key, so Enter does not also reach the control.
                return true;
            }
        }
        return false;
    }

private:
    void Watch(QWidget* widget)
    {
        widget->installEventFilter(this);
        // Each level watches only its direct children and recurses, so the whole subtree ends up
        // filtered once.
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) Watch(child);
    }

    QWidget* FPanel;
    std::function<void()> FSearch;
};

QPixmap GenericFileIcon(const QStyle* style)
{
    // The theme's executable icon is tried first; when the theme has none, the style's generic
    // file icon is used, at 32x32.
    QIcon icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (icon.isNull()) icon = style->standardIcon(QStyle::SP_FileIcon);
    return icon.pixmap(32, 32);
}

} // namespace

Twnd_pe_Main::Twnd_pe_Main(QWidget* parent) : TLMForm(parent), FPE(std::make_unique<modulart::TPEReader>())
{
    FormCreate();
}

namespace {
// Where the layout file keeps the user's rule paths.
constexpr char kRulesSection[] = "Twnd_pe_Main\\RulesPanel";
constexpr char kRulePathsKey[] = "RulePaths";
// Where it keeps the dependency settings; the folders are a list section of
// their own ("Count", then "0", "1", ...).
constexpr char kDepsSection[] = "Twnd_pe_Main\\Dependencies";
constexpr char kDepsFoldersSection[] = "Twnd_pe_Main\\Dependencies\\DepsFolders";
constexpr char kDepsWinePrefixKey[] = "DepsWinePrefix";
constexpr char kDepsUseWineKey[] = "DepsUseWine";
// Folders read back from the layout file at most.
constexpr int kMaxDepsFolders = 1000;
} // namespace

Twnd_pe_Main::~Twnd_pe_Main()
{
    // The views drop their pointers into the image before the reader unmaps it.
    ResetPages();
}

// The caption keeps the spaces around the text, as the tab shows it.
QString Twnd_pe_Main::PageCaption(TPage page) { return QString::fromUtf8(kPages[page].Caption); }

void Twnd_pe_Main::FormCreate()
{
    setWindowTitle(QStringLiteral("Kavex Modulart"));
    FApplicationTitle = QStringLiteral("Kavex Modulart");
    // The frame is not known before the window is shown: the client area
    // takes the frame's place until then (FitFrameOnce).
    if (const QScreen* screen = QApplication::primaryScreen())
        setGeometry(StartFrameGeometry(screen->availableGeometry(), screen->geometry().width()));

    // The actions must exist before the pages: the resources page receives acSaveRes, and the
    // icon's menu uses acSaveBMP.
    CreateActions();

    lError = new QLabel;
    lError->setAlignment(Qt::AlignCenter);
    lError->setWordWrap(true);

    ClientPanel = new QWidget;
    auto* info = new QWidget(ClientPanel);
    // The strip has a fixed height of 41 pixels, room for the 32-pixel icon plus the layout's
    // margins.
    info->setFixedHeight(41);
    InfoIcon = new QLabel(info);
    InfoIcon->setFixedSize(32, 32);
    InfoIcon->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click on the icon offers only "Save as bitmap...".
    connect(InfoIcon, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(InfoIcon);
        menu.addAction(acSaveBMP);
        menu.exec(InfoIcon->mapToGlobal(pos));
    });
    InfoLabel1 = new QLabel(info);
    QFont bold = InfoLabel1->font();
    bold.setBold(true);
    InfoLabel1->setFont(bold);
    InfoLabel2 = new QLabel(info);
    for (QLabel* l : {InfoLabel1, InfoLabel2}) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto* labels = new QVBoxLayout;
    labels->setSpacing(0);
    labels->addWidget(InfoLabel1);
    labels->addWidget(InfoLabel2);
    auto* infoLayout = new QHBoxLayout(info);
    infoLayout->setContentsMargins(4, 2, 8, 2);
    infoLayout->addWidget(InfoIcon);
    infoLayout->addLayout(labels, 1);

    pc = new QTabWidget(ClientPanel);
    pc->setUsesScrollButtons(true);
    pc->setElideMode(Qt::ElideNone);
    pc->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab:selected { font-weight: bold; }"));
    // Pages that do not fit can be picked from a list.
    auto* pick = new QToolButton(pc);
    pick->setArrowType(Qt::DownArrow);
    pick->setPopupMode(QToolButton::InstantPopup);
    pick->setAutoRaise(true);
    auto* pickMenu = new QMenu(pick);
    pick->setMenu(pickMenu);
    // The menu is rebuilt each time it opens, so it lists only the tabs visible for the current
    // file, with their captions trimmed.
    connect(pickMenu, &QMenu::aboutToShow, this, [this, pickMenu] {
        pickMenu->clear();
        for (int i = 0; i < pgCount; ++i)
            if (pc->isTabVisible(i))
                pickMenu->addAction(pc->tabText(i).trimmed(), this, [this, i] { pc->setCurrentIndex(i); });
    });
    pc->setCornerWidget(pick, Qt::TopRightCorner);
    // The pages must exist before the connect to IndicatorsPage->Rules further down.
    CreatePages();

    // The search tool, below the pages behind a splitter.
    auto* split = new QSplitter(Qt::Vertical, ClientPanel);
    split->setChildrenCollapsible(false);
    split->addWidget(pc);
    // The search panel creates FlipPanel and FSRModel. FormCreate uses FlipPanel below, and
    // ResetPages uses FSRModel, so this call must come before both.
    split->addWidget(CreateSearchPanel());
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);

    auto* clientLayout = new QVBoxLayout(ClientPanel);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    clientLayout->addWidget(info);
    clientLayout->addWidget(split, 1);

    auto* central = new QWidget(this);
    FClientStack = new QStackedLayout(central);
    // The stack holds the error label, shown while no file is open, and the client panel. It
    // starts on the label.
    FClientStack->addWidget(lError);
    FClientStack->addWidget(ClientPanel);
    FClientStack->setCurrentWidget(lError);
    setCentralWidget(central);

    // The window keeps its layout in the program's layout file, read-only
    // until "Persistent Layout" is checked; files can be dropped on it.
    LayoutManager().SetStorage(ApplicationStorage());
    SetLayoutReadOnly(true);
    // The user's rule paths are kept with the layout as one value, written
    // only once rules were chosen (a layout file without them stays as it
    // was), saved with the layout and at once on a new choice, and loaded
    // again at start.
    connect(IndicatorsPage->Rules, &TRulesPanel::RulePathsChanged, this, [this] { SaveRulePaths(); });
    // Every layout save also writes the rule paths and the dependency settings.
    OnAfterSave = [this] {
        SaveRulePaths();
        SaveDepsSettings();
    };
    SetAcceptFiles(true);
    SetLayoutControl(true);
    // Only the first dropped file is opened.
    OnDropFiles = [this](const QStringList& files) { LMFormDropFiles(files); };
    OnAfterRestore = [this] { LMFormAfterRestore(); };

    // FDisplaying is true only while DisplayData runs. The header page holds a pointer to it.
    FDisplaying = false;
    FlipPanel->SetExpanded(false);
    pc->setCurrentIndex(pgHeader);
    // All pages start empty; this also clears the search results.
    ResetPages();
}

void Twnd_pe_Main::CreateActions()
{
    acOpen = new QAction(QStringLiteral("&Open..."), this);
    acOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    acOpen->setToolTip(QStringLiteral("Open"));
    acOpen->setStatusTip(QStringLiteral("Opens an existing file"));
    connect(acOpen, &QAction::triggered, this, &Twnd_pe_Main::acOpenExecute);

    acExit = new QAction(QStringLiteral("E&xit"), this);
    // Escape closes the window.
    acExit->setShortcut(QKeySequence(Qt::Key_Escape));
    acExit->setToolTip(QStringLiteral("Exit"));
    acExit->setStatusTip(QStringLiteral("Quits the application"));
    connect(acExit, &QAction::triggered, this, &QWidget::close);

    acSaveReport = new QAction(QStringLiteral("Save text report..."), this);
    // Report, search and overlay stay disabled until a file opens: OpenFile enables the first two,
    // and DisplayData enables the overlay only when one is found.
    acSaveReport->setEnabled(false);
    connect(acSaveReport, &QAction::triggered, this, &Twnd_pe_Main::acSaveReportExecute);

    // Enabled and run by the resources page.
    acSaveRes = new QAction(QStringLiteral("Save resource..."), this);
    acSaveRes->setEnabled(false);

    acSearch = new QAction(QStringLiteral("Search..."), this);
    acSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    acSearch->setEnabled(false);
    connect(acSearch, &QAction::triggered, this, &Twnd_pe_Main::acSearchExecute);

    acPersistent = new QAction(QStringLiteral("Persistent Layout"), this);
    acPersistent->setCheckable(true);
    acPersistent->setChecked(false);
    connect(acPersistent, &QAction::triggered, this, &Twnd_pe_Main::acPersistentExecute);

    acDepsFolders = new QAction(QStringLiteral("Dependency folders..."), this);
    acDepsFolders->setStatusTip(QStringLiteral("Sets the folders and the Wine prefix where the Dependencies page looks for modules"));
    connect(acDepsFolders, &QAction::triggered, this, &Twnd_pe_Main::acDepsFoldersExecute);

    acAbout = new QAction(QStringLiteral("About..."), this);
    connect(acAbout, &QAction::triggered, this, &Twnd_pe_Main::acAboutExecute);

    acSaveOverlay = new QAction(QStringLiteral("Save overlay..."), this);
    acSaveOverlay->setEnabled(false);
    connect(acSaveOverlay, &QAction::triggered, this, &Twnd_pe_Main::acSaveOverlayExecute);

    acSaveBMP = new QAction(QStringLiteral("Save as bitmap..."), this);
    connect(acSaveBMP, &QAction::triggered, this, &Twnd_pe_Main::acSaveBMPExecute);

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(acOpen);
    file->addAction(acSaveReport);
    file->addAction(acSaveRes);
    file->addAction(acSaveOverlay);
    file->addSeparator();
    file->addAction(acSearch);
    file->addSeparator();
    file->addAction(acDepsFolders);
    file->addAction(acPersistent);
    file->addSeparator();
    file->addAction(acAbout);
    file->addSeparator();
    file->addAction(acExit);
    // The shortcuts work wherever the focus is in the window.
    for (QAction* a : {acOpen, acExit, acSearch}) addAction(a);
}

void Twnd_pe_Main::CreatePages()
{
    // The header page gets the address of FDisplaying so it can read the flag itself.
    HeaderPage = new THeaderPage(&FDisplaying, pc);
    // The models are created without a parent because each TListPage takes ownership of its model.
    SecList = new TListPage(new TSectionModel(nullptr), pc);
    DirList = new TListPage(new TDirectoryModel(nullptr), pc);
    StringsPage = new TStringsPage(pc);
    HexEd = new THexView(pc);
    FPages[pgHeader] = HeaderPage;
    FPages[pgSections] = SecList;
    FPages[pgDirectories] = DirList;
    FPages[pgStrings] = StringsPage;
    FPages[pgHexView] = HexEd;
    ExportList = new TListPage(new TExportModel(nullptr), pc);
    ImportsPage = new TImportsPage(pc);
    MDPage = new TMetadataPage(pc);
    // The getter lambdas capture nothing, so they convert to the plain function pointer TGetter.
    LCList = new TListPage(
        new TReaderRowsModel([](const modulart::TPEReader& r) -> const modulart::TNameValueTable& { return r.LoadConfigRows(); },
                             nullptr),
        pc);
    DebugPage = new TDebugPage(pc);
    TLSList = new TListPage(
        new TReaderRowsModel([](const modulart::TPEReader& r) -> const modulart::TNameValueTable& { return r.TLSRows(); },
                             nullptr),
        pc);
    ExcList = new TListPage(new TExceptionModel(nullptr), pc);
    RelocPage = new TRelocationsPage(pc);
    UnitBox = new TNameListPage(3, true, true, pc);
    FormsPage = new TFormsPage(pc);
    PkgBox = new TNameListPage(3, true, true, pc);
    ClassBox = new TNameListPage(3, true, true, pc);
    FlagBox = new TNameListPage(1, false, false, pc);
    // UnitBoxDblClick: the chosen unit name goes to the clipboard.
    connect(UnitBox->List, &QAbstractItemView::doubleClicked, this, [this] {
        const QString text = UnitBox->List->SelectedText();
        if (!text.isEmpty()) QApplication::clipboard()->setText(text);
    });
    FPages[pgExports] = ExportList;
    FPages[pgImports] = ImportsPage;
    FPages[pgNETMetadata] = MDPage;
    FPages[pgLoadConfig] = LCList;
    FPages[pgDebug] = DebugPage;
    FPages[pgTLS] = TLSList;
    FPages[pgExceptions] = ExcList;
    FPages[pgRelocations] = RelocPage;
    FPages[pgUnits] = UnitBox;
    FPages[pgForms] = FormsPage;
    FPages[pgPackages] = PkgBox;
    FPages[pgClasses] = ClassBox;
    FPages[pgFlags] = FlagBox;
    ResPage = new TResourcesPage(acSaveRes, pc);
    // Showing a resource empties the lists other pages refill on a click.
    ResPage->ClearOtherPages = [this] {
        ImportsPage->FuncBox->Clear();
        DebugPage->CVModel()->SetRows({});
        FormsPage->DFM->clear();
        FormsPage->ObjectBox->Clear();
    };
    FPages[pgResources] = ResPage;
    LayoutPage = new TLayoutPage(pc);
    FPages[pgLayout] = LayoutPage;
    IndicatorsPage = new TIndicatorsPage(pc);
    FPages[pgIndicators] = IndicatorsPage;
    // The tab counts the findings once they are in: " Indicators (12) ".
    connect(IndicatorsPage, &TIndicatorsPage::CountChanged, this, [this](int count) {
        const QString caption = PageCaption(pgIndicators).trimmed();
        // A count of 0 or more is shown, as in " Indicators (12) "; -2 shows an ellipsis; any
        // other value gives the plain caption.
        pc->setTabText(pgIndicators, count >= 0    ? QStringLiteral(" %1 (%2) ").arg(caption).arg(count)
                                     : count == -2 ? QStringLiteral(" %1 (\u2026) ").arg(caption)
                                                   : PageCaption(pgIndicators));
    });
    // "Show in Hex View" from the pages that know where their items lie.
    connect(HeaderPage, &THeaderPage::ShowInHex, this, &Twnd_pe_Main::ShowInHex);
    connect(ResPage, &TResourcesPage::ShowInHex, this, &Twnd_pe_Main::ShowInHex);
    connect(LayoutPage, &TLayoutPage::ShowInHex, this, &Twnd_pe_Main::ShowInHex);
    connect(IndicatorsPage, &TIndicatorsPage::ShowInHex, this, &Twnd_pe_Main::ShowInHex);
    connect(MDPage, &TMetadataPage::ShowInHex, this, &Twnd_pe_Main::ShowInHex);
    // The row is the source row TListPage passes. The range is computed from the current reader
    // when the menu opens.
    SecList->SetHexRange([this](int row) { return modulart::SectionRange(*FPE, static_cast<uint32_t>(row)); });
    DirList->SetHexRange([this](int row) { return modulart::DirectoryRange(*FPE, static_cast<uint32_t>(row)); });
    DebugPage->DebugList->SetHexRange([this](int row) { return modulart::DebugRange(*FPE, static_cast<uint32_t>(row)); });
    for (TListPage* list : {SecList, DirList, DebugPage->DebugList})
        connect(list, &TListPage::ShowInHex, this, &Twnd_pe_Main::ShowInHex);
    // The digests of the sections' and resources' data, once the header page's worker has them.
    auto* sections = static_cast<TSectionModel*>(SecList->Model());
    // One signal feeds both the section list and the resources page; the pointer is copied to the
    // first and moved to the second.
    connect(HeaderPage, &THeaderPage::PartHashesReady, this, [this, sections](std::shared_ptr<const TPartHashes> hashes) {
        sections->SetHashes(hashes);
        ResPage->SetHashes(std::move(hashes));
    });
    // The copy actions follow "Show in Hex View" in the section list's menu and are disabled while
    // the digests are pending.
    SecList->SetMenuExtra([sections](QMenu& menu, int row) { AddHashCopyActions(menu, sections->Hash(row)); });
    CreateDisasmPage();
    DepsPage = new TDepsPage(pc);
    FPages[pgDependencies] = DepsPage;
    connect(DepsPage, &TDepsPage::OpenModule, this, &Twnd_pe_Main::OpenModuleWindow);
    // Any slot still null gets an empty QWidget, so there is a tab for each TPage and the tab
    // indexes stay equal to the page values.
    for (int i = 0; i < pgCount; ++i) {
        if (!FPages[i]) FPages[i] = new QWidget(pc);
        FPages[i]->setObjectName(QString::fromUtf8(kPages[i].Name));
        pc->addTab(FPages[i], QString::fromUtf8(kPages[i].Caption));
    }
    FExePages.Create(pc);
}

// The page value is used directly as the tab index.
bool Twnd_pe_Main::PageShown(TPage page) const { return pc->isTabVisible(page); }

void Twnd_pe_Main::SetPageShown(TPage page, bool shown) { pc->setTabVisible(page, shown); }

void Twnd_pe_Main::ResetPages()
{
    HexEd->Clear();
    DepsPage->Clear();
    DisasmPage->Reset();
    LayoutPage->Clear();
    IndicatorsPage->Clear();
    HeaderPage->Clear();
    SecList->Clear();
    DirList->Clear();
    ExportList->Clear();
    ImportsPage->Clear();
    MDPage->Clear();
    LCList->Clear();
    DebugPage->Clear();
    TLSList->Clear();
    ExcList->Clear();
    RelocPage->Clear();
    StringsPage->Clear();
    UnitBox->Clear();
    FormsPage->Clear();
    PkgBox->Clear();
    ClassBox->Clear();
    FlagBox->Clear();
    ResPage->Clear();
    // The model forgets its pointer to FSR before FSR is emptied.
    FSRModel->Clear();
    FSR.clear();
}

void Twnd_pe_Main::FitFrameOnce()
{
    // The frame is fitted at most once. Show, move and resize all call this function, because the
    // frame size is known only after the window manager has decorated the window.
    if (FFrameFitted || !isVisible() || isMaximized() || isFullScreen() || !screen()) return;
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    // These margins are the decoration around the client area. For example, a frame at
    // (0,0)-(1023,1079) with a client area at (4,30)-(1019,1075) gives margins of 4, 30, 4 and 4.
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    // Without a frame (no window manager, or not yet decorated) there is
    // nothing to fit; the start geometry already lies in the work area.
    if (margins.isNull()) return;
    // The flag is set before setGeometry, so the move and resize events it causes return at once.
    FFrameFitted = true;
    const QRect fitted = FitFrameToWorkArea(frame, screen()->availableGeometry());
    // setGeometry takes client coordinates, so the margins are removed from the fitted frame.
    if (fitted != frame) setGeometry(fitted.marginsRemoved(margins));
}

void Twnd_pe_Main::showEvent(QShowEvent* event)
{
    TLMForm::showEvent(event);
    FitFrameOnce();
}

void Twnd_pe_Main::moveEvent(QMoveEvent* event)
{
    TLMForm::moveEvent(event);
    FitFrameOnce();
}

void Twnd_pe_Main::resizeEvent(QResizeEvent* event)
{
    TLMForm::resizeEvent(event);
    FitFrameOnce();
}

void Twnd_pe_Main::FormShow(const QStringList& arguments)
{
    // arguments[0] is the program; only the first real argument is used, and only if that file
    // exists.
    if (arguments.size() < 2) return;
    const QString first = arguments.at(1);
    if (QFileInfo::exists(first)) OpenFile(first);
}

void Twnd_pe_Main::OpenFile(const QString& fileName)
{
    // Nothing of the previous file stays visible; the views let go of the
    // image before the reader unmaps it.
    ResetPages();
    FPE->Close();
    FClientStack->setCurrentWidget(lError);
    acSearch->setEnabled(false);
    acSaveReport->setEnabled(false);
    acSaveOverlay->setEnabled(false);

    // The busy cursor stays on through DisplayData, until the function returns.
    const TBusyCursor busy;
    const QString path = QFileInfo(fileName).absoluteFilePath();
    // The path is made absolute before opening. An empty error string means the open succeeded.
    const QString error = QString::fromStdString(modulart::OpenExecutable(*FPE, path.toStdString()).Error);
    if (!error.isEmpty()) {
        // After a failed open the pages are emptied again and the message appears on the error
        // label, which is already the visible widget.
        ResetPages();
        lError->setText(error);
        FApplicationTitle = windowTitle();
        return;
    }
    // The hex view shows the mapped file itself.
    const modulart::TByteView& image = FPE->Image();
    HexEd->SetData(image.Data(), image.Size());
    // An empty image keeps the hex page hidden, and ShowInHex ignores requests while this is
    // false.
    FHexLoaded = image.Size() > 0;

    DisplayData();
    // The pages become visible only after they are all filled.
    FClientStack->setCurrentWidget(ClientPanel);
    acSearch->setEnabled(true);
    acSaveReport->setEnabled(true);
}

void Twnd_pe_Main::DisplayData()
{
    // TFlag sets FDisplaying and clears it in its destructor, so the flag is reset even if filling
    // throws.
    struct TFlag {
        bool& F;
        explicit TFlag(bool& f) : F(f) { F = true; }
        ~TFlag() { F = false; }
    } displaying(FDisplaying);

    const modulart::TPEReader& pe = *FPE;
    // Hiding the active page moves the tab widget elsewhere; the page that
    // was active stays so when it is shown again.
    const int active = pc->currentIndex();
    InfoLabel1->clear();
    InfoLabel2->clear();
    // Every tab is hidden first and then shown again only by its own data test, so no tab of the
    // previous file stays visible.
    for (int i = 0; i < pgCount; ++i) SetPageShown(static_cast<TPage>(i), false);
    SetPageShown(pgHexView, FHexLoaded);
    LayoutPage->Fill(pe);
    SetPageShown(pgLayout, LayoutPage->HasParts());
    // The findings are looked for in PE files (in the background).
    if (pe.ExeImage().HasPEHeaders()) IndicatorsPage->Fill(pe);
    SetPageShown(pgIndicators, pe.ExeImage().HasPEHeaders());
    acSaveOverlay->setEnabled(modulart::FindOverlay(pe.ExeImage()).has_value());

    DisplayInfo();
    HeaderPage->Fill(pe);
    SecList->Fill(pe);
    // Without sections the directory list is not filled and stays as ResetPages left it; its tab
    // is hidden below.
    if (pe.SectionCount() > 0) DirList->Fill(pe);
    ExportList->Fill(pe);
    ImportsPage->Fill(pe);
    ResPage->Fill(pe);
    MDPage->Fill(pe);
    DebugPage->Fill(pe);
    ExcList->Fill(pe);
    RelocPage->Fill(pe);
    LCList->Fill(pe);
    TLSList->Fill(pe);
    StringsPage->Fill(pe);
    UnitBox->SetNames(pe.Units(), static_cast<int>(pe.UnitCount()));
    FormsPage->Fill(pe);
    PkgBox->SetNames(pe.Packages(), static_cast<int>(pe.PackageCount()));
    std::vector<std::string> classes;
    // The class page shows only names, copied out of the reader's class items.
    for (const modulart::TClassItem& c : pe.Classes()) classes.push_back(c.Name);
    ClassBox->SetNames(std::move(classes), static_cast<int>(pe.ClassCount()));
    if (pe.IsPackageInfo())
        FlagBox->SetNames(modulart::PackageFlagLines(pe.PackageFlags(), pe.PackageDescription()), 0);
    const modulart::TVersionInformation* vi = pe.VersionInfo();
    HeaderPage->ShowVersionPanel(vi && vi->Valid());

    SetPageShown(pgHeader, pe.DOSHeaderCount() > 0);
    SetPageShown(pgSections, pe.SectionCount() > 0);
    SetPageShown(pgDirectories, pe.SectionCount() > 0);
    SetPageShown(pgExports, pe.ExportCount() > 0);
    SetPageShown(pgImports, pe.ImportCount() > 0);
    SetPageShown(pgResources, pe.ResourceCount() > 0);
    SetPageShown(pgStrings, !pe.Strings().empty() || !pe.UnicodeStrings().empty());
    SetPageShown(pgNETMetadata, pe.MetadataTableCount() > 0);
    SetPageShown(pgLoadConfig, pe.LoadConfigCount() > 0);
    SetPageShown(pgDebug, pe.DebugCount() > 0);
    SetPageShown(pgTLS, pe.TLSCount() > 0);
    SetPageShown(pgExceptions, pe.ExceptionCount() > 0);
    SetPageShown(pgUnits, pe.UnitCount() > 0);
    SetPageShown(pgForms, pe.FormCount() > 0);
    SetPageShown(pgPackages, pe.PackageCount() > 0);
    SetPageShown(pgClasses, pe.ClassCount() > 0);
    SetPageShown(pgFlags, pe.IsPackageInfo());
    SetPageShown(pgRelocations, !pe.Relocations().Empty());
    DisasmPage->Fill(pe);
    SetPageShown(pgDisassembly, DisasmPage->HasCode());
    FillDependencies();
    FExePages.Fill(pe);
    // The page that was active stays active if the new file still shows it. For example, with
    // Exports active and a new file that has no exports, the window falls back to Header.
    pc->setCurrentIndex(active >= 0 && PageShown(static_cast<TPage>(active)) ? active : pgHeader);

    const QString name = ToQ(pe.FileName());
    setWindowTitle(QStringLiteral("Kavex Modulart - [%1]").arg(name));
    FApplicationTitle = name;
}

void Twnd_pe_Main::DisplayInfo()
{
    // The file's first icon at 32x32, else the generic icon.
    QPixmap icon;
    std::vector<uint8_t> ico;
    // The icon bytes are loaded as ICO. An icon that is not 32x32 is scaled with its aspect kept:
    // 48x48 becomes 32x32, and 64x32 becomes 32x16.
    if (modulart::FirstIconFile(FPE->ImageResources(), ico)) {
        QImage image;
        if (image.loadFromData(ico.data(), static_cast<int>(ico.size()), "ICO") && !image.isNull())
            icon = QPixmap::fromImage(image.size() == QSize(32, 32)
                                          ? image
                                          : image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    // FFileIcon records whether the file's own icon is shown rather than the generic one.
    FFileIcon = !icon.isNull();
    InfoIcon->setPixmap(FFileIcon ? icon : GenericFileIcon(style()));
    const modulart::TInfoStrip strip = modulart::InfoStripTexts(*FPE);
    InfoLabel1->setText(ToQ(strip.Kind));
    InfoLabel2->setText(ToQ(strip.Platform));
}

QWidget* Twnd_pe_Main::CreateSearchPanel()
{
    FlipPanel = new TFlipPanel(QStringLiteral(" Search tool "), nullptr);
    auto* content = new QWidget;
    auto* caption = new QLabel(QStringLiteral("Text to find:"), content);
    cbText = new QComboBox(content);
    cbText->setEditable(true);
    cbText->setInsertPolicy(QComboBox::NoInsert);
    cbText->setFixedWidth(181);
    caption->setBuddy(cbText);
    bSearch = new QPushButton(QStringLiteral("Search"), content);
    // Search is the default button of its panel; TEnterStartsSearch also makes Enter start it from
    // any of the panel's controls.
    bSearch->setDefault(true);
    bSearch->setAutoDefault(true);
    connect(bSearch, &QPushButton::clicked, this, &Twnd_pe_Main::bSearchClick);
    FSRModel = new TSearchResultModel(this);
    SRList = new QTreeView(content);
    SRList->setModel(FSRModel);
    SetUpReportView(SRList, FSRModel);
    auto* row = new QHBoxLayout;
    row->addWidget(caption);
    row->addWidget(cbText);
    row->addWidget(bSearch);
    row->addStretch(1);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addLayout(row);
    layout->addWidget(SRList, 1);
    // The filter's parent is content, so it lives exactly as long as the panel.
    new TEnterStartsSearch(content, [this] { bSearchClick(); });
    FlipPanel->SetContent(content);
    FlipPanel->SetExpandedHeight(200);
    return FlipPanel;
}

void Twnd_pe_Main::acSearchExecute()
{
    // Does nothing while no file is open.
    if (!acSearch->isEnabled()) return;
    FlipPanel->SetExpanded(true);
    cbText->setFocus();
    cbText->lineEdit()->selectAll();
}

void Twnd_pe_Main::bSearchClick()
{
    // Enter reaches this function through TEnterStartsSearch whatever the action's state, so the
    // same guard is repeated here.
    if (!acSearch->isEnabled()) return;
    const TBusyCursor busy;
    const QString text = cbText->currentText();
    bool known = false;
    // The history is matched without case: "Foo" is not added again when "foo" is already listed.
    for (int i = 0; i < cbText->count() && !known; ++i)
        known = QString::compare(cbText->itemText(i), text, Qt::CaseInsensitive) == 0;
    if (!known) {
        cbText->addItem(text);
        cbText->setCurrentText(text);
    }
    // The model lets go of FSR before it is replaced.
    FSRModel->Clear();
    try {
        // A search that throws leaves an empty result list and shows no message.
        FSR = modulart::SearchText(*FPE, text.toStdString());
    } catch (const std::exception&) {
        FSR.clear();
    }
    // The model keeps a pointer to the member FSR, which lives as long as the window.
    FSRModel->SetResults(&FSR); // DisplaySR
}

void Twnd_pe_Main::LMFormDropFiles(const QStringList& files)
{
    if (!files.isEmpty()) OpenFile(files.first());
}

void Twnd_pe_Main::acOpenExecute()
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QtFileFilter(kOpenFilter));
    // Hidden files are listed as well.
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        OpenFile(dialog.selectedFiles().first());
}

QString Twnd_pe_Main::acSaveReportBeforeExecute() const
{
    // Only the last suffix is replaced: "a.b.dll" becomes "a.b.txt".
    return QFileInfo(ToQ(FPE->FileName())).completeBaseName() + QStringLiteral(".txt");
}

void Twnd_pe_Main::acSaveReportExecute()
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QtFileFilter(kReportFilter));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.selectFile(acSaveReportBeforeExecute());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        acSaveReportAccept(dialog.selectedFiles().first());
}

void Twnd_pe_Main::acSaveReportAccept(const QString& path)
{
    try {
        modulart::SaveReport(*FPE, path.toStdString());
    } catch (const std::exception& e) {
        // Errors from writing the report appear in a message box with the window title.
        QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
    }
}

QString Twnd_pe_Main::acSaveBMPBeforeExecute() const
{
    return QFileInfo(ToQ(FPE->FileName())).completeBaseName() + QStringLiteral(".bmp");
}

void Twnd_pe_Main::acSaveBMPExecute()
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QtFileFilter(kBitmapFilter));
    dialog.setDefaultSuffix(QStringLiteral("bmp"));
    dialog.selectFile(acSaveBMPBeforeExecute());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        acSaveBMPAccept(dialog.selectedFiles().first());
}

void Twnd_pe_Main::acSaveBMPAccept(const QString& path)
{
    const QPixmap icon = InfoIcon->pixmap();
    if (icon.isNull()) return;
    // The extension is always ".bmp".
    const QFileInfo info(path);
    // The file stays in the chosen folder but always gets ".bmp": "icon.png" becomes "icon.bmp",
    // and "icon" becomes "icon.bmp".
    const QString target = info.dir().filePath(info.completeBaseName() + QStringLiteral(".bmp"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The bitmap is encoded in memory on a white background, then passed as one buffer to
    // WriteFileAtomic; any exception appears in a message box.
    IconToBitmap(icon, QColor(0xFF, 0xFF, 0xFF)).save(&buffer, "BMP");
    try {
        modulart::WriteFileAtomic(target.toStdString(),
                                  std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
    }
}

void Twnd_pe_Main::ShowInHex(quint64 offset, quint64 size)
{
    // The request is ignored when there is no hex data or the hex page is hidden.
    if (!FHexLoaded || !PageShown(pgHexView)) return;
    pc->setCurrentIndex(pgHexView);
    HexEd->SelectRange(offset, size);
    HexEd->setFocus();
}

QString Twnd_pe_Main::acSaveOverlayBeforeExecute() const
{
    // The full file name is kept: "setup.exe" gives "setup.exe.overlay".
    return QFileInfo(QString::fromStdString(FPE->FileName())).fileName() + QStringLiteral(".overlay");
}

void Twnd_pe_Main::acSaveOverlayExecute()
{
    // Cancelling the dialog returns an empty path, and then nothing is saved.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save overlay"), acSaveOverlayBeforeExecute());
    if (!path.isEmpty()) acSaveOverlayAccept(path);
}

void Twnd_pe_Main::acSaveOverlayAccept(const QString& path)
{
    // The overlay is looked up again when saving; when there is none, nothing is written.
    const auto overlay = modulart::FindOverlay(FPE->ExeImage());
    if (!overlay) return;
    try {
        modulart::WriteFileAtomic(path.toStdString(), modulart::PartBytes(FPE->ExeImage(), *overlay));
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
    }
}

void Twnd_pe_Main::acAboutExecute()
{
    TdlgAbout about(this);
    about.exec();
}

void Twnd_pe_Main::acPersistentExecute()
{
    // The layout is saved only while "Persistent Layout" is checked.
    SetLayoutReadOnly(!acPersistent->isChecked());
}

void Twnd_pe_Main::SaveRulePaths()
{
    const auto storage = LayoutManager().Storage();
    // Nothing is written without storage, while the layout is read-only, or while a restore is in
    // progress.
    if (!storage || LayoutReadOnly() || LayoutManager().Restoring()) return;
    const std::string paths = IndicatorsPage->Rules->RulePaths().toStdString();
    storage->Open(false);
    // An empty choice removes the value, but only if the file has it.
    if (!paths.empty())
        storage->WriteString(kRulesSection, kRulePathsKey, paths);
    else if (storage->ValueExists(kRulesSection, kRulePathsKey))
        storage->DeleteValue(kRulesSection, kRulePathsKey);
    storage->Close();
}

void Twnd_pe_Main::LMFormAfterRestore()
{
    if (const auto storage = LayoutManager().Storage()) {
        storage->Open(true);
        const std::string paths = storage->ReadString(kRulesSection, kRulePathsKey, "");
        // The dependency settings, when the user chose them in an earlier run.
        std::optional<TDepsSettings> deps;
        // The UseWine key marks settings that were saved. Without it the defaults stay and
        // FDepsChosen stays false, so nothing is written back later.
        if (storage->ValueExists(kDepsSection, kDepsUseWineKey)) {
            deps.emplace();
            deps->UseWine = storage->ReadBoolean(kDepsSection, kDepsUseWineKey, false);
            deps->WinePrefix = QString::fromStdString(storage->ReadString(kDepsSection, kDepsWinePrefixKey, ""));
            // The folder count is clamped to 0..kMaxDepsFolders, and empty entries are skipped.
            const int count = std::clamp(storage->ReadInteger(kDepsFoldersSection, "Count", 0), 0, kMaxDepsFolders);
            for (int i = 0; i < count; ++i) {
                const std::string folder = storage->ReadString(kDepsFoldersSection, std::to_string(i), "");
                if (!folder.empty()) deps->Folders << QString::fromStdString(folder);
            }
        }
        storage->Close();
        // The values are applied after the storage is closed.
        if (!paths.empty()) IndicatorsPage->Rules->SetRulePaths(QString::fromStdString(paths));
        if (deps) {
            FDepsSettings = std::move(*deps);
            FDepsChosen = true;
        }
    }
    // The action starts unchecked in every run: the layout restored at start
    // is never overwritten unless the user asks for it.
    SetLayoutReadOnly(!acPersistent->isChecked());
}

void Twnd_pe_Main::SaveDepsSettings()
{
    const auto storage = LayoutManager().Storage();
    // Nothing is written until the user has chosen settings, so a layout file never receives the
    // defaults.
    if (!FDepsChosen || !storage || LayoutReadOnly() || LayoutManager().Restoring()) return;
    storage->Open(false);
    storage->WriteBoolean(kDepsSection, kDepsUseWineKey, FDepsSettings.UseWine);
    storage->WriteString(kDepsSection, kDepsWinePrefixKey, FDepsSettings.WinePrefix.toStdString());
    // The section is deleted first so that entries beyond the new count go. For example, with 5
    // folders before and 2 now, keys 2 to 4 are removed.
    storage->DeleteSection(kDepsFoldersSection);
    storage->WriteInteger(kDepsFoldersSection, "Count", static_cast<int32_t>(FDepsSettings.Folders.size()));
    for (qsizetype i = 0; i < FDepsSettings.Folders.size(); ++i)
        storage->WriteString(kDepsFoldersSection, std::to_string(i), FDepsSettings.Folders[i].toStdString());
    storage->Close();
}

void Twnd_pe_Main::SetDepsSettings(const TDepsSettings& settings)
{
    FDepsSettings = settings;
    FDepsChosen = true;
    SaveDepsSettings();
    // The dependencies are refilled only while a file is shown.
    if (FClientStack->currentWidget() == ClientPanel) FillDependencies();
}

void Twnd_pe_Main::acDepsFoldersExecute()
{
    TdlgDepsFolders dialog(FDepsSettings, this);
    if (dialog.exec() == QDialog::Accepted) SetDepsSettings(dialog.Settings());
}

void Twnd_pe_Main::FillDependencies()
{
    // PE files that import or delay-load anything; the resolver opens the
    // file again by its name, so the window never waits for it.
    const modulart::TPEReader& pe = *FPE;
    // The page is shown only for PE files with import records.
    const bool imports = pe.ExeImage().HasPEHeaders() && !pe.ImportRecords().empty();
    SetPageShown(pgDependencies, imports);
    if (imports)
        DepsPage->Fill(ToQ(pe.FileName()), FDepsSettings.Options());
    else
        DepsPage->Clear();
}

Twnd_pe_Main* Twnd_pe_Main::OpenModuleWindow(const QString& path)
{
    // A child of this window, so it goes when this one closes.
    auto* w = new Twnd_pe_Main(this);
    // The child window is deleted when it is closed.
    w->setAttribute(Qt::WA_DeleteOnClose);
    // The child starts with this window's size.
    w->resize(size());
    w->show();
    // This window's settings, whatever the layout file holds.
    w->FDepsSettings = FDepsSettings;
    w->FDepsChosen = FDepsChosen;
    // Below and to the right of this one, where the layout put it over it.
    w->move(pos() + QPoint(32, 32));
    w->OpenFile(path);
    return w;
}

// Twnd_pe_Main: the main window over one TPEReader. It opens a file (menu,
// first command-line argument, dropped files), shows the load error or the
// information strip and the pages, and saves the text report.
//
// Glossary of the window's names (kept as its design names them, since the
// tests and the layout file use them): prefixes lb/l = label, pc = page
// control (the tab widget), ac = action, b = button, cb = combo box; the
// pages are Header, Sec (sections), Dir (data directories), Export, Imports,
// MD (.NET metadata), LC (load configuration), Debug, TLS, Exc (exceptions),
// Unit/Pkg/Class/Flag boxes (package information and classes), Forms, Res
// (resources), Strings, HexEd (hex view); SR = search results, FPE = the reader.
#pragma once

#include "gui/DepsPage.h"
#include "gui/ExePages.h"
#include "layout/gui/LMForm.h"
#include "report/Search.h"

#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QPushButton;
class QTreeView;
class TDebugPage;
class TDisasmPage;
class TFlipPanel;
class TFormsPage;
class TImportsPage;
class TRelocationsPage;
class TMetadataPage;
class TNameListPage;
class TSearchResultModel;
class QLabel;
class QMimeData;
class QTabWidget;
class QStackedLayout;
class THeaderPage;
class THexView;
class TIndicatorsPage;
class TLayoutPage;
class TListPage;
class TResourcesPage;
class TStringsPage;

namespace modulart {
class TPEReader;
}

// The pages in their fixed order.
enum TPage {
    pgHeader,
    pgSections,
    pgDirectories,
    pgExports,
    pgImports,
    pgResources,
    pgStrings,
    pgNETMetadata,
    pgLoadConfig,
    pgDebug,
    pgTLS,
    pgExceptions,
    pgUnits,
    pgForms,
    pgPackages,
    pgClasses,
    pgFlags,
    pgRelocations,
    pgLayout,
    pgIndicators,
    pgHexView,
    pgDisassembly,
    pgDependencies,
    pgCount
};

// The file-dialog filters, as "description|patterns|..." pairs.
extern const char kOpenFilter[];
extern const char kReportFilter[];
extern const char kBitmapFilter[];
// The same in Qt's form: "description (*.a *.b);;...".
QString QtFileFilter(const char* filter);

// The icon on a bitmap one pixel taller, the transparent parts and the extra
// bottom row painted in `colour`.
QImage IconToBitmap(const QPixmap& icon, const QColor& colour);

// The window's place at start, frame included: 800 pixels wide on a screen
// at most 800 pixels wide, else 1024 (never wider than the work area), the
// work area's full height, at its top, centred across it.
QRect StartFrameGeometry(const QRect& workArea, int screenWidth);
// A frame moved and, where it is larger, shrunk so that it lies wholly in the
// work area.
QRect FitFrameToWorkArea(const QRect& frame, const QRect& workArea);

class Twnd_pe_Main : public TLMForm {
    Q_OBJECT
public:
    explicit Twnd_pe_Main(QWidget* parent = nullptr);
    ~Twnd_pe_Main() override;

    // After the window is shown: opens the first argument when it names an
    // existing file or folder; further arguments are ignored.
    void FormShow(const QStringList& arguments);
    // Closes the current file, opens the named one and displays it, or shows
    // why it cannot in the error label.
    void OpenFile(const QString& fileName);
    // Fills every page from the reader after a successful open.
    void DisplayData();
    // Dropped files: the first one is opened.
    void LMFormDropFiles(const QStringList& files);
    // After the layout is restored: saving follows "Persistent Layout".
    void LMFormAfterRestore();
    // The user's rule paths into the layout file (while it is persistent).
    void SaveRulePaths();
    // Where the Dependencies page looks for modules: the defaults of the
    // environment until the user sets them ("Dependency folders...").
    const TDepsSettings& DepsSettings() const { return FDepsSettings; }
    // New settings from the user: kept with the layout (while it is
    // persistent), and the open file's dependencies resolved again.
    void SetDepsSettings(const TDepsSettings& settings);
    // The dependency settings into the layout file, once the user chose them.
    void SaveDepsSettings();
    // "Open module": the module in a new window of the program, with this
    // window's dependency settings; the window closes with this one.
    Twnd_pe_Main* OpenModuleWindow(const QString& path);
    // The program's title: the open file's full name, or the caption kept
    // by a failed open. Never given to the platform, which would append it
    // to every window caption.
    const QString& ApplicationTitle() const { return FApplicationTitle; }

    // "Save text report...": the proposed name and the save itself.
    QString acSaveReportBeforeExecute() const;
    void acSaveReportAccept(const QString& path);
    // "Save as bitmap...": the proposed name and the save itself.
    QString acSaveBMPBeforeExecute() const;
    void acSaveBMPAccept(const QString& path);
    // "Save overlay...": the proposed name ("<file>.overlay") and the save.
    QString acSaveOverlayBeforeExecute() const;
    void acSaveOverlayAccept(const QString& path);
    // "Show in Hex View": the Hex View page with those bytes selected.
    void ShowInHex(quint64 offset, quint64 size);
    // Shows the code at a virtual address (NE: segment << 16 | offset).
    void ShowInDisassembly(quint64 address);

    const modulart::TPEReader& PE() const { return *FPE; }
    bool PageShown(TPage page) const;
    // True when the strip shows the file's own icon (not the generic one).
    bool HasFileIcon() const { return FFileIcon; }
    QWidget* Page(TPage page) const { return FPages[page]; }
    // The caption a page's tab shows (the Indicators tab adds its count).
    static QString PageCaption(TPage page);

    // Controls and actions, named as the window's design names them.
    QLabel* lError;          // the load error, centred in place of the pages
    QWidget* ClientPanel;    // the information strip and the pages
    QLabel* InfoIcon;        // the file's icon in the strip
    QLabel* InfoLabel1;      // the strip's first line: kind of file
    QLabel* InfoLabel2;      // the strip's second line: platform
    QTabWidget* pc;          // the page control: one tab per page
    THeaderPage* HeaderPage;
    TListPage* SecList;      // sections
    TListPage* DirList;      // data directories
    TStringsPage* StringsPage;
    THexView* HexEd;         // the hex view of the whole file
    TListPage* ExportList;
    TImportsPage* ImportsPage;
    TMetadataPage* MDPage;   // .NET metadata
    TListPage* LCList;       // load configuration
    TDebugPage* DebugPage;
    TListPage* TLSList;      // thread local storage
    TListPage* ExcList;      // exception directory
    TRelocationsPage* RelocPage; // base relocations
    TNameListPage* UnitBox;  // contained units (package information)
    TFormsPage* FormsPage;
    TNameListPage* PkgBox;   // required packages
    TNameListPage* ClassBox; // class tables
    TNameListPage* FlagBox;  // package flags
    TResourcesPage* ResPage; // resources and their viewers
    TLayoutPage* LayoutPage; // the file's parts and their entropy
    TDisasmPage* DisasmPage; // the disassembly
    TIndicatorsPage* IndicatorsPage; // the findings that say why the file looks odd
    TDepsPage* DepsPage;     // the modules the file needs
    // The search tool.
    TFlipPanel* FlipPanel;   // the folding search panel
    QComboBox* cbText;       // the text to search for, with its history
    QPushButton* bSearch;    // starts the search
    QTreeView* SRList;       // the search results
    TSearchResultModel* SRModel() const { return FSRModel; }
    const std::vector<modulart::TSearchResult>& SearchResults() const { return FSR; }
    // "Search...": expands the search panel and puts the focus into cbText.
    void acSearchExecute();
    // Searches for the text in cbText, adding it to the history.
    void bSearchClick();
    QAction *acOpen, *acExit, *acSaveReport, *acSaveRes, *acSearch, *acPersistent, *acAbout, *acSaveBMP, *acSaveOverlay,
        *acDepsFolders;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Once the window manager has put its frame around the window, the
    // window is fitted so that the frame lies in the work area.
    void FitFrameOnce();
    void FormCreate();
    void CreateActions();
    void CreatePages();
    // The Disassembly page and the "Show in Disassembly" actions of the others (DisasmPage.cpp).
    void CreateDisasmPage();
    QWidget* CreateSearchPanel();
    void ResetPages();
    void DisplayInfo();
    void acOpenExecute();
    void acSaveReportExecute();
    void acSaveBMPExecute();
    void acSaveOverlayExecute();
    void acAboutExecute();
    void acPersistentExecute();
    void acDepsFoldersExecute();
    // Starts the Dependencies page on the open file when it imports anything.
    void FillDependencies();
    void SetPageShown(TPage page, bool shown);

    std::unique_ptr<modulart::TPEReader> FPE;
    bool FDisplaying = false;
    bool FHexLoaded = false;
    bool FFileIcon = false;
    bool FFrameFitted = false;
    QString FApplicationTitle;
    QStackedLayout* FClientStack = nullptr;
    QWidget* FPages[pgCount] = {};
    TExePages FExePages; // NE and LE/LX lists, after the pages above
    std::vector<modulart::TSearchResult> FSR;
    TDepsSettings FDepsSettings = DefaultDepsSettings();
    bool FDepsChosen = false; // the user set them: kept in the layout file
    TSearchResultModel* FSRModel = nullptr;
};

// The Dependencies page over a program and DLLs built in the test: the tree
// with its states, icons and references, the functions of the chosen module,
// the background resolution (a result for a file no longer shown is dropped),
// "Open module", the "Dependency folders" dialog and its settings in the
// layout file; pictures of Wine's programs where Wine is installed.
#include "../PEBuilder.h"
#include "gui/DepsPage.h"
#include "gui/MainWindow.h"
#include "layout/LayoutStorage.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fstream>

namespace {

// The offscreen platform warns on every change of the window's size limits.
QtMessageHandler gPreviousHandler = nullptr;
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    gPreviousHandler(type, context, message);
}

// The resolver reads every module it meets; under the sanitizers a Wine
// program's tree takes a while.
constexpr int kResolveTimeoutMs = 120000;

struct TModuleSpec {
    QString Path;                         // below the test's folder
    std::vector<std::string> Exports;     // slot i has ordinal i + 1; "" exports by ordinal only
    std::vector<testpe::ImportModule> Imports;
};

testpe::ImportModule Imp(const std::string& name, std::vector<testpe::ImportThunk> thunks, bool delay = false)
{
    testpe::ImportModule m;
    m.Name = name;
    m.Thunks = std::move(thunks);
    m.Delay = delay;
    return m;
}

testpe::ImportThunk ByOrdinal(uint16_t ordinal) { return {"", 0, 0x8000000000000000ull | ordinal}; }

void WriteModule(const QDir& dir, const TModuleSpec& spec)
{
    testpe::PEBuilder pe;
    pe.Pe64 = true;
    pe.Machine = 0x8664;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0xC3));
    testpe::SymbolTables t;
    for (size_t i = 0; i < spec.Exports.size(); ++i) {
        t.ExportSlots.push_back({0x1000 + static_cast<uint32_t>(i), ""});
        if (!spec.Exports[i].empty()) t.ExportNames.push_back({spec.Exports[i], static_cast<uint16_t>(i), 0});
    }
    t.Imports = spec.Imports;
    t.Place(pe, 0x3000);
    const std::vector<uint8_t> bytes = pe.Build();
    const QString path = dir.filePath(spec.Path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The item of the module named `name` among the children of `parent`.
QModelIndex Child(const QAbstractItemModel* m, const QModelIndex& parent, const QString& name)
{
    for (int r = 0; r < m->rowCount(parent); ++r)
        if (m->index(r, 0, parent).data().toString() == name) return m->index(r, 0, parent);
    return {};
}

QString Cell(const QModelIndex& index, int column) { return index.siblingAtColumn(column).data().toString(); }

QStringList Rows(const QAbstractItemModel* m, int column)
{
    QStringList rows;
    for (int r = 0; r < m->rowCount(); ++r) rows << m->index(r, column).data().toString();
    return rows;
}

// Saves a picture of the window beside the other tests' and, when
// MODULART_SHOTS names a folder, there too.
void Shot(QWidget& w, const QString& name)
{
    const QPixmap p = w.grab();
    QVERIFY(p.save(QStringLiteral(MODULART_GUI_SHOTS "/") + name));
    const QString dir = qEnvironmentVariable("MODULART_SHOTS");
    if (!dir.isEmpty()) QVERIFY(p.save(dir + QLatin1Char('/') + name));
}

} // namespace

class TDepsPageTest : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QString FApp, FOther, FDos, FNe;

private slots:
    void initTestCase()
    {
        gPreviousHandler = qInstallMessageHandler(QuietHandler);
        QVERIFY(FDir.isValid());
        TLMForm::SetApplicationStorage(
            std::make_shared<modulart::TLayoutManagerINIStorage>(FDir.filePath(QStringLiteral("layout.ini")).toStdString()));
        const QDir dir(FDir.path());
        // app.exe needs found.dll (one function missing), gone.dll (nowhere),
        // ntdll.dll (the loader's) and, delay-loaded, late.dll, which lies
        // only in lib/ and needs found.dll again.
        WriteModule(dir, {QStringLiteral("w/app.exe"), {},
                          {Imp("found.dll", {{"Fa", 0, 0}, {"Fb", 0, 0}, ByOrdinal(2)}), Imp("gone.dll", {{"G", 0, 0}}),
                           Imp("ntdll.dll", {{"RtlGetVersion", 0, 0}}), Imp("late.dll", {{"L", 0, 0}}, true)}});
        WriteModule(dir, {QStringLiteral("w/found.dll"), {"Fa", ""}, {Imp("gone.dll", {{"G", 0, 0}})}});
        WriteModule(dir, {QStringLiteral("lib/late.dll"), {"L"}, {Imp("found.dll", {{"Fa", 0, 0}})}});
        WriteModule(dir, {QStringLiteral("w/other.exe"), {}, {Imp("found.dll", {{"Fa", 0, 0}})}});
        FApp = dir.filePath(QStringLiteral("w/app.exe"));
        FOther = dir.filePath(QStringLiteral("w/other.exe"));
        FDos = dir.filePath(QStringLiteral("dos.exe"));
        FNe = dir.filePath(QStringLiteral("ne.exe"));
        for (const auto& [path, bytes] : {std::pair{FDos, std::vector<uint8_t>(testpe::MakeMZ(0, 0x200))},
                                          std::pair{FNe, std::vector<uint8_t>(testpe::MakeNE())}})
            std::ofstream(path.toStdString(), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The tree of a program with a missing DLL, a missing function, the
    // loader's module and a delay-load one; then the same with lib/ searched.
    void treeAndFunctions()
    {
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        TDepsPage* page = w.DepsPage;
        new QAbstractItemModelTester(page->TreeModel(), QAbstractItemModelTester::FailureReportingMode::QtTest, page);
        new QAbstractItemModelTester(page->Functions->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, page);
        TDepsSettings none;
        w.SetDepsSettings(none);
        w.OpenFile(FApp);
        QVERIFY(w.PageShown(pgDependencies));
        QCOMPARE(w.pc->tabText(pgDependencies), QStringLiteral(" Dependencies "));
        QTRY_VERIFY_WITH_TIMEOUT(!page->Busy(), kResolveTimeoutMs);
        QCOMPARE(page->Summary->text(), QStringLiteral("4 modules, 2 missing, 1 missing function"));
        QVERIFY(page->Folders->text().startsWith(QStringLiteral("Searched: ") + QDir::toNativeSeparators(QFileInfo(FApp).absolutePath())));

        const TDepsTreeModel* m = page->TreeModel();
        QCOMPARE(m->rowCount(), 1);
        const QModelIndex root = m->index(0, 0);
        QCOMPARE(root.data().toString(), QStringLiteral("app.exe"));
        QCOMPARE(m->IconOf(root), EDepsIcon::File);
        QStringList children;
        for (int r = 0; r < m->rowCount(root); ++r) children << m->index(r, 0, root).data().toString();
        QCOMPARE(children, (QStringList{"found.dll", "gone.dll", "ntdll.dll", "late.dll"}));

        struct TRow {
            const char* Name;
            const char* State;
            const char* Kind;
            EDepsIcon Icon;
            bool HasPath;
        };
        for (const TRow& row : {TRow{"found.dll", "found, 1 missing function", "import", EDepsIcon::MissingFunctions, true},
                                TRow{"gone.dll", "missing", "import", EDepsIcon::Missing, false},
                                TRow{"ntdll.dll", "provided by the loader", "import", EDepsIcon::Loader, false},
                                TRow{"late.dll", "missing", "delay-load", EDepsIcon::Missing, false}}) {
            const QModelIndex item = Child(m, root, QString::fromUtf8(row.Name));
            QVERIFY2(item.isValid(), row.Name);
            QCOMPARE(Cell(item, TDepsTreeModel::colState), QString::fromUtf8(row.State));
            QCOMPARE(Cell(item, TDepsTreeModel::colKind), QString::fromUtf8(row.Kind));
            QCOMPARE(m->IconOf(item), row.Icon);
            QCOMPARE(!Cell(item, TDepsTreeModel::colPath).isEmpty(), row.HasPath);
            QVERIFY(!item.data(Qt::DecorationRole).value<QIcon>().isNull());
            // "Open module" only for a module with a file.
            page->Tree->setCurrentIndex(item);
            QCOMPARE(page->bOpenModule->isEnabled(), row.HasPath);
        }
        // gone.dll is shown in full where the program needs it, and as a
        // reference (without children) below found.dll.
        const QModelIndex found = Child(m, root, QStringLiteral("found.dll"));
        QCOMPARE(Cell(found, TDepsTreeModel::colMachine), QString::fromStdString(modulart::GetMachineName(0x8664)));
        QCOMPARE(Cell(found, TDepsTreeModel::colPath), QFileInfo(FDir.filePath(QStringLiteral("w/found.dll"))).absoluteFilePath());
        const QModelIndex goneFull = Child(m, root, QStringLiteral("gone.dll"));
        const QModelIndex goneRef = Child(m, found, QStringLiteral("gone.dll"));
        QVERIFY(goneFull.isValid() && !m->IsReference(goneFull) && m->IsReference(goneRef));
        QCOMPARE(m->FullItem(goneRef), goneFull);
        // The way to a missing module is open.
        QVERIFY(page->Tree->isExpanded(root) && page->Tree->isExpanded(found));

        // The chosen module's functions, in the program's order, then sorted.
        page->Tree->setCurrentIndex(found);
        const QAbstractItemModel* f = page->Functions->model();
        QCOMPARE(Rows(f, TDepsFunctionModel::colFunction), (QStringList{"Fa", "Fb", "#2"}));
        QCOMPARE(Rows(f, TDepsFunctionModel::colState), (QStringList{"by name", "missing", "by ordinal"}));
        page->Functions->sortByColumn(TDepsFunctionModel::colFunction, Qt::AscendingOrder);
        QCOMPARE(Rows(f, TDepsFunctionModel::colFunction), (QStringList{"#2", "Fa", "Fb"}));
        page->Functions->sortByColumn(TDepsFunctionModel::colState, Qt::DescendingOrder);
        QCOMPARE(Rows(f, TDepsFunctionModel::colFunction), (QStringList{"Fb", "#2", "Fa"}));
        // A missing module's functions cannot be checked.
        page->Tree->setCurrentIndex(goneRef);
        QCOMPARE(Rows(f, TDepsFunctionModel::colState), (QStringList{"unchecked"}));
        page->Tree->setCurrentIndex(root);
        QCOMPARE(f->rowCount(), 0);
        QVERIFY(!page->bOpenModule->isEnabled());

        // lib/ searched: late.dll is found there, and its found.dll is a reference.
        TDepsSettings lib;
        lib.Folders = {FDir.filePath(QStringLiteral("lib"))};
        w.SetDepsSettings(lib);
        QTRY_VERIFY_WITH_TIMEOUT(!page->Busy(), kResolveTimeoutMs);
        QCOMPARE(page->Summary->text(), QStringLiteral("4 modules, 1 missing, 1 missing function"));
        QVERIFY(page->Folders->text().contains(QDir::toNativeSeparators(lib.Folders.first())));
        const QModelIndex late = Child(m, m->index(0, 0), QStringLiteral("late.dll"));
        QCOMPARE(m->IconOf(late), EDepsIcon::Found);
        const QModelIndex foundRef = Child(m, late, QStringLiteral("found.dll"));
        QVERIFY(m->IsReference(foundRef));
        QCOMPARE(m->rowCount(foundRef), 0);
        QCOMPARE(m->rowCount(m->FullItem(foundRef)), 1);
        w.pc->setCurrentIndex(pgDependencies);
        page->Tree->setCurrentIndex(Child(m, m->index(0, 0), QStringLiteral("found.dll")));
        QApplication::processEvents();
        Shot(w, QStringLiteral("deps-built.png"));
    }

    // "Open module": the module in a new window, which goes with this one.
    void openModule()
    {
        Twnd_pe_Main w;
        w.show();
        TDepsSettings lib;
        lib.Folders = {FDir.filePath(QStringLiteral("lib"))};
        w.SetDepsSettings(lib);
        w.OpenFile(FApp);
        QTRY_VERIFY_WITH_TIMEOUT(!w.DepsPage->Busy(), kResolveTimeoutMs);
        const TDepsTreeModel* m = w.DepsPage->TreeModel();
        w.DepsPage->Tree->setCurrentIndex(Child(m, m->index(0, 0), QStringLiteral("late.dll")));
        const QString late = QFileInfo(FDir.filePath(QStringLiteral("lib/late.dll"))).absoluteFilePath();
        QCOMPARE(w.DepsPage->ChosenModulePath(), late);
        const int before = static_cast<int>(w.findChildren<Twnd_pe_Main*>().size());
        w.DepsPage->bOpenModule->click();
        const QList<Twnd_pe_Main*> windows = w.findChildren<Twnd_pe_Main*>();
        QCOMPARE(windows.size(), before + 1);
        Twnd_pe_Main* opened = windows.last();
        QVERIFY(opened->isVisible() && opened->isWindow());
        QCOMPARE(opened->windowTitle(), QStringLiteral("Kavex Modulart - [%1]").arg(late));
        QCOMPARE(opened->DepsSettings(), lib);
        // late.dll's own dependency, found.dll, is found beside the program.
        QTRY_VERIFY_WITH_TIMEOUT(!opened->DepsPage->Busy(), kResolveTimeoutMs);
        QCOMPARE(opened->DepsPage->TreeModel()->rowCount(opened->DepsPage->TreeModel()->index(0, 0)), 1);
        opened->close();
        QTRY_COMPARE(static_cast<int>(w.findChildren<Twnd_pe_Main*>().size()), before);
    }

    // The page is only for PE files with imports; a result for a file no
    // longer shown never reaches the page.
    void shownForImportsOnly()
    {
        Twnd_pe_Main w;
        w.SetDepsSettings({});
        for (const QString& file : {FDos, FNe}) {
            w.OpenFile(FApp);
            QVERIFY(w.PageShown(pgDependencies));
            w.pc->setCurrentIndex(pgDependencies);
            w.OpenFile(file);
            QVERIFY(!w.ClientPanel->isHidden());
            QVERIFY(!w.PageShown(pgDependencies));
            QCOMPARE(w.pc->currentIndex(), int(pgHeader));
            // The program's resolution ends meanwhile and is thrown away.
            QTest::qWait(200);
            QApplication::processEvents();
            QVERIFY(!w.DepsPage->Busy());
            QCOMPARE(w.DepsPage->TreeModel()->rowCount(), 0);
            QVERIFY(w.DepsPage->Summary->text().isEmpty());
        }
        // Two programs one after the other: the page shows the second.
        w.OpenFile(FApp);
        w.OpenFile(FOther);
        QTRY_VERIFY_WITH_TIMEOUT(!w.DepsPage->Busy(), kResolveTimeoutMs);
        QTest::qWait(100);
        QCOMPARE(w.DepsPage->TreeModel()->index(0, 0).data().toString(), QStringLiteral("other.exe"));
        QCOMPARE(w.DepsPage->Summary->text(), QStringLiteral("2 modules, 1 missing, 0 missing functions"));
    }

    // A file the resolver cannot read: a line says why.
    void errorLine()
    {
        TDepsPage page(nullptr);
        page.Fill(FDir.filePath(QStringLiteral("nothing-here.exe")), {});
        QVERIFY(page.Busy());
        QCOMPARE(page.Summary->text(), QStringLiteral("Resolving dependencies\u2026"));
        QTRY_VERIFY_WITH_TIMEOUT(!page.Busy(), kResolveTimeoutMs);
        QVERIFY2(page.Summary->text().startsWith(QStringLiteral("The dependencies could not be resolved: ")),
                 qPrintable(page.Summary->text()));
        QCOMPARE(page.TreeModel()->rowCount(), 0);
        // A page that goes while it works waits for nothing but that one resolution.
        auto* busy = new TDepsPage(nullptr);
        busy->Fill(FApp, {});
        busy->Fill(FOther, {});
        delete busy;
    }

    void defaultSettings()
    {
        QTemporaryDir home, bare;
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral(".wine")));
        const QString homeWine = QDir(home.path()).filePath(QStringLiteral(".wine"));
        struct TCase {
            QString Env, Home, Prefix;
            bool Use;
        };
        for (const TCase& c : {TCase{QStringLiteral("/opt/pfx"), home.path(), QStringLiteral("/opt/pfx"), true},
                               TCase{QString(), home.path(), homeWine, true},
                               TCase{QString(), bare.path(), QString(), false},
                               TCase{QString(), QString(), QString(), false}}) {
            const TDepsSettings s = DefaultDepsSettings(c.Env, c.Home);
            QCOMPARE(s.WinePrefix, c.Prefix);
            QCOMPARE(s.UseWine, c.Use);
            QVERIFY(s.Folders.isEmpty());
            QCOMPARE(s.Options().WinePrefix.has_value(), c.Use);
        }
        // An unused or empty prefix is not handed to the resolver.
        TDepsSettings s;
        s.WinePrefix = QStringLiteral("/opt/pfx");
        QVERIFY(!s.Options().WinePrefix);
        s.UseWine = true;
        QCOMPARE(s.Options().WinePrefix.value_or(""), std::string("/opt/pfx"));
        s.WinePrefix.clear();
        QVERIFY(!s.Options().WinePrefix);
    }

    void dialog()
    {
        TDepsSettings start;
        start.Folders = {QStringLiteral("/a"), QStringLiteral("/b")};
        TdlgDepsFolders d(start, nullptr);
        QVERIFY(!d.cbxUseWine->isChecked() && !d.ePrefix->isEnabled() && !d.bBrowse->isEnabled());
        QVERIFY(!d.bRemove->isEnabled());
        d.AddFolder(QStringLiteral("/c"));
        d.AddFolder(QStringLiteral("/a")); // once only: chooses the one there
        QCOMPARE(d.FolderList->currentRow(), 0);
        QVERIFY(!d.bUp->isEnabled() && d.bDown->isEnabled());
        d.bDown->click();
        QCOMPARE(d.Settings().Folders, (QStringList{"/b", "/a", "/c"}));
        d.FolderList->setCurrentRow(2);
        QVERIFY(d.bUp->isEnabled() && !d.bDown->isEnabled());
        d.bUp->click();
        d.bUp->click();
        QCOMPARE(d.Settings().Folders, (QStringList{"/c", "/b", "/a"}));
        d.bRemove->click();
        QCOMPARE(d.Settings().Folders, (QStringList{"/b", "/a"}));
        d.cbxUseWine->setChecked(true);
        QVERIFY(d.ePrefix->isEnabled() && d.bBrowse->isEnabled());
        d.ePrefix->setText(QStringLiteral("  /home/u/.wine  "));
        const TDepsSettings s = d.Settings();
        QVERIFY(s.UseWine);
        QCOMPARE(s.WinePrefix, QStringLiteral("/home/u/.wine"));
    }

    // The settings are kept in the layout file once chosen, and only while
    // the layout is persistent; the next window reads them back.
    void settingsInLayout()
    {
        const auto storage = TLMForm::ApplicationStorage();
        const std::string ini = storage->FileName();
        TDepsSettings chosen;
        chosen.Folders = {QStringLiteral("/x/one"), QStringLiteral("/y/a=b;c|d"), QStringLiteral("/z/three")};
        chosen.WinePrefix = QStringLiteral("/p/wine prefix");
        chosen.UseWine = false;
        {
            Twnd_pe_Main w;
            w.show();
            w.acPersistent->trigger();
            w.LayoutManager().Save();
            // Nothing chosen yet: nothing written.
            QVERIFY(!modulart::TLayoutManagerINIStorage(ini).ValueExists("Twnd_pe_Main\\Dependencies", "DepsUseWine"));
            w.SetDepsSettings(chosen);
            QVERIFY(modulart::TLayoutManagerINIStorage(ini).ValueExists("Twnd_pe_Main\\Dependencies", "DepsUseWine"));
        }
        {
            Twnd_pe_Main w;
            w.show();
            QCOMPARE(w.DepsSettings(), chosen);
            // Fewer folders: none of the old ones is left behind.
            TDepsSettings fewer;
            fewer.Folders = {QStringLiteral("/only")};
            fewer.WinePrefix = QStringLiteral("/pfx");
            fewer.UseWine = true;
            w.acPersistent->trigger();
            w.SetDepsSettings(fewer);
            w.LayoutManager().Save();
            QVERIFY(!modulart::TLayoutManagerINIStorage(ini).ValueExists("Twnd_pe_Main\\Dependencies\\DepsFolders", "1"));
            chosen = fewer;
        }
        Twnd_pe_Main w;
        w.show();
        QCOMPARE(w.DepsSettings(), chosen);
        // While the layout is read-only a new choice is not written.
        TDepsSettings other;
        other.Folders = {QStringLiteral("/not/kept")};
        w.SetDepsSettings(other);
        Twnd_pe_Main next;
        next.show();
        QCOMPARE(next.DepsSettings(), chosen);
        QFile::remove(QString::fromStdString(ini));
    }

    // Pictures: winemine with some of its DLLs beside it but not all, and
    // notepad with Wine's DLL folders (an empty prefix).
    void screenshots()
    {
        const std::vector<std::string> wine = modulart::WineDllFolders(true);
        QString wineDir;
        for (const std::string& d : wine)
            if (QFile::exists(QString::fromStdString(d) + QStringLiteral("/winemine.exe"))) wineDir = QString::fromStdString(d);
        if (wineDir.isEmpty()) QSKIP("Wine's 64-bit programs are absent: install wine64 for the pictures of Wine's programs");
        QTemporaryDir folder, prefix;
        const QDir dir(folder.path());
        QVERIFY(QFile::copy(wineDir + QStringLiteral("/winemine.exe"), dir.filePath(QStringLiteral("winemine.exe"))));
        // Some of what it needs; the rest stays missing.
        for (const char* dll : {"user32.dll", "gdi32.dll", "kernel32.dll", "kernelbase.dll"})
            QFile::copy(wineDir + QLatin1Char('/') + QLatin1String(dll), dir.filePath(QLatin1String(dll)));

        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.SetDepsSettings({});
        w.OpenFile(dir.filePath(QStringLiteral("winemine.exe")));
        w.pc->setCurrentIndex(pgDependencies);
        QTRY_VERIFY_WITH_TIMEOUT(!w.DepsPage->Busy(), kResolveTimeoutMs);
        const TDepsTreeModel* m = w.DepsPage->TreeModel();
        const QModelIndex root = m->index(0, 0);
        QVERIFY(m->Result() && m->Result()->AnythingMissing());
        // A found module with its functions below.
        for (int r = 0; r < m->rowCount(root); ++r)
            if (m->IconOf(m->index(r, 0, root)) == EDepsIcon::Found || m->IconOf(m->index(r, 0, root)) == EDepsIcon::MissingFunctions) {
                w.DepsPage->Tree->setCurrentIndex(m->index(r, 0, root));
                break;
            }
        QApplication::processEvents();
        Shot(w, QStringLiteral("deps-missing.png"));

        // notepad alone in its folder: the prefix's system folder (empty
        // here) and Wine's own DLL folders give it everything.
        QTemporaryDir notepadFolder;
        const QString notepad = QDir(notepadFolder.path()).filePath(QStringLiteral("notepad.exe"));
        QVERIFY(QFile::copy(wineDir + QStringLiteral("/notepad.exe"), notepad));
        QVERIFY(QDir(prefix.path()).mkpath(QStringLiteral("drive_c/windows/system32")));
        TDepsSettings withWine;
        withWine.WinePrefix = prefix.path();
        withWine.UseWine = true;
        w.SetDepsSettings(withWine);
        w.OpenFile(notepad);
        QCOMPARE(w.pc->currentIndex(), int(pgDependencies));
        QTRY_VERIFY_WITH_TIMEOUT(!w.DepsPage->Busy(), kResolveTimeoutMs);
        QVERIFY2(!m->Result()->AnythingMissing(), modulart::DepsMissingText(*m->Result()).c_str());
        QVERIFY(w.DepsPage->Folders->text().contains(QStringLiteral("drive_c/windows/system32; ") + wineDir));
        w.DepsPage->Tree->setCurrentIndex(m->index(0, 0, m->index(0, 0)));
        QApplication::processEvents();
        Shot(w, QStringLiteral("deps-wine.png"));
    }
};

QTEST_MAIN(TDepsPageTest)
#include "test_deps_page.moc"

// The window driven as a person would: open files of every kind, check the
// caption, the error label, the information strip, the pages and their first
// rows; switch sub-tabs; save a report; press Esc. Every model runs under
// QAbstractItemModelTester.
#include "gui/AboutDlg.h"
#include "gui/DataPages.h"
#include "gui/SignerDlg.h"
#include "gui/FlipPanel.h"
#include "gui/HeaderPage.h"
#include "gui/HexView.h"
#include "gui/ListModels.h"
#include "gui/ListPage.h"
#include "gui/MainWindow.h"
#include "gui/RelocationsPage.h"
#include "gui/ResViewers.h"
#include "gui/ResourcesPage.h"
#include "gui/StringsPage.h"
#include "gui/TextLinesView.h"
#include "core/MappedFile.h"
#include "reader/Open.h"
#include "reader/PEReader.h"
#include "core/Text.h"
#include "report/PageText.h"
#include "integrity/Authenticode.h"
#include "integrity/Checksums.h"
#include "integrity/Hashes.h"
#include "integrity/FuzzyHash.h"
#include "reader/FileParts.h"
#include "triage/Mitigations.h"
#include "runtime/PackageInfo.h"
#include "resources/Icons.h"
#include "resources/VersionInfo.h"
#include "report/Search.h"
#include "tests/FixtureImages.h"
#include "tests/NeBuilder.h"
#include "tests/PEBuilder.h"
#include "tests/TestUtil.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

using testutil::CorpusPath;

// Skips a test, or a row of a data-driven test, that needs the corpus of real
// files when there is none.
#define SKIP_WITHOUT_CORPUS()                                                                                         \
    do {                                                                                                              \
        if (!testutil::HaveCorpus()) QSKIP(testutil::NoCorpusLine().c_str());                                         \
    } while (0)

namespace {

// The offscreen platform warns on every change of the window's size limits.
QtMessageHandler gPreviousHandler = nullptr;
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Drops only messages whose text contains "propagateSizeHints" and passes every other message,
    // of any type, on unchanged to the handler that was in place before; gPreviousHandler holds
    // the value that qInstallMessageHandler returned in initTestCase.
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    gPreviousHandler(type, context, message);
}

// Converts a std::string from the library with QString::fromStdString, which reads it as UTF-8, so
// that reader and library values can be compared directly with the QString text of model cells.
QString Q(const std::string& s) { return QString::fromStdString(s); }

void WriteBytes(const QString& path, const std::vector<uint8_t>& bytes)
{
    // Creates or truncates the file and writes every byte in binary mode. The stream is closed
    // when out leaves scope, so the file is complete on disk before a caller opens it in the
    // window.
    std::ofstream out(path.toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A PE32 DLL for the Windows GUI with three sections of differing sizes,
// two data directories, ANSI and UTF-16 strings.
testpe::Bytes SamplePE()
{
    // The three sections get raw sizes 0x100 (256), 0x200 (512) and 0x20 (32); sortsTypedValues
    // relies on these sorting as 32, 256, 512 by number but as "256", "32", "512" by text.
    testpe::PEBuilder pe;
    pe.Characteristics = 0x2102; // executable, 32-bit, DLL
    pe.Subsystem = 2;
    testpe::Bytes text(0x100, 0x90);
    pe.AddSection(".text", 0x1000, text, 0x60000020);
    testpe::Bytes rdata;
    // The strings sit at offsets 0, 0x20 and 0x40 of .rdata. After Fit(0x200) the Sections list
    // shows 512 as the section's virtual size, which opensBuiltPE32 checks.
    rdata.PutStr(0, "First ANSI string");
    rdata.PutStr(0x20, "Second ANSI string");
    rdata.PutWStr(0x40, "A wide string");
    rdata.Fit(0x200);
    pe.AddSection(".rdata", 0x2000, rdata, 0x40000040);
    pe.AddSection(".data", 0x3000, testpe::Bytes(0x20, 0), 0xC0000040);
    // RVA 0x2000 with size 0x28 falls inside .rdata (0x2000 to 0x21FF), so the Directories list
    // shows RVA "00002000", size "40" and section ".rdata"; 0x2100 for directory 12 also lies in
    // .rdata.
    pe.SetDirectory(1, 0x2000, 0x28);
    pe.SetDirectory(12, 0x2100, 0x10);
    pe.SetDirectory(5, 0x3000, 0); // size 0: not listed
    return pe.Build();
}

QStringList VisiblePages(const Twnd_pe_Main& w)
{
    QStringList pages;
    // Walks only the fixed pages 0 to pgCount-1, so the NE and LE/LX pages added after them are
    // never listed here. Captions are trimmed because the tab texts carry padding spaces.
    for (int i = 0; i < pgCount; ++i)
        if (w.PageShown(static_cast<TPage>(i))) pages << Twnd_pe_Main::PageCaption(static_cast<TPage>(i)).trimmed();
    return pages;
}

QString Cell(const QAbstractItemModel* m, int row, int column)
{
    // Reads DisplayRole text of a top-level cell. A row or column out of range gives an invalid
    // index whose data converts to an empty string, which several checks compare against.
    return m->index(row, column).data().toString();
}

// MD5 and SHA-256 of a range of the file the window holds, as the library gives them.
std::pair<QString, QString> LibraryDigests(const modulart::TPEReader& pe, modulart::TByteRange range)
{
    const modulart::TByteView& img = pe.Image();
    // Hashes the whole mapped image through the library with a one-element span holding the given
    // range, and takes the single result; the Sections Hashes column and the resource properties
    // must match these values.
    const auto d = modulart::PartDigests(img.Bytes(0, img.Size()), std::span(&range, 1));
    return {Q(modulart::LowerHex(d.at(0).MD5)), Q(modulart::LowerHex(d.at(0).SHA256))};
}

QStringList TabTexts(const QTabBar* bar)
{
    QStringList tabs;
    // Keeps the padding spaces of each tab text, unlike VisiblePages, so the lists compared with
    // it spell out " DOS ", " File " and the like.
    for (int i = 0; i < bar->count(); ++i) tabs << bar->tabText(i);
    return tabs;
}

} // namespace

// QtTest runs the private slots in declaration order, initTestCase first. The paths set there are
// shared by every later slot, and all files live in FDir, which is removed together with the
// object.
class TGuiTest : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    // FSample is the built PE32 DLL and FText a plain text file that every open must reject with
    // an error.
    QString FSample, FText;
    // Whole programs made by the test builder (tests/FixtureImages.h).
    QString FRich32, FRich64, FManaged, FNative, FDos, FDosFar, FNE;

    QString Fixture(const char* name, const std::vector<uint8_t>& bytes)
    {
        // Writes the bytes under the given name inside the temporary directory and returns the
        // full path; a second call with the same name overwrites the earlier file.
        const QString path = FDir.filePath(QString::fromLatin1(name));
        WriteBytes(path, bytes);
        return path;
    }
    // A corpus file when a corpus is present, else the fixture.
    static QString Pick(const char* corpusRelative, const QString& fixture)
    {
        // Lets a screenshot or check use a real file when the corpus exists while still running,
        // on the built fixture, on machines without it.
        return testutil::HaveCorpus() ? Q(CorpusPath(corpusRelative)) : fixture;
    }

private slots:
    void initTestCase()
    {
        // The handler is installed before any window is created, so the size-hint warnings of
        // every window in the run are filtered.
        gPreviousHandler = qInstallMessageHandler(QuietHandler);
        // Every fixture and the layout file below are written into FDir, so nothing further can
        // work if the directory could not be made.
        QVERIFY(FDir.isValid());
        // The windows read their layout from a file of the test's own, never the user's.
        TLMForm::SetApplicationStorage(
            std::make_shared<modulart::TLayoutManagerINIStorage>(FDir.filePath(QStringLiteral("layout.ini")).toStdString()));
        // The sample and the text file are written once here and reused by most slots; none of the
        // slots changes them.
        FSample = FDir.filePath(QStringLiteral("sample.dll"));
        WriteBytes(FSample, SamplePE());
        FText = FDir.filePath(QStringLiteral("notes.txt"));
        const std::string text = "Just a text file, no executable.\n";
        WriteBytes(FText, std::vector<uint8_t>(text.begin(), text.end()));
        // The bool of RichProgram picks the 64-bit variant; rich32 and rich64 are the two DLLs
        // exportsAndExceptionsFromBuiltFiles counts on for its exports.
        FRich32 = Fixture("rich32.dll", testpe::RichProgram(false));
        FRich64 = Fixture("rich64.dll", testpe::RichProgram(true));
        FManaged = Fixture("managed.dll", testpe::ManagedProgram());
        FNative = Fixture("native.exe", testpe::NativeProgram());
        FDos = Fixture("dos.exe", testpe::MakeMZ(0, 0x200));
        FDosFar = Fixture("dosfar.exe", testpe::MakeMZ(0x10000, 0x200));
        FNE = Fixture("ne.exe", testpe::MakeNE());
    }

    // Rows of a data-driven test: a built file and, where the corpus is
    // present, a real one.
    static void FileRows(const QString& built, const char* corpusRelative)
    {
        // Every data-driven slot using these rows declares the same two columns, so
        // QFETCH(QString, file) and QFETCH(bool, corpus) work in all of them.
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("corpus");
        QTest::newRow("built") << built << false;
        // The corpus row is always added and named after its relative path; the slot skips it at
        // run time with SKIP_WITHOUT_CORPUS only when corpus is true, so the built row runs on
        // every machine.
        QTest::newRow(corpusRelative) << Q(CorpusPath(corpusRelative)) << true;
    }

    void startsEmpty()
    {
        Twnd_pe_Main w;
        // Before any file: the bare application caption, the client panel hidden, report saving
        // and search disabled, while Open, About and the bitmap action are usable already.
        QCOMPARE(w.windowTitle(), QStringLiteral("Kavex Modulart"));
        QVERIFY(w.ClientPanel->isHidden());
        QVERIFY(w.lError->text().isEmpty());
        QVERIFY(!w.acSaveReport->isEnabled());
        QVERIFY(!w.acSearch->isEnabled());
        QVERIFY(w.acOpen->isEnabled() && w.acAbout->isEnabled() && w.acSaveBMP->isEnabled());
        QCOMPARE(w.acOpen->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        QCOMPARE(w.acExit->shortcut(), QKeySequence(Qt::Key_Escape));
        QCOMPARE(w.acSearch->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
        QVERIFY(w.acPersistent->isCheckable() && !w.acPersistent->isChecked());
        // QtFileFilter turns the filter constants into Qt's "name (patterns);;name (patterns)"
        // form; only the start and end of the open filter are checked, not its full pattern list.
        QCOMPARE(QtFileFilter(kReportFilter), QStringLiteral("Text files (*.txt);;All files (*.*)"));
        QVERIFY(QtFileFilter(kOpenFilter).startsWith(QStringLiteral("Supported files (*.exe *.dll *.ocx ")));
        QVERIFY(QtFileFilter(kOpenFilter).endsWith(QStringLiteral(";;All files (*.*)")));
        QStringList pages;
        // Captions are read by page index; most are padded on both sides, but the .NET Metadata
        // caption has only a leading space, and the checks keep that difference.
        for (int i = 0; i < pgCount; ++i) pages << w.pc->tabText(i);
        QCOMPARE(pages.first(), QStringLiteral(" Header "));
        QCOMPARE(pages.at(pgNETMetadata), QStringLiteral(" .NET Metadata"));
        QCOMPARE(pages.at(pgHexView), QStringLiteral(" Hex View "));
        QCOMPARE(pages.at(pgDisassembly), QStringLiteral(" Disassembly "));
        QCOMPARE(pages.last(), QStringLiteral(" Dependencies "));
    }

    void opensBuiltPE32()
    {
        // The window is shown because the isVisible checks on sub-tab lists below are false for
        // every widget of a hidden window.
        Twnd_pe_Main w;
        w.show();
        w.OpenFile(FSample);
        // The caption names the absolute path, so a relative FSample would still match after
        // conversion.
        const QString full = QFileInfo(FSample).absoluteFilePath();
        QCOMPARE(w.windowTitle(), QStringLiteral("Kavex Modulart - [%1]").arg(full));
        QVERIFY(!w.ClientPanel->isHidden());
        QVERIFY(w.acSaveReport->isEnabled());
        QCOMPARE(w.InfoLabel1->text(), QStringLiteral("Portable Executable DLL - PE32"));
        QCOMPARE(w.InfoLabel2->text(), Q(modulart::GetMachineName(0x14C) + " - " + modulart::GetSubsystemName(2)));
        QVERIFY(!w.InfoIcon->pixmap().isNull());
        // Only the pages this file has content for are shown: no Imports, Exports, Resources or
        // Relocations, since SamplePE builds none of them.
        QCOMPARE(VisiblePages(w), (QStringList{"Header", "Sections", "Directories", "Strings", "Layout", "Indicators", "Hex View", "Disassembly"}));
        QCOMPARE(w.pc->currentIndex(), int(pgHeader));

        // Header page: " File " chosen, the file header rows, then the file's entry.
        THeaderPage* h = w.HeaderPage;
        // No CLR, Metadata or Rich Header sub-tabs for this file; after an open the File sub-tab,
        // index 2, is the one chosen.
        QCOMPARE(TabTexts(h->tsHeader), (QStringList{" Checksums ", " DOS ", " File ", " Optional ", " Security "}));
        QCOMPARE(h->tsHeader->currentIndex(), 2);
        const QAbstractItemModel* hdr = h->HdrList->model();
        const int fileRows = static_cast<int>(w.PE().FileHeaderCount());
        // The File sub-tab lists the reader's file-header rows followed by four rows about the
        // file on disk, so its row count is FileHeaderCount() + 4.
        QCOMPARE(hdr->rowCount(), fileRows + 4);
        QCOMPARE(Cell(hdr, 0, 0), Q(w.PE().GetHeadName(0)));
        QCOMPARE(Cell(hdr, 0, 1), Q(w.PE().GetHeadValue(0)));
        QStringList last;
        for (int r = fileRows; r < fileRows + 4; ++r) last << Cell(hdr, r, 0);
        QCOMPARE(last, (QStringList{"Size", "Created", "Modified", "Accessed"}));
        // The Size row uses the library's FileSizeText of the on-disk size; row fileRows + 2 is
        // "Modified", which must carry a time.
        QCOMPARE(Cell(hdr, fileRows, 1), Q(modulart::FileSizeText(QFileInfo(FSample).size())));
        QVERIFY(!Cell(hdr, fileRows + 2, 1).isEmpty());

        // Sub-tabs.
        h->tsHeader->setCurrentIndex(1);
        QCOMPARE(hdr->rowCount(), static_cast<int>(w.PE().DOSHeaderCount()));
        QCOMPARE(Cell(hdr, 0, 0), Q(w.PE().GetDOSName(0)));
        h->tsHeader->setCurrentIndex(3);
        QCOMPARE(Cell(hdr, 0, 0), Q(w.PE().GetOptName(0)));
        // HdrList serves the DOS, File and Optional sub-tabs and CSList the Checksums sub-tab;
        // MDSList stays hidden outside the Metadata sub-tab.
        QVERIFY(h->HdrList->isVisible() && !h->CSList->isVisible());
        h->tsHeader->setCurrentIndex(0);
        QVERIFY(!h->HdrList->isVisible() && h->CSList->isVisible());
        QVERIFY(!h->MDSList->isVisible());

        // Signer label and version panel: no version information here.
        QTRY_VERIFY(!h->IntegrityPending());
        QCOMPARE(h->lSigner->text(), QStringLiteral("(UNVERIFIED) "));
        QVERIFY(h->pVersion->isHidden());
        QCOMPARE(h->lFV->text(), QStringLiteral("0.0.0.0"));
        QCOMPARE(h->lFT->text(), QStringLiteral("Unknown"));
        QCOMPARE(h->lOS->text(), QStringLiteral("Unknown"));

        // Sections and directories.
        const QAbstractItemModel* sec = w.SecList->View()->model();
        // Rows come in the builder's order; addresses are eight hex digits without prefix, sizes
        // decimal, and flags hex.
        QCOMPARE(sec->rowCount(), 3);
        QCOMPARE(Cell(sec, 0, TSectionModel::colName), QStringLiteral(".text"));
        QCOMPARE(Cell(sec, 1, TSectionModel::colVirtualAddress), QStringLiteral("00002000"));
        QCOMPARE(Cell(sec, 1, TSectionModel::colVirtualSize), QStringLiteral("512"));
        QCOMPARE(Cell(sec, 2, TSectionModel::colFlags), QStringLiteral("C0000040"));
        QCOMPARE(w.SecList->StatusLine()->text(), QStringLiteral("3 item(s)"));
        QCOMPARE(sec->headerData(TSectionModel::colRawDataOffset, Qt::Horizontal).toString(),
                 QStringLiteral("Raw Data Offset"));
        const QAbstractItemModel* dir = w.DirList->View()->model();
        // Two directories are listed although three were set: the one with size 0 is left out.
        QCOMPARE(dir->rowCount(), 2);
        QCOMPARE(Cell(dir, 0, TDirectoryModel::colName), Q(modulart::GetDirectoryName(1)));
        QCOMPARE(Cell(dir, 0, TDirectoryModel::colRVA), QStringLiteral("00002000"));
        QCOMPARE(Cell(dir, 0, TDirectoryModel::colSize), QStringLiteral("40"));
        QCOMPARE(Cell(dir, 0, TDirectoryModel::colSection), QStringLiteral(".rdata"));
        QCOMPARE(w.DirList->StatusLine()->text(), QStringLiteral("16 item(s)"));

        // Strings: " ASCII " first, then " Unicode ".
        TStringsPage* s = w.StringsPage;
        QCOMPARE(TabTexts(s->tsStr), (QStringList{" ASCII ", " Unicode "}));
        QCOMPARE(s->tsStr->currentIndex(), 0);
        // The ASCII sub-tab lists every string the reader found, so its row count equals
        // Strings().size(); the match finds exactly one row with the second ANSI string.
        QCOMPARE(s->Model()->rowCount(), static_cast<int>(w.PE().Strings().size()));
        QVERIFY(s->Model()->match(s->Model()->index(0, 0), Qt::DisplayRole, "Second ANSI string").size() == 1);
        QCOMPARE(s->sbStrings->text(), QStringLiteral("Contained strings: %1").arg(w.PE().Strings().size()));
        // The vertical header numbers rows from 0, not 1.
        QCOMPARE(s->Model()->headerData(0, Qt::Vertical).toInt(), 0);
        s->tsStr->setCurrentIndex(1);
        // The Unicode sub-tab lists only the UTF-16 string, so both its first row and the status
        // count change with the switch.
        QCOMPARE(Cell(s->Model(), 0, 0), QStringLiteral("A wide string"));
        QCOMPARE(s->sbStrings->text(), QStringLiteral("Contained strings: 1"));

        // Hex view over the mapped file.
        QCOMPARE(w.HexEd->DataSize(), static_cast<uint64_t>(QFileInfo(FSample).size()));

        // Opening again returns to " ASCII ".
        w.OpenFile(FSample);
        // A new open, even of the same file, returns the Strings page to the ASCII sub-tab and its
        // row count.
        QCOMPARE(s->tsStr->currentIndex(), 0);
        QCOMPARE(s->Model()->rowCount(), static_cast<int>(w.PE().Strings().size()));
    }

    void headerChecksumsSignerAndIcon()
    {
        Twnd_pe_Main w;
        w.show();
        w.OpenFile(FSample);
        THeaderPage* h = w.HeaderPage;
        // Checksums of the whole file, as the library gives them, once the
        // background work is done.
        const modulart::TNameValueTable sums = modulart::FileChecksumRows(FSample.toStdString());
        QTRY_VERIFY(!h->IntegrityPending());
        // The four digests, then the hashes the file has (no imports, no Rich
        // header here), the whole file's SHA-256 and, filled in last, its fuzzy hash.
        QCOMPARE(h->ChecksumModel()->rowCount(), 7);
        QStringList names;
        for (int r = 0; r < 7; ++r) names << Cell(h->ChecksumModel(), r, 0);
        QCOMPARE(names, (QStringList{"CRC32", "MD4", "MD5", "SHA1", "AUTHENTIHASH", "SHA256", "SSDEEP"}));
        // The library rows are CRC32, MD4, MD5, SHA1 at 0 to 3 and SHA256 at 4; the window inserts
        // AUTHENTIHASH at 4, so its SHA1 row 3 matches sums[3] and its SHA256 row 5 matches
        // sums[4].
        QCOMPARE(Cell(h->ChecksumModel(), 3, 1), Q(modulart::RowValue(sums[3])));
        QCOMPARE(Cell(h->ChecksumModel(), 4, 1), Q(modulart::AuthenticodeHash(w.PE())));
        QCOMPARE(Cell(h->ChecksumModel(), 5, 1), Q(modulart::RowValue(sums[4])));
        // The last row, SSDEEP, must equal the library's fuzzy hash of the same path.
        QCOMPARE(Cell(h->ChecksumModel(), 6, 1), Q(modulart::FileFuzzyHash(FSample.toStdString())));
        QVERIFY(!w.HasFileIcon()); // no icon resources: the generic icon
        QVERIFY(!w.InfoIcon->pixmap().isNull());
        QVERIFY(!h->SignerVerified());
        // A click on an unverified signer label opens nothing: LastSignerDialog stays null.
        h->lSignerClick();
        QVERIFY(!h->LastSignerDialog());

        // A file with icons shows its own, 32x32.
        w.OpenFile(FRich64);
        // FRich64 carries icon resources, so the window shows the file's own icon at 32x32.
        QVERIFY(w.HasFileIcon());
        QCOMPARE(w.InfoIcon->pixmap().size(), QSize(32, 32));
        // The first icon file extracted from the resources decodes as ICO to a 32x32 image,
        // matching the size of the shown pixmap.
        std::vector<uint8_t> ico;
        QVERIFY(modulart::FirstIconFile(w.PE().ImageResources(), ico));
        QImage image;
        QVERIFY(image.loadFromData(ico.data(), static_cast<int>(ico.size()), "ICO"));
        QCOMPARE(image.size(), QSize(32, 32));

        // A signed file, its root trusted: the verified look and the dialog.
        const QByteArray root = QByteArrayLiteral(MODULART_SOURCE_DIR "/tests/fixtures/signing/test-root.pem");
        // MODULART_TRUST names the test root certificate; it is unset only after the wait, so it
        // is present throughout the background check that reads the signature.
        qputenv("MODULART_TRUST", root);
        w.OpenFile(QStringLiteral(MODULART_SOURCE_DIR "/tests/fixtures/signing/hello64-sha256.exe"));
        QTRY_VERIFY(!h->IntegrityPending());
        qunsetenv("MODULART_TRUST");
        QVERIFY2(h->SignerVerified(), qPrintable(h->lSigner->text()));
        QCOMPARE(h->lSigner->text(), QStringLiteral("(Verified) ") + Q(h->SignerDetails().SignerName));
        // Only a verified signer is drawn underlined, marking it as something to click.
        QVERIFY(h->lSigner->font().underline());
        // A real mouse click on the label opens the signer dialog; qobject_cast confirms
        // LastSignerDialog is a TdlgSigner before its text is read.
        QTest::mouseClick(h->lSigner, Qt::LeftButton);
        auto* dialog = qobject_cast<TdlgSigner*>(h->LastSignerDialog());
        QVERIFY(dialog);
        const QString details = dialog->mDetails->toPlainText();
        // The dialog's text names issuers and contains the serial of the first certificate in the
        // signer's chain.
        QVERIFY(details.contains(QStringLiteral("Issuer:")));
        QVERIFY(details.contains(Q(h->SignerDetails().Chain.front().Serial)));
        dialog->close();
        // Unverified without the trusted root: the company name look, no dialog.
        w.OpenFile(QStringLiteral(MODULART_SOURCE_DIR "/tests/fixtures/signing/hello64-sha256.exe"));
        QTRY_VERIFY(!h->IntegrityPending());
        QVERIFY(w.HeaderPage->lSigner->text().startsWith(QStringLiteral("(UNVERIFIED) ")));
    }

    // " Security ": the mitigations of PE files (NE and DOS files have no such
    // sub-tab, see the file-kind test), the signed row from the background
    // check. The sections' and resources' digests arrive after the checksums.
    void securityTabAndPartHashes()
    {
        Twnd_pe_Main w;
        w.show();
        const QByteArray root = QByteArrayLiteral(MODULART_SOURCE_DIR "/tests/fixtures/signing/test-root.pem");
        qputenv("MODULART_TRUST", root);
        w.OpenFile(QStringLiteral(MODULART_SOURCE_DIR "/tests/fixtures/signing/hello64-sha256.exe"));
        THeaderPage* h = w.HeaderPage;
        // The tester is attached before the wait, so the model's update when the signature result
        // arrives is checked as well.
        QAbstractItemModelTester secTester(h->SecurityModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTabBar* tabs = h->tsHeader;
        // Security is the last sub-tab; SecurityTab() returns its index, here count() - 1.
        QCOMPARE(h->SecurityTab(), tabs->count() - 1);
        QCOMPARE(tabs->tabText(h->SecurityTab()), QStringLiteral(" Security "));
        tabs->setCurrentIndex(h->SecurityTab());
        // On the Security sub-tab only SecurityList is visible; HdrList and CSList are hidden.
        QVERIFY(h->SecurityList->isVisible() && !h->HdrList->isVisible() && !h->CSList->isVisible());
        QTRY_VERIFY(!h->IntegrityPending());
        qunsetenv("MODULART_TRUST");
        const auto* model = h->SecurityModel();
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Field"));
        // The rows must match, in order and in all three columns, what the library derives from
        // the reader and the signer details the window holds.
        const std::vector<modulart::TMitigation> list = modulart::Mitigations(w.PE(), h->SignerDetails());
        QCOMPARE(model->rowCount(), int(list.size()));
        // This file yields 11 mitigations, the last one, row 10, being the signature row whose
        // state comes from the background check.
        QCOMPARE(model->rowCount(), 11);
        for (int r = 0; r < model->rowCount(); ++r) {
            const modulart::TMitigation& m = list[size_t(r)];
            QCOMPARE(Cell(model, r, 0), Q(m.Name));
            QCOMPARE(Cell(model, r, 1), Q(modulart::MitigationStateText(m.State)));
            QCOMPARE(Cell(model, r, 2), Q(m.Field));
        }
        QCOMPARE(Cell(model, 10, 1), QStringLiteral("yes")); // the worker's verdict: verified
        // With a current row, CopyFrom puts the whole row on the clipboard: name, state text and
        // field joined by tabs.
        h->SecurityList->setCurrentIndex(model->index(0, 0));
        THeaderPage::CopyFrom(h->SecurityList);
        QCOMPARE(QApplication::clipboard()->text(), Q(list[0].Name + "\t" + modulart::MitigationStateText(list[0].State) + "\t" + list[0].Field));
        // Back on File, index 2, the Security list hides again and HdrList returns.
        tabs->setCurrentIndex(2);
        QVERIFY(!h->SecurityList->isVisible() && h->HdrList->isVisible());

        // Sections: the Hashes column holds each section's digests.
        const modulart::TPEReader& pe = w.PE();
        auto* sections = static_cast<TSectionModel*>(w.SecList->Model());
        QCOMPARE(sections->headerData(TSectionModel::colHashes, Qt::Horizontal).toString(), QStringLiteral("Hashes"));
        QVERIFY(pe.SectionCount() > 0);
        // Each section either has a raw range, giving "MD5 <md5>  SHA-256 <sha256>" with two
        // spaces between, or none, giving an empty cell.
        for (uint32_t i = 0; i < pe.SectionCount(); ++i) {
            const QModelIndex cell = sections->index(int(i), TSectionModel::colHashes);
            const auto range = modulart::SectionRange(pe, i);
            if (!range) {
                QCOMPARE(cell.data().toString(), QString());
                continue;
            }
            const auto [md5, sha256] = LibraryDigests(pe, *range);
            QCOMPARE(cell.data().toString(), QStringLiteral("MD5 %1  SHA-256 %2").arg(md5, sha256));
            // The tooltip carries at least the SHA-256, and the model's Hash() entry stores the
            // same MD5 as text.
            QVERIFY(cell.data(Qt::ToolTipRole).toString().contains(sha256));
            QCOMPARE(sections->Hash(int(i))->MD5, md5.toStdString());
        }
        // Copying from the list's menu.
        QMenu menu;
        // AddHashCopyActions fills the menu from one part's digests; its last action copies the
        // SHA-256, which triggering it here proves.
        AddHashCopyActions(menu, sections->Hash(0));
        QAction* copySha = menu.actions().last();
        QCOMPARE(copySha->text(), QStringLiteral("Copy SHA-256"));
        copySha->trigger();
        QCOMPARE(QApplication::clipboard()->text(), Q(sections->Hash(0)->SHA256));
        // Sorting by the column and the filter keep working.
        w.SecList->View()->sortByColumn(TSectionModel::colHashes, Qt::AscendingOrder);
        const QAbstractItemModel* shown = w.SecList->View()->model();
        for (int r = 1; r < shown->rowCount(); ++r)
            QVERIFY(shown->index(r - 1, TSectionModel::colHashes).data(SortRole).toString() <=
                    shown->index(r, TSectionModel::colHashes).data(SortRole).toString());
        // shown is the view's model, so its rows shrink with the filter; filtering by the first
        // section's name must leave that section first.
        w.SecList->FilterField()->setText(Q(pe.GetSecItem(0).Name));
        QVERIFY(shown->rowCount() >= 1);
        QCOMPARE(Cell(shown, 0, TSectionModel::colName), Q(pe.GetSecItem(0).Name));
        w.SecList->FilterField()->clear();

        // Resources: "MD5" and "SHA256" last in the property list, "…" until
        // the digests are there.
        w.OpenFile(FRich64);
        TResourcesPage* res = w.ResPage;
        QVERIFY(w.PE().ResourceCount() > 0);
        // The resource tree's top level holds types; the first child of the first type is a single
        // resource, whose reader index PropResource returns.
        const QModelIndex typeNode = res->TreeModel()->index(0, 0);
        const QModelIndex node = res->TreeModel()->index(0, 0, typeNode);
        res->ResTree->setCurrentIndex(node);
        const uint32_t index = static_cast<uint32_t>(res->PropResource());
        auto props = res->PropModel()->Rows();
        // MD5 and SHA256 are the last two property rows. The placeholder check is conditional
        // because the part digests may already be there when the resource is chosen.
        QCOMPARE(props.at(props.size() - 2).first, std::string("MD5"));
        QCOMPARE(props.back().first, std::string("SHA256"));
        if (!h->PartHashes()) QCOMPARE(Q(props.back().second), QStringLiteral("\u2026"));
        QTRY_VERIFY(!h->IntegrityPending());
        props = res->PropModel()->Rows();
        auto range = modulart::ResourceRange(w.PE(), index);
        QVERIFY(range);
        // A resource with no raw data is hashed as an empty range, so the expected digests are
        // those of zero bytes.
        if (w.PE().ResourceItems()[index].RawDataSize == 0) range->Size = 0;
        const auto [md5, sha256] = LibraryDigests(w.PE(), *range);
        QCOMPARE(Q(props.at(props.size() - 2).second), md5);
        QCOMPARE(Q(props.back().second), sha256);
        // Another resource after they came: filled at once.
        res->ResTree->setCurrentIndex(res->TreeModel()->index(res->TreeModel()->rowCount(typeNode) > 1 ? 1 : 0, 0, typeNode));
        QVERIFY(res->PropModel()->Rows().back().second.size() == 64);
    }

    // Sections that all point at the same megabyte: hashing stops after a
    // few times the file's size, the rest read "not computed".
    void overlappingPartsAreNotAllHashed()
    {
        testpe::PEBuilder pe;
        // One 1 MiB section at raw offset 0x1000, then 90 more whose raw pointer and raw size name
        // the same megabyte, each at its own RVA one MiB apart: 91 MiB of ranges over a file of
        // about one MiB.
        constexpr uint32_t kRaw = 0x1000, kSize = 1u << 20;
        pe.AddSection(".data", 0x1000, testpe::Bytes(kSize, 0x5A)).RawPointer = kRaw;
        for (uint32_t i = 1; i <= 90; ++i) {
            testpe::Section& s = pe.AddSection(".same", 0x1000 + i * kSize, {});
            s.VirtualSize = 0x1000;
            s.RawPointer = kRaw;
            s.RawSize = kSize;
        }
        Twnd_pe_Main w;
        w.OpenFile(Fixture("overlap.exe", pe.Build()));
        QCOMPARE(int(w.PE().SectionCount()), 91);
        // The timeout is raised to 60 seconds for the hashing of the part ranges.
        QTRY_VERIFY_WITH_TIMEOUT(!w.HeaderPage->IntegrityPending(), 60000);
        auto* sections = static_cast<TSectionModel*>(w.SecList->Model());
        int done = 0, skipped = 0;
        for (int r = 0; r < sections->rowCount(); ++r) {
            const TPartHash* hash = sections->Hash(r);
            QVERIFY(hash);
            // Every section ends as either Done or Skipped, never still pending, once the work is
            // over.
            done += hash->State == TPartHash::Done;
            skipped += hash->State == TPartHash::Skipped;
        }
        QCOMPARE(done + skipped, 91);
        // At least four sections are hashed and fewer than all 91; the last row reads "not
        // computed" while the first holds real digests.
        QVERIFY(done >= 4 && done < 91);
        QCOMPARE(Cell(sections, 90, TSectionModel::colHashes), QStringLiteral("not computed"));
        QVERIFY(Cell(sections, 0, TSectionModel::colHashes).startsWith(QStringLiteral("MD5 ")));
    }

    // Pictures of the Security sub-tab and the Sections list with its
    // digests: a signed system library of the corpus, else the signed fixture.
    void securityScreenshots()
    {
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        // The grabs below need a window that has been exposed, so the wait comes before opening
        // the file.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(Pick("testbins/pe/kernel32.dll",
                        QStringLiteral(MODULART_SOURCE_DIR "/tests/fixtures/signing/hello64-sha256.exe")));
        // The screenshots are taken only after the background checks finish, so they show final
        // values rather than placeholders.
        QTRY_VERIFY_WITH_TIMEOUT(!w.HeaderPage->IntegrityPending(), 60000);
        w.pc->setCurrentIndex(pgHeader);
        w.HeaderPage->tsHeader->setCurrentIndex(w.HeaderPage->SecurityTab());
        // Processing events lets the sub-tab switch paint before the grab; each later grab follows
        // the same step.
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/security-tab.png")));
        // Wide enough for the whole column; at 1024 pixels it scrolls.
        w.resize(1640, 600);
        w.pc->setCurrentIndex(pgSections);
        w.SecList->View()->setCurrentIndex(w.SecList->View()->model()->index(0, 0));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/section-hashes.png")));
        // A resource's properties with its digests.
        w.resize(1024, 768);
        w.pc->setCurrentIndex(pgResources);
        // The first type node is expanded so its first resource, chosen next, is visible in the
        // picture.
        const QModelIndex type = w.ResPage->TreeModel()->index(0, 0);
        w.ResPage->ResTree->expand(type);
        w.ResPage->ResTree->setCurrentIndex(w.ResPage->TreeModel()->index(0, 0, type));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/resource-hashes.png")));
    }

    // The pages are shown before the checksums and the signature arrive:
    // placeholder rows and a busy Checksums tab meanwhile; opening another
    // file or closing the window while they run cancels them.
    void checksumsArriveInTheBackground()
    {
        testpe::PEBuilder pe;
        // 48 MiB with a "block N" label every 4096 bytes; the check right after OpenFile needs the
        // background work to be still running when it returns.
        testpe::Bytes data(48u << 20, 0);
        for (size_t at = 0; at < data.size(); at += 4096) data.PutStr(at, "block " + std::to_string(at));
        pe.AddSection(".data", 0x1000, data);
        const QString big = Fixture("big.exe", pe.Build());
        // Held in a unique_ptr so the window can be destroyed while work is running, at the end of
        // the slot.
        auto w = std::make_unique<Twnd_pe_Main>();
        w->show();
        w->OpenFile(big);
        THeaderPage* h = w->HeaderPage;
        QVERIFY(w->PageShown(pgSections));
        QVERIFY(h->IntegrityPending());
        // The rows and their names exist before the values: MD5 is row 2 and shows the U+2026
        // placeholder while pending.
        QCOMPARE(Cell(h->ChecksumModel(), 2, 0), QStringLiteral("MD5"));
        QCOMPARE(Cell(h->ChecksumModel(), 2, 1), QStringLiteral("\u2026"));
        // The Checksums sub-tab, index 0, carries a busy icon while pending and none afterwards.
        QVERIFY(!h->tsHeader->tabIcon(0).isNull());
        // The signed mitigation row and the sections' digests wait too.
        QCOMPARE(Cell(h->SecurityModel(), h->SecurityModel()->rowCount() - 1, 1), QStringLiteral("\u2026"));
        QCOMPARE(Cell(w->SecList->Model(), 0, TSectionModel::colHashes), QStringLiteral("\u2026"));
        // The timeout is raised to 120 seconds for hashing 48 MiB.
        QTRY_VERIFY_WITH_TIMEOUT(!h->IntegrityPending(), 120000);
        QVERIFY(h->tsHeader->tabIcon(0).isNull());
        // The unsigned file's signature row turns from the placeholder to "no".
        QCOMPARE(Cell(h->SecurityModel(), h->SecurityModel()->rowCount() - 1, 1), QStringLiteral("no"));
        QVERIFY(Cell(w->SecList->Model(), 0, TSectionModel::colHashes).startsWith(QStringLiteral("MD5 ")));
        const modulart::TNameValueTable sums = modulart::FileChecksumRows(big.toStdString());
        // The first four rows, CRC32 to SHA1, must match the library's rows for the same file.
        for (int r = 0; r < 4; ++r) QCOMPARE(Cell(h->ChecksumModel(), r, 1), Q(modulart::RowValue(sums[size_t(r)])));
        QCOMPARE(h->lSigner->text(), QStringLiteral("(UNVERIFIED) "));

        // Another file while they run, then closing while they run again.
        w->OpenFile(big);
        QVERIFY(h->IntegrityPending());
        w->OpenFile(FSample);
        QTRY_VERIFY(!h->IntegrityPending());
        // Row 0 holds FSample's CRC32 after the wait, so nothing from the cancelled big-file run
        // overwrote it.
        QCOMPARE(Cell(h->ChecksumModel(), 0, 1), Q(modulart::RowValue(modulart::FileChecksumRows(FSample.toStdString())[0])));
        w->OpenFile(big);
        QVERIFY(h->IntegrityPending());
        // Destroying the window while work runs must return without hanging or crashing; nothing
        // further is checked.
        w.reset();
    }

    // The built managed DLL, and a real one from the corpus when present.
    void managedFileShowsClrTabsAndMetadata_data() { FileRows(FManaged, "real/mono-Accessibility.dll"); }
    void managedFileShowsClrTabsAndMetadata()
    {
        QFETCH(QString, file);
        QFETCH(bool, corpus);
        if (corpus) SKIP_WITHOUT_CORPUS();
        Twnd_pe_Main w;
        w.show();
        w.OpenFile(file);
        const modulart::TPEReader& pe = w.PE();
        QVERIFY(pe.CLRHeaderCount() > 0);
        // A managed file adds " CLR " and the first CLR header value at the end of the information
        // line.
        QVERIFY(w.InfoLabel1->text().endsWith(QStringLiteral(" CLR ") + Q(pe.GetCLRValue(0))));
        THeaderPage* h = w.HeaderPage;
        // CLR and Metadata sub-tabs appear at 4 and 5, pushing Security to the last place.
        QCOMPARE(TabTexts(h->tsHeader),
                 (QStringList{" Checksums ", " DOS ", " File ", " Optional ", " CLR ", " Metadata ", " Security "}));
        h->tsHeader->setCurrentIndex(4);
        // The CLR sub-tab shows the reader's CLR rows in the shared header model; the streams list
        // stays hidden there.
        QCOMPARE(h->HdrModel()->rowCount(), int(pe.CLRHeaderCount()));
        QCOMPARE(Cell(h->HdrModel(), 0, 1), Q(pe.GetCLRValue(0)));
        QVERIFY(!h->MDSList->isVisible());
        h->tsHeader->setCurrentIndex(5);
        QCOMPARE(h->HdrModel()->rowCount(), int(pe.MetadataHeaderCount()));
        // Only the Metadata sub-tab shows the streams list, one row per metadata stream.
        QVERIFY(h->MDSList->isVisible());
        QCOMPARE(h->StreamModel()->rowCount(), int(pe.MetadataStreamCount()));
        const modulart::TMetadataStream s0 = pe.GetMDSItem(0);
        QCOMPARE(Cell(h->StreamModel(), 0, 0), Q(s0.Name));
        // The stream address is formatted "0x%08X" and the size as a decimal number.
        QCOMPARE(Cell(h->StreamModel(), 0, 1), QString::asprintf("0x%08X", s0.Address));
        QCOMPARE(Cell(h->StreamModel(), 0, 2), QString::number(s0.Size));
        h->tsHeader->setCurrentIndex(2);
        QVERIFY(!h->MDSList->isVisible());

        // The .NET Metadata page's tree has one top-level row per metadata table, in the reader's
        // order.
        QVERIFY(w.PageShown(pgNETMetadata));
        const TMetadataTreeModel* md = w.MDPage->Model();
        QCOMPARE(md->rowCount(), int(pe.MetadataTableCount()));
        QCOMPARE(Cell(md, 0, 0), Q(pe.GetMDTItem(0).Name));
    }

    void nativePascalPages_data() { FileRows(FNative, "native-pascal/launcher-win32.exe"); }
    void nativePascalPages()
    {
        QFETCH(QString, file);
        QFETCH(bool, corpus);
        if (corpus) SKIP_WITHOUT_CORPUS();
        Twnd_pe_Main w;
        w.show();
        w.OpenFile(file);
        const modulart::TPEReader& pe = w.PE();
        // The Units, Forms and Flags pages appear for both the built and the real program.
        for (TPage page : {pgUnits, pgForms, pgFlags})
            QVERIFY2(w.PageShown(page), qPrintable(Twnd_pe_Main::PageCaption(page)));
        // The real program has a class table; the built one has none.
        QCOMPARE(w.PageShown(pgClasses), corpus);
        QCOMPARE(pe.ClassCount() > 0, corpus);
        // The program needs no run-time packages: the page stays hidden.
        QCOMPARE(w.PageShown(pgPackages), pe.PackageCount() > 0);
        // Units: sorted ignoring case, status line counts them.
        const QAbstractItemModel* units = w.UnitBox->List->model();
        QCOMPARE(units->rowCount(), int(pe.UnitCount()));
        // Neighbouring unit names must be in non-decreasing order when compared ignoring case.
        for (int r = 1; r < units->rowCount(); ++r)
            QVERIFY(QString::compare(Cell(units, r - 1, 0), Cell(units, r, 0), Qt::CaseInsensitive) <= 0);
        QCOMPARE(w.UnitBox->StatusLine->text(), QStringLiteral("%1 item(s)").arg(pe.UnitCount()));
        QCOMPARE(w.PkgBox->List->model()->rowCount(), int(pe.PackageCount()));
        QCOMPARE(w.ClassBox->List->model()->rowCount(), int(pe.ClassCount()));
        // Flags: the library's lines in their order, no status line.
        const std::vector<std::string> flags = modulart::PackageFlagLines(pe.PackageFlags(), pe.PackageDescription());
        QCOMPARE(w.FlagBox->List->model()->rowCount(), int(flags.size()));
        QCOMPARE(Cell(w.FlagBox->List->model(), 0, 0), Q(flags[0]));
        QVERIFY(w.FlagBox->StatusLine->isHidden());
        // Double-click on a unit copies its name.
        w.pc->setCurrentIndex(pgUnits);
        w.UnitBox->List->setCurrentIndex(units->index(0, 0));
        // Emitting doubleClicked directly runs the page's handler without a mouse; the first
        // unit's name ends up on the clipboard.
        emit w.UnitBox->List->doubleClicked(units->index(0, 0));
        QCOMPARE(QApplication::clipboard()->text(), Cell(units, 0, 0));

        // Forms: a click shows the text and the classes it uses.
        TFormsPage* f = w.FormsPage;
        // The forms status counts forms; the class caption reads "Class list" until a form is
        // chosen, then adds the count in parentheses.
        QCOMPARE(f->sbDFM->text(), QStringLiteral("%1 item(s)").arg(pe.FormCount()));
        QCOMPARE(f->ClassCaption->text(), QStringLiteral("Class list"));
        w.pc->setCurrentIndex(pgForms);
        f->FormBox->setCurrentIndex(f->FormBox->model()->index(0, 0));
        const QString form = Cell(f->FormBox->model(), 0, 0);
        std::vector<std::string> lines;
        // FormIndexOfItem maps the list's text back to the reader's form index, whose source lines
        // the DFM editor must show one per block.
        pe.GetFormSource(modulart::FormIndexOfItem(pe, form.toStdString()), lines);
        QCOMPARE(f->DFM->document()->blockCount(), int(lines.size()));
        QVERIFY(f->DFM->toPlainText().startsWith(Q(lines[0])));
        // The classes list holds FormClassNames of the form's lines, and the caption's count
        // equals their number.
        const std::vector<std::string> classes = modulart::FormClassNames(lines, form.toStdString());
        QVERIFY(!classes.empty());
        QCOMPARE(f->ObjectBox->model()->rowCount(), int(classes.size()));
        QCOMPARE(f->ClassCaption->text(), QStringLiteral("Class list (%1)").arg(classes.size()));
        // The caret line is highlighted in yellow.
        QTextCursor c = f->DFM->textCursor();
        c.movePosition(QTextCursor::Down);
        f->DFM->setTextCursor(c);
        QCOMPARE(f->CurrentLine(), 1);
        QCOMPARE(f->DFM->extraSelections().size(), 1);
        QCOMPARE(f->DFM->extraSelections().first().format.background().color(), QColor(Qt::yellow));
        QCOMPARE(f->DFM->extraSelections().first().cursor.blockNumber(), 1);
    }

    void importsExportsAndDebug_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("debugFile");
        QTest::addColumn<bool>("corpus");
        QTest::newRow("built") << FRich32 << FRich32 << false;
        // Each row gives a file for imports and one for debug details; the built row uses FRich32
        // for both.
        QTest::newRow("real") << Q(CorpusPath("real/wine-notepad.exe")) << Q(CorpusPath("testbins/pe/test.exe")) << true;
    }
    void importsExportsAndDebug()
    {
        QFETCH(QString, file);
        QFETCH(QString, debugFile);
        QFETCH(bool, corpus);
        if (corpus) SKIP_WITHOUT_CORPUS();
        Twnd_pe_Main w;
        w.show();
        w.OpenFile(file);
        const modulart::TPEReader& pe = w.PE();
        QVERIFY(w.PageShown(pgImports));
        QCOMPARE(w.PageShown(pgExports), pe.ExportCount() > 0);
        TImportsPage* imp = w.ImportsPage;
        QCOMPARE(imp->StatusLine->text(), QStringLiteral("%1 item(s)").arg(pe.ImportCount()));
        QAbstractItemModel* modules = imp->ImportBox->model();
        QCOMPARE(modules->rowCount(), int(pe.ImportCount()));
        // Choosing a module lists its functions.
        const QString first = Cell(modules, 0, 0);
        // Choosing the first module fills the functions list; its row text is "Name (count)" with
        // the number of functions.
        imp->ImportBox->setCurrentIndex(modules->index(0, 0));
        // ImportModuleOfItem maps the list text back to the reader's module index; a negative
        // result would mean no match.
        const int m = modulart::ImportModuleOfItem(pe, first.toStdString());
        QVERIFY(m >= 0);
        const modulart::TImportItem& module = pe.Imports()[size_t(m)];
        QCOMPARE(first, QStringLiteral("%1 (%2)").arg(Q(module.Name)).arg(module.Functions.size()));
        QCOMPARE(imp->FuncBox->model()->rowCount(), int(module.Functions.size()));

        // Debug with CodeView details.
        w.OpenFile(debugFile);
        const modulart::TPEReader& t = w.PE();
        QVERIFY(w.PageShown(pgDebug));
        TDebugPage* d = w.DebugPage;
        // The debug status counts every debug entry, and the first row's seven columns equal the
        // library's DebugListColumns.
        QCOMPARE(d->DebugList->StatusLine()->text(), QStringLiteral("%1 item(s)").arg(t.DebugCount()));
        const QAbstractItemModel* list = d->DebugList->View()->model();
        const auto cells = modulart::DebugListColumns(t.GetDebugItem(0));
        for (int c = 0; c < 7; ++c) QCOMPARE(Cell(list, 0, c), Q(cells[size_t(c)]));
        int cv = -1;
        // Looks for the first CodeView entry; the loop stops once cv is set.
        for (uint32_t i = 0; i < t.DebugCount() && cv < 0; ++i)
            if (t.GetDebugItem(i).Typ == modulart::kDebugTypeCodeView) cv = int(i);
        QVERIFY(cv >= 0);
        // Choosing the CodeView row fills CVModel with the library's DebugDetailRows, the first
        // being "Signature".
        d->DebugList->View()->setCurrentIndex(list->index(cv, 0));
        const auto rows = modulart::DebugDetailRows(t.GetDebugItem(uint32_t(cv)));
        QCOMPARE(d->CVModel()->rowCount(), int(rows.size()));
        QCOMPARE(Cell(d->CVModel(), 0, 0), QStringLiteral("Signature"));
    }

    void exportsAndExceptionsFromBuiltFiles()
    {
        // Exports of the DLLs that have them; exceptions of PE32+ files in
        // 16-digit form and ascending order: the built files, then the corpus.
        Twnd_pe_Main w;
        std::vector<std::string> files{FRich32.toStdString(), FRich64.toStdString()};
        // The built DLLs come first, then every corpus file when there is a corpus.
        for (const std::string& f : testutil::CorpusFiles()) files.push_back(f);
        int exports = 0, exceptions = 0;
        for (const std::string& f : files) {
            w.OpenFile(Q(f));
            // Files the window rejects are skipped; the rest are checked only for what they
            // contain.
            if (w.ClientPanel->isHidden()) continue;
            const modulart::TPEReader& pe = w.PE();
            if (pe.ExportCount() > 0) {
                QVERIFY(w.PageShown(pgExports));
                const QAbstractItemModel* m = w.ExportList->View()->model();
                // Only columns 0 and 2 of the first export are compared with the library's cells.
                const auto cells = modulart::ExportCells(pe.GetExpItem(0));
                QCOMPARE(Cell(m, 0, 0), Q(cells[0]));
                QCOMPARE(Cell(m, 0, 2), Q(cells[2]));
                ++exports;
            }
            // Only PE32+ files with at least two exceptions are checked: each begin is 18
            // characters, "0x" and 16 hex digits, and fixed width makes the text order the numeric
            // order.
            if (pe.ExceptionCount() > 1 && pe.Is64bit()) {
                const QAbstractItemModel* m = w.ExcList->View()->model();
                QCOMPARE(m->rowCount(), int(pe.ExceptionCount()));
                QCOMPARE(Cell(m, 0, 0).size(), 18);
                for (int r = 1; r < m->rowCount(); ++r) QVERIFY(Cell(m, r - 1, 0) <= Cell(m, r, 0));
                ++exceptions;
            }
        }
        // Both built DLLs must have counted for exports, and at least one file for exceptions.
        QVERIFY(exports >= 2);
        QVERIFY(exceptions >= 1);
    }

    void searchPanelFindsImports_data() { FileRows(FRich32, "testbins/pe/test.exe"); }
    void searchPanelFindsImports()
    {
        QFETCH(QString, file);
        QFETCH(bool, corpus);
        if (corpus) SKIP_WITHOUT_CORPUS();
        Twnd_pe_Main w;
        w.show();
        // Search is disabled and the panel folded until a file is open.
        QVERIFY(!w.acSearch->isEnabled());
        QVERIFY(!w.FlipPanel->Expanded());
        w.OpenFile(file);
        QVERIFY(w.acSearch->isEnabled());
        w.activateWindow();
        // The window must be active for the Ctrl+F shortcut to reach it; that unfolds the search
        // panel.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(w.FlipPanel->Expanded());
        QCOMPARE(w.FlipPanel->Caption(), QStringLiteral(" Search tool "));
        QTest::keyClicks(w.cbText, QStringLiteral("createfile"));
        QTest::keyClick(w.cbText, Qt::Key_Return);
        // The window's hits must equal the library's hits for the same text, row by row, so one
        // index serves both lists.
        const modulart::TSearchResults expected = modulart::SearchText(w.PE(), "createfile");
        QVERIFY(!expected.empty());
        const TSearchResultModel* m = w.SRModel();
        QCOMPARE(m->rowCount(), int(expected.size()));
        QStringList titles;
        for (int c = 0; c < 4; ++c) titles << m->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"Resource", "Type", "Position", "Data"}));
        int import = -1;
        // Takes the first hit of type "Import"; its resource names KERNEL32, its data contains
        // CreateFile, and its position uses the library's text.
        for (int r = 0; r < m->rowCount() && import < 0; ++r)
            if (Cell(m, r, TSearchResultModel::colType) == QStringLiteral("Import")) import = r;
        QVERIFY(import >= 0);
        const modulart::TSearchResult& hit = expected[size_t(import)];
        QCOMPARE(Cell(m, import, TSearchResultModel::colResource), Q(hit.Resource.Name));
        QVERIFY(Cell(m, import, TSearchResultModel::colResource).contains(QStringLiteral("KERNEL32"), Qt::CaseInsensitive));
        QVERIFY(Cell(m, import, TSearchResultModel::colData).contains(QStringLiteral("CreateFile")));
        QCOMPARE(Cell(m, import, TSearchResultModel::colPosition), Q(modulart::SearchPositionText(hit)));
        // The history keeps each text once, ignoring case.
        w.cbText->setCurrentText(QStringLiteral("CREATEFILE"));
        w.bSearch->click();
        QCOMPARE(w.cbText->count(), 1);
        // Another file empties the results.
        w.OpenFile(FSample);
        // The same result model is emptied by the next open, not replaced.
        QCOMPARE(m->rowCount(), 0);
    }

    void sortsTypedValues()
    {
        Twnd_pe_Main w;
        w.OpenFile(FSample);
        QTreeView* view = w.SecList->View();
        const QAbstractItemModel* m = view->model();
        // Reader order first; sizes 256, 512, 32: by number, not by text.
        QCOMPARE(Cell(m, 0, 0), QStringLiteral(".text"));
        // Sorting by virtual size uses the numbers, so 32, 256, 512 rather than the text order
        // "256", "32", "512".
        view->sortByColumn(TSectionModel::colVirtualSize, Qt::AscendingOrder);
        QCOMPARE((QStringList{Cell(m, 0, 2), Cell(m, 1, 2), Cell(m, 2, 2)}), (QStringList{"32", "256", "512"}));
        // Descending by name gives .text, .rdata, .data.
        view->sortByColumn(TSectionModel::colName, Qt::DescendingOrder);
        QCOMPARE(Cell(m, 0, 0), QStringLiteral(".text"));
        QCOMPARE(Cell(m, 2, 0), QStringLiteral(".data"));
        // With a filter the status line says how many rows of how many show.
        w.SecList->FilterField()->setText(QStringLiteral("rdata"));
        QCOMPARE(m->rowCount(), 1);
        QCOMPARE(w.SecList->StatusLine()->text(), QStringLiteral("1 of 3 item(s)"));
        w.SecList->FilterField()->setText(QStringLiteral("data"));
        QCOMPARE(w.SecList->StatusLine()->text(), QStringLiteral("2 of 3 item(s)"));
        w.SecList->FilterField()->clear();
        QCOMPARE(w.SecList->StatusLine()->text(), QStringLiteral("3 item(s)"));
        // Directories: the rows listed are counted, not every directory.
        w.DirList->FilterField()->setText(QStringLiteral("rdata"));
        QCOMPARE(w.DirList->StatusLine()->text(), QStringLiteral("2 of 2 item(s)"));
        w.DirList->FilterField()->clear();
        QCOMPARE(w.DirList->StatusLine()->text(), QStringLiteral("16 item(s)"));
    }

    // Each list is first shown in its own order: the reader's, the
    // Exceptions list by its first column's text, the name lists sorted
    // ignoring case; a column the user sorted by is forgotten with the next
    // file, and a third click on a title returns to the own order.
    void listPagesFirstShowTheirOwnOrder()
    {
        // A PE32+ program whose exception table is out of order: entries 0 and 2 swapped.
        std::vector<uint8_t> bytes = testpe::RichProgram(true);
        // Swaps the first and third 12-byte entries of the exception table, so the reader now
        // lists 0x1040 first while the window must still show 0x1000, 0x1020, 0x1040.
        const size_t table = testpe::kRichRDataRaw + 0x700;
        std::swap_ranges(bytes.begin() + long(table), bytes.begin() + long(table + 12), bytes.begin() + long(table + 24));
        const QString path = Fixture("unsorted-exceptions.exe", bytes);
        Twnd_pe_Main w;
        w.OpenFile(path);
        const modulart::TPEReader& pe = w.PE();
        QCOMPARE(pe.ExceptionCount(), 3u);
        QCOMPARE(pe.GetExcItem(0).StartingAddress, uint64_t(0x1040)); // the reader keeps the file's order

        // These lists show the reader's order; the Exceptions list is checked on its own below.
        const QList<TListPage*> readerOrder{w.SecList,  w.DirList,  w.ExportList, w.LCList,
                                            w.TLSList,  w.DebugPage->DebugList, w.RelocPage->BlockList};
        auto checkOwnOrder = [&](const char* when) {
            for (TListPage* list : readerOrder) {
                // A proxy in its own order maps each row r to source row r; any sort or reorder
                // would break that.
                const QSortFilterProxyModel* proxy = list->Proxy();
                for (int r = 0; r < proxy->rowCount(); ++r)
                    QVERIFY2(proxy->mapToSource(proxy->index(r, 0)).row() == r, when);
            }
            const QAbstractItemModel* exc = w.ExcList->View()->model();
            QCOMPARE(exc->rowCount(), 3);
            QStringList begins;
            for (int r = 0; r < exc->rowCount(); ++r) begins << Cell(exc, r, 0);
            QCOMPARE(begins, (QStringList{"0x0000000000001000", "0x0000000000001020", "0x0000000000001040"}));
            // The Exceptions list is sorted by its first column, so its header's sort indicator
            // sits on section 0.
            QCOMPARE(w.ExcList->View()->header()->sortIndicatorSection(), 0);
            // The module list sorted ignoring case.
            const QAbstractItemModel* modules = w.ImportsPage->ImportBox->model();
            QStringList names;
            for (int r = 0; r < modules->rowCount(); ++r) names << Cell(modules, r, 0);
            QStringList sorted = names;
            std::sort(sorted.begin(), sorted.end(),
                      [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
            QCOMPARE(names, sorted);
        };
        checkOwnOrder("first file");

        // The user sorts every list; the next file is shown in the own order again.
        for (TListPage* list : readerOrder + QList<TListPage*>{w.ExcList})
            list->View()->sortByColumn(1, Qt::DescendingOrder);
        QCOMPARE(Cell(w.ExcList->View()->model(), 0, 0), QStringLiteral("0x0000000000001040"));
        // Opening another file and then this one again must drop the user's sorting everywhere.
        w.OpenFile(FSample);
        w.OpenFile(path);
        checkOwnOrder("next file");

        // Title clicks: ascending, descending, then the own order (for the
        // Exceptions list its first column).
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.pc->setCurrentIndex(pgExceptions);
        QApplication::processEvents();
        QHeaderView* header = w.ExcList->View()->header();
        // A point 5 pixels inside the title of section 2, half way down the header.
        const QPoint title(header->sectionViewportPosition(2) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(header->sortIndicatorSection(), 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // After ascending and descending, the third click must restore the own order on every
        // list, which checkOwnOrder confirms.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
        checkOwnOrder("third click");
    }

    // After a resource is shown, the function list and the form text are
    // empty; a click on the module or form that is still chosen fills them
    // again, as a click on another one would.
    void clickOnTheChosenItemRefillsAfterAResource_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("page");
        // One row per page: a module's function list on Imports, a form's text on Forms.
        QTest::newRow("Imports: the module's functions") << FRich32 << int(pgImports);
        QTest::newRow("Forms: the form's text") << FNative << int(pgForms);
    }
    void clickOnTheChosenItemRefillsAfterAResource()
    {
        QFETCH(QString, file);
        QFETCH(int, page);
        Twnd_pe_Main w;
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(file);
        QVERIFY(w.PageShown(pgResources));
        const bool imports = page == pgImports;
        TNameListView* list = imports ? w.ImportsPage->ImportBox : w.FormsPage->FormBox;
        // Returns the form text, or the function names joined by '|', so both kinds compare as one
        // string.
        auto contents = [&] {
            if (!imports) return w.FormsPage->DFM->toPlainText();
            QStringList functions;
            const QAbstractItemModel* m = w.ImportsPage->FuncBox->model();
            for (int r = 0; r < m->rowCount(); ++r) functions << Cell(m, r, 0);
            return functions.join(QLatin1Char('|'));
        };
        w.pc->setCurrentIndex(page);
        // Choosing the first item fills the contents, which must not be empty.
        list->setCurrentIndex(list->model()->index(0, 0));
        const QString filled = contents();
        QVERIFY(!filled.isEmpty());

        w.pc->setCurrentIndex(pgResources);
        TResTreeModel* tree = w.ResPage->TreeModel();
        // Choosing the first resource of the first type empties the function list and the form
        // text.
        w.ResPage->ResTree->setCurrentIndex(tree->index(0, 0, tree->index(0, 0)));
        QCOMPARE(contents(), QString());

        w.pc->setCurrentIndex(page);
        // Events are processed so the list is laid out and visualRect gives the item's real
        // position.
        QApplication::processEvents();
        const QModelIndex current = list->currentIndex();
        // The item is still current and selected, so the click changes no selection and must
        // refill by itself.
        QVERIFY(current.isValid() && list->selectionModel()->isSelected(current));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(current).center());
        QCOMPARE(contents(), filled);
    }

    // The frame, title bar included, lies in the work area at start.
    void startGeometryFitsTheWorkArea_data()
    {
        QTest::addColumn<QRect>("work");
        QTest::addColumn<int>("screenWidth");
        QTest::addColumn<QMargins>("frame");
        // Each row gives a work area, the screen's width, and the frame margins the window manager
        // adds.
        QTest::newRow("no decoration") << QRect(0, 0, 1280, 1024) << 1280 << QMargins();
        QTest::newRow("panel at the top, title bar") << QRect(0, 27, 1920, 1053) << 1920 << QMargins(4, 30, 4, 4);
        QTest::newRow("800 pixel screen") << QRect(0, 0, 800, 570) << 800 << QMargins(1, 22, 1, 1);
        QTest::newRow("work area narrower than the window") << QRect(100, 0, 700, 768) << 1024 << QMargins(2, 24, 2, 2);
        QTest::newRow("second screen at the left") << QRect(-1280, 0, 1280, 1000) << 1280 << QMargins(3, 28, 3, 3);
    }
    void startGeometryFitsTheWorkArea()
    {
        QFETCH(QRect, work);
        QFETCH(int, screenWidth);
        QFETCH(QMargins, frame);
        // Worked case: work (100,0,700,768) on a 1024 screen gives width min(1024,700) = 700 and
        // left 100 + 0; a 1920 work area gives width 1024 at left offset (1920-1024)/2 = 448.
        const QRect start = StartFrameGeometry(work, screenWidth);
        QCOMPARE(start.top(), work.top());
        QCOMPARE(start.height(), work.height());
        QCOMPARE(start.width(), std::min(screenWidth <= 800 ? 800 : 1024, work.width()));
        QCOMPARE(start.left() - work.left(), (work.width() - start.width()) / 2);
        // The window manager puts its frame around the client area placed
        // there; the window is then fitted once.
        const QRect decorated = start.marginsAdded(frame);
        const QRect fitted = FitFrameToWorkArea(decorated, work);
        QVERIFY(work.contains(fitted));
        QCOMPARE(fitted.top(), work.top());
        QCOMPARE(fitted.height(), work.height());
        QCOMPARE(fitted.width(), std::min(decorated.width(), work.width()));
        // Fitting a fitted frame again must change nothing.
        QCOMPARE(FitFrameToWorkArea(fitted, work), fitted);
        // The live window.
        if (frame.isNull()) {
            Twnd_pe_Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QVERIFY(w.screen()->availableGeometry().contains(w.frameGeometry()));
        }
    }

    // Enter in any control of the search panel starts the search, once.
    void enterInTheSearchPanelSearches_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        for (const char* control : {"text", "text's edit field", "results", "Search button"})
            QTest::newRow(control) << QString::fromLatin1(control) << int(Qt::Key_Return);
        QTest::newRow("text, keypad Enter") << QStringLiteral("text") << int(Qt::Key_Enter);
    }
    void enterInTheSearchPanelSearches()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        Twnd_pe_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(FRich32);
        // Opens the search panel, as Ctrl+F would.
        w.acSearchExecute();
        w.cbText->setCurrentText(QStringLiteral("create"));
        // Picks the widget by the row's name; any other name falls to the Search button.
        QWidget* target = control == QLatin1String("text")                ? static_cast<QWidget*>(w.cbText)
                          : control == QLatin1String("text's edit field") ? w.cbText->lineEdit()
                          : control == QLatin1String("results")           ? static_cast<QWidget*>(w.SRList)
                                                                          : w.bSearch;
        const int expected = int(modulart::SearchText(w.PE(), "create").size());
        QVERIFY(expected > 0);
        // Nothing is searched before the key press.
        QCOMPARE(w.SRModel()->rowCount(), 0);
        // The spy is made before the key, so it counts every reset of that search.
        QSignalSpy resets(w.SRModel(), &QAbstractItemModel::modelReset);
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(w.SRModel()->rowCount(), expected);
        QCOMPARE(resets.count(), 2); // one search: emptied, then filled
        // One search adds one history entry.
        QCOMPARE(w.cbText->count(), 1);
    }

    // Any run of text across lines of the Strings page can be selected and
    // copied: with the mouse (drag or Shift+click) and with the keys.
    void stringsSelectionAcrossLinesCopies_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("drag") << QStringLiteral("drag");
        QTest::newRow("Shift+click") << QStringLiteral("shift");
        QTest::newRow("keys") << QStringLiteral("keys");
    }
    void stringsSelectionAcrossLinesCopies()
    {
        QFETCH(QString, how);
        Twnd_pe_Main w;
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(FSample);
        w.pc->setCurrentIndex(pgStrings);
        QApplication::processEvents();
        TTextLinesView* v = w.StringsPage->Strings;
        QVERIFY(v->LineCount() >= 3);
        const QString l0 = v->LineText(0), l1 = v->LineText(1), l2 = v->LineText(2);
        QVERIFY(l0.size() > 2 && l2.size() > 3);
        QApplication::clipboard()->clear();
        // Maps a text position to a point one pixel right of it and half a line down, inside that
        // character on that line.
        auto at = [v](TTextPos pos) { return v->PointOf(pos) + QPoint(1, v->LineHeight() / 2); };
        QString expected = l0.mid(2) + '\n' + l1 + '\n' + l2.left(3);
        if (how == QLatin1String("drag")) {
            QTest::mousePress(v->viewport(), Qt::LeftButton, {}, at({0, 2}));
            // A move event with LeftButton among its held buttons, so the view treats it as a
            // drag.
            QMouseEvent move(QEvent::MouseMove, at({2, 3}), v->viewport()->mapToGlobal(at({2, 3})), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(v->viewport(), &move);
            QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, at({2, 3}));
        } else if (how == QLatin1String("shift")) {
            QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, at({0, 2}));
            QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ShiftModifier, at({2, 3}));
        } else {
            v->setFocus();
            QTest::keyClick(v, Qt::Key_Home, Qt::ControlModifier);
            QTest::keyClick(v, Qt::Key_Down, Qt::ShiftModifier);
            QTest::keyClick(v, Qt::Key_Down, Qt::ShiftModifier);
            QTest::keyClick(v, Qt::Key_End, Qt::ShiftModifier);
            expected = l0 + '\n' + l1 + '\n' + l2;
        }
        QCOMPARE(v->SelectionStart().Line, 0);
        QCOMPARE(v->SelectionEnd().Line, 2);
        QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QApplication::clipboard()->text();
        QCOMPARE(copied, expected);
        QCOMPARE(copied.split('\n').size(), 3);
        if (how == QLatin1String("shift"))
            QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/strings-selection.png")));
        // Select All takes every line; the view stays read-only.
        QTest::keyClick(v, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(v->SelectedText().count('\n'), v->LineCount() - 1);
        QTest::keyClicks(v, QStringLiteral("xyz"));
        QCOMPARE(v->LineText(0), l0);
        // The other sub-tab starts without a selection.
        w.StringsPage->tsStr->setCurrentIndex(1);
        QVERIFY(!v->HasSelection());
    }

    void everyModelPassesTheTester()
    {
        Twnd_pe_Main w;
        QList<QAbstractItemModelTester*> testers;
        // Source models and their proxies, taken before any file is opened, so every later reset
        // and fill is seen by the testers.
        const QList<QAbstractItemModel*> models{w.SecList->Model(),          w.SecList->Proxy(),
                                                w.DirList->Model(),          w.DirList->Proxy(),
                                                w.HeaderPage->HdrModel(),    w.HeaderPage->ChecksumModel(),
                                                w.HeaderPage->StreamModel(), w.HeaderPage->VersionModel(),
                                                w.StringsPage->Model(),
                                                w.ExportList->Model(),       w.ExportList->Proxy(),
                                                w.LCList->Model(),           w.TLSList->Model(),
                                                w.ExcList->Model(),          w.ExcList->Proxy(),
                                                w.DebugPage->Model(),        w.DebugPage->CVModel(),
                                                w.MDPage->Model(),           w.ImportsPage->ImportBox->Proxy(),
                                                w.ImportsPage->FuncBox->Proxy(), w.UnitBox->List->Proxy(),
                                                w.PkgBox->List->Proxy(),     w.ClassBox->List->Proxy(),
                                                w.FlagBox->List->Proxy(),    w.FormsPage->FormBox->Proxy(),
                                                w.FormsPage->ObjectBox->Proxy(), w.SRModel(),
                                                w.RelocPage->BlockList->Model(), w.RelocPage->BlockList->Proxy(),
                                                w.RelocPage->EntryList->Model(), w.RelocPage->EntryList->Proxy()};
        for (QAbstractItemModel* m : models)
            testers << new QAbstractItemModelTester(m, QAbstractItemModelTester::FailureReportingMode::QtTest, this);
        w.OpenFile(FSample);
        // Switching sub-tabs and sorting run those paths under the testers too.
        w.HeaderPage->tsHeader->setCurrentIndex(1);
        w.StringsPage->tsStr->setCurrentIndex(1);
        w.SecList->View()->sortByColumn(TSectionModel::colFlags, Qt::DescendingOrder);
        QStringList files{FRich64, FManaged, FRich32, FNative};
        if (testutil::HaveCorpus())
            for (const char* f : {"real/wine-winemine.exe", "real/mono-Accessibility.dll", "testbins/pe/test.exe",
                                  "native-pascal/launcher-win32.exe"})
                files << QFileInfo(Q(CorpusPath(f))).absoluteFilePath();
        for (const QString& f : files) {
            w.OpenFile(f);
            // For each file the first module, debug entry, form and relocation block are chosen,
            // and a search for "e" runs.
            w.ImportsPage->ImportBox->setCurrentIndex(w.ImportsPage->ImportBox->model()->index(0, 0));
            w.DebugPage->DebugList->View()->setCurrentIndex(w.DebugPage->DebugList->View()->model()->index(0, 0));
            w.FormsPage->FormBox->setCurrentIndex(w.FormsPage->FormBox->model()->index(0, 0));
            w.RelocPage->BlockList->View()->setCurrentIndex(w.RelocPage->BlockList->View()->model()->index(0, 0));
            w.cbText->setCurrentText(QStringLiteral("e"));
            w.bSearchClick();
        }
        // A rejected text file empties the models, the last change the testers watch.
        w.OpenFile(FText);
        qDeleteAll(testers);
    }

    void opensPE32Plus_data() { FileRows(FRich64, "real/wine-winemine.exe"); }
    void opensPE32Plus()
    {
        QFETCH(QString, file);
        QFETCH(bool, corpus);
        if (corpus) SKIP_WITHOUT_CORPUS();
        Twnd_pe_Main w;
        w.OpenFile(file);
        QVERIFY(!w.ClientPanel->isHidden());
        // The information line begins "Portable Executable - " and ends with the library's name
        // for the PE32+ magic.
        QVERIFY(w.InfoLabel1->text().startsWith(QStringLiteral("Portable Executable - ")));
        QVERIFY(w.InfoLabel1->text().endsWith(Q(modulart::GetMagicName(0x20B))));
        QVERIFY(w.InfoLabel2->text().startsWith(Q(modulart::GetMachineName(0x8664))));
        QVERIFY(w.PageShown(pgSections) && w.PageShown(pgHexView) && w.PageShown(pgHeader));
        const modulart::TVersionInformation* vi = w.PE().VersionInfo();
        // The version panel is shown exactly when the reader has valid version information.
        QCOMPARE(!w.HeaderPage->pVersion->isHidden(), vi && vi->Valid());
    }

    void opensDOSAndNE_data()
    {
        QTest::addColumn<QString>("dos");
        QTest::addColumn<QString>("dosFar");
        QTest::addColumn<QString>("ne");
        QTest::addColumn<bool>("corpus");
        QTest::newRow("built") << FDos << FDosFar << FNE << false;
        QTest::newRow("real") << Q(CorpusPath("testbins/mz/unzip.exe")) << Q(CorpusPath("testbins/mz/chkdsk.exe"))
                              << Q(CorpusPath("testbins/ne/CHIPS.EXE")) << true;
    }
    void opensDOSAndNE()
    {
        QFETCH(QString, dos);
        QFETCH(QString, dosFar);
        QFETCH(QString, ne);
        QFETCH(bool, corpus);
        if (corpus) SKIP_WITHOUT_CORPUS();
        Twnd_pe_Main w;
        w.OpenFile(FSample);
        w.pc->setCurrentIndex(pgSections);
        // Reopening with the Sections page current keeps it current, since it is still shown.
        w.OpenFile(FSample);
        QCOMPARE(w.pc->currentIndex(), int(pgSections)); // still shown: stays active
        w.OpenFile(dos);
        QVERIFY(!w.ClientPanel->isHidden());
        QCOMPARE(w.InfoLabel1->text(), QStringLiteral("DOS executable"));
        QVERIFY(w.InfoLabel2->text().isEmpty());
        // A DOS file shows only Header and Hex View, so the hidden Sections page gives way to
        // Header.
        QCOMPARE(VisiblePages(w), (QStringList{"Header", "Hex View"}));
        QCOMPARE(w.pc->currentIndex(), int(pgHeader)); // the hidden page gave way
        // DOS and NE files have only the Checksums, DOS and File sub-tabs.
        QCOMPARE(TabTexts(w.HeaderPage->tsHeader), (QStringList{" Checksums ", " DOS ", " File "}));

        // e_lfanew beyond the file: no NT headers, so no kind is named.
        w.OpenFile(dosFar);
        QVERIFY(!w.ClientPanel->isHidden());
        QVERIFY(w.InfoLabel1->text().isEmpty() && w.InfoLabel2->text().isEmpty());

        w.OpenFile(ne);
        QCOMPARE(w.InfoLabel1->text(), QStringLiteral("New executable (Win 3.1)"));
        QVERIFY(w.InfoLabel2->text().isEmpty());
        QCOMPARE(TabTexts(w.HeaderPage->tsHeader), (QStringList{" Checksums ", " DOS ", " File "}));
        const QAbstractItemModel* hdr = w.HeaderPage->HdrList->model();
        QCOMPARE(Cell(hdr, 0, 0), Q(w.PE().GetHeadName(0)));
        // The NE header rows start with the reader's first head name and end with the four file
        // rows, "Accessed" last.
        QCOMPARE(Cell(hdr, hdr->rowCount() - 1, 0), QStringLiteral("Accessed"));
    }

    void showsErrors()
    {
        Twnd_pe_Main w;
        w.OpenFile(FSample);
        const QString caption = w.windowTitle();
        w.OpenFile(FText);
        // A text file is rejected: error label set, panel hidden, caption and application title
        // left as they were.
        QCOMPARE(w.lError->text(), QStringLiteral("File is not valid Portable Executable"));
        QVERIFY(w.ClientPanel->isHidden());
        QCOMPARE(w.windowTitle(), caption); // unchanged by a failed open
        QCOMPARE(w.ApplicationTitle(), caption);
        QVERIFY(!w.acSaveReport->isEnabled());
        // A failed open also clears the hex view and empties the section list.
        QCOMPARE(w.HexEd->DataSize(), uint64_t(0));
        QCOMPARE(w.SecList->Model()->rowCount(), 0);

        const QString missing = FDir.filePath(QStringLiteral("missing.exe"));
        w.OpenFile(missing);
        // The message names the absolute path and the system's error text.
        QCOMPARE(w.lError->text(), QStringLiteral("Cannot open \"%1\": No such file or directory").arg(QFileInfo(missing).absoluteFilePath()));

        // "MZ" too short for the DOS header: the reader's own message.
        const QString shortMZ = FDir.filePath(QStringLiteral("short.exe"));
        WriteBytes(shortMZ, {'M', 'Z', 0, 0});
        modulart::TPEReader r;
        // The window must show exactly the reader's own error for the same absolute path, which
        // must not be empty.
        const QString expected = QString::fromStdString(modulart::OpenExecutable(r, QFileInfo(shortMZ).absoluteFilePath().toStdString()).Error);
        w.OpenFile(shortMZ);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(w.lError->text(), expected);
        QVERIFY(w.ClientPanel->isHidden());
    }

    void opensFromArgumentsAndDrops()
    {
        Twnd_pe_Main w;
        // The argument list starts with the program name; a path that does not exist leaves the
        // panel hidden and shows no error.
        w.FormShow({"kavex-modulart", FDir.filePath(QStringLiteral("missing.exe"))});
        QVERIFY(w.ClientPanel->isHidden());
        QVERIFY(w.lError->text().isEmpty());
        // Only the first path is opened: the panel is shown, which would not hold had the text
        // file been opened after it.
        w.FormShow({"kavex-modulart", FSample, FText});
        QVERIFY(!w.ClientPanel->isHidden());

        // Three dropped files: only the first is opened.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(FText), QUrl::fromLocalFile(FSample), QUrl::fromLocalFile(FSample)});
        // DroppedFiles returns the local paths in order, duplicates kept.
        QCOMPARE(DroppedFiles(&mime), (QStringList{FText, FSample, FSample}));
        // Only the first dropped file is opened: the text file first gives the error, FSample
        // first opens.
        w.LMFormDropFiles(DroppedFiles(&mime));
        QCOMPARE(w.lError->text(), QStringLiteral("File is not valid Portable Executable"));
        w.LMFormDropFiles({FSample, FText});
        QVERIFY(!w.ClientPanel->isHidden());
    }

    void savesTheReportAsTheCliWritesIt()
    {
        Twnd_pe_Main w;
        w.OpenFile(FSample);
        // The default names come from the file's base name: sample.dll gives sample.txt and
        // sample.bmp.
        QCOMPARE(w.acSaveReportBeforeExecute(), QStringLiteral("sample.txt"));
        QCOMPARE(w.acSaveBMPBeforeExecute(), QStringLiteral("sample.bmp"));
        const QString out = FDir.filePath(QStringLiteral("report.txt"));
        w.acSaveReportAccept(out);
        // The report written by the window must equal, byte for byte, what the command-line
        // "report" prints for the same absolute path.
        const testutil::CliResult cli = testutil::RunCli({"report", QFileInfo(FSample).absoluteFilePath().toStdString()});
        QCOMPARE(cli.Status, 0);
        QVERIFY(!cli.Out.empty());
        QCOMPARE(testutil::ReadFile(out.toStdString()), cli.Out);

        // The icon as a bitmap: always a ".bmp", one row taller, white behind.
        w.acSaveBMPAccept(FDir.filePath(QStringLiteral("icon.png")));
        QImage saved(FDir.filePath(QStringLiteral("icon.bmp")));
        QVERIFY(!saved.isNull());
        QCOMPARE(saved.size(), QSize(32, 33));
        QCOMPARE(saved.pixelColor(0, 32), QColor(Qt::white));
    }

    void iconToBitmapPaintsTransparentPartsWhite()
    {
        QPixmap icon(4, 3);
        // A 4x3 fully transparent pixmap with one red pixel at (1,1).
        icon.fill(Qt::transparent);
        {
            QPainter p(&icon);
            p.fillRect(QRect(1, 1, 1, 1), Qt::red);
        }
        const QImage b = IconToBitmap(icon, Qt::white);
        // One row taller, 4x4: transparent pixels become white, the red stays, and the added row
        // at (3,3) is white.
        QCOMPARE(b.size(), QSize(4, 4));
        QCOMPARE(b.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(b.pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(b.pixelColor(3, 3), QColor(Qt::white));
    }

    void headerCopiesAndReadOnlyFlags()
    {
        Twnd_pe_Main w;
        w.OpenFile(FSample);
        THeaderPage* h = w.HeaderPage;
        // The clipboard is preset so a copy with nothing selected can be seen to change nothing.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        THeaderPage::CopyFrom(h->HdrList); // nothing selected: nothing copied
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        h->HdrList->setCurrentIndex(h->HdrList->model()->index(0, 0));
        THeaderPage::CopyFrom(h->HdrList);
        QCOMPARE(QApplication::clipboard()->text(), Q(w.PE().GetHeadValue(0)));
        THeaderPage::CopyFrom(h->lFV);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("0.0.0.0"));

        QVERIFY(!h->cbxDebug->isChecked());
        // A click leaves the debug check box unchecked: it shows a value and is not user-editable.
        h->cbxDebug->click();
        QVERIFY(!h->cbxDebug->isChecked());
    }

    void escapeCloses()
    {
        Twnd_pe_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Esc triggers the exit action, which hides the window.
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
    }

    void aboutBox()
    {
        // A parentless dialog checked for its title, labels and fixed 600x384 size.
        TdlgAbout about(nullptr);
        QCOMPARE(about.windowTitle(), QStringLiteral("About...."));
        QCOMPARE(about.lProduct->text(), QStringLiteral("Kavex Modulart"));
        QVERIFY(about.lVer->text().startsWith(QStringLiteral("Version ")));
        QCOMPARE(about.lWWW->text(), QStringLiteral("kavex.example/modulart"));
        QCOMPARE(about.lEmail->text(), QStringLiteral("modulart@kavex.example"));
        QCOMPARE(about.lDesc->text(), QStringLiteral("Viewer for Windows executables"));
        QCOMPARE(about.size(), QSize(600, 384));
        // The program's picture at the top right, inside the top panel.
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QVERIFY(!about.Picture->pixmap().isNull());
        // The picture in dialog coordinates: its right edge within 30 pixels of the right side,
        // top under 20, bottom under 117.
        const QRect picture(about.Picture->mapTo(&about, QPoint(0, 0)), about.Picture->size());
        QVERIFY2(picture.right() > about.width() - 30 && picture.top() < 20 && picture.bottom() < 117,
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(picture.x()).arg(picture.y()).arg(picture.width()).arg(picture.height())));
        QVERIFY(about.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/about.png")));
        // The licence text is loaded, not empty.
        QVERIFY(!about.mLic->toPlainText().isEmpty());
    }

    void millionStrings()
    {
        // One section full of short strings.
        testpe::PEBuilder pe;
        testpe::Bytes data;
        const size_t count = 1000000;
        data.resize(count * 8);
        // 1,000,000 records of 8 bytes, "string1" and a NUL, give an 8,000,000-byte section.
        for (size_t i = 0; i < count; ++i) std::memcpy(data.data() + i * 8, "string1\0", 8);
        pe.AddSection(".data", 0x1000, data, 0xC0000040);
        const QString path = FDir.filePath(QStringLiteral("strings.exe"));
        WriteBytes(path, pe.Build());

        Twnd_pe_Main w;
        w.resize(800, 600);
        w.show();
        w.OpenFile(path);
        w.pc->setCurrentIndex(pgStrings);
        TStringsPage* s = w.StringsPage;
        // At least one row per record; strings elsewhere in the file may add more.
        QVERIFY(s->Model()->rowCount() >= int(count));
        QCOMPARE(s->sbStrings->text(), QStringLiteral("Contained strings: %1").arg(s->Model()->rowCount()));
        s->Strings->scrollToBottom();
        QApplication::processEvents();
        // After scrolling to the bottom, the last row's vertical header is rowCount() - 1, the
        // numbering from 0 holding to the end.
        QCOMPARE(s->Model()->headerData(s->Model()->rowCount() - 1, Qt::Vertical).toInt(), s->Model()->rowCount() - 1);
        QVERIFY(s->Strings->verticalScrollBar()->value() > 0);
    }

    void hexViewPaintsOnlyVisibleRowsOfAHugeFile_data()
    {
        QTest::addColumn<quint64>("size");
        QTest::newRow("2 GB") << quint64(uint64_t(2) << 30);
        // More rows than the scroll bar counts: the bar covers them in proportion.
        QTest::newRow("40 GB") << quint64(uint64_t(40) << 30);
    }

    void hexViewPaintsOnlyVisibleRowsOfAHugeFile()
    {
        // A sparse file: opening and scrolling touch only the pages shown.
        QFETCH(quint64, size);
        const QString path = FDir.filePath(QStringLiteral("huge.bin"));
        {
            // ftruncate makes the file sparse without writing; only the last 7 bytes, at size - 7,
            // are written.
            const int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::ftruncate(fd, static_cast<off_t>(size)), 0);
            const char tail[] = "THE END";
            QCOMPARE(::pwrite(fd, tail, 7, static_cast<off_t>(size - 7)), ssize_t(7));
            ::close(fd);
        }
        modulart::TMappedFile file;
        QVERIFY(file.Map(path.toStdString()));
        // No read-ahead, so the pages in memory are the ones the view read.
        QCOMPARE(::madvise(const_cast<uint8_t*>(file.Data()), size, MADV_RANDOM), 0);
        THexView view;
        view.resize(700, 400);
        view.show();
        view.SetData(file.Data(), file.Size());
        // The sizes are multiples of 16, so RowCount is exactly size / 16.
        QCOMPARE(view.RowCount(), size / 16);
        QVERIFY(!view.grab().isNull());
        // Ctrl+End puts the caret on the last byte and scrolls so the last row is at the bottom:
        // TopRow + VisibleRows == RowCount.
        QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(view.Caret(), size - 1);
        QCOMPARE(view.TopRow() + uint64_t(view.VisibleRows()), view.RowCount());
        QVERIFY(!view.grab().isNull());
        // Half the bar's maximum must land the top row in the middle half of all rows, the bar
        // covering them in proportion.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        QVERIFY(view.TopRow() > view.RowCount() / 4 && view.TopRow() < view.RowCount() * 3 / 4);
        QVERIFY(!view.grab().isNull());
        QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(view.TopRow(), uint64_t(0));

        // Pages of the mapping in memory: a handful, not gigabytes.
        const long page = ::sysconf(_SC_PAGESIZE);
        // Counts the mapping's pages, rounding up; mincore sets bit 0 of each resident page, and
        // fewer than 64 may be resident.
        const size_t pages = static_cast<size_t>((size + page - 1) / page);
        std::vector<unsigned char> resident(pages);
        QCOMPARE(::mincore(const_cast<uint8_t*>(file.Data()), size, resident.data()), 0);
        size_t touched = 0;
        for (unsigned char r : resident) touched += r & 1;
        QVERIFY2(touched < 64, qPrintable(QStringLiteral("%1 pages resident").arg(touched)));
        // The view is cleared before unmapping so it no longer points into the mapping, then the
        // large file is removed.
        view.Clear();
        file.Unmap();
        QFile::remove(path);
    }

    void hexViewKeys()
    {
        // 100 bytes at 16 per row: rows 0 to 6, the last holding bytes 96 to 99.
        std::vector<uint8_t> bytes(100, 0x41);
        THexView view;
        view.resize(600, 300);
        view.SetData(bytes.data(), bytes.size());
        // Right gives 1, Down 17, End the end of row 1, 31; Ctrl+End 99; Down on the last row
        // stays 99; PageUp from row 6, column 3 gives 3.
        QTest::keyClick(&view, Qt::Key_Right);
        QCOMPARE(view.Caret(), uint64_t(1));
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(view.Caret(), uint64_t(17));
        QTest::keyClick(&view, Qt::Key_End);
        QCOMPARE(view.Caret(), uint64_t(31));
        QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(view.Caret(), uint64_t(99));
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(view.Caret(), uint64_t(99));
        QTest::keyClick(&view, Qt::Key_PageUp);
        QCOMPARE(view.Caret(), uint64_t(3));
    }

    void relocationsPageAndRichHeaderTab()
    {
        // Two blocks of relocations: the blocks, then the entries of the chosen one.
        testpe::Bytes reloc(0x40);
        // Block one: page 0x1000, size 12 (8-byte header, two 16-bit entries). Block two: page
        // 0x2000, size 10 (one entry).
        reloc.Put32(0, 0x1000).Put32(4, 12).Put16(8, 0x3010).Put16(10, 0x0000);
        reloc.Put32(12, 0x2000).Put32(16, 10).Put16(20, 0xA008);
        testpe::PEBuilder pe;
        pe.AddSection(".reloc", 0x3000, reloc);
        // The directory size is 22 = 12 + 10, both blocks.
        pe.SetDirectory(5, 0x3000, 22);
        const QString file = Fixture("reloc.dll", pe.Build());
        Twnd_pe_Main w;
        w.OpenFile(file);
        const modulart::TRelocations& relocs = w.PE().Relocations();
        QVERIFY(!relocs.Empty());
        QVERIFY(w.PageShown(pgRelocations));
        QCOMPARE(w.Page(pgRelocations)->objectName(), QStringLiteral("tsRelocs"));
        QAbstractItemModel* blocks = w.RelocPage->BlockList->View()->model();
        QAbstractItemModel* entries = w.RelocPage->EntryList->View()->model();
        QCOMPARE(blocks->rowCount(), int(relocs.Blocks.size()));
        // Entries stay empty until a block is chosen.
        QCOMPARE(entries->rowCount(), 0);
        QCOMPARE(Cell(blocks, 0, 0), Q(modulart::Format("0x%8.8X", relocs.Blocks[0].PageRVA)));
        QCOMPARE(Cell(blocks, 0, 2), QString::number(relocs.Blocks[0].Count));
        w.RelocPage->BlockList->View()->setCurrentIndex(blocks->index(0, 0));
        QCOMPARE(entries->rowCount(), int(relocs.Blocks[0].Count));
        const uint16_t first = relocs.Entries[relocs.Blocks[0].First];
        QCOMPARE(Cell(entries, 0, 0),
                 Q(modulart::Format("0x%8.8X", relocs.Blocks[0].PageRVA + modulart::RelocationOffset(first))));
        QCOMPARE(Cell(entries, 0, 2), QString::fromLatin1(modulart::RelocationTypeName(modulart::RelocationType(first))));
        // The first entry 0x3010 on page 0x1000 gives 0x1000 + 0x010 = 0x00001010, type HIGHLOW.
        QCOMPARE(Cell(entries, 0, 0), QStringLiteral("0x00001010"));
        QCOMPARE(Cell(entries, 0, 2), QStringLiteral("HIGHLOW"));
        // No Rich header in the file: no such sub-tab.
        for (int t = 0; t < w.HeaderPage->tsHeader->count(); ++t)
            QVERIFY(w.HeaderPage->tsHeader->tabText(t) != QStringLiteral(" Rich Header "));
        // A file without relocations: the page goes.
        w.OpenFile(FSample);
        // FSample has no relocations, so the Relocations page is hidden.
        QVERIFY(w.PE().Relocations().Empty());
        QVERIFY(!w.PageShown(pgRelocations));

        // What follows needs the corpus.
        if (!testutil::HaveCorpus()) return;
        // A program with a Rich header, and one that imports ws2_32 by ordinal.
        w.OpenFile(Q(CorpusPath("testbins/pe/libzmq-v100-mt-4_0_4.dll")));
        QTabBar* tabs = w.HeaderPage->tsHeader;
        // " Rich Header ", then " Security " last.
        QCOMPARE(tabs->tabText(tabs->count() - 2), QStringLiteral(" Rich Header "));
        QCOMPARE(tabs->tabText(tabs->count() - 1), QStringLiteral(" Security "));
        tabs->setCurrentIndex(tabs->count() - 2);
        const auto rows = modulart::RichHeaderRows(w.PE());
        QCOMPARE(w.HeaderPage->HdrModel()->rowCount(), int(rows.size()));
        QCOMPARE(Cell(w.HeaderPage->HdrModel(), 2, 1), Q(rows[2].second));
        // Row 2 of the Rich header rows ends with "(valid)" for this file.
        QVERIFY(rows[2].second.ends_with("(valid)"));
        w.resize(1024, 768);
        w.show();
        w.pc->setCurrentIndex(pgHeader);
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/libzmq-rich-header.png")));
        int ws2 = -1;
        for (int r = 0; r < w.ImportsPage->ImportBox->model()->rowCount(); ++r)
            if (Cell(w.ImportsPage->ImportBox->model(), r, 0).startsWith(QStringLiteral("WS2_32"))) ws2 = r;
        QVERIFY(ws2 >= 0);
        w.ImportsPage->ImportBox->setCurrentIndex(w.ImportsPage->ImportBox->model()->index(ws2, 0));
        QStringList names;
        const QAbstractItemModel* funcs = w.ImportsPage->FuncBox->model();
        for (int r = 0; r < funcs->rowCount(); ++r) names << Cell(funcs, r, 0);
        // Functions imported by ordinal show the ordinal followed by the name in parentheses.
        QVERIFY2(names.contains(QStringLiteral("00000073 (WSAStartup)")), qPrintable(names.join(',')));
        w.pc->setCurrentIndex(pgImports);
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/libzmq-imports-ws2_32.png")));
        w.pc->setCurrentIndex(pgRelocations);
        w.RelocPage->BlockList->View()->setCurrentIndex(w.RelocPage->BlockList->View()->model()->index(0, 0));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/libzmq-relocations.png")));
    }

    // The NE and LE/LX list pages: shown only for files with those tables,
    // their models under the tester, the NE resources on the Resources page.
    void neAndLinearPages()
    {
        const QString ne = Fixture("tables-ne.exe", testne::MakeNe(testne::StandardResources()));
        const QString lx = Fixture("tables-lx.dll", testne::MakeLx());
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        QList<QAbstractItemModelTester*> testers;
        // The NE and LE/LX list pages are found by object names starting "tsNe" or "tsLe"; there
        // are eight.
        const auto pages = w.pc->findChildren<TListPage*>(QRegularExpression(QStringLiteral("^ts(Ne|Le)")));
        QCOMPARE(pages.size(), 8);
        // Two testers per page, on the source model and on its proxy.
        for (TListPage* p : pages)
            testers << new QAbstractItemModelTester(p->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest, this)
                    << new QAbstractItemModelTester(p->Proxy(), QAbstractItemModelTester::FailureReportingMode::QtTest, this);
        auto shown = [&] {
            QStringList captions;
            // Tabs from pgCount on are the NE and LE/LX pages; only visible ones are listed,
            // trimmed.
            for (int i = pgCount; i < w.pc->count(); ++i)
                if (w.pc->isTabVisible(i)) captions << w.pc->tabText(i).trimmed();
            return captions;
        };
        // Row count of the page with that object name.
        auto rows = [&](const char* name) { return w.pc->findChild<TListPage*>(QString::fromUtf8(name))->Model()->rowCount(); };

        w.OpenFile(ne);
        QCOMPARE(shown(), (QStringList{"Segments", "Entries", "Names", "Module References"}));
        QVERIFY(w.PageShown(pgResources));
        QCOMPARE(rows("tsNeSegments"), 2);
        QCOMPARE(rows("tsNeEntries"), 3);
        QCOMPARE(rows("tsNeModules"), 3);
        TListPage* segments = w.pc->findChild<TListPage*>(QStringLiteral("tsNeSegments"));
        // Column 4 of a segment row spells its flags as words.
        QCOMPARE(Cell(segments->Model(), 0, 4), QStringLiteral("CODE MOVEABLE PRELOAD RELOCINFO"));
        QCOMPARE(segments->StatusLine()->text(), QStringLiteral("2 item(s)"));
        // The NE file's version resource fills the version model.
        QVERIFY(w.HeaderPage->VersionModel()->rowCount() > 0);

        w.OpenFile(lx);
        QCOMPARE(shown(), (QStringList{"Objects", "Entries", "Names", "Import Modules"}));
        QCOMPARE(rows("tsLeObjects"), 2);
        // Opening LX empties the NE segments list; without resources the Resources page is hidden.
        QCOMPARE(rows("tsNeSegments"), 0);
        QVERIFY(!w.PageShown(pgResources));

        // A virtual device driver's version resource fills the version panel
        // and the Resources page.
        const QString vxd = Fixture("version.vxd", testne::MakeVxd(testne::ResEntry16(16, 1, testne::VersionResource16())));
        w.OpenFile(vxd);
        QCOMPARE(shown(), (QStringList{"Objects", "Entries", "Names", "Import Modules"}));
        QVERIFY(w.PageShown(pgResources));
        QVERIFY(w.HeaderPage->VersionModel()->rowCount() > 0);
        w.pc->setCurrentIndex(pgHeader);
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/vxd-version.png")));

        w.OpenFile(FSample);
        // A PE file shows none of the NE or LE/LX pages.
        QVERIFY(shown().isEmpty());

        if (!testutil::HaveCorpus()) return;
        w.OpenFile(Q(CorpusPath("testbins/ne/CHIPS.EXE")));
        w.pc->setCurrentIndex(pgResources);
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/chips-resources.png")));
        w.pc->setCurrentIndex(w.pc->indexOf(segments));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/chips-segments.png")));
    }

    void everyCorpusFileOpens()
    {
        SKIP_WITHOUT_CORPUS();
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        for (const std::string& f : testutil::CorpusFiles()) {
            w.OpenFile(Q(f));
            // A rejected file must explain itself in the error label; an opened one shows Header
            // unless it has no DOS header, and always Hex View.
            if (w.ClientPanel->isHidden()) {
                QVERIFY2(!w.lError->text().isEmpty(), f.c_str());
            } else {
                QVERIFY2(w.PageShown(pgHeader) || w.PE().DOSHeaderCount() == 0, f.c_str());
                QVERIFY2(w.PageShown(pgHexView), f.c_str());
                // Every tab, the NE and LE/LX pages after the window's own among them.
                for (int i = 0; i < w.pc->count(); ++i) {
                    if (!w.pc->isTabVisible(i)) continue;
                    w.pc->setCurrentIndex(i);
                    QApplication::processEvents();
                }
                // The first module, debug entry and form of every file.
                for (QAbstractItemView* v : std::initializer_list<QAbstractItemView*>{
                         w.ImportsPage->ImportBox, w.DebugPage->DebugList->View(), w.FormsPage->FormBox,
                         w.RelocPage->BlockList->View()})
                    if (v->model()->rowCount() > 0) v->setCurrentIndex(v->model()->index(0, 0));
                // Every sub-tab of the Header page, the Rich header's included.
                for (int t = 0; t < w.HeaderPage->tsHeader->count(); ++t) w.HeaderPage->tsHeader->setCurrentIndex(t);
                // The Relocations page is shown exactly when the file has relocations.
                QCOMPARE(w.PageShown(pgRelocations), !w.PE().Relocations().Empty());
            }
        }
    }

    void screenshot()
    {
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Real files where the corpus is present, the built ones otherwise.
        w.OpenFile(Pick("real/wine-winemine.exe", FRich64));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/wine-winemine.png")));
        // One picture per page shown, for a look at each.
        for (int i = 0; i < pgCount; ++i) {
            if (!w.PageShown(static_cast<TPage>(i))) continue;
            w.pc->setCurrentIndex(i);
            QApplication::processEvents();
            const QString name = w.Page(static_cast<TPage>(i))->objectName();
            // Each picture is named after the page's object name.
            QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/wine-winemine-%1.png").arg(name)));
        }
        // The checksums, and the search tool with its hits.
        w.pc->setCurrentIndex(pgHeader);
        w.HeaderPage->tsHeader->setCurrentIndex(0);
        // The search panel with hits for "mine", over the Checksums sub-tab.
        w.acSearchExecute();
        w.cbText->setCurrentText(QStringLiteral("mine"));
        w.bSearchClick();
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/wine-winemine-search.png")));
        // A managed file's metadata and a native form.
        w.OpenFile(Pick("real/mono-Accessibility.dll", FManaged));
        w.pc->setCurrentIndex(pgHeader);
        // Sub-tab 5 is Metadata for a managed file.
        w.HeaderPage->tsHeader->setCurrentIndex(5);
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/mono-Accessibility-metadata.png")));
        w.OpenFile(Pick("native-pascal/launcher-win32.exe", FNative));
        w.pc->setCurrentIndex(pgForms);
        w.FormsPage->FormBox->setCurrentIndex(w.FormsPage->FormBox->model()->index(0, 0));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/launcher-forms.png")));
        w.pc->setCurrentIndex(pgUnits);
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/launcher-units.png")));
        w.OpenFile(Pick("testbins/pe/test.exe", FRich32));
        w.pc->setCurrentIndex(pgDebug);
        w.DebugPage->DebugList->View()->setCurrentIndex(w.DebugPage->DebugList->View()->model()->index(0, 0));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/test-debug.png")));
    }
};

// QTEST_MAIN makes the QApplication and runs the slots; the moc include is needed because the
// Q_OBJECT class is in this .cpp file.
QTEST_MAIN(TGuiTest)
#include "test_gui.moc"

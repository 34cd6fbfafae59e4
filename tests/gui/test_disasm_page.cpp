// The Disassembly page: the virtual list under QAbstractItemModelTester while
// it decodes its chunks, the starting points, following a call with Back and
// Forward, copying, "Show in Hex View" and the other pages' "Show in
// Disassembly"; pictures of a real program's entry point and of a followed call.
#include "../PEBuilder.h"
#include "../TestUtil.h"
#include "disasm/Disasm.h"
#include "gui/DisasmPage.h"
#include "gui/HexView.h"
#include "gui/ListPage.h"
#include "gui/MainWindow.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace {

// x64 code at RVA 0x1000: a string reference, a call through the delay-load
// slot, a call of the export "Answer" (0x101A), a jump through the import
// slot; then 64 KiB of instructions, so the list has many chunks.
QByteArray BuildImage()
{
    std::vector<uint8_t> code = {0x48, 0x8D, 0x0D, 0xF9, 0x1F, 0x00, 0x00, 0xFF, 0x15, 0x73, 0x40, 0x00, 0x00,
                                 0xE8, 0x08, 0x00, 0x00, 0x00, 0xFF, 0x25, 0xE8, 0x3F, 0x00, 0x00, 0x0F, 0x0B,
                                 0x8D, 0x41, 0x2A, 0xC3};
    const std::vector<std::vector<uint8_t>> pattern = {{0x55}, {0x48, 0x89, 0xE5}, {0x48, 0x83, 0xEC, 0x20},
                                                       {0x8B, 0x45, 0xFC}, {0x90}, {0xC3}};
    for (size_t i = 0; code.size() < 0x10000; ++i) code.insert(code.end(), pattern[i % 6].begin(), pattern[i % 6].end());
    code.resize(0x10000);
    testpe::PEBuilder pe;
    pe.Machine = 0x8664;
    pe.Pe64 = true;
    pe.ImageBase = 0x140000000ull;
    pe.AddSection(".text", 0x1000, std::move(code));
    testpe::Bytes s(0x40);
    s.PutStr(0, "Hello, hand-assembled world");
    pe.AddSection(".rdata", 0x11000, std::move(s), 0x40000040);
    testpe::SymbolTables t;
    t.ExportSlots = {{0x101A, ""}};
    t.ExportNames = {{"Answer", 0, 0}};
    t.Imports = {{"KERNEL32.dll", {{"ExitProcess", 1, 0}}, false, false, true, 0},
                 {"USER32.dll", {{"MessageBoxA", 2, 0}}, true, false, true, 0}};
    t.Place(pe, 0x12000);
    // The string and slots moved up with the section: mend the displacements.
    auto patch = [&](size_t at, uint32_t target, uint32_t next) {
        const uint32_t rel = target - next;
        for (int i = 0; i < 4; ++i) pe.Sections[0].Data[at + i] = static_cast<uint8_t>(rel >> (8 * i));
    };
    patch(3, 0x11000, 0x1007);
    patch(9, testpe::SymbolTables::IatAt(0x12000, 1), 0x100D);
    patch(20, testpe::SymbolTables::IatAt(0x12000, 0), 0x1018);
    const testpe::Bytes b = pe.Build();
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// Saves a picture of the window beside the other tests' and, when
// MODULART_SHOTS names a folder, there too.
void Shot(QWidget& w, const QString& name)
{
    const QPixmap p = w.grab();
    p.save(QStringLiteral(MODULART_GUI_SHOTS "/") + name);
    const QString dir = qEnvironmentVariable("MODULART_SHOTS");
    if (!dir.isEmpty()) p.save(dir + QLatin1Char('/') + name);
}

int RowOf(TDisasmPage* page, uint64_t address)
{
    for (int r = 0; r < page->Model()->rowCount(); ++r)
        if (const auto* l = page->Model()->Line(r); l && l->Address == address) return r;
    return -1;
}

} // namespace

class TDisasmPageTest : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    QString FImage;

private slots:
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        FImage = FDir.filePath(QStringLiteral("code.exe"));
        QFile f(FImage);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(BuildImage());
    }

    void listsFollowsAndGoesBack()
    {
        Twnd_pe_Main w;
        w.resize(1100, 700);
        w.show();
        w.OpenFile(FImage);
        QVERIFY(w.PageShown(pgDisassembly));
        QCOMPARE(w.pc->tabText(pgDisassembly), QStringLiteral(" Disassembly "));
        TDisasmPage* page = w.DisasmPage;
        QAbstractItemModelTester tester(page->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        w.pc->setCurrentIndex(pgDisassembly);
        QApplication::processEvents();
        QCOMPARE(page->StartBox()->itemText(0), QStringLiteral("EntryPoint  (0000000140001000)"));
        QCOMPARE(page->StartBox()->itemText(1), QStringLiteral("Answer  (000000014000101A)"));
        const int entry = page->View()->currentIndex().row();
        QCOMPARE(page->Model()->Line(entry)->Address, 0x140001000ull);
        QCOMPARE(page->Model()->index(entry + 1, TDisasmModel::colComment).data().toString(),
                 QStringLiteral("USER32.dll!MessageBoxA"));
        QCOMPARE(page->Model()->index(entry, TDisasmModel::colComment).data().toString(),
                 QStringLiteral("\"Hello, hand-assembled world\""));

        // Follow the call of Answer, back and forward.
        const int call = entry + 2;
        QCOMPARE(page->Model()->index(call, TDisasmModel::colInstruction).data().toString(), QStringLiteral("call 0x14000101a"));
        page->View()->setCurrentIndex(page->Model()->index(call, 0));
        QVERIFY(page->FollowCurrent());
        QCOMPARE(page->Model()->Line(page->View()->currentIndex().row())->Address, 0x14000101Aull);
        QCOMPARE(page->StartBox()->currentIndex(), 1);
        QVERIFY(page->Back());
        QCOMPARE(page->Model()->Line(page->View()->currentIndex().row())->Address, 0x140001000ull + 13);
        QVERIFY(page->Forward());
        QCOMPARE(page->Model()->Line(page->View()->currentIndex().row())->Address, 0x14000101Aull);
        QVERIFY(!page->Forward());

        // Copy: the lines as the command prints them.
        page->View()->selectionModel()->select(QItemSelection(page->Model()->index(RowOf(page, 0x14000101A), 0),
                                                              page->Model()->index(RowOf(page, 0x14000101D), 3)),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(page->SelectionText(), QStringLiteral("000000014000101A  8D 41 2A                 lea eax, [rcx + 0x2a]\n"
                                                       "000000014000101D  C3                       ret\n"));

        // Scrolling to the end decodes the last chunks only, under the tester.
        page->View()->scrollToBottom();
        QApplication::processEvents();
        const int last = page->Model()->rowCount() - 1;
        const auto* end = page->Model()->Line(last);
        QVERIFY(end);
        QCOMPARE(end->Address + end->Size, 0x140011000ull);
        // The chunks between the entry and the end were never decoded.
        const auto* listing = page->Model()->Listing();
        QString exact;
        for (size_t c = 0; c < listing->ChunkCount(); ++c) exact += listing->Exact(c) ? QLatin1Char('x') : QLatin1Char('.');
        QVERIFY2(!listing->Exact(listing->ChunkCount() / 2), qPrintable(exact));
        QVERIFY(listing->Exact(listing->ChunkCount() - 1));

        // Go to an address inside an instruction: a line starts there.
        QVERIFY(page->GoTo(0x8001, true));
        QCOMPARE(page->Model()->Line(page->View()->currentIndex().row())->Address, 0x140008001ull);
        QVERIFY(!page->GoTo(0x140090000));
    }

    void otherPagesShowInDisassembly()
    {
        Twnd_pe_Main w;
        w.resize(1100, 700);
        w.show();
        w.OpenFile(FImage);
        // The Exports list's row.
        QSignalSpy spy(w.ExportList, &TListPage::ShowInDisassembly);
        w.ExportList->View()->setCurrentIndex(w.ExportList->View()->model()->index(0, 0));
        w.ShowInDisassembly(0x14000101A);
        QCOMPARE(w.pc->currentIndex(), int(pgDisassembly));
        QCOMPARE(w.DisasmPage->Model()->Line(w.DisasmPage->View()->currentIndex().row())->Address, 0x14000101Aull);
        // The hex view's byte: the file offset of the entry point's code.
        QVERIFY(w.HexEd->CanDisassemble);
        QVERIFY(w.HexEd->CanDisassemble(0x200));
        emit w.HexEd->ShowInDisassembly(0x200 + 0x1A); // .text's raw data follows the headers
        QCOMPARE(w.DisasmPage->Model()->Line(w.DisasmPage->View()->currentIndex().row())->Address, 0x14000101Aull);
        // And back to the hex view with the instruction's bytes selected.
        emit w.DisasmPage->ShowInHex(0x21A, 3);
        QCOMPARE(w.pc->currentIndex(), int(pgHexView));
        QCOMPARE(w.HexEd->SelectionStart(), 0x21Aull);
        QCOMPARE(w.HexEd->SelectionSize(), 3ull);
    }

    void realProgramPictures()
    {
        if (!testutil::HaveCorpus()) QSKIP(qPrintable(QString::fromStdString(testutil::NoCorpusLine())));
        Twnd_pe_Main w;
        w.resize(1200, 760);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(QString::fromStdString(testutil::CorpusPath("real/wine-notepad.exe")));
        w.pc->setCurrentIndex(pgDisassembly);
        TDisasmPage* page = w.DisasmPage;
        QApplication::processEvents();
        Shot(w, QStringLiteral("disasm-entry.png"));
        // The first call of a function inside the program.
        int call = -1;
        const int from = page->View()->currentIndex().row();
        for (int r = from; r < page->Model()->rowCount() && r < from + 200 && call < 0; ++r)
            if (const auto* l = page->Model()->Line(r); l && l->IsCall && l->IsBranch && l->TargetName.empty()) call = r;
        QVERIFY2(call >= 0, qPrintable(QStringLiteral("from row %1 of %2 at %3, decoded %4")
                                               .arg(page->View()->currentIndex().row())
                                               .arg(page->Model()->rowCount())
                                               .arg(page->Model()->Line(page->View()->currentIndex().row())
                                                        ? page->Model()->Line(page->View()->currentIndex().row())->Address
                                                        : 0,
                                                    0, 16)
                                               .arg(page->Model()->Line(page->View()->currentIndex().row() + 25) != nullptr)));
        const uint64_t target = *page->Model()->Line(call)->Target;
        page->View()->setCurrentIndex(page->Model()->index(call, 0));
        QVERIFY(page->FollowCurrent());
        QApplication::processEvents();
        QCOMPARE(page->Model()->Line(page->View()->currentIndex().row())->Address, target);
        Shot(w, QStringLiteral("disasm-follow.png"));
    }
};

QTEST_MAIN(TDisasmPageTest)
#include "test_disasm_page.moc"

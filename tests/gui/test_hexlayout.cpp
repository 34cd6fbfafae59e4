// The hex view's selection, "Go to offset" and copying, "Show in Hex View"
// from the pages, the Layout page, "Save overlay..." and the Indicators page
// (Qt Test, offscreen).
#include "gui/DataPages.h"
#include "gui/HeaderPage.h"
#include "gui/HexView.h"
#include "gui/IndicatorsPage.h"
#include "gui/LayoutPage.h"
#include "gui/ListPage.h"
#include "gui/MainWindow.h"
#include "reader/PEReader.h"
#include "tests/PEBuilder.h"
#include "tests/TestUtil.h"
#include "triage/Indicators.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QPushButton>
#include <QClipboard>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fstream>

using namespace testpe;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A PE32 with .text (0x200 bytes of 0x90 at 0x200), .data and 0x300 bytes of
// overlay counting up from 0 at 0x600.
Bytes OverlayImage()
{
    PEBuilder pe;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0x90));
    pe.AddSection(".data", 0x2000, std::vector<uint8_t>(0x100, 0x00));
    Bytes b = pe.Build();
    for (int i = 0; i < 0x300; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

// A program that looks odd: code that is also writable, and a second
// executable in the overlay at 0x400 behind 0x100 bytes.
Bytes OddImage()
{
    PEBuilder pe;
    pe.TimeStamp = 1577836800;
    pe.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 0x90), 0xE0000020);
    Bytes b = pe.Build();
    b.PutBytes(b.size(), Bytes(0x100, 0x11));
    Bytes tiny = MakeMZ(0x40, 0x60);
    tiny.Put32(0x40, 0x4550);
    b.PutBytes(b.size(), tiny);
    return b;
}

} // namespace

class TestHexLayout : public QObject {
    Q_OBJECT
    QTemporaryDir FDir;
    QString FFile;

    QString Write(const QString& name, const Bytes& b)
    {
        const QString path = FDir.filePath(name);
        std::ofstream(path.toStdString(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return path;
    }

private slots:
    void initTestCase() { FFile = Write(QStringLiteral("overlay.exe"), OverlayImage()); }

    void hexViewSelectsGoesToAndCopies()
    {
        std::vector<uint8_t> bytes(1000);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
        bytes[3] = 0;
        THexView view;
        view.resize(600, 300);
        view.SetData(bytes.data(), bytes.size());
        view.show();
        QCOMPARE(view.SelectionSize(), uint64_t(1));
        view.SelectRange(2, 4);
        QCOMPARE(view.SelectionStart(), uint64_t(2));
        QCOMPARE(view.SelectionSize(), uint64_t(4));
        QCOMPARE(view.SelectionHex(), QStringLiteral("43 00 45 46"));
        QCOMPARE(view.SelectionText(), QStringLiteral("C.EF"));
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("43 00 45 46"));
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("C.EF"));
        // A range past the end is cut to the data; the start is on screen.
        view.SelectRange(990, 100);
        QCOMPARE(view.SelectionSize(), uint64_t(10));
        QVERIFY(view.TopRow() <= 990 / 16 && 990 / 16 < view.TopRow() + uint64_t(view.VisibleRows()));
        // Shift with the arrows grows the selection from the caret; a plain arrow drops it.
        view.SetCaret(100);
        QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(view.SelectionStart(), uint64_t(100));
        QCOMPARE(view.SelectionSize(), uint64_t(18));
        QTest::keyClick(&view, Qt::Key_Left);
        QCOMPARE(view.SelectionSize(), uint64_t(1));
        // Go to offset: hexadecimal or decimal, nothing past the end.
        QVERIFY(view.GoToText(QStringLiteral("0x20")));
        QCOMPARE(view.Caret(), uint64_t(0x20));
        QVERIFY(view.GoToText(QStringLiteral("999")));
        QCOMPARE(view.Caret(), uint64_t(999));
        QVERIFY(!view.GoToText(QStringLiteral("1000")));
        QVERIFY(!view.GoToText(QStringLiteral("zz")));
        QCOMPARE(view.Caret(), uint64_t(999));
        view.Clear();
        QCOMPARE(view.SelectionSize(), uint64_t(0));
        QVERIFY(view.SelectionHex().isEmpty());
    }

    void showInHexFromThePages()
    {
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        w.OpenFile(FFile);
        QVERIFY(!w.ClientPanel->isHidden());
        // A header row: the DOS header's e_lfanew.
        w.pc->setCurrentIndex(pgHeader);
        w.HeaderPage->tsHeader->setCurrentIndex(1);
        const auto& ranges = w.HeaderPage->RowRanges();
        QCOMPARE(int(ranges.size()), w.HeaderPage->HdrList->model()->rowCount());
        emit w.HeaderPage->ShowInHex(ranges.back().Offset, ranges.back().Size);
        QCOMPARE(w.pc->currentIndex(), int(pgHexView));
        QCOMPARE(w.HexEd->SelectionStart(), uint64_t(0x3C));
        QCOMPARE(w.HexEd->SelectionSize(), uint64_t(4));
        // A section: its raw data; the sorted list still names the right one.
        w.pc->setCurrentIndex(pgSections);
        QTreeView* sections = w.SecList->View();
        sections->sortByColumn(0, Qt::DescendingOrder); // .text first
        sections->setCurrentIndex(sections->model()->index(0, 0));
        const auto text = w.SecList->CurrentRange();
        QVERIFY(text);
        QCOMPARE(text->Offset, uint64_t(0x200));
        QCOMPARE(text->Size, uint64_t(0x200));
        emit w.SecList->ShowInHex(text->Offset, text->Size);
        QCOMPARE(w.HexEd->SelectionStart(), uint64_t(0x200));
        QCOMPARE(w.HexEd->SelectionHex().left(5), QStringLiteral("90 90"));
    }

    void layoutPageDrawsThePartsAndTheirEntropy()
    {
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(FFile);
        QVERIFY(w.PageShown(pgLayout));
        QVERIFY(w.acSaveOverlay->isEnabled());
        QStringList names;
        for (const auto& p : w.LayoutPage->Parts()) names << Q(p.Name);
        QCOMPARE(names, (QStringList{"Headers", ".text", ".data", "Overlay"}));
        QVERIFY(!w.LayoutPage->EntropyReady()); // nothing computed before the page shows
        w.pc->setCurrentIndex(pgLayout);
        QTRY_VERIFY(w.LayoutPage->EntropyReady());
        // The part list: .text is one repeated byte, the overlay counts 0..255.
        const QAbstractItemModel* m = w.LayoutPage->PartList->model();
        QCOMPARE(m->index(1, 4).data().toString(), QStringLiteral("0.000"));
        QCOMPARE(m->index(3, 4).data().toString(), QStringLiteral("8.000"));
        // Hovering names the part; a click shows it in the Hex View.
        TLayoutView* view = w.LayoutPage->View;
        int xText = -1;
        for (int x = 0; x < view->width() && xText < 0; ++x)
            if (view->PartAtX(x) && view->PartAtX(x)->Name == ".text") xText = x;
        QVERIFY(xText >= 0);
        QVERIFY(view->TipAt(xText).startsWith(QStringLiteral(".text\nOffset 0x200 (512)\nSize 0x200 (512)")));
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(xText, 20));
        QCOMPARE(w.pc->currentIndex(), int(pgHexView));
        QCOMPARE(w.HexEd->SelectionStart(), uint64_t(0x200));
        QCOMPARE(w.HexEd->SelectionSize(), uint64_t(0x200));
        // Save overlay: the bytes after the sections, written whole.
        const QString out = FDir.filePath(QStringLiteral("saved.overlay"));
        QCOMPARE(w.acSaveOverlayBeforeExecute(), QStringLiteral("overlay.exe.overlay"));
        w.acSaveOverlayAccept(out);
        const std::string saved = testutil::ReadFile(out.toStdString());
        QCOMPARE(saved.size(), size_t(0x300));
        QCOMPARE(uint8_t(saved[0x123]), uint8_t(0x23));
        // Another file while the entropy may be on its way: no crash, the
        // new file's parts; a file without an overlay disables the action.
        PEBuilder plain;
        plain.AddSection(".text", 0x1000, std::vector<uint8_t>(0x200, 1));
        w.pc->setCurrentIndex(pgLayout);
        w.OpenFile(Write(QStringLiteral("plain.exe"), plain.Build()));
        QVERIFY(!w.acSaveOverlay->isEnabled());
        QCOMPARE(int(w.LayoutPage->Parts().size()), 2);
        QTRY_VERIFY(w.LayoutPage->EntropyReady());
    }

    void indicatorsPageCountsGroupsAndShowsInHex()
    {
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        const QString file = Write(QStringLiteral("odd.exe"), OddImage());
        w.OpenFile(file);
        QVERIFY(w.PageShown(pgIndicators));
        QTRY_VERIFY(w.IndicatorsPage->Ready());
        TIndicatorModel* model = w.IndicatorsPage->Model();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The caption counts what the library finds.
        const size_t count = modulart::Indicators(w.PE()).size();
        QVERIFY(count >= 3);
        QCOMPARE(w.pc->tabText(pgIndicators), QStringLiteral(" Indicators (%1) ").arg(count));
        QCOMPARE(model->FindingCount(), count);
        // Grouped by category, a parent row each, the worst first.
        QStringList groups;
        for (int r = 0; r < model->rowCount(); ++r) groups << model->index(r, 0).data().toString();
        QVERIFY2(groups.contains(QStringLiteral("Sections (1)")), qPrintable(groups.join(QLatin1Char('|'))));
        QVERIFY(groups.indexOf(QStringLiteral("Headers (1)")) < groups.indexOf(QStringLiteral("Sections (1)")));
        // The executable in the overlay: the button and a double click select its bytes.
        QModelIndex embedded;
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->rowCount(model->index(r, 0)); ++c) {
                const QModelIndex i = model->index(c, 0, model->index(r, 0));
                if (i.data().toString().contains(QStringLiteral("inside the overlay"))) embedded = i;
            }
        QVERIFY(embedded.isValid());
        QCOMPARE(embedded.data(Qt::DecorationRole).isNull(), false);
        QCOMPARE(model->index(embedded.row(), TIndicatorModel::colOffset, embedded.parent()).data().toString(),
                 QStringLiteral("0x00000500"));
        w.pc->setCurrentIndex(pgIndicators);
        w.IndicatorsPage->View->setCurrentIndex(embedded);
        QVERIFY(w.IndicatorsPage->bShowInHex->isEnabled());
        QTest::mouseClick(w.IndicatorsPage->bShowInHex, Qt::LeftButton);
        QCOMPARE(w.pc->currentIndex(), int(pgHexView));
        QCOMPARE(w.HexEd->SelectionStart(), uint64_t(0x500));
        QCOMPARE(w.HexEd->SelectionSize(), uint64_t(0x60));
        QCOMPARE(w.HexEd->SelectionHex().left(5), QStringLiteral("4D 5A"));
        w.pc->setCurrentIndex(pgIndicators);
        w.HexEd->SelectRange(0, 1);
        QTreeView* view = w.IndicatorsPage->View;
        view->scrollTo(embedded);
        QApplication::processEvents();
        QVERIFY(view->visualRect(embedded).isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(embedded).center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(embedded).center());
        QCOMPARE(w.pc->currentIndex(), int(pgHexView));
        QCOMPARE(w.HexEd->SelectionStart(), uint64_t(0x500));
        // A category row has no bytes to show.
        view->setCurrentIndex(model->index(0, 0));
        QVERIFY(!w.IndicatorsPage->bShowInHex->isEnabled());
        // Another file while the findings are on their way, then one without
        // PE headers: no page, the plain caption.
        w.OpenFile(FFile);
        w.OpenFile(Write(QStringLiteral("dos.exe"), MakeMZ(0, 0x200)));
        QVERIFY(!w.PageShown(pgIndicators));
        QCOMPARE(w.pc->tabText(pgIndicators), QStringLiteral(" Indicators "));
    }

    void indicatorsScreenshotOfARealProgram()
    {
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(testutil::HaveCorpus() ? Q(testutil::CorpusPath("native-pascal/launcher-win32.exe")) : FFile);
        w.pc->setCurrentIndex(pgIndicators);
        QTRY_VERIFY(w.IndicatorsPage->Ready());
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/indicators.png")));
    }

    void layoutScreenshotOfARealProgram()
    {
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(testutil::HaveCorpus() ? Q(testutil::CorpusPath("real/wine-notepad.exe")) : FFile);
        w.pc->setCurrentIndex(pgLayout);
        QTRY_VERIFY(w.LayoutPage->EntropyReady());
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/layout.png")));
    }
};

QTEST_MAIN(TestHexLayout)
#include "test_hexlayout.moc"

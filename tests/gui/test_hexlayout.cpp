// The hex view's selection, "Go to offset" and copying, "Show in Hex View"
// from the pages, the Layout page and "Save overlay..." (Qt Test, offscreen).
#include "gui/DataPages.h"
#include "gui/HeaderPage.h"
#include "gui/HexView.h"
#include "gui/LayoutPage.h"
#include "gui/ListPage.h"
#include "gui/MainWindow.h"
#include "reader/PEReader.h"
#include "tests/PEBuilder.h"
#include "tests/TestUtil.h"

#include <QApplication>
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

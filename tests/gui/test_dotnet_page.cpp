// The .NET metadata page: the explorer's tree over a managed file (the
// assembly, references, types by namespace with their members, P/Invoke,
// resources, user strings, tables, heaps), the rows of the chosen node, a
// method's IL and "Show in Hex View"; the plain table list stays for files
// whose tables cannot be read. Every model runs under QAbstractItemModelTester.
#include "gui/DataPages.h"
#include "gui/DotNetPage.h"
#include "gui/HexView.h"
#include "gui/ListModels.h"
#include "gui/MainWindow.h"
#include "reader/PEReader.h"
#include "report/DotNetViews.h"
#include "tests/MetadataBuilder.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace modulart;

namespace {

// A managed DLL: a type with a field and a method whose body sits in the
// section after the metadata, and a user string.
testpe::Bytes ManagedImage()
{
    testpe::MdBuilder b;
    b.UserStrings = {0x00, 0x0B, 'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 0x00};
    b.Add(testpe::kMdModule, testpe::MdRow().U16(0).U16(b.Str("page.dll")).U16(1).U16(0).U16(0));
    b.Add(testpe::kMdTypeRef, testpe::MdRow().U16(0).U16(b.Str("Object")).U16(b.Str("System")));
    b.Add(testpe::kMdTypeDef, testpe::MdRow().U32(0).U16(b.Str("<Module>")).U16(0).U16(0).U16(1).U16(1));
    b.Add(testpe::kMdTypeDef,
          testpe::MdRow().U32(0x100001).U16(b.Str("Program")).U16(b.Str("Demo")).U16((1 << 2) | 1).U16(1).U16(1));
    b.Add(4u, testpe::MdRow().U16(0x16).U16(b.Str("count")).U16(b.Blob({0x06, 0x08})));
    // The body lies at RVA 0x2000 + 0x48 + root size, placed after the build below.
    b.Add(testpe::kMdMethodDef,
          testpe::MdRow().U32(0).U16(0).U16(0x96).U16(b.Str("Main")).U16(b.Blob({0x00, 0x00, 0x01})).U16(1));
    const testpe::Bytes root = b.Root(b.TablesStream());
    // A tiny body (ldstr "Hello"; ret) in the same section after the root, 4-aligned.
    const uint32_t bodyAt = static_cast<uint32_t>((0x48 + root.size() + 3) / 4 * 4);
    b.Tables[testpe::kMdMethodDef][0].Put32(0, 0x2000 + bodyAt);
    testpe::Bytes text = b.Root(b.TablesStream());
    text.Fit(bodyAt - 0x48);
    for (uint8_t c : {uint8_t((6 << 2) | 2), uint8_t(0x72), uint8_t(0x01), uint8_t(0x00), uint8_t(0x00), uint8_t(0x70),
                      uint8_t(0x2A)})
        text.push_back(c);
    const testpe::Bytes image = testpe::MdManaged(text);
    return image;
}

QModelIndex Find(const QAbstractItemModel* m, const QString& prefix, const QModelIndex& parent = {})
{
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        if (i.data().toString().startsWith(prefix)) return i;
        const QModelIndex inner = Find(m, prefix, i);
        if (inner.isValid()) return inner;
    }
    return {};
}

} // namespace

class TestDotNetPage : public QObject {
    Q_OBJECT
private slots:
    void explorerOverAManagedFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("page.dll"));
        const testpe::Bytes image = ManagedImage();
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
        f.close();

        Twnd_pe_Main w;
        w.resize(1200, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(path);
        QVERIFY(w.PE().Valid());
        QVERIFY(w.PageShown(pgNETMetadata));
        TDotNetExplorer* x = w.MDPage->Explorer;
        QAbstractItemModelTester treeTester(x->TreeModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester rowTester(x->RowModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The table list of old stays filled, shown only when the explorer has nothing.
        QCOMPARE(w.MDPage->Model()->rowCount(), int(w.PE().MetadataTableCount()));
        QVERIFY(x->isVisibleTo(w.MDPage));
        QVERIFY(!w.MDPage->MDTree->isVisibleTo(w.MDPage));

        const QStringList top = [&] {
            QStringList l;
            for (int r = 0; r < x->TreeModel()->rowCount(); ++r) l << x->TreeModel()->index(r, 0).data().toString();
            return l;
        }();
        QCOMPARE(top, (QStringList{"Module page.dll", "References (0)", "Types (2)", "P/Invoke (0)", "Resources (0)",
                                   "User strings", "Tables", "Heaps"}));

        // A table node lists its rows with every column.
        w.pc->setCurrentIndex(pgNETMetadata);
        const QModelIndex typeDef = Find(x->TreeModel(), QStringLiteral("02 - TypeDef"));
        QVERIFY(typeDef.isValid());
        x->NetTree->setCurrentIndex(typeDef);
        QCOMPARE(x->RowModel()->rowCount(), 2);
        QCOMPARE(x->RowModel()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Flags"));
        QCOMPARE(x->RowModel()->index(1, 2).data().toString(), QStringLiteral("Program"));
        QCOMPARE(x->RowModel()->index(1, 4).data().toString(), QStringLiteral("TypeRef[1]"));

        // A method shows its IL.
        const QModelIndex main = Find(x->TreeModel(), QStringLiteral("static void Main"));
        QVERIFY(main.isValid());
        x->NetTree->setCurrentIndex(main);
        QVERIFY(x->IL->isVisibleTo(x));
        QVERIFY2(x->IL->toPlainText().contains(QStringLiteral("IL_0000: ldstr \"Hello\"")),
                 qPrintable(x->IL->toPlainText()));
        QVERIFY(x->IL->toPlainText().contains(QStringLiteral("IL_0005: ret")));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/dotnet-il.png")));

        // The user strings with their tokens.
        x->NetTree->setCurrentIndex(Find(x->TreeModel(), QStringLiteral("User strings")));
        QCOMPARE(x->RowModel()->index(0, 0).data().toString(), QStringLiteral("0x70000001"));
        QCOMPARE(x->RowModel()->index(0, 1).data().toString(), QStringLiteral("Hello"));

        // "Show in Hex View" reaches the window's hex view with the row's bytes.
        x->NetTree->setCurrentIndex(typeDef);
        QSignalSpy spy(w.MDPage, &TMetadataPage::ShowInHex);
        const TMdTableInfo info = [&] {
            auto net = OpenDotNet(w.PE());
            return net->Md().Table(ETable::TypeDef);
        }();
        emit x->ShowInHex(info.Offset, info.RowSize);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(w.pc->currentIndex(), int(pgHexView));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/dotnet-hex.png")));
    }

    // A real assembly: its namespaces, a table with every column, and the
    // IL of a method (screenshots to look at).
    void explorerOverTheCorpus()
    {
        const QString file = qEnvironmentVariable("MODULART_CORPUS", QStringLiteral(MODULART_CORPUS_DIR)) +
                             QStringLiteral("/real/mono-System.Xml.Linq.dll");
        if (!QFile::exists(file)) QSKIP("the corpus (../shared/corpus) is not there");
        Twnd_pe_Main w;
        w.resize(1400, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(file);
        w.pc->setCurrentIndex(pgNETMetadata);
        TDotNetExplorer* x = w.MDPage->Explorer;
        QAbstractItemModelTester treeTester(x->TreeModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(x->TreeModel()->index(0, 0).data().toString(), QStringLiteral("Assembly System.Xml.Linq"));
        x->NetTree->setCurrentIndex(x->TreeModel()->index(0, 0));
        QCOMPARE(x->RowModel()->index(3, 1).data().toString(), QStringLiteral("b77a5c561934e089"));
        const QModelIndex typeDef = Find(x->TreeModel(), QStringLiteral("02 - TypeDef"));
        x->NetTree->setCurrentIndex(typeDef);
        QCOMPARE(x->RowModel()->rowCount(), int(w.PE().MetadataTables()[2].Rows.value_or(0)));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/dotnet-table.png")));
        const QModelIndex ns = Find(x->TreeModel(), QStringLiteral("System.Xml.Linq"));
        x->NetTree->expand(ns);
        const QModelIndex type = x->TreeModel()->index(0, 0, ns);
        x->NetTree->expand(type);
        x->NetTree->setCurrentIndex(type);
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/dotnet-type.png")));
        for (int r = 0; r < x->TreeModel()->rowCount(type); ++r) {
            const QModelIndex m = x->TreeModel()->index(r, 0, type);
            if (!m.data().toString().contains(QLatin1Char('('))) continue;
            x->NetTree->setCurrentIndex(m);
            if (x->IL->toPlainText().contains(QStringLiteral("IL_0000"))) break;
        }
        QVERIFY(x->IL->toPlainText().contains(QStringLiteral("IL_0000")));
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/dotnet-method.png")));
    }
};

QTEST_MAIN(TestDotNetPage)
#include "test_dotnet_page.moc"

// The program on the desktop: its icon (window, about box) and the sample
// executable shown in the window, every page it has something for.
#include "gui/AboutDlg.h"
#include "gui/AppIcon.h"
#include "gui/HeaderPage.h"
#include "gui/MainWindow.h"
#include "core/OwnIdentity.h"
#include "tools/SampleImage.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

QtMessageHandler gPreviousHandler = nullptr;
// The offscreen platform warns on every change of the window's size limits.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    gPreviousHandler(type, context, message);
}

QStringList VisiblePages(const Twnd_pe_Main& w)
{
    QStringList pages;
    for (int i = 0; i < pgCount; ++i)
        if (w.PageShown(static_cast<TPage>(i))) pages << Twnd_pe_Main::PageCaption(static_cast<TPage>(i)).trimmed();
    return pages;
}

} // namespace

class TDesktopTest : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QString FSample;

private slots:
    void initTestCase()
    {
        gPreviousHandler = qInstallMessageHandler(QuietHandler);
        QVERIFY(FDir.isValid());
        FSample = FDir.filePath(QStringLiteral("sample.exe"));
        const std::vector<uint8_t> image = modulart::sample::BuildSampleImage(modulart::OwnVersionInfo());
        QFile out(FSample);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(reinterpret_cast<const char*>(image.data()), qint64(image.size())), qint64(image.size()));
    }

    // Every size rendered from the SVG is in the resource, drawn (not blank).
    void iconHasEverySize()
    {
        const QIcon icon = AppIcon();
        QVERIFY(!icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        for (int s : {16, 22, 24, 32, 48, 64, 128, 256}) QVERIFY2(sizes.contains(QSize(s, s)), qPrintable(QString::number(s)));
        const QImage big = icon.pixmap(256, 256).toImage();
        QCOMPARE(big.size(), QSize(256, 256));
        QCOMPARE(qAlpha(big.pixel(0, 0)), 0);        // a transparent corner
        QCOMPARE(qAlpha(big.pixel(128, 128)), 255);  // an opaque middle
    }

    void aboutBoxShowsTheIcon()
    {
        Twnd_pe_Main w;
        TdlgAbout about(&w);
        auto* icon = about.findChild<QLabel*>(QStringLiteral("Icon"));
        QVERIFY(icon);
        QVERIFY(!icon->pixmap().isNull());
        QCOMPARE(icon->pixmap().toImage().pixel(32, 32), AppIcon().pixmap(64, 64).toImage().pixel(32, 32));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QVERIFY(about.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/about.png")));
    }

    void sampleShowsItsPages()
    {
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(FSample);
        QApplication::processEvents();
        QVERIFY(!w.ClientPanel->isHidden());
        // Every page but those of managed code and of one compiler family's
        // packages.
        const QStringList pages = VisiblePages(w);
        for (const char* page : {"Header", "Resources", "Sections", "Directories", "Exports", "Imports", "Strings", "Load Config",
                                 "Debug", "Thread Local Storage", "Exceptions", "Layout", "Hex View", "Disassembly"})
            QVERIFY2(pages.contains(QLatin1String(page)), page);
        for (const char* page : {".NET Metadata", "Units", "Forms", "Packages", "Classes", "Flags"})
            QVERIFY2(!pages.contains(QLatin1String(page)), page);
        // The version panel carries the program's own identity.
        QCOMPARE(w.HeaderPage->lFV->text(), QString::fromStdString(modulart::OwnVersionInfo().Version));
        QTRY_VERIFY(!w.HeaderPage->IntegrityPending());
        QVERIFY(w.HeaderPage->lSigner->text().endsWith(QString::fromStdString(modulart::OwnVersionInfo().CompanyName)));
        // The information strip shows the sample's own icon.
        QVERIFY(!w.InfoIcon->pixmap().isNull());
        w.pc->setCurrentIndex(pgHeader);
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/sample-header.png")));
        w.pc->setCurrentIndex(pgResources);
        QApplication::processEvents();
        QVERIFY(w.grab().save(QStringLiteral(MODULART_GUI_SHOTS "/sample-resources.png")));
    }
};

QTEST_MAIN(TDesktopTest)
#include "test_desktop.moc"

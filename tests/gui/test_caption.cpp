// The main window's caption as the X server holds it (_NET_WM_NAME, read
// with xprop): exactly "Kavex Modulart" and "Kavex Modulart - [path]", with
// nothing appended by the platform, after a first and a second open and a
// failed one; and the window's frame within the work area at start. Runs
// under Xvfb with the xcb platform.
#include "gui/MainWindow.h"
#include "tests/PEBuilder.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

namespace {

QString XCaption(const QWidget& w)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w.winId()), QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(10000)) return QStringLiteral("<xprop did not finish>");
    // _NET_WM_NAME(UTF8_STRING) = "text"
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype start = out.indexOf(QLatin1Char('"'));
    return start < 0 ? out : out.mid(start + 1, out.size() - start - 2);
}

void WriteBytes(const QString& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path.toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

class TCaptionTest : public QObject {
    Q_OBJECT

private slots:
    void captionOnTheXServer()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        testpe::PEBuilder pe;
        pe.AddSection(".text", 0x1000, testpe::Bytes(0x100, 0x90), 0x60000020);
        const QString first = dir.filePath(QStringLiteral("first.exe"));
        const QString second = dir.filePath(QStringLiteral("second one.dll"));
        const QString text = dir.filePath(QStringLiteral("notes.txt"));
        WriteBytes(first, pe.Build());
        WriteBytes(second, pe.Build());
        WriteBytes(text, {'t', 'e', 'x', 't'});

        Twnd_pe_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(XCaption(w), QStringLiteral("Kavex Modulart"));
        w.OpenFile(first);
        QTRY_COMPARE(XCaption(w), QStringLiteral("Kavex Modulart - [%1]").arg(first));
        w.OpenFile(second);
        QTRY_COMPARE(XCaption(w), QStringLiteral("Kavex Modulart - [%1]").arg(second));
        // A file that cannot be shown keeps the caption.
        w.OpenFile(text);
        QTest::qWait(200);
        QCOMPARE(XCaption(w), QStringLiteral("Kavex Modulart - [%1]").arg(second));
        QCOMPARE(w.ApplicationTitle(), QStringLiteral("Kavex Modulart - [%1]").arg(second));
    }

    // The whole window, frame and title bar (when a window manager reports
    // one) included, lies in the work area at start, as tall as it.
    void frameFitsTheWorkAreaAtStart()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        Twnd_pe_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(300); // a window manager's frame arrives after the window is mapped
        const QRect work = w.screen()->availableGeometry();
        const QRect frame = w.frameGeometry();
        const QString where = QStringLiteral("frame %1,%2 %3x%4, work area %5,%6 %7x%8")
                                  .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                  .arg(work.x()).arg(work.y()).arg(work.width()).arg(work.height());
        QVERIFY2(work.contains(frame), qPrintable(where));
        QVERIFY2(frame.top() == work.top() && frame.height() == work.height(), qPrintable(where));
        QVERIFY2(frame.height() >= w.height(), qPrintable(where));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // As the program itself names the application.
    QApplication::setApplicationName(QStringLiteral("Kavex Modulart"));
    TCaptionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_caption.moc"

// The layout-managed window and the main window's layout file; the
// collapsible panels, the form editor's caret line and the Pascal colouring.
#include "gui/CaretLine.h"
#include "gui/DataPages.h"
#include "gui/FlipPanel.h"
#include "gui/HeaderPage.h"
#include "gui/MainWindow.h"
#include "gui/PascalHighlighter.h"
#include "layout/LayoutPlace.h"
#include "layout/LayoutStorage.h"
#include "layout/gui/LMForm.h"
#include "tests/PEBuilder.h"
#include "tests/TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDropEvent>
#include <QGroupBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeView>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

// The handler that was active before QuietHandler was installed. initTestCase fills it with the
// value qInstallMessageHandler returns, so QuietHandler can pass on every message it does not
// drop.
QtMessageHandler gPreviousHandler = nullptr;
// Drops only messages that mention propagateSizeHints and hands everything else, with its type and
// context unchanged, to the handler that was there before. It must not be called before
// gPreviousHandler has been set.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    gPreviousHandler(type, context, message);
}

// Reads the whole file as raw bytes. A missing or unreadable file gives an empty string, not an
// error. Binary mode keeps every "\n" as written, so the text can be compared byte for byte with
// an expected file.
std::string ReadText(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, so a case can write a layout file under its own caseN/cfg
// folder before the storage has ever made that folder. Binary mode writes "\n" as one byte,
// matching what ReadText and the storage read back.
void WriteText(const QString& path, const std::string& text)
{
    fs::create_directories(fs::path(path.toStdString()).parent_path());
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << text;
}

// The value of a key in the file, as the storage reads it.
QString IniValue(const QString& file, const std::string& section, const std::string& key)
{
    return QString::fromStdString(modulart::TLayoutManagerINIStorage(file.toStdString()).ReadString(section, key, "<none>"));
}

// std::string forms of PosKey and SizeKey, so the per-desktop key names can be joined into
// expected file text and passed as keys to IniValue. As persistentLayoutSavesAfterAMove checks,
// PosKey holds the virtual desktop size, e.g. "Pos(1920x1080)".
std::string PosKeyOf(const QWidget* w) { return PosKey(w).toStdString(); }
std::string SizeKeyOf(const QWidget* w) { return SizeKey(w).toStdString(); }

// A layout-managed window that notes its events in order.
class TProbeForm : public TLMForm {
    Q_OBJECT
public:
    using TLMForm::dropEvent;
    // The name of each hook in the order it fired. Cases clear it before the step they check, so
    // only that step's events are compared.
    QStringList Events;
    // Every hook appends its own name; a drop appends "Drop:" and the file paths joined by '|',
    // e.g. "Drop:/tmp/b.exe|/tmp/a.dll". Values are still read under the "TProbeForm" section, not
    // under the object name "Probe" set here.
    explicit TProbeForm(QWidget* parent = nullptr) : TLMForm(parent)
    {
        setObjectName(QStringLiteral("Probe"));
        OnBeforeRestore = [this] { Events << QStringLiteral("BeforeRestore"); };
        OnAfterRestore = [this] { Events << QStringLiteral("AfterRestore"); };
        OnBeforeSave = [this] { Events << QStringLiteral("BeforeSave"); };
        OnAfterSave = [this] { Events << QStringLiteral("AfterSave"); };
        OnDisplayChanged = [this] { Events << QStringLiteral("DisplayChanged"); };
        OnMaximize = [this] { Events << QStringLiteral("Maximize"); };
        OnRestore = [this] { Events << QStringLiteral("Restore"); };
        OnDropFiles = [this](const QStringList& files) { Events << QStringLiteral("Drop:") + files.join(u'|'); };
    }

protected:
    // Appends "Show" before the base handler runs. In eventsInTheirOrder the restore hooks come
    // before "Show", so they have already fired by the time the window is shown.
    void showEvent(QShowEvent* event) override
    {
        Events << QStringLiteral("Show");
        TLMForm::showEvent(event);
    }
};

// Per-format colour of each character of a block.
QList<QColor> Colours(const QTextBlock& block)
{
    // One entry per character of the block. block.length() counts the closing paragraph separator,
    // so one is subtracted. A character no format range covers keeps an invalid QColor, which the
    // highlighter test reports as "none". Where ranges overlap, the later range wins, and the
    // bound on i keeps a range that reaches the separator inside the list.
    QList<QColor> colours(block.length() - 1, QColor());
    for (const QTextLayout::FormatRange& r : block.layout()->formats())
        for (int i = r.start; i < r.start + r.length && i < colours.size(); ++i)
            colours[i] = r.format.foreground().color();
    return colours;
}

} // namespace

// Each test function runs with its own layout file, created through init → NewStorage. FDir holds
// every file of the run and is removed when the test object is destroyed.
class TLayoutTest : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    // FIni is the layout file of the current case; FSample is the small executable built once in
    // initTestCase for the cases that open a file.
    QString FIni, FSample;
    // Counts the cases, so each storage gets its own folder: case1, case2 and so on.
    int FCase = 0;

    // A fresh layout file for each case, set as the program's storage.
    void NewStorage()
    {
        // The third case, for example, gets <temp>/case3/cfg/layout.ini. The cfg folder does not
        // exist yet, so the storage or WriteText has to create it.
        FIni = FDir.filePath(QStringLiteral("case%1/cfg/layout.ini").arg(++FCase));
        // Replaces the storage that every TLMForm reads and writes, so windows created later in
        // the case use this file.
        TLMForm::SetApplicationStorage(std::make_shared<modulart::TLayoutManagerINIStorage>(FIni.toStdString()));
    }

private slots:
    void initTestCase()
    {
        // Installs the quiet handler and keeps the previous one for forwarding. This is done
        // before any window is created, so every message the windows log passes through it.
        gPreviousHandler = qInstallMessageHandler(QuietHandler);
        QVERIFY(FDir.isValid());
        // A one-section executable, written to disk as sample.exe. The panel cases open it with
        // OpenFile so the main window fills its pages.
        testpe::PEBuilder pe;
        pe.AddSection(".text", 0x1000, testpe::Bytes(0x100, 0x90), 0x60000020);
        FSample = FDir.filePath(QStringLiteral("sample.exe"));
        const testpe::Bytes bytes = pe.Build();
        WriteText(FSample, std::string(bytes.begin(), bytes.end()));
    }

    // Runs before every test function, so no case sees the values an earlier case saved.
    void init() { NewStorage(); }

    void noIniFileWithoutPersistentLayout()
    {
        // The usual place: $XDG_CONFIG_HOME/Kavex/Kavex Modulart/<program>.ini.
        const QString config = FDir.filePath(QStringLiteral("xdg"));
        // Points the default config location into the temporary folder. This keeps the real user
        // configuration untouched and lets the case check afterwards that the folder was never
        // created.
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        // With no storage set, ApplicationStorage falls back to the default file whose name is
        // checked on the next lines.
        TLMForm::SetApplicationStorage(nullptr);
        const QString expected = config + QStringLiteral("/Kavex/Kavex Modulart/") +
                                 QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                                 QStringLiteral(".ini");
        QCOMPARE(QString::fromStdString(TLMForm::ApplicationStorage()->FileName()), expected);
        {
            Twnd_pe_Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QVERIFY(w.LayoutReadOnly());
            w.move(w.x() + 30, w.y() + 20);
            w.resize(700, 500);
            // Waits twice the save delay, so any save that the move or resize had scheduled would
            // have reached the file by now.
            QTest::qWait(TLMForm::kSaveDelayMs * 2);
            w.close();
        }
        // A window that was never made persistent writes nothing: neither the file nor its folder
        // may exist.
        QVERIFY(!QFileInfo::exists(expected));
        QVERIFY(!QFileInfo::exists(config));
        // Clears the variable so later cases do not inherit the temporary config location.
        qunsetenv("XDG_CONFIG_HOME");
    }

    void persistentLayoutSavesAfterAMove()
    {
        Twnd_pe_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The action toggles. One trigger checks "Persistent Layout" and makes the layout
        // writable.
        w.acPersistent->trigger();
        QVERIFY(w.acPersistent->isChecked());
        QVERIFY(!w.LayoutReadOnly());
        w.move(50, 40);
        // QTRY because the save runs after kSaveDelayMs, not straight after the move.
        QTRY_COMPARE(IniValue(FIni, "Twnd_pe_Main", "Pos"), QStringLiteral("50,40"));
        // The per-desktop position key gets the same value as the plain "Pos" key.
        QCOMPARE(IniValue(FIni, "Twnd_pe_Main", PosKeyOf(&w)), QStringLiteral("50,40"));
        const QSize desktop = w.screen()->virtualSize();
        // The key name embeds the virtual desktop size, so a 1920x1080 desktop gives
        // "Pos(1920x1080)". Values saved under one desktop arrangement do not apply under another.
        QCOMPARE(PosKey(&w), QStringLiteral("Pos(%1x%2)").arg(desktop.width()).arg(desktop.height()));
        const std::string size = std::to_string(w.width()) + "," + std::to_string(w.height());
        QCOMPARE(IniValue(FIni, "Twnd_pe_Main", "Size"), QString::fromStdString(size));
        QCOMPARE(IniValue(FIni, "Twnd_pe_Main", SizeKeyOf(&w)), QString::fromStdString(size));
        // The keys in the order they are first written.
        const std::string text = ReadText(FIni);
        // The whole file, checked byte for byte: Size, the per-desktop size, Pos, the per-desktop
        // position, then Align, State and LayoutReadOnly, each line ending in "\n". The order
        // shows the keys are appended in the order they are first written.
        const std::string expected = "[Twnd_pe_Main]\nSize=" + size + "\n" + SizeKeyOf(&w) + "=" + size + "\nPos=50,40\n" +
                                     PosKeyOf(&w) + "=50,40\nAlign=0\nState=0\nLayoutReadOnly=0\n";
        QCOMPARE(QString::fromStdString(text), QString::fromStdString(expected));
        // Unchecking stops the saving again.
        w.acPersistent->trigger();
        QVERIFY(w.LayoutReadOnly());
        w.move(70, 60);
        QTest::qWait(TLMForm::kSaveDelayMs * 2);
        // After a move and twice the save delay the file still holds 50,40, so nothing was written
        // after unchecking.
        QCOMPARE(IniValue(FIni, "Twnd_pe_Main", "Pos"), QStringLiteral("50,40"));
    }

    void maximisedWindowSavesStateTwoAndRestartRestoresIt()
    {
        {
            Twnd_pe_Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.acPersistent->trigger();
            w.move(60, 50);
            w.resize(640, 520);
            // Waits until the normal size is on disk before maximising. Otherwise the State check
            // below could race the earlier delayed save.
            QTRY_COMPARE(IniValue(FIni, "Twnd_pe_Main", "Size"), QStringLiteral("640,520"));
            w.showMaximized();
            // State 2 for a maximised window; in a normal state the file holds 0, as
            // persistentLayoutSavesAfterAMove shows.
            QTRY_COMPARE(IniValue(FIni, "Twnd_pe_Main", "State"), QStringLiteral("2"));
            // The last normal size and position stay.
            QCOMPARE(IniValue(FIni, "Twnd_pe_Main", "Pos"), QStringLiteral("60,50"));
            QCOMPARE(IniValue(FIni, "Twnd_pe_Main", "Size"), QStringLiteral("640,520"));
        }
        // The next run: maximised again, its normal place the saved one, and
        // the layout read-only until "Persistent Layout" is checked.
        Twnd_pe_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The second window reads the same FIni, because init runs only once per test function.
        QVERIFY(w.isMaximized());
        QVERIFY(w.LayoutReadOnly());
        QVERIFY(!w.acPersistent->isChecked());
        // Leaving the maximised state shows the normal geometry that was restored from the file.
        w.showNormal();
        QTRY_COMPARE(w.pos(), QPoint(60, 50));
        QCOMPARE(w.size(), QSize(640, 520));
    }

    void restartRestoresPerScreenValuesFirst()
    {
        // Created only to learn this desktop's key names; it is never shown.
        Twnd_pe_Main probe;
        const std::string pos = PosKeyOf(&probe), size = SizeKeyOf(&probe);
        // The plain and per-desktop keys hold different values, and "Pos(1x1)" belongs to another
        // desktop size. The restored 30,20 and 520x540 show that the keys of the current desktop
        // win over the plain ones.
        WriteText(FIni, "[Twnd_pe_Main]\nSize=500,530\n" + size + "=520,540\nPos=10,10\n" + pos +
                            "=30,20\nPos(1x1)=5,5\nState=0\nLayoutReadOnly=0\n");
        {
            Twnd_pe_Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QCOMPARE(w.pos(), QPoint(30, 20));
            QCOMPARE(w.size(), QSize(520, 540));
            QVERIFY(!w.isMaximized());
        }
        // Another screen arrangement: the plain keys apply.
        WriteText(FIni, "[Twnd_pe_Main]\nSize=500,530\nPos=10,15\nPos(1x1)=5,5\n");
        Twnd_pe_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.pos(), QPoint(10, 15));
        QCOMPARE(w.size(), QSize(500, 530));
    }

    void corruptFileKeepsTheDesignedLayout()
    {
        // The geometry a window takes when no saved values exist. It is taken from a first window
        // while the case's file is still absent.
        QRect geometry;
        {
            Twnd_pe_Main designed;
            designed.show();
            QVERIFY(QTest::qWaitForWindowExposed(&designed));
            geometry = QRect(designed.pos(), designed.size());
        }
        // Non-text bytes, an unclosed section header, values that are not numbers, an empty key
        // and stray brackets. None of it may move or resize the window or change its state.
        WriteText(FIni, "\x01\x02 junk\n[Twnd_pe_Main\nPos=abc,def\nSize=wide\nState=x\nLayoutReadOnly=maybe\n=\n[[[\n");
        {
            Twnd_pe_Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QCOMPARE(QRect(w.pos(), w.size()), geometry);
            QVERIFY(!w.isMaximized());
        }
        // Numbers no screen can hold: the window stays within the desktop.
        WriteText(FIni, "[Twnd_pe_Main]\nPos=-100000,-100000\nSize=100000,100000\n");
        Twnd_pe_Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.pos(), geometry.topLeft());
        QVERIFY(w.width() <= w.screen()->virtualSize().width());
        QVERIFY(w.height() <= w.screen()->virtualSize().height());
    }

    void removableDriveKeepsTheFileBesideTheProgram()
    {
        // A program folder on a stick: the fake /sys says the disk is removable.
        const QString stick = FDir.filePath(QStringLiteral("stick"));
        const std::string program = (stick + QStringLiteral("/kavex-modulart")).toStdString();
        WriteText(QString::fromStdString(program), "program");
        struct stat st;
        // st_dev is the device that holds the program file. Its major and minor numbers name the
        // fake /sys/dev/block link below, which is how the lookup gets from the program to the
        // fake disk.
        QCOMPARE(::stat(program.c_str(), &st), 0);
        const std::string sys = FDir.filePath(QStringLiteral("sys")).toStdString();
        // A fake disk whose "removable" file says 1, with a partition folder sdb1 marked by its
        // "partition" file. The lookup has to climb from the partition to the disk to find that
        // flag.
        const std::string disk = sys + "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdb";
        fs::create_directories(disk + "/sdb1");
        WriteText(QString::fromStdString(disk + "/removable"), "1\n");
        WriteText(QString::fromStdString(disk + "/sdb1/partition"), "1\n");
        fs::create_directories(sys + "/dev/block");
        // The link is named "<major>:<minor>" of the temporary folder's device and points, by a
        // relative path, to the fake partition, the way /sys/dev/block links point into
        // /sys/devices.
        fs::create_symlink(fs::relative(disk + "/sdb1", sys + "/dev/block"),
                           sys + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
        // Starts from the program's real place inputs and replaces only the program path, the /sys
        // root and the config home, so the decision rests wholly on the fake tree.
        modulart::TLayoutPlaceInput place = modulart::OwnLayoutPlace();
        place.ProgramPath = program;
        place.SysRoot = sys;
        place.ConfigHome = FDir.filePath(QStringLiteral("xdg-removable")).toStdString();
        const std::string file = modulart::LayoutFileName(place);
        // On a removable disk the file sits beside the program, named after it with ".ini" added.
        QCOMPARE(QString::fromStdString(file), stick + QStringLiteral("/kavex-modulart.ini"));
        TLMForm::SetApplicationStorage(std::make_shared<modulart::TLayoutManagerINIStorage>(file));
        {
            Twnd_pe_Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.acPersistent->trigger();
            w.move(25, 35);
            QTRY_COMPARE(IniValue(QString::fromStdString(file), "Twnd_pe_Main", "Pos"), QStringLiteral("25,35"));
        }
        // The config home given as the other place must never be created when the file lives
        // beside the program.
        QVERIFY(!QFileInfo::exists(QString::fromStdString(place.ConfigHome)));
    }

    void eventsInTheirOrder()
    {
        TProbeForm f;
        // Layout control is switched on before show, so showing the window runs the restore hooks.
        f.SetLayoutControl(true);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // Only the first three events are compared, because more events can follow after the
        // window appears.
        QCOMPARE(f.Events.mid(0, 3), (QStringList{"BeforeRestore", "AfterRestore", "Show"}));
        f.Events.clear();
        // An explicit Save fires both save hooks in order and writes LayoutReadOnly=0, since the
        // form is not read-only yet.
        f.LayoutManager().Save();
        QCOMPARE(f.Events, (QStringList{"BeforeSave", "AfterSave"}));
        QCOMPARE(IniValue(FIni, "TProbeForm", "LayoutReadOnly"), QStringLiteral("0"));
        // Read-only: nothing is saved, no events.
        f.SetLayoutReadOnly(true);
        f.Events.clear();
        // When read-only, Save returns without firing either hook.
        f.LayoutManager().Save();
        QVERIFY(f.Events.isEmpty());
        // Maximising and restoring while visible.
        f.showMaximized();
        // QTRY because the change of window state reaches the form through later events, not
        // during showMaximized.
        QTRY_VERIFY(f.Events.contains(QStringLiteral("Maximize")));
        f.showNormal();
        QTRY_VERIFY(f.Events.contains(QStringLiteral("Restore")));
        // Dropped files, in drop order, only while files are accepted.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/b.exe")), QUrl::fromLocalFile(QStringLiteral("/tmp/a.dll"))});
        f.Events.clear();
        // dropEvent is called directly. Before SetAcceptFiles the form ignores the drop and
        // records nothing.
        QDropEvent ignored(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        f.dropEvent(&ignored);
        QVERIFY(f.Events.isEmpty());
        // SetAcceptFiles also turns on Qt's acceptDrops for the widget.
        f.SetAcceptFiles(true);
        QVERIFY(f.acceptDrops());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        f.dropEvent(&drop);
        // The files come in the order of the mime data, b.exe before a.dll, not sorted.
        QCOMPARE(f.Events, QStringList{"Drop:/tmp/b.exe|/tmp/a.dll"});
    }

    void displayChangeRestoresPositionAndSizeOnly()
    {
        TProbeForm f;
        f.SetLayoutControl(true);
        // Read-only, so the form saves nothing that could overwrite the file written below before
        // the display change reads it.
        f.SetLayoutReadOnly(true);
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // The file says maximised, but the window stays normal after the change: a display change
        // applies only position and size.
        WriteText(FIni, "[TProbeForm]\nPos=40,30\nSize=300,200\nState=2\n");
        f.Events.clear();
        QScreen* screen = f.screen();
        // The screen's own signals are emitted with unchanged values to stand for a display
        // change. Two signals in a row give a single DisplayChanged, as the count below checks.
        emit screen->geometryChanged(screen->geometry());
        emit screen->logicalDotsPerInchChanged(screen->logicalDotsPerInch());
        QTRY_VERIFY(f.Events.contains(QStringLiteral("DisplayChanged")));
        QCOMPARE(f.Events.count(QStringLiteral("DisplayChanged")), 1);
        // The display change goes through the restore hooks, so BeforeRestore is the first event
        // recorded.
        QCOMPARE(f.Events.first(), QStringLiteral("BeforeRestore"));
        QCOMPARE(f.pos(), QPoint(40, 30));
        QCOMPARE(f.size(), QSize(300, 200));
        QVERIFY(!f.isMaximized());
        // A maximised window stays maximised.
        f.showMaximized();
        QTRY_VERIFY(f.isMaximized());
        // A maximised window still gets DisplayChanged but keeps its maximised state.
        emit screen->geometryChanged(screen->geometry());
        QTRY_COMPARE(f.Events.count(QStringLiteral("DisplayChanged")), 2);
        QVERIFY(f.isMaximized());
    }

    void childControlsAndProperties()
    {
        TProbeForm f;
        auto* tree = new QTreeView(&f);
        tree->setObjectName(QStringLiteral("Tree"));
        tree->setProperty("Lines", QStringList{"one", "two=2", " three "});
        tree->resize(250, 100);
        // The property list names Width twice. The flags are 0, so only the listed properties are
        // kept, not position.
        f.LayoutManager().Add(tree, {QStringLiteral("Width"), QStringLiteral("Lines"), QStringLiteral("Width")}, 0);
        // A second Add of the same control changes nothing: neither loAll nor the empty list
        // replaces what the first call registered.
        f.LayoutManager().Add(tree, {}, loAll); // registered once
        // The properties come back as Lines then Width: the duplicate is gone and the order
        // differs from the one given.
        QCOMPARE(f.LayoutManager().FindComponent(tree)->Props(), (QStringList{"Lines", "Width"}));
        // A control's section is the form's section, a backslash, then the control's object name.
        QCOMPARE(f.LayoutManager().FindComponent(tree)->Section(), QStringLiteral("TProbeForm\\Tree"));
        f.LayoutManager().Save();
        QCOMPARE(IniValue(FIni, "TProbeForm\\Tree", "Width"), QStringLiteral("250"));
        // A string list goes to a subsection named after the property, holding Count=3 and,
        // presumably, the items.
        QCOMPARE(IniValue(FIni, "TProbeForm\\Tree\\Lines", "Count"), QStringLiteral("3"));
        // Left was never listed, so nothing is written for it.
        QCOMPARE(IniValue(FIni, "TProbeForm\\Tree", "Left"), QStringLiteral("<none>"));
        tree->resize(90, 100);
        tree->setProperty("Lines", QStringList());
        // Restore brings back the saved width and the whole list, including an item with "=" and
        // one with leading and trailing spaces.
        f.LayoutManager().Restore();
        QCOMPARE(tree->width(), 250);
        QCOMPARE(tree->property("Lines").toStringList(), (QStringList{"one", "two=2", " three "}));
        // Clear(true) also removes the control's section from the file, as the fresh storage below
        // confirms.
        f.LayoutManager().Clear(true);
        QVERIFY(!modulart::TLayoutManagerINIStorage(FIni.toStdString()).SectionExists("TProbeForm\\Tree"));
    }

    void centring()
    {
        TProbeForm owner;
        // The odd 401x301 size makes the halving round down. The check below uses the same integer
        // division on the frame sizes.
        owner.setGeometry(100, 100, 401, 301);
        TProbeForm f;
        f.resize(200, 100);
        f.CenterTo(&owner);
        // For example, a frame 401 wide and a form frame 200 wide give 100 + (401 - 200) / 2 = 200
        // for x.
        QCOMPARE(f.frameGeometry().topLeft(), QPoint(100 + (owner.frameGeometry().width() - f.frameGeometry().width()) / 2,
                                                     100 + (owner.frameGeometry().height() - f.frameGeometry().height()) / 2));
        // 99 names no screen, yet the form ends up centred within a pixel on the work area of the
        // screen it is on.
        f.CenterToMonitor(99);
        const QRect work = f.screen()->availableGeometry();
        QVERIFY(qAbs(f.frameGeometry().center().x() - work.center().x()) <= 1);
        QVERIFY(qAbs(f.frameGeometry().center().y() - work.center().y()) <= 1);
        f.move(0, 0);
        // Monitor 0 is the first screen in QGuiApplication::screens(). Only the vertical centre is
        // checked against it.
        f.CenterToMonitor(0);
        const QRect first = QGuiApplication::screens()[0]->availableGeometry();
        QVERIFY(qAbs(f.frameGeometry().center().y() - first.center().y()) <= 1);
    }

    // --- the panels

    void versionPanelShowsAllItsContent()
    {
        Twnd_pe_Main w;
        // Wide enough that the header page lays out the version panel at full size.
        w.resize(1024, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(FSample);
        THeaderPage* h = w.HeaderPage;
        // processEvents lets the layouts settle, so the heights and positions below are final.
        h->ShowVersionPanel(true);
        QApplication::processEvents();
        TFlipPanel* p = h->pVersion;
        QVERIFY(p->Expanded());
        // 229 pixels is the least height that holds all of the panel's content.
        QVERIFY(p->height() >= 229);
        // The last check box and the frame around the values lie inside the panel.
        auto* frame = h->cbxSpec->parentWidget();
        QVERIFY(qobject_cast<QGroupBox*>(frame));
        // Both rectangles are mapped into the panel's own coordinates so they can be compared with
        // p->rect().
        const QRect box(h->cbxSpec->mapTo(p, QPoint(0, 0)), h->cbxSpec->size());
        const QRect framed(frame->mapTo(p, QPoint(0, 0)), frame->size());
        QVERIFY2(p->rect().contains(box), qPrintable(QStringLiteral("box bottom %1, panel %2").arg(box.bottom()).arg(p->height())));
        QVERIFY(p->rect().contains(framed));
        QVERIFY(framed.contains(box));
        // The last check box is not squeezed below its own size hint.
        QVERIFY(h->cbxSpec->height() >= h->cbxSpec->sizeHint().height());
        h->ShowVersionPanel(false);
        QVERIFY(p->isHidden());
    }

    void searchPanelFollowsItsSplitter()
    {
        Twnd_pe_Main w;
        w.resize(1024, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.OpenFile(FSample);
        QVERIFY(w.ClientPanel->isVisible());
        TFlipPanel* p = w.FlipPanel;
        // The search panel is a direct child of a splitter. It is the splitter's second pane,
        // index 1 in sizes().
        auto* split = qobject_cast<QSplitter*>(p->parentWidget());
        QVERIFY(split);
        QApplication::processEvents();
        // Collapsed: the caption bar alone; the splitter cannot open it.
        QCOMPARE(p->height(), p->HeaderHeight());
        split->setSizes({200, 500});
        QApplication::processEvents();
        QCOMPARE(p->height(), p->HeaderHeight());
        // Expanded: the designed 200 pixels at first, then what the user drags.
        p->SetExpanded(true);
        QApplication::processEvents();
        // On first expanding it takes the designed 200 pixels, or its size hint if that is larger.
        QCOMPARE(p->height(), std::max(200, p->sizeHint().height()));
        split->setSizes({150, 450});
        QApplication::processEvents();
        // Once expanded it follows the splitter exactly, and the result list gets room too.
        QCOMPARE(p->height(), split->sizes().at(1));
        QVERIFY(p->height() > 400);
        QVERIFY(w.SRList->height() > 300);
        // Folding and opening again brings back the user's height.
        const int dragged = p->height();
        p->SetExpanded(false);
        QApplication::processEvents();
        p->SetExpanded(true);
        QApplication::processEvents();
        // Collapsing and expanding again returns the height last dragged to, not the designed 200.
        QCOMPARE(p->height(), dragged);
        // Never smaller than its content needs.
        split->setSizes({10000, 1});
        QApplication::processEvents();
        QVERIFY(p->height() >= p->minimumSizeHint().height());
        QVERIFY(w.bSearch->isVisible());
    }

    // --- the form editor

    void emptyFormEditorPaintsNoCaretLine()
    {
        Twnd_pe_Main w;
        w.show();
        // No file is opened, so the form editor starts with empty text.
        TFormsPage* f = w.FormsPage;
        // With no text there is no current line (-1) and no highlighted line.
        QCOMPARE(f->CurrentLine(), -1);
        QVERIFY(f->DFM->extraSelections().isEmpty());
        f->DFM->setPlainText(QStringLiteral("object Form1: TForm1\n  Left = 8\nend"));
        QCOMPARE(f->CurrentLine(), 0);
        QCOMPARE(f->DFM->extraSelections().size(), 1);
        QCOMPARE(f->DFM->extraSelections().first().format.background().color(), QColor(Qt::yellow));
        // Clear returns to the empty state: no line, no selection.
        f->Clear();
        QCOMPARE(f->CurrentLine(), -1);
        QVERIFY(f->DFM->extraSelections().isEmpty());
    }

    void colouringKeepsCommentsAcrossLines()
    {
        QPlainTextEdit editor;
        QTextDocument& doc = *editor.document();
        // Parented to the document, so it is deleted with the editor's document.
        auto* h = new TPascalHighlighter(&doc);
        // The eight lines are blocks 0 to 7. The run checks below use column offsets within each
        // block.
        editor.setPlainText(QStringLiteral("  Picture.Data = {\n"
                                        "    0954426974\n"
                                        "    6D61703E10 }\n"
                                        "  Caption = 'a{b' + #13#10'it''s'\n"
                                        "  Left = 8 (* a\n"
                                        "  12 *) Top = $1F\n"
                                        "  Button1.Width = -1.5e3 // 99\n"
                                        "  Font.Height = 7"));
        const QColor green(Qt::darkGreen), blue(Qt::blue), red(Qt::red);
        // The colour of each character of a block, found by its number.
        auto colours = [&](int block) { return Colours(doc.findBlockByNumber(block)); };
        // The set of colour names over a column range, "none" for uncoloured characters. A
        // one-element set means the whole range has that one colour.
        auto run = [&](int block, int from, int length) {
            const QList<QColor> c = colours(block);
            QSet<QString> names;
            for (int i = from; i < from + length && i < c.size(); ++i) names << (c[i].isValid() ? c[i].name() : QStringLiteral("none"));
            return names;
        };
        // The binary block: every character green, the leading digits too.
        QCOMPARE(run(0, 17, 1), QSet<QString>{green.name()});
        QCOMPARE(run(0, 2, 7), QSet<QString>{QStringLiteral("none")});
        // Block 1 lies wholly inside the brace comment, including its leading digits.
        QCOMPARE(run(1, 0, 14), QSet<QString>{green.name()});
        QCOMPARE(run(2, 0, 16), QSet<QString>{green.name()});
        // The block's user state carries the open brace comment into the next block. Block 2
        // closes it, so it ends in code.
        QCOMPARE(doc.findBlockByNumber(1).userState(), int(TPascalHighlighter::bsBraceComment));
        QCOMPARE(doc.findBlockByNumber(2).userState(), int(TPascalHighlighter::bsCode));
        // A brace inside a string starts nothing; strings joined by #nn are one run.
        QCOMPARE(run(3, 12, 5), QSet<QString>{red.name()});
        // Columns 20–32 are #13#10'it''s': the character codes and the string after them form one
        // red run, with the doubled quote inside it.
        QCOMPARE(run(3, 20, 13), QSet<QString>{red.name()});
        // Column 9 of "  Left = 8 (* a" is the 8, coloured as a number.
        QCOMPARE(run(4, 9, 1), QSet<QString>{blue.name()});
        // (* ... *) across lines; $hex.
        QCOMPARE(run(4, 11, 4), QSet<QString>{green.name()});
        // Block 5 opens inside that comment until "*)" ends at column 6. "$1F" at columns 14–16 is
        // a number.
        QCOMPARE(run(5, 0, 7), QSet<QString>{green.name()});
        QCOMPARE(run(5, 14, 3), QSet<QString>{blue.name()});
        // Digits inside names stay plain; a fraction with exponent is one number; // to the end.
        QCOMPARE(run(6, 2, 13), QSet<QString>{QStringLiteral("none")});
        // Columns 19–23 are "1.5e3". The minus at column 18 is not part of the run.
        QCOMPARE(run(6, 19, 5), QSet<QString>{blue.name()});
        // Columns 25–29 are "// 99", a comment to the end of the line.
        QCOMPARE(run(6, 25, 5), QSet<QString>{green.name()});
        QCOMPARE(run(7, 16, 1), QSet<QString>{blue.name()});
        // Editing a line re-colours the lines after it.
        QTextCursor c(doc.findBlockByNumber(2));
        c.movePosition(QTextCursor::EndOfBlock);
        c.deletePreviousChar(); // the closing brace
        QCOMPARE(run(3, 2, 7), QSet<QString>{green.name()});
        QCOMPARE(run(7, 16, 1), QSet<QString>{green.name()});
        // The declaration style also sets reserved words in bold.
        h->SetStyle(TPascalHighlighter::DeclarationStyle());
        editor.setPlainText(QStringLiteral("type IFoo = interface end;"));
        bool bold = false;
        for (const QTextLayout::FormatRange& r : doc.firstBlock().layout()->formats())
            if (r.start == 0 && r.length == 4) bold = r.format.fontWeight() == QFont::Bold;
        QVERIFY(bold);
        // A mixed-case "Dispinterface" counts as reserved; a property name like "Caption" does
        // not.
        QVERIFY(TPascalHighlighter::IsReservedWord(u"Dispinterface"));
        QVERIFY(!TPascalHighlighter::IsReservedWord(u"Caption"));
    }
};

// Creates the QApplication the widgets need and runs each private slot in turn, calling init
// before each test function.
QTEST_MAIN(TLayoutTest)
#include "test_layout.moc"

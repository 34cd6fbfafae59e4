/*
 * Implements TLMForm by tying one TLayoutManager to the window and sharing one storage between all
 * such windows. The first window constructed becomes the main window and takes the application
 * storage. Each later window takes the main window's storage and read-only flag. The layout is
 * restored on the first show. A single-shot timer, restarted by each move, resize or state change,
 * saves it once the events stop. A zero-delay timer folds the signals of one screen change into a
 * single DisplayChanged. The destructor drops the handlers and saves a last time.
 */
#include "layout/gui/LMForm.h"

#include "layout/LayoutPlace.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScreen>

namespace {

// A function-local static holds one pointer for the whole program; it stays empty until
// ApplicationStorage or SetApplicationStorage fills it.
std::shared_ptr<modulart::ILayoutManagerStorage>& AppStorage()
{
    static std::shared_ptr<modulart::ILayoutManagerStorage> storage;
    return storage;
}

// The first layout-managed window is the program's main window.
QPointer<TLMForm>& MainForm()
{
    // A QPointer only turns null once the QObject base is destroyed, which is after ~TLMForm has
    // run, so the destructor clears it itself.
    static QPointer<TLMForm> form;
    return form;
}

// Centres the size in the area, for example area (0,0,1920x1080) and size 800x600 give left 560,
// top 240; a size larger than the area gives negative offsets.
QRect Centered(const QRect& area, QSize size)
{
    return QRect(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

} // namespace

QStringList DroppedFiles(const QMimeData* mime)
{
    QStringList files;
    // URLs that are not local files are skipped, so a drop of only web links yields an empty list.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

std::shared_ptr<modulart::ILayoutManagerStorage> TLMForm::ApplicationStorage()
{
    // The INI storage is made only when nothing was set before; every later call returns the same
    // object.
    if (!AppStorage())
        AppStorage() =
            std::make_shared<modulart::TLayoutManagerINIStorage>(modulart::LayoutFileName(modulart::OwnLayoutPlace()));
    return AppStorage();
}

void TLMForm::SetApplicationStorage(std::shared_ptr<modulart::ILayoutManagerStorage> storage)
{
    // Only windows constructed later see the new storage, because each window takes its storage
    // once, in its constructor; null makes the next ApplicationStorage call create the INI storage
    // again.
    AppStorage() = std::move(storage);
}

TLMForm::TLMForm(QWidget* parent) : QMainWindow(parent), FLayoutManager(this)
{
    // A second window shares the main window's storage and its read-only state.
    if (TLMForm* main = MainForm()) {
        FLayoutManager.SetStorage(main->LayoutManager().Storage());
        SetLayoutReadOnly(main->LayoutReadOnly());
    } else {
        // When the main window is destroyed, the next window constructed becomes the main window.
        MainForm() = this;
        FLayoutManager.SetStorage(ApplicationStorage());
    }
    // The lambdas look up the public handler on each call, so handlers set after construction are
    // still used.
    FLayoutManager.FOnBeforeRestore = [this] {
        if (OnBeforeRestore) OnBeforeRestore();
    };
    FLayoutManager.FOnAfterRestore = [this] {
        if (OnAfterRestore) OnAfterRestore();
    };
    FLayoutManager.FOnBeforeSave = [this] {
        if (OnBeforeSave) OnBeforeSave();
    };
    FLayoutManager.FOnAfterSave = [this] {
        if (OnAfterSave) OnAfterSave();
    };
    CenterTo(nullptr);

    FSaveTimer.setSingleShot(true);
    // Each geometry event restarts the timer, so a drag saves once, 300 ms after its last event.
    FSaveTimer.setInterval(kSaveDelayMs);
    connect(&FSaveTimer, &QTimer::timeout, this, &TLMForm::SaveLayout);
    // One change of the screens raises several signals: they are handled once.
    FDisplayTimer.setSingleShot(true);
    // A zero interval fires once control is back in the event loop, after all queued screen
    // signals.
    FDisplayTimer.setInterval(0);
    connect(&FDisplayTimer, &QTimer::timeout, this, &TLMForm::DisplayChanged);
    for (QScreen* screen : QGuiApplication::screens()) WatchScreen(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        WatchScreen(screen);
        FDisplayTimer.start();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { FDisplayTimer.start(); });
}

TLMForm::~TLMForm()
{
    FSaveTimer.stop();
    // The handlers belong to the derived window, which is gone by now.
    OnBeforeRestore = OnAfterRestore = OnBeforeSave = OnAfterSave = OnDisplayChanged = OnMaximize = OnRestore = nullptr;
    OnDropFiles = nullptr;
    // The handlers are already null here, so the manager's save hooks reach no code of the derived
    // window.
    SaveLayout();
    if (MainForm() == this) MainForm() = nullptr;
}

void TLMForm::WatchScreen(QScreen* screen)
{
    auto changed = [this] { FDisplayTimer.start(); };
    connect(screen, &QScreen::geometryChanged, this, changed);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, changed);
}

void TLMForm::SetLayoutControl(bool on)
{
    FLayoutControl = on;
    // Add ignores a window that is already registered, so turning this on twice keeps the options
    // of the first registration.
    if (on)
        FLayoutManager.Add(this, {}, FLayoutOptions);
    else
        FLayoutManager.Delete(this);
}

void TLMForm::SetLayoutOptions(int options)
{
    FLayoutOptions = options;
    // When the window is not registered yet, the options are only stored and are used by a later
    // SetLayoutControl(true).
    FLayoutManager.SetOptions(this, options);
}

void TLMForm::SetAcceptFiles(bool accept)
{
    FAcceptFiles = accept;
    setAcceptDrops(accept);
}

void TLMForm::SaveLayout()
{
    if (FLayoutControl) FLayoutManager.Save();
}

void TLMForm::setVisible(bool visible)
{
    // The saved layout is in place before the window first appears.
    if (visible && !FShown) {
        FShown = true;
        if (FLayoutControl) FLayoutManager.Restore();
        // This is taken after the restore, so changeEvent compares against the restored state.
        FWasMaximized = windowState() & Qt::WindowMaximized;
    }
    QMainWindow::setVisible(visible);
}

void TLMForm::DisplayChanged()
{
    // The mask ~loState keeps every option but the state, and it is ANDed with the control's own
    // options.
    if (FLayoutControl) FLayoutManager.Restore(this, ~loState);
    if (OnDisplayChanged) OnDisplayChanged();
}

void TLMForm::GeometryChanged()
{
    // The end of a move or resize: the last of a burst of events.
    if (FShown && isVisible() && !FLayoutManager.Restoring()) FSaveTimer.start();
}

void TLMForm::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    GeometryChanged();
}

void TLMForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    GeometryChanged();
}

void TLMForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Only state changes matter here; other change events go to the base class alone.
    if (event->type() != QEvent::WindowStateChange) return;
    const bool maximized = windowState() & Qt::WindowMaximized;
    // Changes made while hidden raise no handler, but FWasMaximized still follows them.
    if (isVisible() && maximized != FWasMaximized) {
        if (maximized && OnMaximize) OnMaximize();
        if (!maximized && OnRestore) OnRestore();
    }
    FWasMaximized = maximized;
    GeometryChanged();
}

void TLMForm::closeEvent(QCloseEvent* event)
{
    // This is set only for windows that are freed on close.
    if (testAttribute(Qt::WA_DeleteOnClose)) FClosing = true;
    QMainWindow::closeEvent(event);
}

void TLMForm::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag without URLs is not accepted, so no drop follows.
    if (FAcceptFiles && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TLMForm::dropEvent(QDropEvent* event)
{
    if (!FAcceptFiles) return;
    // The drop is accepted even when no local file is among the URLs; OnDropFiles then gets an
    // empty list.
    event->acceptProposedAction();
    const QStringList files = DroppedFiles(event->mimeData());
    if (OnDropFiles) OnDropFiles(files);
}

void TLMForm::CenterTo(const QWidget* form)
{
    const QSize size = frameGeometry().size();
    if (form) {
        move(Centered(form->frameGeometry(), size).topLeft());
    } else if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        move(Centered(screen->availableGeometry(), size).topLeft());
    }
}

void TLMForm::CenterToDesktop()
{
    // The virtual geometry spans all screens of the desktop, so on two side-by-side screens the
    // window lands across their shared edge.
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        move(Centered(screen->virtualGeometry(), frameGeometry().size()).topLeft());
}

void TLMForm::CenterToMonitor(int monitor)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // With two screens, index 2 or -1 falls back to the work area of the window's own screen.
    if (monitor < 0 || monitor >= screens.size()) {
        CenterTo(nullptr);
        return;
    }
    move(Centered(screens[monitor]->availableGeometry(), frameGeometry().size()).topLeft());
}

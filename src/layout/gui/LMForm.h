// TLMForm: a window whose position, size and state are kept in the layout
// file, and which turns files dropped on it into OnDropFiles.
//
// With LayoutControl on, the layout is restored before the window is first
// shown (OnBeforeRestore, OnAfterRestore, then the window appears), saved
// shortly after the user ends a move or resize and when the window is
// destroyed (never while LayoutReadOnly or restoring), and restored again,
// position and size only, when the screens change (then OnDisplayChanged).
#pragma once

#include "layout/gui/LayoutManager.h"

#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>

class QMimeData;

// The local files among dropped URLs, in their order.
QStringList DroppedFiles(const QMimeData* mime);

class TLMForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TLMForm(QWidget* parent = nullptr);
    ~TLMForm() override;

    bool LayoutControl() const { return FLayoutControl; }
    // True registers the window itself with its layout options; False removes it.
    void SetLayoutControl(bool on);
    int LayoutOptions() const { return FLayoutOptions; }
    void SetLayoutOptions(int options);
    bool LayoutReadOnly() const { return FLayoutManager.ReadOnly(); }
    void SetLayoutReadOnly(bool readOnly) { FLayoutManager.SetReadOnly(readOnly); }
    bool AcceptFiles() const { return FAcceptFiles; }
    void SetAcceptFiles(bool accept);
    TLayoutManager& LayoutManager() { return FLayoutManager; }
    // True once a close is under way that frees the window.
    bool Closing() const { return FClosing; }

    // Centres over `form`, or without one on the work area of the window's screen.
    void CenterTo(const QWidget* form);
    void CenterToDesktop();
    // On that screen; an index out of range centres as CenterTo(nullptr).
    void CenterToMonitor(int monitor);

    // The screens changed: with LayoutControl the window alone gets its
    // position and size back (not its state), then OnDisplayChanged.
    void DisplayChanged();

    std::function<void()> OnBeforeRestore, OnAfterRestore, OnBeforeSave, OnAfterSave, OnDisplayChanged, OnMaximize,
        OnRestore;
    std::function<void(const QStringList& files)> OnDropFiles;

    // The program's layout storage: the INI file at its usual place, made at
    // first use, or the one set before the first window.
    static std::shared_ptr<modulart::ILayoutManagerStorage> ApplicationStorage();
    static void SetApplicationStorage(std::shared_ptr<modulart::ILayoutManagerStorage> storage);

    // How long after the last move or resize the layout is saved.
    static constexpr int kSaveDelayMs = 300;

    void setVisible(bool visible) override;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void GeometryChanged();
    void WatchScreen(QScreen* screen);
    void SaveLayout();

    TLayoutManager FLayoutManager;
    bool FLayoutControl = false;
    int FLayoutOptions = loAll;
    bool FAcceptFiles = false;
    bool FClosing = false;
    bool FShown = false;
    bool FWasMaximized = false;
    QTimer FSaveTimer;
    QTimer FDisplayTimer;
};

// The live dialog: a dialog template built as a modal Qt dialog. Dialog
// units become pixels with the template's font (or the system font), the
// predefined classes become their widgets, the common controls their
// nearest Qt widget and unknown classes a labelled frame. A left double-click
// or the close button ends it with 0, a right-button release with 1.
#pragma once

#include <QDialog>

#include "resources/DialogLayout.h"

#include <string>
#include <vector>

namespace modulart {
class TPEReader;
}

// One child widget as --render-dialog lists it.
struct TLiveControl {
    QWidget* Widget = nullptr;
    std::string ClassName; // the template's class ("BUTTON", "SysListView32", ...)
    modulart::TControlKind Kind = modulart::TControlKind::Custom;
    QString Text;
    modulart::TPixelRect Rect; // in the dialog's client area
};

class TLiveDialog : public QDialog {
    Q_OBJECT
public:
    // Builds the dialog from the template; the reader provides the icons a
    // static icon control names.
    TLiveDialog(const modulart::TDialogTemplate& dialog, const modulart::TPEReader* reader, QWidget* parent = nullptr);
    const std::vector<TLiveControl>& Controls() const { return FControls; }
    const modulart::TDialogBaseUnits& BaseUnits() const { return FUnits; }
    // The client area's size in pixels.
    QSize ClientSize() const { return FClient->size(); }
    QWidget* Client() const { return FClient; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* MakeControl(const modulart::TDialogControl& control, modulart::TControlKind kind, QWidget* parent);
    bool HandleMouse(QEvent* event);

    const modulart::TPEReader* FReader;
    modulart::TDialogBaseUnits FUnits;
    QWidget* FClient;
    std::vector<TLiveControl> FControls;
};

// DisplayDialog: shows resource `index` (a dialog template) as a live modal
// dialog and returns its end code; the focus goes back where it was.
int DisplayDialog(const modulart::TPEReader& reader, uint32_t index, QWidget* parent);

// kavex-modulart --render-dialog FILE INDEX OUT.png: builds the live dialog
// of resource INDEX without showing it, writes its picture and prints one
// line per child widget: class, text, x, y, width, height (pixels), kind.
// Returns the exit status (0, 1 for an unusable file or resource, 2 for a
// usage error).
int RenderDialogCommand(const QStringList& arguments);

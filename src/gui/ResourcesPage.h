// " Resources ": the resource tree and the property list side by side, the
// viewer area below them (hex dump, text, rich text, picture, AVI clip; a
// manifest's tree above its text), the
// resource menu ("View as" and "Save resource...") and the buttons that show
// a dialog live or open a TYPELIB resource in the type-library window.
// Pictures and clips are decoded from memory: the page writes no temporary
// files.
#pragma once

#include <QWidget>

#include "imaging/AviClip.h"
#include "imaging/ResImage.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QListView;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStringListModel;
class QTextEdit;
class QTimer;
class QTreeView;
class TImageBox;
class TManifestTree;
class TNameValueModel;
class TResTreeModel;
struct TPartHashes;

namespace modulart {
class TPEReader;
}

class TResourcesPage : public QWidget {
    Q_OBJECT
public:
    // acSaveRes belongs to the main window; the page enables it and runs it.
    TResourcesPage(QAction* saveAction, QWidget* parent);
    ~TResourcesPage() override;

    void Fill(const modulart::TPEReader& reader);
    // Opening another file: viewers hidden and emptied, property list emptied.
    void Clear();
    // The digests of the resources' data, computed in the background: the
    // property list's rows "MD5" and "SHA256" read "…" until they come.
    void SetHashes(std::shared_ptr<const TPartHashes> hashes);

    // ResTreeChange: the node that became current.
    void ResTreeChange(const QModelIndex& node);
    void ShowResource(uint32_t index);
    void ViewResourceAs(int kind, uint32_t index);
    void HideViewers();
    void ClearViewers();
    // The shared handler of the nine "View as" items for the focused node.
    void cmViewResAs(int kind);
    // "Save resource...": the proposed name, the dialog, the save.
    QString acSaveResBeforeExecute() const;
    void acSaveResExecute();
    // Writes what the viewer holds for the resource (picture, text lines or
    // raw bytes); false with the message shown when the file cannot be written.
    bool SaveResource(uint32_t index, const QString& fileName);
    void bDDClick();
    void bTLBClick();

    // The resource of the focused tree node; -1 when none or a type node.
    int64_t FocusedResource() const;
    // The resource the property list shows; -1 when none or a type node.
    int64_t PropResource() const { return FPropResource; }
    // The kind the viewer area shows now (-1 when nothing is shown).
    int ShownKind() const { return FShownKind; }
    const modulart::imaging::TPicture& LastPicture() const { return FPicture; }
    const modulart::imaging::TAviClip& Clip() const { return FClip; }
    QStringList HexLines() const;
    QStringList MemoLines() const;
    // The resource menu as it pops up (PopupMenu1Popup applied).
    QMenu* ResourceMenu();

    // Empties the lists of other pages that showing a resource clears (the
    // import function list, the CodeView list, the form text and class list).
    std::function<void()> ClearOtherPages;
    // The 64 KiB warning; a message box by default.
    std::function<void(const QString& text)> ShowWarning;
    // Messages when saving fails; a message box by default.
    std::function<void(const QString& text)> ShowError;

    QSplitter* Splitter;
    QTreeView* ResTree;
    QTreeView* ResPropList;
    QWidget* ResPanel;
    QLabel* ResPanelCaption; // "No resource loaded "
    QWidget* HexPanel;
    QLabel* HexCaption;
    QListView* HexBox;
    QPushButton* bTLB;
    QWidget* MemoPanel;
    QLabel* MemoCaption;
    // Shown above the text when the resource's data ends before its text is
    // complete; hidden otherwise.
    QLabel* MemoNote;
    QPlainTextEdit* Memo;
    // Above the text of a manifest resource: its items as a tree (hidden for
    // other resources). The splitter between them holds the rich text too.
    TManifestTree* ManifestView;
    QSplitter* MemoSplitter;
    QTextEdit* RichEdit;
    QPushButton* bDD;
    QWidget* ImagePanel;
    QLabel* ImageCaption;
    TImageBox* Image;
    QWidget* AVIPanel;
    QLabel* AVICaption;
    TImageBox* Animate;
    QTimer* AnimateTimer;
    QAction* ViewAs[modulart::imaging::vkCount];
    // "Actual size" (checkable, in the menu of the picture): small pictures
    // at their real size instead of enlarged.
    QAction* ActualSize;
    TResTreeModel* TreeModel() const { return FTreeModel; }
    TNameValueModel* PropModel() const { return FPropModel; }

protected:
    void showEvent(QShowEvent* event) override;

signals:
    // "Show in Hex View" on a resource: its data.
    void ShowInHex(quint64 offset, quint64 size);

private:
    void FillHexList(const modulart::TByteView& bytes);
    void ShowPanel(QWidget* panel);
    void UpdateCaption();
    void PopupMenu1Popup();
    void DisplayResProps(uint32_t index);
    // The "MD5" and "SHA256" rows of the property list's resource.
    std::pair<std::string, std::string> HashValues(uint32_t index) const;
    void AnimateTick();

    const modulart::TPEReader* FReader = nullptr;
    QAction* FSaveAction;
    QAction* FShowInHex = nullptr;
    QMenu* FMenu;
    QMenu* FViewAsMenu;
    TResTreeModel* FTreeModel;
    TNameValueModel* FPropModel;
    QStringListModel* FHexModel;
    std::vector<std::string> FMemoLines;
    modulart::imaging::TPicture FPicture; // the last picture shown; kept until another replaces it
    modulart::imaging::TAviClip FClip;
    int FShownKind = -1;
    std::shared_ptr<const TPartHashes> FHashes;
    int64_t FPropResource = -1;
    bool FSplitterPlaced = false;
};

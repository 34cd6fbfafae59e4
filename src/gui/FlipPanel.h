// A collapsible panel: a bold caption bar that folds its content away.
// Expanded, it takes the height its content needs (at least the designed
// height); inside a splitter the user can then make it taller or shorter,
// down to what its content needs at the least. Collapsed, only the caption
// bar remains and the splitter cannot open it.
#pragma once

#include <QWidget>

class QToolButton;

class TFlipPanel : public QWidget {
    Q_OBJECT
public:
    TFlipPanel(const QString& caption, QWidget* parent);
    // The content widget; the panel takes ownership.
    void SetContent(QWidget* content);
    QWidget* Content() const { return FContent; }
    bool Expanded() const { return FExpanded; }
    void SetExpanded(bool expanded);
    // The designed height of the whole panel when expanded.
    void SetExpandedHeight(int height);
    QString Caption() const;
    // The height of the caption bar alone.
    int HeaderHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void FitSplitter();
    QToolButton* FButton;
    QWidget* FContent = nullptr;
    bool FExpanded = true;
    int FExpandedHeight = 0;
    int FSplitterHeight = 0; // the height the user gave it in a splitter
};

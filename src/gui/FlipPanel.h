// A collapsible panel: a bold caption bar that folds its content away.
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
    // Height of the whole panel when expanded.
    void SetExpandedHeight(int height);
    QString Caption() const;

private:
    QToolButton* FButton;
    QWidget* FContent = nullptr;
    bool FExpanded = true;
    int FExpandedHeight = 0;
};

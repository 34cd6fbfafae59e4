// TdlgAbout: the about box with the program's identity, a terms-of-use
// notice and links to the maker's home page and e-mail address.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

class TdlgAbout : public QDialog {
    Q_OBJECT
public:
    explicit TdlgAbout(QWidget* owner);

    QLabel *lProduct, *lVer, *lDesc, *lCR, *lWWW, *lEmail;
    QPlainTextEdit* mLic;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint FDragStart;
    bool FDragging = false;
};

// TdlgAbout: the about box with the program's identity, a terms-of-use
// notice and links to the maker's home page and e-mail address.
#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;
class QPlainTextEdit;

// The about box's picture: a page of hex rows under a magnifying glass,
// painted here, `size` pixels square.
QPixmap AboutPicture(int size);

class TdlgAbout : public QDialog {
    Q_OBJECT
public:
    explicit TdlgAbout(QWidget* owner);

    QLabel *lProduct, *lVer, *lDesc, *lCR, *lWWW, *lEmail;
    QLabel* Picture; // the program's picture at the top right
    QPlainTextEdit* mLic;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint FDragStart;
    bool FDragging = false;
};

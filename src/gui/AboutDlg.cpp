#include "gui/AboutDlg.h"

#include "gui/AppIcon.h"

#include "gui/ListModels.h"
#include "core/OwnIdentity.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char kTermsOfUse[] =
    "Kavex Modulart is provided as it is, without warranty of any kind, express or implied. "
    "It only reads the files it opens and never changes them.\n\n"
    "You may use the program free of charge to examine executable files you are entitled to examine. "
    "You may copy and pass on the program unchanged, together with this notice.\n\n"
    "In no event shall the authors be liable for any claim, damages or other liability arising from "
    "the use of the program or of the information it shows.";

// A child widget that paints its background in the given colour; window text is set to black so
// labels placed on it read dark whatever the application palette is.
QWidget* Panel(QWidget* parent, const QColor& colour)
{
    auto* w = new QWidget(parent);
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, Qt::black);
    w->setPalette(p);
    return w;
}

// A link label: grey, hand cursor, opens its URL on a click.
class TLinkLabel : public QLabel {
public:
    TLinkLabel(const QString& text, QUrl url, QWidget* parent) : QLabel(text, parent), FUrl(std::move(url))
    {
        setCursor(Qt::PointingHandCursor);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Qt::gray);
        setPalette(p);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Only the left button opens the URL, yet the press is accepted for every button, so no
        // press on a link reaches the dialog's drag handling.
        if (event->button() == Qt::LeftButton) QDesktopServices::openUrl(FUrl);
        event->accept(); // links do not drag the window
    }

private:
    QUrl FUrl;
};

} // namespace

// Drawn in 96 by 96 logical units scaled to the requested size, so AboutPicture(48) halves every
// coordinate; the transparent fill leaves only the drawn shapes visible.
QPixmap AboutPicture(int size)
{
    // A page of hex rows under a magnifying glass: what the program does.
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 96.0, size / 96.0);
    // The page, its corner folded.
    const QPolygonF page{{14, 6}, {62, 6}, {78, 22}, {78, 88}, {14, 88}};
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 2));
    p.setBrush(Qt::white);
    p.drawPolygon(page);
    p.setBrush(QColor(0xD8, 0xD8, 0xD8));
    p.drawPolygon(QPolygonF{{62, 6}, {62, 22}, {78, 22}});
    // "MZ" on the first row, then rows of bytes in blue and navy.
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setBold(true);
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(QColor(0x80, 0, 0));
    p.drawText(QRectF(20, 10, 40, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("MZ"));
    p.setPen(Qt::NoPen);
    // Seven rows of four 10 by 4 bars, 13 units apart across and 8 down, coloured by the parity of
    // row plus column: bar (0,0) is blue and bar (0,1) navy, giving a checkerboard.
    for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 4; ++col) {
            p.setBrush((row + col) % 2 ? QColor(0, 0, 128) : QColor(0, 0, 255));
            p.drawRect(QRectF(20 + col * 13, 30 + row * 8, 10, 4));
        }
    // The glass over the lower right.
    p.setBrush(QColor(0xFF, 0xF4, 0xCE, 150));
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 5));
    // A circle centred at (62,62) with radius 17; the handle starts at (75,75), just outside the
    // rim on the diagonal, and runs out to (88,88).
    p.drawEllipse(QPointF(62, 62), 17, 17);
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(75, 75), QPointF(88, 88));
    return picture;
}

TdlgAbout::TdlgAbout(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint)
{
    const modulart::TVersionInfo& self = modulart::OwnVersionInfo();
    setWindowTitle(QStringLiteral("%1....").arg(QStringLiteral("About")));
    setFixedSize(600, 384);
    setAutoFillBackground(true);
    QPalette frame = palette();
    frame.setColor(QPalette::Window, Qt::black);
    setPalette(frame);

    const QColor grey(0xA0, 0xA0, 0xA0);
    QWidget* top = Panel(this, grey);
    top->setFixedHeight(117);
    QWidget* middle = Panel(this, Qt::white);
    QWidget* bottom = Panel(this, grey);
    bottom->setFixedHeight(44);

    // Top: icon, product, version, description, copyright.
    auto* icon = new QLabel(top);
    icon->setObjectName(QStringLiteral("Icon"));
    icon->setPixmap(AppIcon().pixmap(64, 64));
    lProduct = new QLabel(ToQ(self.ProductName), top);
    QFont big = lProduct->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.6);
    lProduct->setFont(big);
    lVer = new QLabel(QStringLiteral("%1 %2").arg(QStringLiteral("Version"), ToQ(self.Version)), top);
    // Comments is shown when it is not empty; otherwise the description is shown.
    lDesc = new QLabel(ToQ(self.Comments.empty() ? self.Description : self.Comments), top);
    lDesc->setWordWrap(true);
    QPalette navy = lDesc->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    lDesc->setPalette(navy);
    lCR = new QLabel(ToQ(self.Copyright), top);
    auto* texts = new QVBoxLayout;
    for (QLabel* l : {lProduct, lVer, lDesc, lCR}) texts->addWidget(l);
    // The picture at the top right.
    Picture = new QLabel(top);
    Picture->setObjectName(QStringLiteral("Picture"));
    Picture->setPixmap(AboutPicture(96));
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(10, 8, 10, 8);
    topLayout->addWidget(icon, 0, Qt::AlignTop);
    topLayout->addLayout(texts, 1);
    topLayout->addWidget(Picture, 0, Qt::AlignTop | Qt::AlignRight);

    // Middle: the notice and the two links.
    mLic = new QPlainTextEdit(middle);
    mLic->setReadOnly(true);
    mLic->setFrameShape(QFrame::NoFrame);
    mLic->setPlainText(QString::fromUtf8(kTermsOfUse));
    // Puts the cursor at the start so the notice opens on its first line rather than scrolled to
    // the end.
    mLic->moveCursor(QTextCursor::Start);
    mLic->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QString www = ToQ(self.HomePage);
    www.remove(QRegularExpression(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*://")));
    lWWW = new TLinkLabel(www, QUrl(ToQ(self.HomePage)), middle);
    lWWW->setAlignment(Qt::AlignRight);
    // The mailto prefix makes a click open the system's mail handler for the address.
    lEmail = new TLinkLabel(ToQ(self.EMail), QUrl(QStringLiteral("mailto:") + ToQ(self.EMail)), middle);
    auto* links = new QHBoxLayout;
    links->addWidget(lEmail);
    links->addStretch(1);
    links->addWidget(lWWW);
    auto* middleLayout = new QVBoxLayout(middle);
    middleLayout->addWidget(mLic, 1);
    middleLayout->addLayout(links);

    // Bottom: the OK button (default and cancel button).
    auto* ok = new QPushButton(QStringLiteral("OK"), bottom);
    // As the default button it is pressed by Enter.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(ok);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1); // the black background shows as a frame
    layout->setSpacing(0);
    layout->addWidget(top);
    // The middle panel takes what the fixed parts leave: 384 minus 2 for the margins, 117 for the
    // top and 44 for the bottom gives 221 pixels.
    layout->addWidget(middle, 1);
    layout->addWidget(bottom);
    // Presses on the panels and labels drag the window.
    for (QWidget* w : {top, middle, bottom}) w->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Labels and pictures let presses pass to the panel beneath, which ignores them so they reach
    // the dialog's drag handling; the link labels are left out so they keep their clicks.
    for (QLabel* l : {lProduct, lVer, lDesc, lCR}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    Picture->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TdlgAbout::mousePressEvent(QMouseEvent* event)
{
    // The stored offset is the cursor's distance from the frame's top-left: a press at (500,300)
    // with the frame at (400,200) stores (100,100).
    if (event->button() == Qt::LeftButton) {
        FDragging = true;
        FDragStart = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
}

void TdlgAbout::mouseMoveEvent(QMouseEvent* event)
{
    // The left button must still be held, so a cursor at (520,310) puts the frame at (420,210);
    // moves with the button up do nothing.
    if (FDragging && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - FDragStart);
}

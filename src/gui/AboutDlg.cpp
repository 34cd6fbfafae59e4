#include "gui/AboutDlg.h"

#include "gui/AppIcon.h"

#include "gui/ListModels.h"
#include "core/OwnIdentity.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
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
        if (event->button() == Qt::LeftButton) QDesktopServices::openUrl(FUrl);
        event->accept(); // links do not drag the window
    }

private:
    QUrl FUrl;
};

} // namespace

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
    lDesc = new QLabel(ToQ(self.Comments.empty() ? self.Description : self.Comments), top);
    lDesc->setWordWrap(true);
    QPalette navy = lDesc->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    lDesc->setPalette(navy);
    lCR = new QLabel(ToQ(self.Copyright), top);
    auto* texts = new QVBoxLayout;
    for (QLabel* l : {lProduct, lVer, lDesc, lCR}) texts->addWidget(l);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->addWidget(icon, 0, Qt::AlignTop);
    topLayout->addLayout(texts, 1);

    // Middle: the notice and the two links.
    mLic = new QPlainTextEdit(middle);
    mLic->setReadOnly(true);
    mLic->setFrameShape(QFrame::NoFrame);
    mLic->setPlainText(QString::fromUtf8(kTermsOfUse));
    mLic->moveCursor(QTextCursor::Start);
    mLic->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QString www = ToQ(self.HomePage);
    www.remove(QRegularExpression(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*://")));
    lWWW = new TLinkLabel(www, QUrl(ToQ(self.HomePage)), middle);
    lWWW->setAlignment(Qt::AlignRight);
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
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(ok);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1); // the black background shows as a frame
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(middle, 1);
    layout->addWidget(bottom);
    // Presses on the panels and labels drag the window.
    for (QWidget* w : {top, middle, bottom}) w->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    for (QLabel* l : {lProduct, lVer, lDesc, lCR}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TdlgAbout::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        FDragging = true;
        FDragStart = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
}

void TdlgAbout::mouseMoveEvent(QMouseEvent* event)
{
    if (FDragging && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - FDragStart);
}

/*
 * Shows one signature's signer details in a dialog: the signer name in bold, selectable, above the
 * library's detail lines. The lines are joined with newlines in a read-only, fixed-width,
 * unwrapped text box. A Close button closes the dialog.
 */
#include "gui/SignerDlg.h"

#include "gui/ListModels.h"
#include "integrity/Authenticode.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TdlgSigner::TdlgSigner(const modulart::TSignerDetails& details, QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Signer details"));
    setSizeGripEnabled(true);
    auto* name = new QLabel(ToQ(details.SignerName), this);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);

    mDetails = new QPlainTextEdit(this);
    mDetails->setReadOnly(true);
    // Lines keep their layout; long ones scroll sideways.
    mDetails->setLineWrapMode(QPlainTextEdit::NoWrap);
    mDetails->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QStringList lines;
    for (const std::string& line : modulart::SignerDetailLines(details)) lines << ToQ(line);
    mDetails->setPlainText(lines.join(QLatin1Char('\n')));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close is a reject role, so the dialog ends rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(mDetails, 1);
    layout->addWidget(buttons);
    resize(640, 420);
}

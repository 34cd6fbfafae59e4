// TdlgSigner: the details of a file's signature: signer, issuer, serial,
// validity, digest algorithm, certificate chain, time stamp and verdict,
// as the library words them.
#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace modulart {
struct TSignerDetails;
}

class TdlgSigner : public QDialog {
    Q_OBJECT
public:
    TdlgSigner(const modulart::TSignerDetails& details, QWidget* owner);

    QPlainTextEdit* mDetails;
};

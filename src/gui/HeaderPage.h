// The " Header " page: the header tables one at a time by sub-tab, the
// checksum list, the metadata stream list, the exploit mitigations of a PE
// file and the version panel with the signer label.
#pragma once

#include "core/ExeImage.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QTabBar;
class QTreeView;
class TFlipPanel;
class TNameValueModel;
class TTextTableModel;
struct TPartHashes;

namespace modulart {
class TPEReader;
struct TSignerDetails;
}

class THeaderPage : public QWidget {
    Q_OBJECT
public:
    // `displaying` is the window's flag that is True while it fills the pages.
    THeaderPage(const bool* displaying, QWidget* parent);
    ~THeaderPage() override;

    // Fills the page after an open: sub-tabs (" File " selected), signer
    // label, version list, labels and check boxes, checksum list.
    void Fill(const modulart::TPEReader& reader);
    void Clear();
    // Refills the lists for sub-tab `index` (0 Checksums, 1 DOS, 2 File,
    // 3 Optional, 4 CLR, 5 Metadata, then " Rich Header " and " Security "
    // where the file has them).
    void DisplayHeader(int index);
    // The version panel: shown and expanded when the file's version
    // information is valid, hidden otherwise.
    void ShowVersionPanel(bool valid);

    // Controls, named as the page's design names them.
    QTreeView* HdrList;
    QTreeView* CSList;
    QTreeView* MDSList;
    // The exploit mitigations (" Security "): mitigation, state, the field
    // that says so. The signed row reads "…" until the background
    // signature check is done.
    QTreeView* SecurityList;
    QTabBar* tsHeader;
    TFlipPanel* pVersion;
    QLabel* lSigner;
    QTreeView* VerList;
    QLabel *lPV, *lFV, *lFT, *lOS, *lLang, *lCP;
    QCheckBox *cbxDebug, *cbxPatched, *cbxPre, *cbxPriv, *cbxSpec;

    TNameValueModel* HdrModel() const { return FHdrModel; }
    TNameValueModel* ChecksumModel() const { return FCSModel; }
    TTextTableModel* StreamModel() const { return FMDSModel; }
    TNameValueModel* VersionModel() const { return FVerModel; }
    TTextTableModel* SecurityModel() const { return FSecModel; }
    // Index of the " Security " sub-tab; -1 when the file is not PE.
    int SecurityTab() const { return FSecurityTab; }

    // The signature's details from the last verification; the verified
    // label's click shows them in the signer dialog.
    const modulart::TSignerDetails& SignerDetails() const { return *FSigner; }
    bool SignerVerified() const;
    // The signer dialog, when the label's click opened one (kept for tests).
    QDialog* LastSignerDialog() const { return FSignerDialog; }
    void lSignerClick();

    // "Copy to clipboard" on a list (the selected row's value) or a label.
    static void CopyFrom(QWidget* control);

    // The checksums and the signature check run in the background after
    // Fill: placeholder rows "…" and a busy Checksums tab until they arrive;
    // then the digests of the sections and resources (PartHashesReady).
    // Pending until the last of them has come.
    bool IntegrityPending() const { return FPending; }
    // The part digests of the file shown; null until they arrive.
    const std::shared_ptr<const TPartHashes>& PartHashes() const { return FPartHashes; }
    // Cancels the background work and waits for it; the reader may then
    // close. Clear and the destructor call it.
    void StopIntegrity();
    // The bytes of the shown header table's rows (DOS, File, Optional), row for row.
    const std::vector<modulart::TByteRange>& RowRanges() const { return FRanges; }

signals:
    // "Show in Hex View" on a header row: the field's bytes.
    void ShowInHex(quint64 offset, quint64 size);
    // The digests of the sections' and resources' data have arrived.
    void PartHashesReady(std::shared_ptr<const TPartHashes> hashes);
    // "Show in Disassembly" on the entry point's row.
    void ShowEntryInDisassembly();

private:
    struct TIntegrity;
    void StartIntegrity(const modulart::TPEReader& reader);
    void ApplyIntegrity(const TIntegrity& result);
    void FillSecurity();
    void SetSigner(bool verified, const QString& text);
    void cbxClick(QCheckBox* box, bool checked);
    void AddCopyMenu(QWidget* control);

    const bool* FDisplaying;
    const modulart::TPEReader* FReader = nullptr;
    std::vector<modulart::TByteRange> FRanges;
    int FRichTab = -1; // index of the " Rich Header " sub-tab, -1 when the file has none
    int FSecurityTab = -1; // index of the " Security " sub-tab, -1 when the file is not PE
    bool FVerdictKnown = false; // the signature check of the file shown is done
    TNameValueModel* FHdrModel;
    TNameValueModel* FCSModel;
    TTextTableModel* FMDSModel;
    TNameValueModel* FVerModel;
    TTextTableModel* FSecModel;
    std::shared_ptr<const TPartHashes> FPartHashes;
    std::unique_ptr<modulart::TSignerDetails> FSigner;
    std::shared_ptr<std::atomic<bool>> FCancel;
    std::jthread FWorker;
    uint64_t FGeneration = 0;
    bool FPending = false;
    QPointer<QDialog> FSignerDialog;
};

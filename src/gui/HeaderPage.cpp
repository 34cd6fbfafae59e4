/*
 * Shows a file's header data on a page with one main list visible at a time, a sub-tab bar that
 * picks it, and a collapsible version panel with a signer label. Fill keeps the reader, rebuilds
 * the sub-tabs, selects " File " (which runs DisplayHeader), fills the version widgets and starts
 * a worker thread. The worker posts three queued calls back to the GUI thread: the signature
 * verdict with the checksum rows, then the fuzzy hash, then the part digests. Each call is dropped
 * unless its captured generation still equals FGeneration. StopIntegrity cancels and joins the
 * worker; Clear and the destructor call it, and it must run before the reader goes away.
 */
#include "gui/HeaderPage.h"

#include "gui/FlipPanel.h"
#include "gui/ListModels.h"
#include "gui/ListPage.h"
#include "gui/SignerDlg.h"
#include "integrity/Authenticode.h"
#include "integrity/Checksums.h"
#include "integrity/FuzzyHash.h"
#include "integrity/Hashes.h"
#include "reader/PEReader.h"
#include "core/Text.h"
#include "report/PageText.h"
#include "resources/VersionInfo.h"
#include "triage/Mitigations.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTabBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <span>

namespace {

// Fixed tab indexes that assume Fill's order of adding tabs: Checksums, DOS and File always come
// first, then Optional, CLR and Metadata when present; Rich Header and Security get whatever index
// addTab returns.
enum SubTab { tabChecksums, tabDOS, tabFile, tabOptional, tabCLR, tabMetadata };

// A label that reports clicks (the signer label).
class TClickLabel : public QLabel {
public:
    using QLabel::QLabel;
    // May stay empty; the release handler tests it before calling.
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Only a left-button release calls OnClick, and the base handler still runs afterwards so
        // the label keeps its default release behaviour.
        if (event->button() == Qt::LeftButton && OnClick) OnClick();
        QLabel::mouseReleaseEvent(event);
    }
};

// setModel takes a non-const model, so the const is cast away; the models themselves are owned by
// the page.
QTreeView* MakeList(const TListModel* model, QWidget* parent)
{
    auto* view = new QTreeView(parent);
    view->setModel(const_cast<TListModel*>(model));
    SetUpReportView(view, model);
    return view;
}

// The parts' data may overlap (a crafted file can point every resource at
// the same bytes): past a few times the file's size the parts left are not
// hashed, so the background work stays bounded.
constexpr uint64_t kPartHashFactor = 4;
// The fixed slack lets small files have all their parts hashed: a 10 MiB file gets a budget of 4 ×
// 10 + 64 = 104 MiB.
constexpr uint64_t kPartHashSlack = 64u << 20;
// Because of this cost, even zero-sized parts use up budget, so a file with a huge count of tiny
// parts is bounded as well.
constexpr uint64_t kPartHashCost = 64; // counted for every part, however small

// The output vectors are sized to the section and resource counts so that a part's Index addresses
// its row directly. Parts of any other kind, or with an index past the count, are ignored. A part
// that does not fit the remaining budget is marked Skipped, but a later, smaller part can still
// fit and be hashed.
TPartHashes HashParts(std::span<const uint8_t> bytes, const std::vector<modulart::TDigestPart>& parts,
                      uint32_t sections, uint32_t resources, const std::atomic<bool>* cancel)
{
    TPartHashes out;
    out.Sections.resize(sections);
    out.Resources.resize(resources);
    const uint64_t budget = kPartHashFactor * bytes.size() + kPartHashSlack;
    uint64_t spent = 0;
    for (const modulart::TDigestPart& p : parts) {
        // Cancellation is checked once per part; breaking leaves the remaining entries as they
        // were default-constructed.
        if (cancel->load(std::memory_order_relaxed)) break;
        std::vector<TPartHash>* list = p.Kind == modulart::EDigestPart::Section    ? &out.Sections
                                       : p.Kind == modulart::EDigestPart::Resource ? &out.Resources
                                                                                   : nullptr;
        if (!list || p.Index >= list->size()) continue;
        TPartHash& hash = (*list)[p.Index];
        const uint64_t cost = p.Range.Size + kPartHashCost;
        // Written as budget - spent rather than spent + cost, so a huge Range.Size cannot
        // overflow; spent never exceeds budget, so the subtraction never wraps. Example: budget
        // 104 MiB and spent 100 MiB, a 5 MiB part is skipped, while a later 1 MiB part still fits.
        if (cost > budget - spent) {
            hash.State = TPartHash::Skipped;
            continue;
        }
        spent += cost;
        // A single range is passed, so the result has at most one entry, read as d[0] below.
        const std::vector<modulart::TPartDigests> d = modulart::PartDigests(bytes, std::span(&p.Range, 1), cancel);
        // An empty result (for example after cancellation) leaves the entry unfinished, although
        // its cost has already been counted.
        if (d.empty() || d[0].MD5.empty() || d[0].SHA256.empty()) continue;
        hash = {TPartHash::Done, modulart::LowerHex(d[0].MD5), modulart::LowerHex(d[0].SHA256)};
    }
    return out;
}

// A mitigation row as the command line prints it: name, state, field.
void CopyRow(const QAbstractItemView* view)
{
    const QModelIndex current = view->currentIndex();
    // A current index can exist without a selection; in that case nothing is copied.
    if (!current.isValid() || !view->selectionModel()->isSelected(current.siblingAtColumn(0))) return;
    QStringList cells;
    // Every column of the current row is joined with tabs.
    for (int c = 0; c < view->model()->columnCount(); ++c) cells << current.siblingAtColumn(c).data().toString();
    QApplication::clipboard()->setText(cells.join(QLatin1Char('\t')));
}

} // namespace

// FSigner is created here, so SignerDetails and SignerVerified can always dereference it, even
// before any file is filled.
THeaderPage::THeaderPage(const bool* displaying, QWidget* parent)
    : QWidget(parent), FDisplaying(displaying), FHdrModel(new TNameValueModel(this, 300, 300)),
      FCSModel(new TNameValueModel(this, 200, 300)),
      FMDSModel(new TTextTableModel({{"Stream name", 200, false}, {"Address", 100, false}, {"Size", 0, true}}, this)),
      FVerModel(new TNameValueModel(this, 200, 300)),
      FSecModel(new TTextTableModel({{"Mitigation", 160, false}, {"State", 140, false}, {"Field", 0, false}}, this)),
      FSigner(std::make_unique<modulart::TSignerDetails>())
{
    HdrList = MakeList(FHdrModel, this);
    CSList = MakeList(FCSModel, this);
    // The checksum, stream and security lists start hidden; DisplayHeader decides which of them is
    // shown.
    CSList->hide();
    MDSList = MakeList(FMDSModel, this);
    MDSList->setFixedHeight(149);
    MDSList->hide();
    SecurityList = MakeList(FSecModel, this);
    // CopyFrom looks for this object name to copy the whole row instead of column 1.
    SecurityList->setObjectName(QStringLiteral("SecurityList"));
    SecurityList->hide();
    tsHeader = new QTabBar(this);
    tsHeader->setShape(QTabBar::RoundedSouth);
    tsHeader->setDrawBase(false);
    tsHeader->setExpanding(false);
    // The row keeps its height while it has no tabs between two files.
    tsHeader->addTab(QStringLiteral(" File "));
    // The height is measured with a temporary tab, then frozen, so the bar does not collapse once
    // it is emptied.
    tsHeader->setFixedHeight(tsHeader->sizeHint().height());
    tsHeader->removeTab(0);
    connect(tsHeader, &QTabBar::currentChanged, this, [this](int index) {
        // removeTab can report index -1 when the last tab goes; that value is ignored here.
        if (index >= 0) DisplayHeader(index);
    });

    // The version panel.
    pVersion = new TFlipPanel(QStringLiteral(" Version Info "), this);
    // Created without a parent; SetContent hands its ownership to the panel.
    auto* content = new QWidget;
    auto* left = new QVBoxLayout;
    auto* signer = new TClickLabel(content);
    signer->OnClick = [this] { lSignerClick(); };
    lSigner = signer;
    VerList = MakeList(FVerModel, content);
    left->addWidget(lSigner);
    left->addWidget(VerList, 1);

    auto* fixed = new QGroupBox(QStringLiteral("Fixed Version Info"), content);
    // 245 pixels, wider where a value does not fit the font in use.
    fixed->setMinimumWidth(245);
    auto* grid = new QGridLayout(fixed);
    grid->setVerticalSpacing(1);
    int row = 0;
    // Captures row by reference: each call adds a right-aligned caption in column 0 and a
    // selectable value label in column 1, then moves on to the next grid row and returns the value
    // label.
    auto addValue = [&](const char* caption) {
        auto* c = new QLabel(QString::fromUtf8(caption), fixed);
        c->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* v = new QLabel(fixed);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(c, row, 0);
        grid->addWidget(v, row, 1);
        ++row;
        return v;
    };
    lPV = addValue("Product version:");
    lFV = addValue("File version:");
    lFT = addValue("File type:");
    lOS = addValue("File OS:");
    lLang = addValue("Language:");
    lCP = addValue("Code page:");
    auto addBox = [&](const char* caption) {
        auto* box = new QCheckBox(QString::fromUtf8(caption), fixed);
        box->setLayoutDirection(Qt::RightToLeft); // the caption left of the box
        // Each check box spans both grid columns, below the value rows.
        grid->addWidget(box, row++, 0, 1, 2, Qt::AlignLeft);
        // clicked fires only on user interaction and not on setChecked, so Fill can set the boxes
        // without cbxClick reverting them.
        connect(box, &QCheckBox::clicked, this, [this, box](bool checked) { cbxClick(box, checked); });
        return box;
    };
    cbxDebug = addBox("Debug:");
    cbxPatched = addBox("Patched:");
    cbxPre = addBox("Prelease:");
    cbxPriv = addBox("Private:");
    cbxSpec = addBox("Special:");
    // The stretch row under the last box keeps the rows packed at the top of the group box.
    grid->setRowStretch(row, 1);

    auto* panelLayout = new QHBoxLayout(content);
    panelLayout->setContentsMargins(2, 2, 2, 2);
    panelLayout->addLayout(left, 1);
    panelLayout->addWidget(fixed);
    pVersion->SetContent(content);
    pVersion->SetExpandedHeight(229);

    // "Copy to clipboard" on the lists and the version value labels; a
    // double-click copies from the checksum, stream and version lists.
    for (QWidget* w :
         std::initializer_list<QWidget*>{HdrList, CSList, MDSList, VerList, SecurityList, lPV, lFV, lFT, lOS, lLang, lCP})
        AddCopyMenu(w);
    for (QTreeView* list : {CSList, MDSList, VerList, SecurityList})
        connect(list, &QTreeView::doubleClicked, this, [list] { CopyFrom(list); });

    // The three large lists share stretch factor 1, but only one is visible at a time; MDSList
    // keeps its fixed height under HdrList on the Metadata tab.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(HdrList, 1);
    layout->addWidget(CSList, 1);
    layout->addWidget(SecurityList, 1);
    layout->addWidget(MDSList);
    layout->addWidget(tsHeader);
    layout->addWidget(pVersion);
    // Puts the page into its empty state; this is safe only because tsHeader and every label and
    // model already exist at this point.
    Clear();
}

// The worker and its queued lambdas capture this, so they must be cancelled and joined before any
// member is destroyed.
THeaderPage::~THeaderPage() { StopIntegrity(); }

// What the worker's first phase hands to ApplyIntegrity; Verdict starts as vrNoSignature.
struct THeaderPage::TIntegrity {
    modulart::TNameValueTable Sums;
    modulart::TSignerDetails Signer;
    int32_t Verdict = modulart::vrNoSignature;
    std::string Label;
};

void THeaderPage::StartIntegrity(const modulart::TPEReader& reader)
{
    // Joining any previous worker first means at most one worker runs at any time.
    StopIntegrity();
    FPending = true;
    // Each start gets a new generation; the queued lambdas compare their captured copy against
    // FGeneration and drop stale results.
    const uint64_t generation = ++FGeneration;
    // A fresh flag for each run, shared with the worker, so cancelling a new run never affects the
    // flag an older worker holds.
    FCancel = std::make_shared<std::atomic<bool>>(false);
    FVerdictKnown = false;
    FPartHashes.reset();
    std::vector<std::pair<std::string, std::string>> placeholders;
    for (const char* name : {"CRC32", "MD4", "MD5", "SHA1", "SHA256", "SSDEEP"}) placeholders.emplace_back(name, "\u2026");
    FCSModel->SetRows(std::move(placeholders));
    // The tab at tabChecksums exists because Fill adds the tabs before it calls this.
    tsHeader->setTabIcon(tabChecksums, style()->standardIcon(QStyle::SP_BrowserReload));
    tsHeader->setTabToolTip(tabChecksums, QStringLiteral("Computing checksums and checking the signature..."));
    SetSigner(false, QStringLiteral("\u2026"));
    // The worker reads only what is handed to it here: the image (its handle
    // keeps the bytes mapped) and the results the hash rows and the label
    // need. Its result reaches the page through the event loop and is
    // dropped when another file came meanwhile.
    const modulart::TVersionInformation* vi = reader.VersionInfo();
    // Everything the worker uses is captured by value; this is touched only inside the queued
    // lambdas, which run on the GUI thread.
    FWorker = std::jthread([this, input = modulart::DigestInput(reader), company = vi ? vi->CompanyName() : std::string(),
                            parts = modulart::DigestParts(reader), sections = reader.SectionCount(),
                            resources = reader.ResourceCount(), generation, cancel = FCancel] {
        auto result = std::make_shared<TIntegrity>();
        modulart::TFileDigests digests = modulart::FileDigests(input, cancel.get());
        if (*cancel) return;
        // The fuzzy hash, a pass of its own, fills its row in last.
        digests.Fuzzy = "\u2026";
        result->Sums = modulart::DigestRows(digests);
        try {
            // An exception while verifying counts as a malformed signature, and Signer.Result is
            // set to match so both agree.
            result->Verdict = modulart::VerifyImage(input.Image ? input.Image->Image() : modulart::TExeImage(), result->Signer);
        } catch (const std::exception&) {
            result->Verdict = modulart::vrMalformed;
            result->Signer.Result = result->Verdict;
        }
        result->Label = modulart::SignerLabel(company, result->Verdict, result->Signer.SignerName);
        if (*cancel) return;
        QMetaObject::invokeMethod(
            this,
            [this, generation, result] {
                // ApplyIntegrity runs only if no other file was started or cleared since this
                // worker began.
                if (generation == FGeneration) ApplyIntegrity(*result);
            },
            Qt::QueuedConnection);
        // With no image, an empty view is hashed.
        const modulart::TByteView bytes = input.Image ? input.Image->Bytes() : modulart::TByteView();
        const std::string fuzzy = modulart::FuzzyHash(bytes.Bytes(0, bytes.Size()), cancel.get());
        if (*cancel) return;
        QMetaObject::invokeMethod(
            this,
            [this, generation, result, fuzzy] {
                if (generation != FGeneration) return;
                // The checksum list is complete; the parts' digests follow.
                tsHeader->setTabIcon(tabChecksums, QIcon());
                tsHeader->setTabToolTip(tabChecksums, QString());
                std::vector<std::pair<std::string, std::string>> sums;
                for (const std::string& row : result->Sums)
                    sums.emplace_back(modulart::RowName(row), modulart::RowName(row) == "SSDEEP" ? fuzzy : modulart::RowValue(row));
                FCSModel->SetRows(std::move(sums));
            },
            Qt::QueuedConnection);
        // The part digests are computed last and shared read-only with PartHashesReady listeners.
        auto hashes = std::make_shared<const TPartHashes>(
            HashParts(bytes.Bytes(0, bytes.Size()), parts, sections, resources, cancel.get()));
        if (*cancel) return;
        QMetaObject::invokeMethod(
            this,
            [this, generation, hashes] {
                if (generation != FGeneration) return;
                // Posted as the worker's last step, so this join waits at most for the worker to
                // return from invokeMethod; afterwards FWorker is no longer joinable.
                if (FWorker.joinable()) FWorker.join(); // it has finished: this came from its last step
                FPending = false;
                FPartHashes = hashes;
                emit PartHashesReady(hashes);
            },
            Qt::QueuedConnection);
    });
}

// Blocks the GUI thread until the worker reaches one of its cancel checks. Incrementing the
// generation drops any lambda that is already queued.
void THeaderPage::StopIntegrity()
{
    if (FCancel) *FCancel = true;
    if (FWorker.joinable()) FWorker.join();
    ++FGeneration; // a result already on its way is dropped
    FPending = false;
    if (tsHeader) {
        tsHeader->setTabIcon(tabChecksums, QIcon());
        tsHeader->setTabToolTip(tabChecksums, QString());
    }
}

// Copies the signer details and marks the verdict as known, so FillSecurity can show the signed
// row's real state.
void THeaderPage::ApplyIntegrity(const TIntegrity& result)
{
    // The worker goes on with the fuzzy hash: the tab stays busy until it comes.
    *FSigner = result.Signer;
    FSigner->Result = result.Verdict;
    FVerdictKnown = true;
    SetSigner(result.Verdict == modulart::vrVerified, ToQ(result.Label));
    // Mitigations read FSigner, so the security rows have to be rebuilt after it changes.
    FillSecurity();
    std::vector<std::pair<std::string, std::string>> sums;
    // The SSDEEP row still holds the "…" placeholder set by the worker.
    for (const std::string& row : result.Sums) sums.emplace_back(modulart::RowName(row), modulart::RowValue(row));
    FCSModel->SetRows(std::move(sums));
}

bool THeaderPage::SignerVerified() const { return FSigner->Verified(); }

// Every control gets a custom menu; HdrList adds "Show in Hex View" and, on the entry point row,
// "Show in Disassembly".
void THeaderPage::AddCopyMenu(QWidget* control)
{
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(control, &QWidget::customContextMenuRequested, this, [this, control](const QPoint& pos) {
        QMenu menu(control);
        QAction* copy = menu.addAction(QStringLiteral("Copy to clipboard"));
        // The header tables' rows name the bytes of their field.
        QAction* hex = nullptr;
        std::optional<modulart::TByteRange> range;
        if (control == HdrList) {
            const int row = HdrList->currentIndex().row();
            // FRanges is filled row for row only on the DOS, File and Optional tabs; on other tabs
            // it is empty, which leaves the hex item disabled.
            if (row >= 0 && static_cast<size_t>(row) < FRanges.size()) range = FRanges[static_cast<size_t>(row)];
            hex = menu.addAction(QStringLiteral("Show in Hex View"));
            hex->setEnabled(range.has_value());
            // The entry point row is recognised by its caption text in column 0.
            if (HdrList->currentIndex().siblingAtColumn(0).data().toString() == QStringLiteral("Address of entry point"))
                connect(menu.addAction(QStringLiteral("Show in Disassembly")), &QAction::triggered, this,
                        &THeaderPage::ShowEntryInDisassembly);
        }
        QWidget* at = control;
        // For item views the request position is in viewport coordinates, so it is mapped from the
        // viewport.
        if (auto* view = qobject_cast<QAbstractItemView*>(control)) at = view->viewport();
        QAction* chosen = menu.exec(at->mapToGlobal(pos));
        // exec returns null when the menu is dismissed; that chosen action then matches neither
        // branch.
        if (chosen == copy) CopyFrom(control);
        else if (chosen && chosen == hex && range) emit ShowInHex(range->Offset, range->Size);
    });
}

// Item views copy column 1 of the current row, and only when that row is selected; labels copy
// their whole text.
void THeaderPage::CopyFrom(QWidget* control)
{
    if (control->objectName() == QLatin1String("SecurityList")) {
        CopyRow(static_cast<QAbstractItemView*>(control));
        return;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(control)) {
        const QModelIndex current = view->currentIndex();
        if (!current.isValid() || !view->selectionModel()->isSelected(current.siblingAtColumn(0))) return;
        QApplication::clipboard()->setText(current.siblingAtColumn(1).data().toString());
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        QApplication::clipboard()->setText(label->text());
    }
}

void THeaderPage::Clear()
{
    StopIntegrity();
    // With FReader null, DisplayHeader and FillSecurity produce empty tables.
    FReader = nullptr;
    FRichTab = -1;
    FSecurityTab = -1;
    FPartHashes.reset();
    {
        // The blocker keeps removeTab from calling DisplayHeader while the tabs are torn down.
        const QSignalBlocker block(tsHeader);
        while (tsHeader->count() > 0) tsHeader->removeTab(0);
    }
    FHdrModel->SetRows({});
    FCSModel->SetRows({});
    FMDSModel->SetRows({});
    FVerModel->SetRows({});
    FSecModel->SetRows({});
    *FSigner = modulart::TSignerDetails();
    SetSigner(false, {});
    for (QLabel* l : {lPV, lFV, lFT, lOS, lLang, lCP}) l->clear();
    for (QCheckBox* b : {cbxDebug, cbxPatched, cbxPre, cbxPriv, cbxSpec}) {
        const QSignalBlocker block(b);
        b->setChecked(false);
    }
}

void THeaderPage::Fill(const modulart::TPEReader& reader)
{
    // Only the pointer is kept: the reader has to stay valid until Clear or StopIntegrity runs.
    FReader = &reader;
    // Sub-tabs: replacing them leaves none selected; then " File " is chosen,
    // which fills the header list.
    {
        const QSignalBlocker block(tsHeader);
        while (tsHeader->count() > 0) tsHeader->removeTab(0);
        for (const char* caption : {" Checksums ", " DOS ", " File "}) tsHeader->addTab(QString::fromUtf8(caption));
        // 0x4550 is the PE signature; only PE files get the Optional and Security tabs.
        if (reader.Signature() == 0x4550) tsHeader->addTab(QStringLiteral(" Optional "));
        if (reader.CLRHeaderCount() > 0)
            for (const char* caption : {" CLR ", " Metadata "}) tsHeader->addTab(QString::fromUtf8(caption));
        // addTab returns the new tab's index. Example: a PE file without CLR has tabs 0 to 3, so
        // Rich Header lands at 4 and Security at 5, the same values as tabCLR and tabMetadata.
        FRichTab = reader.RichHeader().Present ? tsHeader->addTab(QStringLiteral(" Rich Header ")) : -1;
        FSecurityTab = reader.Signature() == 0x4550 ? tsHeader->addTab(QStringLiteral(" Security ")) : -1;
    }
    // The first tab added became the current one; choosing " File " raises
    // the change handler.
    tsHeader->setCurrentIndex(tabFile);

    const modulart::TVersionInformation* vi = reader.VersionInfo();
    *FSigner = modulart::TSignerDetails();

    // Version list, numbers, flags, type, OS, language and code page.
    std::vector<std::pair<std::string, std::string>> rows;
    // Without version information these defaults are shown: zero numbers, no flags, language 0 and
    // code page 0.
    modulart::TVersionNumber pv, fv;
    modulart::TVersionFileFlags flags;
    uint32_t fileType = 0, fileOS = 0, translation = 0;
    if (vi) {
        for (uint32_t i = 0; i < vi->ItemCount(); ++i) {
            modulart::TVersionStringValue item = vi->GetItem(i);
            rows.emplace_back(std::move(item.Name), std::move(item.Value));
        }
        pv = vi->ProductVersionNumber();
        fv = vi->FileVersionNumber();
        flags = vi->FileFlags();
        fileType = vi->FileType();
        fileOS = vi->FileOS();
        translation = vi->Translation().Value();
    }
    FVerModel->SetRows(std::move(rows));
    auto number = [](const modulart::TVersionNumber& n) {
        return QStringLiteral("%1.%2.%3.%4").arg(n.Major).arg(n.Minor).arg(n.Release).arg(n.Build);
    };
    lPV->setText(number(pv));
    lFV->setText(number(fv));
    const std::pair<QCheckBox*, modulart::TFileFlag> boxes[] = {{cbxDebug, modulart::ffDebug},
                                                                {cbxPatched, modulart::ffPatched},
                                                                {cbxPriv, modulart::ffPrivateBuild},
                                                                {cbxPre, modulart::ffPreRelease},
                                                                {cbxSpec, modulart::ffSpecialBuild}};
    // setChecked does not emit clicked, so cbxClick does not undo this.
    for (const auto& [box, flag] : boxes) box->setChecked(flags.Has(flag));
    lFT->setText(ToQ(modulart::FileTypeText(fileType)));
    lOS->setText(ToQ(modulart::FileOSText(fileOS)));
    // The low 16 bits hold the language and the high 16 bits the code page: 0x04B00409 shows
    // language 1033 and code page 1200.
    lLang->setText(QString::number(translation & 0xFFFF));
    lCP->setText(QString::number(translation >> 16));

    // Checksum list ("CRC32", "MD4", "MD5", "SHA1" over the whole file) and
    // the signer label ("(Verified) " and the signer, or "(UNVERIFIED) " and
    // the company name of the version information): in the background.
    StartIntegrity(reader);
    // StartIntegrity has just cleared FVerdictKnown, so the signed row shows "…" until
    // ApplyIntegrity refills the list.
    FillSecurity();
}

void THeaderPage::FillSecurity()
{
    std::vector<std::vector<std::string>> rows;
    // Non-PE files have no Security tab, and their list stays empty.
    if (FReader && FSecurityTab >= 0) {
        // The signed row comes from the background check: "…" until it is done.
        for (const modulart::TMitigation& m : modulart::Mitigations(*FReader, *FSigner)) {
            const bool pending = !FVerdictKnown && m.Name == modulart::kSignatureMitigation;
            rows.push_back({m.Name, pending ? "\u2026" : modulart::MitigationStateText(m.State), pending ? "\u2026" : m.Field});
        }
    }
    FSecModel->SetRows(std::move(rows));
}

void THeaderPage::DisplayHeader(int index)
{
    MDSList->hide();
    // The index >= 0 test keeps index -1 from matching an FSecurityTab of -1 on a non-PE file.
    const bool security = index >= 0 && index == FSecurityTab;
    SecurityList->setVisible(security);
    CSList->setVisible(index == tabChecksums);
    HdrList->setVisible(index != tabChecksums && !security);
    std::vector<std::pair<std::string, std::string>> rows;
    // Cleared first, so tabs without byte ranges leave the hex menu item disabled.
    FRanges.clear();
    if (FReader) {
        const modulart::TPEReader& r = *FReader;
        switch (index) {
        case tabDOS: FRanges = r.ExeImage().DosRanges(); break;
        case tabFile: FRanges = r.ExeImage().FileHeaderRanges(); break;
        case tabOptional: FRanges = r.ExeImage().OptionalHeaderRanges(); break;
        default: break;
        }
        auto table = [&rows](const modulart::TNameValueTable& t) {
            for (const auto& row : t) rows.emplace_back(modulart::RowName(row), modulart::RowValue(row));
        };
        // Needed because the Rich tab's index can equal tabCLR or tabMetadata (see Fill), which
        // would otherwise show the wrong table.
        if (index == FRichTab) index = -1; // past the fixed sub-tabs
        if (security) index = -2;          // its own list
        // The Rich rows are assigned whole; the switch below then matches nothing.
        if (index == -1) rows = modulart::RichHeaderRows(r);
        switch (index) {
        case tabDOS: table(r.DOSRows()); break;
        case tabFile:
            table(r.FileHeaderRows());
            for (auto& row : modulart::FileSystemRows(r)) rows.push_back(std::move(row));
            break;
        case tabOptional: table(r.OptionalHeaderRows()); break;
        case tabCLR: table(r.CLRHeaderRows()); break;
        case tabMetadata: {
            table(r.MetadataHeaderRows());
            std::vector<std::vector<std::string>> streams;
            for (const modulart::TMetadataStream& stream : r.MetadataStreams()) {
                const auto cells = modulart::MetadataStreamCells(stream);
                streams.emplace_back(cells.begin(), cells.end());
            }
            // Repainting is held off while the model is reset and resumes afterwards.
            MDSList->setUpdatesEnabled(false);
            FMDSModel->SetRows(std::move(streams));
            MDSList->setUpdatesEnabled(true);
            MDSList->show();
            break;
        }
        default: break;
        }
    }
    HdrList->setUpdatesEnabled(false);
    FHdrModel->SetRows(std::move(rows));
    HdrList->setUpdatesEnabled(true);
}

void THeaderPage::ShowVersionPanel(bool valid)
{
    pVersion->setVisible(valid);
    // Showing the panel always expands it, even if the user had collapsed it for an earlier file.
    if (valid) pVersion->SetExpanded(true);
}

// The underline marks the verified look; lSignerClick tests exactly that to decide whether a click
// opens the dialog.
void THeaderPage::SetSigner(bool verified, const QString& text)
{
    lSigner->setText(text);
    QFont f = lSigner->font();
    f.setUnderline(verified);
    lSigner->setFont(f);
    QPalette p = lSigner->palette();
    // The verified label is blue; otherwise the label takes the page's own text colour.
    p.setColor(QPalette::WindowText, verified ? QColor(0, 0, 255) : palette().color(QPalette::WindowText));
    lSigner->setPalette(p);
    lSigner->setCursor(verified ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void THeaderPage::lSignerClick()
{
    // Only the verified look reacts: it shows the signer dialog.
    if (!lSigner->font().underline()) return;
    auto* dialog = new TdlgSigner(*FSigner, window());
    // The dialog deletes itself on close; the QPointer in FSignerDialog then reads null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    FSignerDialog = dialog;
    // open shows the dialog window-modally without blocking this call.
    dialog->open();
}

void THeaderPage::cbxClick(QCheckBox* box, bool checked)
{
    // The flags are read-only: a click by the user is undone at once.
    if (*FDisplaying) return;
    // The blocker keeps the restoring setChecked from emitting signals while the box is set back
    // to its previous state.
    const QSignalBlocker block(box);
    box->setChecked(!checked);
}

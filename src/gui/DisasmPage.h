// The Disassembly page: a virtual list over one region's listing (the model
// decodes only the chunks on screen and around them), the starting points in
// a combo box, "Go to address..." (Ctrl+G), following calls and jumps with a
// history (Alt+Left, Alt+Right), "Show in Hex View" and copying lines as text.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QTableView;

namespace modulart {
class TPEReader;
class TDisassembler;
class TDisasmListing;
struct TDisasmLine;
}

class TDisasmModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { colAddress, colBytes, colInstruction, colComment, colCount };
    explicit TDisasmModel(QObject* parent);
    ~TDisasmModel() override;

    // A new listing (null: none), with a reset.
    void SetListing(std::shared_ptr<modulart::TDisasmListing> listing);
    modulart::TDisasmListing* Listing() const { return FListing.get(); }
    // Decodes the chunks of the rows first to last and a few around them;
    // the row counts that become exact are announced as a layout change.
    void Prepare(int first, int last);
    // The row holding the address, made to start a line (a place the user
    // goes to); -1 outside the listing.
    int RowOfAddress(uint64_t address);
    // The line of a row, when decoded.
    const modulart::TDisasmLine* Line(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // Rows were shown before their chunk was decoded: a Prepare is due.
    void NeedsPrepare() const;

private:
    // Runs change() between layoutAboutToBeChanged and layoutChanged, keeping
    // the persistent indexes on their addresses.
    template <class F> void ChangeLayout(F&& change);

    std::shared_ptr<modulart::TDisasmListing> FListing;
    mutable bool FPrepareDue = false;
};

class TDisasmPage : public QWidget {
    Q_OBJECT
public:
    explicit TDisasmPage(QWidget* parent);
    ~TDisasmPage() override;

    // Builds the disassembler for the file and shows its entry point (or the
    // first starting point). Reset lets go of the image.
    void Fill(const modulart::TPEReader& reader);
    void Reset();
    // Whether the file has code this page lists.
    bool HasCode() const;

    // Shows the address (an RVA when rva is set) and records it in the history.
    bool GoTo(uint64_t address, bool rva = false);
    // The address of a file offset, if its bytes are mapped code or data.
    std::optional<uint64_t> AddressOfOffset(uint64_t offset) const;
    // The address (an RVA when rva is set) as a virtual address, when the
    // page can show it.
    std::optional<uint64_t> Locate(uint64_t address, bool rva) const;
    // The entry point, if there is one.
    std::optional<uint64_t> EntryPoint() const;
    bool Back();
    bool Forward();
    // Follows the call or jump of the current row.
    bool FollowCurrent();
    void GoToAddress(); // asks for an address
    void CopySelection();
    // The selected lines as text, one a line.
    QString SelectionText() const;

    QTableView* View() const { return FView; }
    QComboBox* StartBox() const { return FStarts; }
    TDisasmModel* Model() const { return FModel; }
    QLabel* StatusLine() const { return FStatus; }

signals:
    void ShowInHex(quint64 offset, quint64 size);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Shows the address without touching the history.
    bool Show(uint64_t address);
    uint64_t CurrentAddress() const;
    void PrepareVisible();
    void UpdateStatus();

    std::shared_ptr<const modulart::TDisassembler> FDis;
    TDisasmModel* FModel;
    QTableView* FView;
    QComboBox* FStarts;
    QLabel* FStatus;
    std::vector<uint64_t> FBack, FForward;
    bool FFilling = false;
    bool FPreparing = false;
};

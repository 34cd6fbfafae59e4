/*
 * Widgets for the resource viewers. The image box centres a picture, enlarging small ones by a
 * whole factor or shrinking ones too large for it. The hex header strip draws the column titles
 * above a hex dump. The tree model groups resources by type in two levels, and the manifest tree
 * shows a parsed manifest. The tree model keeps a pointer to the resource list plus groups
 * computed from it at Fill. Its indexes store their level in the internal id: 0 for a type node,
 * and the group number plus one for a resource under a type.
 */
#include "gui/ResViewers.h"

#include "runtime/Manifest.h"

#include <QHeaderView>
#include <QPainter>

#include <algorithm>

TImageBox::TImageBox(QWidget* parent) : QWidget(parent) {}

void TImageBox::SetImage(const QImage& image)
{
    FImage = image;
    update();
}

// Starts at the ceiling of kEnlargeBelow divided by the longer side and lowers it until the
// enlarged picture fits the box. For example, a 16x16 picture in a 40x40 box ends at a factor of 2
// at most.
int TImageBox::EnlargeFactor(const QSize& picture, const QSize& box)
{
    const int side = std::max(picture.width(), picture.height());
    // An empty picture returns before the division, where side could be 0.
    if (picture.isEmpty() || side >= kEnlargeBelow) return 1;
    int factor = (kEnlargeBelow + side - 1) / side;
    while (factor > 1 && (picture.width() * factor > box.width() || picture.height() * factor > box.height())) --factor;
    return factor;
}

void TImageBox::SetEnlarge(bool on)
{
    FEnlarge = on;
    update();
}

void TImageBox::SetActualSize(bool on)
{
    FActualSize = on;
    update();
}

int TImageBox::Factor() const
{
    // No enlarging when it is off, when actual size is asked for, or when there is no image.
    if (!FEnlarge || FActualSize || FImage.isNull()) return 1;
    return EnlargeFactor(FImage.size(), size());
}

QRect TImageBox::PictureRect() const
{
    if (FImage.isNull()) return {};
    QSize size = FImage.size() * Factor();
    // Even at factor 1, a picture larger than the box is scaled down keeping its shape: 800x400 in
    // a 400x400 box becomes 400x200, placed 100 pixels down.
    if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void TImageBox::paintEvent(QPaintEvent*)
{
    if (FImage.isNull()) return;
    QPainter p(this);
    // Scaled down smoothly; enlarged by nearest neighbour, so pixels stay sharp.
    const QRect target = PictureRect();
    // Smoothing is on only when the target is narrower than the image.
    p.setRenderHint(QPainter::SmoothPixmapTransform, target.width() < FImage.width());
    p.drawImage(target, FImage);
}

const char* const THexHeaderStrip::kTitles[3] = {"Offset", " 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F",
                                                 "0123456789ABCDEF"};

THexHeaderStrip::THexHeaderStrip(const QFont& font, QWidget* parent) : QWidget(parent)
{
    setFont(font);
    setFixedHeight(QFontMetrics(font).height() + 6);
}

int THexHeaderStrip::SectionWidth(int section) const
{
    static const int kChars[3] = {10, 50, 18};
    // Widths are counts of the width of "0" in the strip's font: 10, 50 and 18 for the three
    // titled sections.
    return QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')) * kChars[section];
}

void THexHeaderStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().button());
    int x = 0;
    // Four cells: the three titled sections and an untitled one filling the rest of the width; the
    // first cell and its text are moved right by Indent.
    for (int i = 0; i <= 3; ++i) {
        // The last cell's width is clamped at 0 when the strip is narrower than the three
        // sections.
        const int w = i == 0 ? Indent + SectionWidth(0) : i < 3 ? SectionWidth(i) : std::max(0, width() - x);
        const QRect r(x, 0, w, height());
        p.setPen(palette().mid().color());
        p.drawRect(r.adjusted(0, 0, -1, -1));
        if (i < 3) {
            p.setPen(palette().buttonText().color());
            p.drawText(r.adjusted(i == 0 ? Indent : 0, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       QString::fromLatin1(kTitles[i]));
        }
        x += w;
    }
}

TResTreeModel::TResTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// The groups are rebuilt on each Fill; null leaves no groups, so the tree is empty.
void TResTreeModel::Fill(const modulart::TResourceData* items)
{
    beginResetModel();
    FItems = items;
    FGroups = items ? modulart::GroupResourcesByType(*items) : std::vector<modulart::TResourceTypeGroup>();
    endResetModel();
}

// A type node stands for its group's First resource and a child for the resource its row names; -1
// for the invalid index, which the signed type can hold beside every uint32 index.
int64_t TResTreeModel::ResourceIndex(const QModelIndex& index) const
{
    if (!index.isValid()) return -1;
    if (index.internalId() == 0) return FGroups[index.row()].First;
    return FGroups[index.internalId() - 1].Resources[index.row()];
}

// Linear search over all groups; finds the child node of the resource, not its type node, or the
// invalid index when it is absent.
QModelIndex TResTreeModel::NodeOfResource(uint32_t resource) const
{
    for (size_t g = 0; g < FGroups.size(); ++g)
        for (size_t c = 0; c < FGroups[g].Resources.size(); ++c)
            if (FGroups[g].Resources[c] == resource) return index(static_cast<int>(c), 0, index(static_cast<int>(g), 0));
    return {};
}

QModelIndex TResTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row < static_cast<int>(FGroups.size()) ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // Resource nodes have no children.
    if (parent.internalId() != 0) return {};
    const auto& group = FGroups[parent.row()];
    if (row >= static_cast<int>(group.Resources.size())) return {};
    // The id is the group row plus one so that 0 stays free for type nodes; for example, the third
    // resource of group 2 gets row 2 and id 3.
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex TResTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0) return {};
    // The parent's row is the id less one.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int TResTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return static_cast<int>(FGroups.size());
    if (parent.column() != 0 || parent.internalId() != 0) return 0;
    return static_cast<int>(FGroups[parent.row()].Resources.size());
}

QVariant TResTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !FItems || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    const int64_t r = ResourceIndex(index);
    // Resource indexes outside the item list show nothing.
    if (r < 0 || static_cast<size_t>(r) >= FItems->size()) return {};
    const modulart::TResourceItem& item = (*FItems)[static_cast<size_t>(r)];
    // ResTreeGetText: a type node shows the type's name, a child the resource's.
    return QString::fromStdString(index.internalId() == 0 ? item.TypeName : item.Name);
}

namespace {

// Recursive: each node's children go under its own item, so the tree keeps the manifest's depth.
void AddManifestItems(QTreeWidgetItem* parent, const std::vector<modulart::TManifestNode>& nodes)
{
    for (const modulart::TManifestNode& n : nodes) {
        auto* item = new QTreeWidgetItem(parent, {QString::fromStdString(n.Key), QString::fromStdString(n.Value)});
        // Long values (paths, descriptions) read whole in the tooltip.
        if (!n.Value.empty()) item->setToolTip(1, QString::fromStdString(n.Value));
        AddManifestItems(item, n.Children);
    }
}

} // namespace

TManifestTree::TManifestTree(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Value")});
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(true);
}

void TManifestTree::Show(const modulart::TManifest& manifest)
{
    // Earlier contents are cleared, so showing another manifest replaces the tree instead of
    // adding to it.
    clear();
    const std::vector<modulart::TManifestNode> tree = modulart::ManifestTree(manifest);
    for (const modulart::TManifestNode& group : tree) {
        auto* top = new QTreeWidgetItem(this, {QString::fromStdString(group.Key), QString::fromStdString(group.Value)});
        QFont bold = top->font(0);
        bold.setBold(true);
        top->setFont(0, bold);
        if (!group.Value.empty()) top->setToolTip(1, QString::fromStdString(group.Value));
        // When the manifest has an error, the values of the top-level items are drawn in dark red;
        // their children keep the normal colour.
        if (manifest.Error) top->setForeground(1, QColor(0xA0, 0x10, 0x10));
        AddManifestItems(top, group.Children);
    }
    // Expanding comes before resizing, so column 0 also fits the keys of nested items.
    expandAll();
    resizeColumnToContents(0);
}

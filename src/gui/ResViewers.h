// The pieces of the resources page's viewer area: the picture box of the
// image and AVI panels, the header strip above the hex lines, the tree of a
// manifest above its text, and the tree model over the reader's resource
// list.
#pragma once

#include <QAbstractItemModel>
#include <QImage>
#include <QTreeWidget>
#include <QWidget>

#include "resources/Resources.h"

#include <vector>

// A picture sized to its content and centred; scaled down proportionally
// when larger than the box. With Enlarge on, a picture smaller than
// kEnlargeBelow pixels each way is shown enlarged by a whole factor, each
// pixel a sharp square, unless ActualSize asks for its real size.
class TImageBox : public QWidget {
    Q_OBJECT
public:
    explicit TImageBox(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    void Clear() { SetImage({}); }
    const QImage& Image() const { return FImage; }
    // Where the picture is drawn in the box.
    QRect PictureRect() const;

    static constexpr int kEnlargeBelow = 64;
    // The whole factor a picture of that size is shown enlarged by in a box
    // of that size: the least that brings its larger side to kEnlargeBelow
    // pixels, as far as the box holds it; 1 for larger pictures.
    static int EnlargeFactor(const QSize& picture, const QSize& box);
    void SetEnlarge(bool on);
    bool ActualSize() const { return FActualSize; }
    void SetActualSize(bool on);
    // The factor the current picture is shown enlarged by (1: its real size).
    int Factor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FImage;
    bool FEnlarge = false;
    bool FActualSize = false;
};

// "Offset", the sixteen column digits and "0123456789ABCDEF" above the hex
// lines, in the lines' fixed-pitch font.
class THexHeaderStrip : public QWidget {
    Q_OBJECT
public:
    explicit THexHeaderStrip(const QFont& font, QWidget* parent = nullptr);
    static const char* const kTitles[3];
    // The sections' widths: 10, 50 and 18 characters of the font, so that
    // they stand over the columns of the lines (65, 350 and 125 pixels in a
    // font 7 pixels wide).
    int SectionWidth(int section) const;
    // Pixels between the strip's left edge and the first character of a line.
    int Indent = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// ResTree's model: one top-level node per resource type (types in order of
// first appearance, grouped ignoring case), children in reader order. Every
// node holds one resource index: a type node the first resource of its type.
class TResTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TResTreeModel(QObject* parent = nullptr);
    void Fill(const modulart::TResourceData* items);
    void Clear() { Fill(nullptr); }

    // The resource index a node holds; -1 for an invalid index.
    int64_t ResourceIndex(const QModelIndex& index) const;
    bool IsResourceNode(const QModelIndex& index) const { return index.isValid() && index.internalId() != 0; }
    // The type node of group g, and its child c.
    QModelIndex TypeNode(int group) const { return index(group, 0); }
    int ChildCount(const QModelIndex& index) const { return rowCount(index); }
    // The node of a resource index (a child), invalid when none holds it.
    QModelIndex NodeOfResource(uint32_t resource) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const modulart::TResourceData* FItems = nullptr;
    std::vector<modulart::TResourceTypeGroup> FGroups;
};

namespace modulart {
struct TManifest;
}

// A manifest's items as a tree above its text: the groups (Manifest,
// Identity, Security, Windows settings, Compatibility, Dependencies, Files,
// Notices) at the top, expanded, each item's key and value in two columns.
// A manifest that is not well formed shows its error as the only item.
class TManifestTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit TManifestTree(QWidget* parent = nullptr);
    void Show(const modulart::TManifest& manifest);
};

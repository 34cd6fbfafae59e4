#include "gui/StringsPage.h"

#include "gui/ListModels.h"
#include "reader/PEReader.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QTabBar>
#include <QTableView>
#include <QVBoxLayout>

TStringsPage::TStringsPage(QWidget* parent) : QWidget(parent), FModel(new TStringListModel(this))
{
    Strings = new QTableView(this);
    Strings->setModel(FModel);
    Strings->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Strings->setShowGrid(false);
    Strings->setWordWrap(false);
    Strings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Strings->setSelectionBehavior(QAbstractItemView::SelectRows);
    Strings->horizontalHeader()->hide();
    Strings->horizontalHeader()->setStretchLastSection(true);
    // Fixed row heights: the view never measures a row.
    QHeaderView* gutter = Strings->verticalHeader();
    gutter->setSectionResizeMode(QHeaderView::Fixed);
    gutter->setDefaultSectionSize(QFontMetrics(Strings->font()).height() + 2);
    gutter->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gutter->setHighlightSections(false);

    tsStr = new QTabBar(this);
    tsStr->setShape(QTabBar::RoundedSouth);
    tsStr->setDrawBase(false);
    tsStr->setExpanding(false);
    tsStr->addTab(QStringLiteral(" ASCII "));
    tsStr->addTab(QStringLiteral(" Unicode "));
    connect(tsStr, &QTabBar::currentChanged, this, &TStringsPage::tsStrChange);
    sbStrings = new QLabel(this);
    sbStrings->setContentsMargins(4, 2, 4, 2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Strings, 1);
    layout->addWidget(tsStr);
    layout->addWidget(sbStrings);
}

void TStringsPage::Fill(const modulart::TPEReader& reader)
{
    FReader = &reader;
    {
        const QSignalBlocker block(tsStr);
        tsStr->setCurrentIndex(0);
    }
    tsStrChange(0);
}

void TStringsPage::Clear()
{
    FReader = nullptr;
    FModel->Clear();
    sbStrings->clear();
}

void TStringsPage::tsStrChange(int newTab)
{
    if (FReader && newTab == 0) FModel->SetList(&FReader->Strings());
    if (FReader && newTab == 1) FModel->SetList(&FReader->UnicodeStrings());
    Strings->scrollToTop();
    sbStrings->setText(QStringLiteral("Contained strings: %1").arg(FModel->rowCount()));
}

/*
 * Shows the reader's ANSI or Unicode string list in a line view backed by TStringListModel, with a
 * bottom tab bar to switch lists and a status line counting them. Fill keeps a pointer to the
 * reader and the model points into its lists, so the reader must outlive the page until Clear.
 */
#include "gui/StringsPage.h"

#include "gui/ListModels.h"
#include "gui/TextLinesView.h"
#include "reader/PEReader.h"

#include <QFontDatabase>
#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

TStringsPage::TStringsPage(QWidget* parent) : QWidget(parent), FModel(new TStringListModel(this))
{
    Strings = new TTextLinesView(this);
    Strings->setObjectName(QStringLiteral("Strings"));
    Strings->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Strings->SetModel(FModel);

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
        // Blocking signals lets the explicit call below run exactly once, even when tab 0 was
        // already current and no signal would fire.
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
    const modulart::TStringList* list = nullptr;
    // Points into the reader's own list, so nothing is copied.
    if (FReader && newTab == 0) list = &FReader->Strings();
    if (FReader && newTab == 1) list = &FReader->UnicodeStrings();
    if (list) {
        FModel->SetList(list);
        // The scroll range covers the longest string from the start.
        size_t widest = 0;
        for (size_t i = 0; i < list->size(); ++i) widest = std::max(widest, (*list)[i].size());
        // The widest line sets the horizontal scroll range. It is capped at 1,048,576 characters
        // so the value fits an int.
        Strings->SetWidestLine(static_cast<int>(std::min<size_t>(widest, 1u << 20)));
    }
    Strings->scrollToTop();
    // Counts the model's rows, so after Clear it reports 0.
    sbStrings->setText(QStringLiteral("Contained strings: %1").arg(FModel->rowCount()));
}

#include "gui/FlipPanel.h"

#include <QLayout>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

TFlipPanel::TFlipPanel(const QString& caption, QWidget* parent) : QWidget(parent), FButton(new QToolButton(this))
{
    FButton->setText(caption);
    FButton->setCheckable(true);
    FButton->setChecked(true);
    FButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FButton->setArrowType(Qt::DownArrow);
    FButton->setAutoRaise(true);
    FButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont bold = FButton->font();
    bold.setBold(true);
    FButton->setFont(bold);
    connect(FButton, &QToolButton::toggled, this, &TFlipPanel::SetExpanded);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FButton);
}

QString TFlipPanel::Caption() const { return FButton->text(); }

int TFlipPanel::HeaderHeight() const { return FButton->sizeHint().height(); }

void TFlipPanel::SetContent(QWidget* content)
{
    FContent = content;
    content->setParent(this);
    static_cast<QVBoxLayout*>(layout())->addWidget(content, 1);
    content->setVisible(FExpanded);
    SetExpanded(FExpanded);
}

void TFlipPanel::SetExpandedHeight(int height)
{
    FExpandedHeight = height;
    SetExpanded(FExpanded);
}

QSize TFlipPanel::sizeHint() const
{
    const int width = layout()->sizeHint().width();
    if (!FExpanded || !FContent) return {width, HeaderHeight()};
    // What the content asks for, never less than the designed height.
    const int needed = HeaderHeight() + std::max(FContent->sizeHint().height(), FContent->minimumSizeHint().height());
    return {width, std::max(FExpandedHeight, needed)};
}

QSize TFlipPanel::minimumSizeHint() const
{
    const int width = layout()->minimumSize().width();
    if (!FExpanded || !FContent) return {width, HeaderHeight()};
    return {width, HeaderHeight() + FContent->minimumSizeHint().height()};
}

void TFlipPanel::SetExpanded(bool expanded)
{
    auto* splitter = qobject_cast<QSplitter*>(parentWidget());
    // The splitter's size for the panel is kept for the next time it opens.
    if (splitter && isVisible() && FExpanded && !expanded && height() > HeaderHeight()) FSplitterHeight = height();
    FExpanded = expanded;
    {
        const QSignalBlocker block(FButton);
        FButton->setChecked(expanded);
    }
    FButton->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (FContent) FContent->setVisible(expanded);
    if (!expanded) {
        setMinimumHeight(HeaderHeight());
        setMaximumHeight(HeaderHeight());
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else if (splitter) {
        // In a splitter the panel is as tall as the user makes it.
        setMinimumHeight(minimumSizeHint().height());
        setMaximumHeight(QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Once the splitter has taken in the new limits: the designed (or the
        // user's last) height, the room taken from the largest other part.
        QMetaObject::invokeMethod(this, [this] { FitSplitter(); }, Qt::QueuedConnection);
    } else {
        // Elsewhere it takes the height its content needs.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    updateGeometry();
}

void TFlipPanel::FitSplitter()
{
    auto* splitter = qobject_cast<QSplitter*>(parentWidget());
    if (!splitter || !FExpanded) return;
    const int index = splitter->indexOf(this);
    QList<int> sizes = splitter->sizes();
    const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
    if (index < 0 || total <= 0) return;
    const int want = std::min(FSplitterHeight > 0 ? FSplitterHeight : sizeHint().height(), total);
    const int grow = want - sizes[index];
    // The room comes from (or goes to) the largest of the other parts.
    int from = -1;
    for (int i = 0; i < sizes.size(); ++i)
        if (i != index && (from < 0 || sizes[i] > sizes[from])) from = i;
    if (from < 0 || grow == 0) return;
    sizes[from] = std::max(0, sizes[from] - grow);
    sizes[index] = want;
    splitter->setSizes(sizes);
}

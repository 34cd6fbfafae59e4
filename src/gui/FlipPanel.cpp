#include "gui/FlipPanel.h"

#include <QToolButton>
#include <QVBoxLayout>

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

void TFlipPanel::SetContent(QWidget* content)
{
    FContent = content;
    content->setParent(this);
    static_cast<QVBoxLayout*>(layout())->addWidget(content, 1);
    content->setVisible(FExpanded);
}

void TFlipPanel::SetExpandedHeight(int height)
{
    FExpandedHeight = height;
    SetExpanded(FExpanded);
}

void TFlipPanel::SetExpanded(bool expanded)
{
    FExpanded = expanded;
    {
        const QSignalBlocker block(FButton);
        FButton->setChecked(expanded);
    }
    FButton->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (FContent) FContent->setVisible(expanded);
    if (expanded && FExpandedHeight > 0)
        setFixedHeight(FExpandedHeight);
    else
        setFixedHeight(FButton->sizeHint().height());
}

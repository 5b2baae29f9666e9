/*
 * A framed toolbar group: widgets added with AddWidget go in a row above a centred caption label,
 * whose text Caption returns.
 */
#include "app/ToolbarGroup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ToolbarGroup::ToolbarGroup(const QString &Name, const QString &Caption, QWidget *parent)
    : QFrame(parent), FRow(new QHBoxLayout), FCaption(new QLabel(Caption, this))
{
    setObjectName(Name);
    setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 2);
    // A stretch of 1 gives the row all spare height, which keeps the caption at the bottom.
    column->addLayout(FRow, 1);
    FCaption->setObjectName(Name + QStringLiteral("Caption"));
    FCaption->setAlignment(Qt::AlignCenter);
    FCaption->setEnabled(false); // drawn like a caption bar, not like a control
    column->addWidget(FCaption);
}

void ToolbarGroup::AddWidget(QWidget *Widget)
{
    FRow->addWidget(Widget);
}

QString ToolbarGroup::Caption() const
{
    return FCaption->text();
}

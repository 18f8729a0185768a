// The framed box of the mini edition's port groups.

#include "emulator/roundedcorneritem.h"

#include <QPainter>

void RoundedCornerItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(pen());
    painter->setBrush(brush());
    painter->drawRoundedRect(rect(), m_radius, m_radius, Qt::AbsoluteSize);
}

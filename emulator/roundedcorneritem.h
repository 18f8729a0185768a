#pragma once

#include <QGraphicsRectItem>

// A rectangle item drawn with rounded corners of a fixed radius: the port groups' frames.
class RoundedCornerItem : public QGraphicsRectItem
{
public:
    using QGraphicsRectItem::QGraphicsRectItem;

    void setRadius(int radius) { m_radius = radius; }
    int radius() const { return m_radius; }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    int m_radius = 0;
};

/*
 * Draws the tree rows by hand, with the depth of a row deciding its look: an index without a
 * parent is a category, any other a topic. The size hint makes the same distinction, so the two
 * methods have to change together.
 */
#include "reference/menudelegate.h"

#include <QPainter>
#include <QTreeView>

namespace {

const QColor highlightText(0xB5, 0xCD, 0x0C);
const QColor categoryHot(0x4E, 0x53, 0x66);
const QColor categoryGround(0x39, 0x3D, 0x49);
const QColor topicHot(0x14, 0x14, 0x14);
const QColor topicGround(0x28, 0x2B, 0x33);
const QColor selectionBar(0x00, 0xBB, 0x9E);

const int textMargin = 8;
const int textIndent = 24;

} // namespace

MenuDelegate::MenuDelegate(QTreeView* parent) : QStyledItemDelegate(parent), d{parent} {}

void MenuDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    QPen pen = painter->pen();
    pen.setColor(Qt::white);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);

    QRect textArea = option.rect.adjusted(textMargin, 0, -textMargin, 0);
    const QString title = index.data(Qt::DisplayRole).toString();
    // Selection, hover and focus share the highlighted colours; only the bar further down tells
    // hover apart.
    const bool hot =
        option.state & (QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
    painter->save();
    if (hot) {
        pen.setColor(highlightText);
        painter->setPen(pen);
    }

    if (!index.parent().isValid()) {
        painter->fillRect(option.rect, hot ? categoryHot : categoryGround);
        QFont signFont = option.font;
        signFont.setFamily(QStringLiteral("Microsoft YaHei UI"));
        painter->setFont(signFont);
        // The view sets State_Open on a row that is expanded, so the sign follows the tree without
        // any state kept here.
        const bool open = option.state & QStyle::State_Open;
        painter->drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
                          open ? QStringLiteral("-") : QStringLiteral("+"));
        // Ends the sign's font: the title below is drawn in the row's own.
        painter->setFont(option.font);
    } else {
        // Leaves the two rightmost pixel columns unpainted: in a row 200 wide the ground covers
        // columns 0 to 197.
        painter->fillRect(QRect(option.rect.topLeft(), option.rect.bottomRight() - QPoint(2, 0)),
                          hot ? topicHot : topicGround);
        // Drawn after the ground, which would otherwise cover it. Hover alone gives no bar.
        if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus))
            painter->fillRect(QRect(option.rect.left(), option.rect.top(), 3, option.rect.height()),
                              selectionBar);
        QFont topicFont = painter->font();
        topicFont.setFamily(QStringLiteral("Microsoft YaHei UI"));
        painter->setFont(topicFont);
    }
    // Moves only the left edge, so titles of both kinds start 8 + 24 = 32 pixels into the row and
    // still end at the right margin.
    textArea.setLeft(textArea.left() + textIndent);
    painter->drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, title);
    painter->restore();
}

QSize MenuDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Integer arithmetic: a default height of 21 becomes 42 for a category and 31 for a topic.
    if (!index.parent().isValid())
        size.setHeight(size.height() * 2);
    else
        size.setHeight(size.height() * 3 / 2);
    return size;
}

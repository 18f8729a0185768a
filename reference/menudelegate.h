#pragma once

#include <QStyledItemDelegate>

class QTreeView;

// Paints the rows of the topic tree: categories as bars with a "+" or "-" sign, topics on a
// darker ground with a green bar while selected or focused.
class MenuDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit MenuDelegate(QTreeView* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct Private
    {
        QTreeView* view;
    };
    Private d;
};

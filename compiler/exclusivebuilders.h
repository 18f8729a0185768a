#pragma once

#include "model/node.h"

#include <QObject>
#include <QVector>

class ButtonExpression;
class Exclusive;

// The members of one DEFINE_MUTUALLY_EXCLUSIVE group, carried from the grammar to
// buildExclusive. Compile-only; created with the program model as parent.
class ButtonList : public QObject, public NodeOwner
{
    Q_OBJECT
public:
    explicit ButtonList(QObject* parent = nullptr);
};

// [dev, a] .. [dev, b]
class RangeButtonList : public ButtonList
{
    Q_OBJECT
public:
    explicit RangeButtonList(QObject* parent = nullptr);

    ButtonExpression* from() const { return m_from; }
    ButtonExpression* to() const { return m_to; }
    // Each setter adopts its end and deletes the one it replaces.
    void setFrom(ButtonExpression* from);
    void setTo(ButtonExpression* to);
    bool isValid() const { return m_from && m_to; }

private:
    ButtonExpression* m_from = nullptr;
    ButtonExpression* m_to = nullptr;
};

// [dev, ch]: the grammar puts one channel reference in each list.
class ButtonsList : public ButtonList
{
    Q_OBJECT
public:
    explicit ButtonsList(QObject* parent = nullptr);

    // Adopts a non-null item; null is ignored.
    void append(ButtonExpression* item);
    bool isEmpty() const { return m_items.isEmpty(); }
    QVector<ButtonExpression*> items() const { return m_items; }

private:
    QVector<ButtonExpression*> m_items;
};

// The group the members describe: a RangeExclusive for a lone range, otherwise a
// ButtonsExclusive on one device. Null for no members, and after a report.
Exclusive* buildExclusive(const QVector<ButtonList*>& members);

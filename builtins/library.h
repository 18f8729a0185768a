#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class Function;

// The registry of the language's built-in functions: creates all of them, in a fixed order,
// and knows every name and alias they answer to. The interpreter context enters them into its
// own function table and becomes their parent.
class Library : public QObject
{
    Q_OBJECT
public:
    // Creates the built-ins as children of the library. The translated aliases come from the
    // catalogs installed at this moment.
    explicit Library(QObject* parent = nullptr);

    // Each built-in once, in registration order.
    QList<Function*> functions() const { return m_functions; }
    // Exact comparison with the keys: the upper-cased names and the translated aliases.
    bool contains(const QString& name) const;
    // Every key with its built-in, in key order.
    const QMap<QString, Function*>& table() const { return m_table; }

private:
    QList<Function*> m_functions;
    QMap<QString, Function*> m_table;
};

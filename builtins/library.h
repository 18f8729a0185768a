#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

class Function;

// The built-in functions of the language, by name and alias.
class Library : public QObject
{
    Q_OBJECT
public:
    explicit Library(QObject* parent = nullptr);

    QList<Function*> functions() const { return m_functions; }
    // Exact comparison with the registered names and aliases (names are stored upper-cased).
    bool contains(const QString& name) const;

protected:
    void registerFunction(Function* function);

private:
    QList<Function*> m_functions;
    QStringList m_names;
};

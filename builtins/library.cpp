#include "library.h"

#include "model/function.h"

Library::Library(QObject* parent) : QObject(parent) {}

bool Library::contains(const QString& name) const
{
    return m_names.contains(name);
}

void Library::registerFunction(Function* function)
{
    if (!function)
        return;
    function->setParent(this);
    m_functions.append(function);
    m_names.append(function->name());
    for (const QString& alias : function->aliases()) {
        if (!m_names.contains(alias))
            m_names.append(alias);
    }
}

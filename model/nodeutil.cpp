/*
 * Decides who owns objects that must outlive the node naming them: the interpreter context when
 * one exists, otherwise the caller's fallback.
 */
#include "nodeutil.h"

#include "interpreter/ast.h"

namespace NodeUtil {

QObject* contextOwner(QObject* fallback)
{
    if (AST* ast = AST::instance())
        return ast;
    return fallback;
}

NodeOwner* nodeContextOwner(NodeOwner* fallback)
{
    if (AST* ast = AST::instance())
        return ast;
    return fallback;
}

OwnedObjects::~OwnedObjects()
{
    for (const QPointer<QObject>& object : qAsConst(m_objects)) {
        // The QPointer is null if the object was deleted elsewhere, and a parented object is left
        // to its parent.
        if (object && !object->parent())
            delete object.data();
    }
}

void OwnedObjects::take(QObject* object)
{
    if (!object)
        return;
    object->setParent(nullptr);
    if (!m_objects.contains(object))
        m_objects.append(object);
}

void reportError(const QString& text)
{
    if (AST* ast = AST::instance())
        emit ast->error(text);
}

} // namespace NodeUtil

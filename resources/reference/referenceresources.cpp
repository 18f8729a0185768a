#include "resources/reference/referenceresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares a function in the enclosing namespace, so this stays in the global
// namespace; the name is that of reference.qrc.
void initReferenceResources()
{
    Q_INIT_RESOURCE(reference);
}

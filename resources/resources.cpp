#include "resources/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares a function in the enclosing namespace, so this has to stay
// in the global namespace. The name matches `--name` given to rcc in CMakeLists.txt.
void initResources()
{
    Q_INIT_RESOURCE(yv_translations);
}

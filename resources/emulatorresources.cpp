#include "resources/emulatorresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE declares a function in the enclosing namespace: this stays global. The name
// is that of emulator.qrc.
void initEmulatorResources()
{
    Q_INIT_RESOURCE(emulator);
}

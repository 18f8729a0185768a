#pragma once

#include "tests/common/contextfixture.h"

#include "devices/routingservices.h"
#include "link/networkmanager.h"

// The link's threads end while the application object still stands, however the test ends: a
// connection still waiting would otherwise be served after it.
inline void endLinkWithApplication()
{
    qAddPostRoutine(&NetworkManager::shutdown);
}

// For tests whose code reaches the controller link: the test process, programs reaching device
// routing as in the runtime, and the link made at once on a port of the system's choosing, so
// that nothing binds the fixed port.
inline void prepareLinkTestProcess()
{
    prepareTestProcess();
    RoutingServices::installForProcess();
    NetworkManager::setServerPort(0);
    NetworkManager::instance();
    endLinkWithApplication();
}

#pragma once

#include <functional>

// The runtime process from start to end: message handler, object pools, the application and
// its start-up, the main loop, and the exit in its fixed order. Returns the value of the last
// event-loop run. `afterStartUp` runs once the runtime is built, before the main loop (tests
// use it to drive the loop).
int runRuntime(int argc, char** argv, const std::function<void()>& afterStartUp = {});

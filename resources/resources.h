#pragma once

// Registers the resources compiled into the static `resources` library:
//   :/zh_CN.qm     our own Chinese catalog
//   :/qt_zh_CN.qm  Qt's own Chinese strings (only when the build machine had them;
//                  check QFile::exists before relying on it)
// A static library's resources are not registered automatically, so every program
// and test that loads them calls this first (it needs no QCoreApplication).
// Calling it more than once is harmless.
void initResources();

#pragma once

// Registers the resources compiled into the static `resources` library:
//   :/zh_CN.qm     our own Chinese catalog
//   :/qt_zh_CN.qm  Qt's own Chinese strings (only when the build machine had them;
//                  check QFile::exists before relying on it)
// A static library's resources are not registered automatically, so every program
// and test that loads them calls this first (it needs no QCoreApplication).
// Calling it more than once is harmless.
void initResources();

class QTranslator;

// Makes Chinese (zh_CN) the default locale whatever the machine's own is, and installs our
// catalog and Qt's into the application through the two translators (each only when it
// loads); the translators must live as long as the application uses them.
void installChineseCatalogs(QTranslator& own, QTranslator& qt);

// The environment of a runtime run under the thread checker as CI runs it.
#pragma once

#include <QProcessEnvironment>

// Adds what CI gives the checker (scripts/yv) where the test's own environment gives nothing,
// and Qt's own event dispatcher in place of glib's.
inline QProcessEnvironment checkerEnvironment(QProcessEnvironment environment)
{
    if (!environment.contains(QStringLiteral("TSAN_OPTIONS")))
        environment.insert(
            QStringLiteral("TSAN_OPTIONS"),
            QStringLiteral("halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:"
                           "suppressions=" YV_SOURCE_DIR "/tests/tsan.supp"));
    environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    return environment;
}

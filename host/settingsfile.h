#pragma once

// The runtime's settings file, "master.conf" of the organisation's folder: read whole without
// following a link or waiting on a FIFO, and written whole and durably with the changes of one
// order, its other keys kept as they are.

#include "model/durablefile.h"

#include <QString>
#include <QVariantMap>

namespace SettingsFile {

// Where QSettings keeps the application's settings, worked out without opening the file:
// QSettings reads its file as it is made, and would wait on a FIFO there.
QString defaultPath();

struct Contents
{
    KeptRead outcome = KeptRead::Absent;
    // The keys as QSettings reads them; empty unless the file was read whole.
    QVariantMap values;
    // Why the file could not be read, with its path; empty otherwise.
    QString error;
};

Contents read(const QString& path);

// Writes the changes over what the file holds now, keeping its other keys. A file that is no
// regular file is replaced (a link itself, never its target). False, with the reason and the
// path in `error`, when the file cannot be read whole or the new one is not written, synced and
// renamed into place whole: the old file then stays as it was.
bool write(const QString& path, const QVariantMap& changes, QString* error);

} // namespace SettingsFile

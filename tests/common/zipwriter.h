#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

// A zip package for the tests, entry by entry, with any names: the point is to build the
// packages a careful unpacker must refuse. A symbolic link is an entry whose data is the link
// target and whose Unix mode says it is a link.
struct ZipEntry
{
    QString name;
    QByteArray data;
    bool symlink = false;
};

inline bool writeZip(const QString& path, const QVector<ZipEntry>& entries)
{
    QuaZip zip(path);
    zip.setFileNameCodec("UTF-8");
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const ZipEntry& entry : entries) {
        QuaZipNewInfo info(entry.name);
        const quint32 mode = entry.symlink ? 0120777 : (entry.name.endsWith('/') ? 040755 : 0100644);
        info.externalAttr = mode << 16;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info))
            return false;
        if (file.write(entry.data) != entry.data.size())
            return false;
        file.close();
        if (file.getZipError() != 0)
            return false;
    }
    zip.close();
    return zip.getZipError() == 0;
}

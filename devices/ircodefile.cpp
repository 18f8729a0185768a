/*
 * Walks a code file from front to back: it checks magic and version, skips the header strings,
 * then hands the data of each matching record to the visitor until that returns false. Nothing is
 * kept between calls.
 */
#include "ircodefile.h"

#include <QDataStream>
#include <QFile>

namespace {
constexpr qint32 FormatVersion = 1;
constexpr int HeaderStrings = 5;
constexpr int UnusedRecordNumbers = 6;
} // namespace

bool IrCodeFile::forEachMatch(const QString& path, int code, const Visitor& visit)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&file);
    // The stream version fixes how strings and byte arrays are decoded, whichever Qt runs this.
    in.setVersion(QDataStream::Qt_5_4);
    QString magic;
    qint32 version = 0;
    in >> magic >> version;
    if (in.status() != QDataStream::Ok || magic != QLatin1String("IR") || version != FormatVersion)
        return true;
    QString header;
    for (int i = 0; i < HeaderStrings; ++i)
        in >> header;
    qint32 count = 0;
    in >> count;
    // The count is the writer's claim; the data decides where the records end, so a short
    // file never yields made-up records of code 0.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok && !in.atEnd(); ++i) {
        QString name;
        qint16 recordCode = 0;
        qint16 unused = 0;
        QByteArray data;
        in >> name >> recordCode;
        for (int field = 0; field < UnusedRecordNumbers; ++field)
            in >> unused;
        in >> data;
        // A record cut short is dropped here, before its incomplete data could reach the visitor.
        if (in.status() != QDataStream::Ok)
            break;
        if (recordCode == code && !visit(data))
            break;
    }
    return true;
}

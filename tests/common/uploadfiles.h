#pragma once

// What an upload test sends and checks: a source compiled into a program object by the real ycc
// (the test defines YCC_PATH), random bytes, and files written and read whole.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

// The program object of `source`; empty when it did not compile.
inline QByteArray compiledObject(const QByteArray& source)
{
    QTemporaryDir work;
    QFile file(work.filePath("p.yts"));
    if (!file.open(QIODevice::WriteOnly) || file.write(source) != source.size())
        return QByteArray();
    file.close();
    QProcess ycc;
    ycc.setWorkingDirectory(work.path());
    ycc.start(QStringLiteral(YCC_PATH), {"p.yts"});
    if (!ycc.waitForFinished(60000) || ycc.exitCode() != 0)
        return QByteArray();
    QFile object(work.filePath("p.yobj"));
    return object.open(QIODevice::ReadOnly) ? object.readAll() : QByteArray();
}

inline QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtTest>

// What a run of ycc printed and how it ended, and the lines it prints, built through the
// catalog the way ycc builds them.

struct Outcome
{
    int status = -1000;
    QString out;
    QString err;
};

inline QString translated(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

inline QString mainError(int line, const QString& message)
{
    return translated("QObject", "Error occured at line %1: %2.").arg(QString::number(line), message) + "\n";
}

inline QString includeError(int line, const QString& file, const QString& message)
{
    return translated("QObject", "Error occured at line %1 in file %2: %3.")
               .arg(QString::number(line), file, message)
        + "\n";
}

inline QString warningLine(int line, const QString& message)
{
    return translated("QObject", "Warning at line %1: %2.").arg(QString::number(line), message) + "\n";
}

// The test folder a run of ycc works in: its files by name and the .E files it left.

inline QString fileIn(const QString& folder, const QString& name)
{
    return QDir::toNativeSeparators(QDir(folder).absoluteFilePath(name));
}

inline void writeFileIn(const QString& folder, const QString& name, const QByteArray& text)
{
    QFile file(fileIn(folder, name));
    QVERIFY(QDir(folder).mkpath(QFileInfo(file.fileName()).absolutePath()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), qint64(text.size()));
}

inline QStringList eFilesIn(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.E")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

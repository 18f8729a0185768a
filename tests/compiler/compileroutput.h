#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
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

// Runs a program (ycc, or a test executable standing in for it) in the folder under the C.UTF-8
// locale, with the given environment otherwise, and waits at most a minute for it.
inline Outcome runIn(const QString& folder, const QString& program, const QStringList& arguments,
                     QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setWorkingDirectory(folder);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        outcome.err = QStringLiteral("time-out");
        return outcome;
    }
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit)
        outcome.status = process.exitCode();
    return outcome;
}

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
               .arg(QString::number(line), file, message) +
           "\n";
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

#pragma once

#include <QCoreApplication>
#include <QString>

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

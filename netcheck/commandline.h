#pragma once

#include <QCoreApplication>
#include <QHostAddress>
#include <QString>
#include <QStringList>

// What one run of netcheck does, fixed once the command line has been read.
struct TestParameters
{
    QHostAddress destination;
    quint16 port = 0;
    bool udp = false;
    int intervalMs = 1000;
    // Each message is the decimal text of a counter that goes up by one per send, from 1.
    bool incremental = false;
    QString message;
};

class CommandLine
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)
public:
    // Reads the command line into parameters. Returns 0 when the run can go on, otherwise the
    // exit status after the reason has been logged. Help, version and options the parser does
    // not know end the process inside, as Qt's command-line parser does.
    static int read(const QStringList& arguments, TestParameters* parameters);
};

// netcheck: sends a test message to one peer at a fixed interval, over TCP or UDP, and logs
// what goes out and what comes back, until SIGINT.

#include "netcheck/commandline.h"
#include "netcheck/interrupthandler.h"
#include "netcheck/networktester.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("netcheck"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("yelvant"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("com.yelvant"));

    InterruptHandler interrupt;
    interrupt.install();

    TestParameters parameters;
    if (const int status = CommandLine::read(QCoreApplication::arguments(), &parameters))
        return status;
    NetworkTester tester(parameters);
    // A tester that cannot reach its peer has failed, and says so to whoever started it.
    if (!tester.start())
        return 1;
    return QCoreApplication::exec();
}

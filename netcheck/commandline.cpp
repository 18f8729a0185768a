#include "netcheck/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDebug>

#include <climits>

namespace {

constexpr int DefaultIntervalMs = 1000;
constexpr int ShortestIntervalMs = 10;

// Text that is no number counts as too short; anything longer than a timer holds is capped.
int intervalFrom(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok)
        return ShortestIntervalMs;
    return int(qBound<qlonglong>(ShortestIntervalMs, value, INT_MAX));
}

// The port is taken modulo 65536, so 65537 is port 1; text that is no number gives 0.
quint16 portFrom(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? quint16(quint64(value) & 0xFFFF) : 0;
}

int usageError(const QString& text)
{
    qInfo().noquote() << text;
    return 1;
}

} // namespace

int CommandLine::read(const QStringList& arguments, TestParameters* parameters)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(tr("Network status tester"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("destination"), tr("destination address"));
    parser.addPositionalArgument(QStringLiteral("port"), tr("destination port"));
    parser.addPositionalArgument(QStringLiteral("[message]"), tr("message to send"));
    // Without -t the tester speaks TCP.
    const QCommandLineOption socketType(QStringLiteral("t"), tr("Set used socket type"), tr("tcp udp"));
    const QCommandLineOption frequency(QStringLiteral("f"), tr("Set frequency of socket sending"),
                                       tr("[xx] ms"));
    const QCommandLineOption incremental(QStringLiteral("n"),
                                         tr("Use incremental number as message for testing"));
    parser.addOption(socketType);
    parser.addOption(frequency);
    parser.addOption(incremental);
    parser.process(arguments);

    parameters->udp = parser.isSet(socketType) &&
                      parser.value(socketType).compare(QLatin1String("udp"), Qt::CaseInsensitive) == 0;
    parameters->intervalMs =
        parser.isSet(frequency) ? intervalFrom(parser.value(frequency)) : DefaultIntervalMs;
    parameters->incremental = parser.isSet(incremental);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() < (parameters->incremental ? 2 : 3))
        return usageError(tr("Wrong usage, use -h for help"));
    // An address literal only: the tester checks the path to one peer, not the name service.
    if (!parameters->destination.setAddress(positional.at(0)))
        return usageError(tr("Wrong destination address specified"));
    parameters->port = portFrom(positional.at(1));
    if (parameters->port == 0)
        return usageError(tr("Wrong destination port specified"));
    if (!parameters->incremental)
        parameters->message = positional.at(2);
    return 0;
}

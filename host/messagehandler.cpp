#include "messagehandler.h"

#include <cstdio>

QByteArray logLineFor(const QString& message)
{
    if (message.startsWith(QLatin1String("Http"), Qt::CaseInsensitive))
        return QByteArray();
    QByteArray line = message.toLocal8Bit();
    int end = line.size();
    while (end > 0 && (line.at(end - 1) == '\n' || line.at(end - 1) == '\r'))
        --end;
    line.truncate(end);
    return line;
}

void runtimeMessageHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QByteArray line = logLineFor(message);
    if (line.isEmpty())
        return;
    line.append('\n');
    // One write per line, so lines from different threads never interleave.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

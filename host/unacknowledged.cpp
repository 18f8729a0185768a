/*
 * Reads how much the socket's send queue holds on Linux; a failed query or another system gives 0.
 */
#include "host/unacknowledged.h"

#include <QTcpSocket>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

qint64 unacknowledgedBytes(const QTcpSocket* socket)
{
#ifdef Q_OS_LINUX
    int queued = 0;
    if (::ioctl(int(socket->socketDescriptor()), SIOCOUTQ, &queued) == 0)
        return queued;
#else
    Q_UNUSED(socket)
#endif
    return 0;
}

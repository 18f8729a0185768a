#pragma once

#include <QtGlobal>

class QTcpSocket;

// Bytes handed to the system for this socket that the peer has not acknowledged yet: they have
// not reached it. 0 where the system does not tell.
qint64 unacknowledgedBytes(const QTcpSocket* socket);

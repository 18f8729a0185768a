#pragma once

// The address an accepted connection comes from, as the servers count their peers by it.

#include <QHostAddress>

// The peer of the connected socket `descriptor`, an IPv4 one as such also when it reached an
// IPv6 socket; a null address when the system cannot tell.
QHostAddress peerAddressOf(qintptr descriptor);

// A pseudo-terminal's near end in raw mode, for tests that stand in for the far side of a serial
// line the runtime opens.
#pragma once

#include <QString>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// Opens the near end with `flags` (O_RDWR | O_NOCTTY, and more) in raw mode and names the end
// the runtime opens in *farEnd; -1 when there is none.
inline int openRawPseudoTerminal(int flags, QString* farEnd)
{
    const int fd = ::posix_openpt(flags);
    if (fd < 0)
        return -1;
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        ::close(fd);
        return -1;
    }
    *farEnd = QString::fromLatin1(::ptsname(fd));
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    return fd;
}

#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Binds the socket `fd` to `port` on the loopback; false when that failed.
inline bool bindLoopback(int fd, quint16 port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
}

// A loopback port whose listener never accepts: its queue holds one connection already, so the
// system leaves every later one waiting to connect. Shared by the peer tests and sendflood.
class DeafPort
{
public:
    explicit DeafPort(quint16 port)
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = m_listener >= 0 && m_filler >= 0 && bindLoopback(m_listener, port) && ::listen(m_listener, 0) == 0 &&
               ::connect(m_filler, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    }
    ~DeafPort()
    {
        ::close(m_filler);
        ::close(m_listener);
    }
    DeafPort(const DeafPort&) = delete;
    DeafPort& operator=(const DeafPort&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool m_ok = false;
};

#pragma once

// Plain TCP connections by the hundred, from chosen loopback addresses, and what became of
// them: for storms and crowds of peers that say nothing.

#include <QFile>
#include <QSet>

#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The peer ports of the connections servers on `serverPorts` hold or have queued, as this network
// namespace's table of TCP sockets lists them.
inline QSet<int> portsKnownToServers(const QSet<int>& serverPorts)
{
    QSet<int> ports;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 4)
                continue;
            const int local = fields[1].mid(fields[1].lastIndexOf(':') + 1).toInt(nullptr, 16);
            const int remote = fields[2].mid(fields[2].lastIndexOf(':') + 1).toInt(nullptr, 16);
            if (serverPorts.contains(local))
                ports.insert(remote);
        }
    }
    return ports;
}

// Plain sockets to a server, made without waiting unless asked: a connection the
// server neither accepts nor refuses yet waits in the system's queue.
class PlainConnections
{
public:
    ~PlainConnections() { closeAll(); }

    // From 127.0.0.`host`.
    bool open(quint16 port, bool blocking = false, int host = 1)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl((127u << 24) + quint32(host));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return false;
        }
        if (!blocking)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            ::close(fd);
            return false;
        }
        m_fds.push_back(fd);
        return true;
    }
    // Sends on the newest connection; false when not all of it went.
    bool sendToLast(const QByteArray& bytes)
    {
        return ::send(m_fds.back(), bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Sends on every connection still open, whatever goes.
    void sendToAll(const QByteArray& bytes)
    {
        for (int fd : m_fds)
            ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Reads away what the runtime sent; counts the connections it closed and, with `unseen`,
    // those open on this side that its servers never had: still in the system's handshake, or
    // taken for done on this side only (a server whose queue is full drops the handshake's last
    // packet, and with SYN cookies this side never learns of it), those servers listening on
    // `serverPorts`.
    int closedByPeer(int* unseen = nullptr, const QSet<int>& serverPorts = QSet<int>())
    {
        int closed = 0;
        char buffer[4096];
        const QSet<int> known = unseen ? portsKnownToServers(serverPorts) : QSet<int>();
        if (unseen)
            *unseen = 0;
        for (int fd : m_fds) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) <= 0) {
                sockaddr_in own{};
                socklen_t size = sizeof own;
                if (unseen && ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) == 0 &&
                    !known.contains(ntohs(own.sin_port)))
                    ++*unseen;
                continue;
            }
            ssize_t got = 0;
            while ((got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                ++closed;
        }
        return closed;
    }
    // The connections with something to read, or closed by the peer (nothing is read).
    int readable() const
    {
        int count = 0;
        for (int fd : m_fds) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) > 0)
                ++count;
        }
        return count;
    }
    int size() const { return int(m_fds.size()); }
    void closeAll()
    {
        for (int fd : m_fds)
            ::close(fd);
        m_fds.clear();
    }

private:
    std::vector<int> m_fds;
};

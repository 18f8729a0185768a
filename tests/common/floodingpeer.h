#pragma once

// A peer that sends as fast as a server takes its bytes and reads nothing, through a raw
// socket: a client socket of Qt's would keep the unsent rest in the test's own memory.

#include <QByteArray>
#include <QElapsedTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class FloodingPeer
{
public:
    ~FloodingPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connectTo(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small window: the answers it never reads fill the connection after a few KiB, not
        // after the megabytes the loopback would hold.
        const int window = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    // Sends `head` once, then `filler` again and again for `ms`, or until the server
    // closes (then `closed()`); the bytes the server took.
    qint64 flood(const QByteArray& head, const QByteArray& filler, int ms)
    {
        qint64 sent = 0;
        QByteArray pending = head;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (pending.isEmpty())
                pending = filler;
            const ssize_t n =
                ::send(m_fd, pending.constData(), size_t(pending.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                pending.remove(0, int(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                m_closed = true;
                break;
            }
            pollfd writable{m_fd, POLLOUT, 0};
            ::poll(&writable, 1, 50);
        }
        return sent;
    }

    bool closed() const { return m_closed; }

private:
    int m_fd = -1;
    bool m_closed = false;
};

// The rows ("head", "filler") of a test of peers that never read: the page `small` asked for
// again and again, each answer written at once, so that requests keep coming until the answers
// fill the connection; and the page `large` asked for once, then a line that never ends while
// its answer waits.
inline void addFloodingRows(const QByteArray& small, const QByteArray& large)
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("filler");
    const QByteArray request = "GET " + small + " HTTP/1.1\r\nHost: controller\r\n\r\n";
    QTest::newRow("pipelined small pages") << request << request.repeated(1000);
    QTest::newRow("large page, then a line without end")
        << "GET " + large + " HTTP/1.1\r\nHost: controller\r\n\r\n"
        << QByteArray(64 * 1024, 'x');
}

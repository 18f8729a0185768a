// A process that serves only connections it made itself: with the link server off nothing is
// bound, and a SocketClient on one end of a socket pair still speaks the link (the
// dispatcher's fuzzing harness relies on both). Run isolated all the same: should the switch
// ever be ignored, the server binds in a private namespace, not on the host.

#include "devices/devicemanager.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "link/networkmanager.h"
#include "link/socketclient.h"
#include "tests/common/linkfixture.h"

#include <QSocketNotifier>
#include <QtTest>

#include <memory>

#include <sys/socket.h>
#include <unistd.h>

class TestLinkServerOff : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        prepareTestProcess();
        NetworkManager::setServerEnabled(false);
        DeviceManager::instance();
        endLinkWithApplication();
    }

    void nothingIsBound();
    void connectionOnASocketPair();
};

void TestLinkServerOff::nothingIsBound()
{
    QCOMPARE(NetworkManager::instance()->serverPort(), quint16(0));
}

void TestLinkServerOff::connectionOnASocketPair()
{
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto client = std::make_unique<SocketClient>(pair[0]);
    QObject::disconnect(client.get(), nullptr, NetworkManager::instance(), nullptr);

    QVector<QByteArray> received;
    LinkFrameParser parser(LinkFrame::TcpPayloadBound, [&](const QByteArray& frame, int length) {
        QVERIFY(LinkFrame::sumMatches(frame, length));
        received << frame.left(length);
    });
    QSocketNotifier readable(pair[1], QSocketNotifier::Read);
    connect(&readable, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(pair[1], buffer, sizeof buffer);
        if (n > 0)
            parser.feed(buffer, int(n));
    });

    // The registration request goes out as the connection starts (and again each second).
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), 30000);
    QCOMPARE(received.first().toHex(' '), QByteArray("19 01"));

    LinkFrameBuffer writer(64);
    writer.setRawFrame(21, nullptr, 0);
    writer.seal();
    QCOMPARE(::write(pair[1], writer.frameData(), size_t(writer.frameSize())), ssize_t(writer.frameSize()));
    QTRY_VERIFY_WITH_TIMEOUT(received.contains(QByteArray("\x16", 1)), 30000);

    client.reset();
    ::close(pair[1]);
}

QTEST_GUILESS_MAIN(TestLinkServerOff)
#include "tst_linkserveroff.moc"

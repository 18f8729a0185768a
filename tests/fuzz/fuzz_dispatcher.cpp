// Fuzzing harness of a connection's command dispatcher: whole frames from a peer.
//
// Every input gets a fresh SocketClient on one end of a socket pair made in-process (nothing is
// bound: the link server is off), with its signals cut off from the NetworkManager as in the
// connection's own tests, so no setting is applied and no controller is dialled. The input is
// a list of payloads, each behind its length (one byte below 0x80, else two bytes with the top
// bit of the first cleared); each is sent as a frame with a correct sum, then a keep-alive.
// The connection must answer every keep-alive, the last one included, within the time-out.

#include "devices/devicemanager.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "link/networkmanager.h"
#include "link/socketclient.h"
#include "tests/common/contextfixture.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint8 KeepAlive = 21;
constexpr quint8 KeepAliveAnswer = 22;
// Below the fuzzer's own -timeout=10, so a stall says what stalled.
constexpr int AnswerTimeoutMs = 8000;

[[noreturn]] void fail(const char* what)
{
    FuzzSupport::fail("fuzz_dispatcher", what);
}

// The frames of the input and the number of keep-alives among them.
QByteArray framesOf(const uint8_t* data, size_t size, int* keepAlives)
{
    QByteArray stream;
    LinkFrameBuffer writer(256);
    size_t at = 0;
    for (QByteArray payload; !(payload = FuzzSupport::nextPayload(data, size, at)).isEmpty();) {
        if (!writer.setRawFrame(quint8(payload.at(0)), payload.constData() + 1, payload.size() - 1))
            fail("a payload within the bound was refused by the frame writer");
        writer.seal();
        stream.append(writer.frameData(), writer.frameSize());
        *keepAlives += quint8(payload.at(0)) == KeepAlive;
    }
    writer.setRawFrame(KeepAlive, nullptr, 0);
    writer.seal();
    stream.append(writer.frameData(), writer.frameSize());
    ++*keepAlives;
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Lives as long as the process: the fuzzer ends it with exit().
    new QCoreApplication(*argc, *argv);
    FuzzSupport::installQuietMessages();
    prepareTestProcess();
    NetworkManager::setServerEnabled(false);
    NetworkManager::instance();
    DeviceManager::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int expectedAnswers = 0;
    const QByteArray stream = framesOf(data, size, &expectedAnswers);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        fail("no socket pair");
    const int peer = pair[1];
    ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);

    auto client = std::make_unique<SocketClient>(pair[0]);
    QObject::disconnect(client.get(), nullptr, NetworkManager::instance(), nullptr);

    int answers = 0;
    LinkFrameParser received(LinkFrame::TcpPayloadBound, [&](const QByteArray& frame, int length) {
        if (!LinkFrame::sumMatches(frame, length))
            fail("the connection sent a frame with a wrong sum");
        answers += quint8(frame.at(0)) == KeepAliveAnswer;
    });

    int written = 0;
    char buffer[LinkFrame::ReadChunkSize];
    const QDeadlineTimer deadline(AnswerTimeoutMs);
    while (answers < expectedAnswers) {
        if (deadline.hasExpired())
            fail("the connection stopped answering keep-alives");
        if (written < stream.size()) {
            const ssize_t n = ::write(peer, stream.constData() + written, size_t(stream.size() - written));
            if (n > 0)
                written += int(n);
        }
        QCoreApplication::processEvents();
        for (;;) {
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.feed(buffer, int(n));
        }
        if (answers < expectedAnswers) {
            pollfd wait{peer, POLLIN, 0};
            ::poll(&wait, 1, 1);
        }
    }

    client.reset();
    ::close(peer);
    // What the frames queued for the devices side runs now, and nothing carries over.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}

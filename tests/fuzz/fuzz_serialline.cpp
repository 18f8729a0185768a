// Fuzzing harness of the serial configuration line: frames from the PC tool's end of the cable.
//
// The worker opens the far end of a pseudo-terminal made in-process and serves it from this
// thread; a file store in the test folders gives uploads their targets. The input is a list of
// payloads in the encoding of the dispatcher's harness (one length byte below 0x80, else two
// with the top bit of the first cleared), each sent as a frame with a correct sum; a payload
// whose first byte is 0xFF is sent with a wrong sum instead. Then a cancel and "querysysnum"
// follow: whatever the frames did, the line must answer "sysnum:" within the time-out, and every
// frame it sends but a file chunk must carry a right sum.

#include "devices/devicemanager.h"
#include "host/execmanager.h"
#include "host/settingmanager.h"
#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "link/serialportworker.h"
#include "tests/common/contextfixture.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>

#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr quint8 Cancel = 47;
constexpr int AnswerTimeoutMs = 8000;

int g_master = -1;
SerialPortWorker* g_worker = nullptr;

[[noreturn]] void fail(const char* what)
{
    FuzzSupport::fail("fuzz_serialline", what);
}

void appendFrame(QByteArray& stream, LinkFrameBuffer& writer, quint8 command, const QByteArray& data,
                 bool rightSum)
{
    if (!writer.setFrame(command, data))
        fail("a payload within the bound was refused by the frame writer");
    writer.seal();
    QByteArray frame = writer.frame();
    if (!rightSum)
        frame[frame.size() - 2] = char(frame.at(frame.size() - 2) ^ 0x5A);
    stream += frame;
}

QByteArray framesOf(const uint8_t* data, size_t size)
{
    QByteArray stream;
    LinkFrameBuffer writer(256);
    size_t at = 0;
    for (QByteArray payload; !(payload = FuzzSupport::nextPayload(data, size, at)).isEmpty();) {
        const bool wrongSum = quint8(payload.at(0)) == 0xFF && payload.size() > 1;
        if (wrongSum)
            payload.remove(0, 1);
        appendFrame(stream, writer, quint8(payload.at(0)), payload.mid(1), !wrongSum);
    }
    appendFrame(stream, writer, Cancel, QByteArray(), true);
    appendFrame(stream, writer, LinkCommand::TextCommand, "querysysnum", true);
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    new QCoreApplication(*argc, *argv);
    FuzzSupport::installQuietMessages();
    prepareTestProcess();
    g_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (g_master < 0 || ::grantpt(g_master) != 0 || ::unlockpt(g_master) != 0)
        fail("no pseudo-terminal");
    termios raw{};
    ::tcgetattr(g_master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(g_master, TCSANOW, &raw);
    ::fcntl(g_master, F_SETFL, ::fcntl(g_master, F_GETFL) | O_NONBLOCK);
    QSettings().setValue(QStringLiteral("serialport"), QString::fromLatin1(::ptsname(g_master)));
    SettingManager::instance();
    DeviceManager::instance();
    new ExecManager;
    g_worker = new SerialPortWorker;
    // The port opens from the event loop.
    QCoreApplication::processEvents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray stream = framesOf(data, size);
    bool answered = false;
    LinkFrameParser received(LinkFrame::TcpPayloadBound, [&](const QByteArray& frame, int length) {
        const quint8 command = quint8(frame.at(0));
        if (command != LinkCommand::FileChunk && !LinkFrame::sumMatches(frame, length))
            fail("the line sent a frame with a wrong sum");
        if (command == LinkCommand::TextAnswer &&
            QByteArray(frame.constData() + 1, length - 1).startsWith("sysnum:"))
            answered = true;
    });

    int written = 0;
    char buffer[4096];
    const QDeadlineTimer deadline(AnswerTimeoutMs);
    while (!answered) {
        if (deadline.hasExpired())
            fail("the line stopped answering after a cancel");
        if (written < stream.size()) {
            const ssize_t n =
                ::write(g_master, stream.constData() + written, size_t(stream.size() - written));
            if (n > 0)
                written += int(n);
        }
        QCoreApplication::processEvents();
        for (;;) {
            const ssize_t n = ::read(g_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.feed(buffer, int(n));
        }
        if (!answered) {
            pollfd wait{g_master, POLLIN, 0};
            ::poll(&wait, 1, 1);
        }
    }
    return 0;
}

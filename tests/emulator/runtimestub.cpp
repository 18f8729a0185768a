// A stand-in for a runtime under the emulator, started by the emulator tests through a script
// named like the runtime. It speaks the runtime's side of the emulator link:
//
//   runtimestub leds NUM:STATE...   connect to "emulator", report the LEDs, exit 0 on a stop frame
//   runtimestub deaf NUM:STATE...   the same, but ignore the stop frame and run until killed
//   runtimestub crash               abort at once
//   runtimestub exit CODE           exit with CODE
//   runtimestub stale NAME          listen on the local server NAME and vanish without closing it
//
// Every mode first prints "stub MODE pid PID" on its own line. Every line also goes to the file
// YV_STUB_LOG names, when it is set.

#include "emulator/emulatorlink.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void say(const QString& text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
    if (const char* path = std::getenv("YV_STUB_LOG")) {
        if (FILE* log = std::fopen(path, "a")) {
            std::fprintf(log, "%s\n", qPrintable(text));
            std::fclose(log);
        }
    }
}

int runLink(QCoreApplication& app, const QStringList& leds, bool obeyStop)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromLatin1(EmulatorLink::ServerName));
    if (!socket.waitForConnected(5000)) {
        say(QStringLiteral("stub found no emulator"));
        return 3;
    }
    LinkFrameBuffer frame(EmulatorLink::ReadChunkSize);
    for (const QString& led : leds) {
        const QStringList parts = led.split(QLatin1Char(':'));
        const char data[] = {char(parts.value(0).toInt() & 0xff), char(parts.value(1).toInt())};
        frame.setRawFrame(EmulatorLink::LedCommand, data, 2);
        frame.seal();
        socket.write(frame.frameData(), frame.frameSize());
    }
    socket.flush();
    say(QStringLiteral("stub reported %1 leds").arg(leds.size()));

    LinkFrameParser parser(EmulatorLink::PayloadBound, [&](const QByteArray& received, int length) {
        if (!LinkFrame::sumMatches(received, length) || quint8(received.at(0)) != EmulatorLink::StopCommand)
            return;
        if (!obeyStop) {
            say(QStringLiteral("stub ignores stop"));
            return;
        }
        say(QStringLiteral("stub stopping"));
        app.exit(0);
    });
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] { parser.feed(socket.readAll()); });
    if (socket.bytesAvailable() > 0)
        parser.feed(socket.readAll());
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    say(QStringLiteral("stub %1 pid %2").arg(mode).arg(QCoreApplication::applicationPid()));

    if (mode == QLatin1String("crash"))
        std::abort();
    if (mode == QLatin1String("exit"))
        return args.value(1).toInt();
    if (mode == QLatin1String("stale")) {
        auto* server = new QLocalServer;
        QLocalServer::removeServer(args.value(1));
        if (!server->listen(args.value(1)))
            return 2;
        // The socket file stays behind, as after a crash.
        _exit(0);
    }
    if (mode == QLatin1String("leds") || mode == QLatin1String("deaf"))
        return runLink(app, args.mid(1), mode == QLatin1String("leds"));
    say(QStringLiteral("stub: unknown mode"));
    return 2;
}

// Fuzzing harness of the daemon's input from the network: the upload connection of TCP 6125 and
// the version responder of UDP 6123, both fed any bytes.
//
// Input: byte 0 picks the endpoint (even: the upload, odd: the version responder), the rest is
// the byte stream, cut into reads of at most 300 bytes by byte 1. The upload runs on a buffer
// device in a folder of its own: every answer must be a frame with a correct sum, no file may
// appear there but its own upload, and a connection that goes leaves none behind but a file
// it handed over as complete. Every version answer must be the one frame for "-1".

#include "daemon/connectionmanager.h"
#include "daemon/runningchecker.h"
#include "daemon/socketmanager.h"
#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframeparser.h"
#include "tests/fuzz/fuzzsupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {

[[noreturn]] void fail(const char* what)
{
    FuzzSupport::fail("fuzz_daemon", what);
}

QTemporaryDir* folder = nullptr;

void feedInReads(const QByteArray& stream, int cut, const std::function<void(const char*, int)>& feed)
{
    const int read = 1 + cut % 300;
    for (int at = 0; at < stream.size(); at += read)
        feed(stream.constData() + at, qMin(read, stream.size() - at));
}

void fuzzUpload(const QByteArray& stream, int cut)
{
    QBuffer answers;
    answers.open(QIODevice::ReadWrite);
    QStringList handedOver;
    {
        ConnectionManager connection(&answers);
        connection.setFolder(folder->path());
        QObject::connect(&connection, &ConnectionManager::transferEnd,
                         [&](const QString& name) { handedOver.append(name); });
        feedInReads(stream, cut, [&](const char* data, int size) {
            connection.feed(data, size);
            const QStringList files = QDir(folder->path()).entryList(QDir::Files);
            for (const QString& file : files) {
                if (!file.startsWith(QLatin1String("upload-")))
                    fail("the upload wrote a file of another name");
            }
            if (files.size() > handedOver.size() + 1)
                fail("the upload left more than its own file");
        });
    }
    LinkFrameParser parser(1023, [](const QByteArray& frame, int length) {
        if (!LinkFrame::sumMatches(frame, length))
            fail("the connection answered with a wrong sum");
    });
    parser.feed(answers.data());
    for (const QString& name : handedOver)
        QFile::remove(name);
    if (!QDir(folder->path()).entryList(QDir::Files).isEmpty())
        fail("a connection that went left an upload behind");
}

void fuzzVersionQueries(const QByteArray& stream, int cut)
{
    const QByteArray expected = QByteArray(1, char(VersionCommand::Answer)) + "-1\n";
    LinkFrameParser parser(99, [&](const QByteArray& frame, int length) {
        const QByteArray answer = SocketManager::versionAnswer(frame, length);
        if (!answer.isEmpty() && answer.mid(6, answer.size() - 8) != expected)
            fail("a version answer other than the unknown version");
    });
    feedInReads(stream, cut, [&](const char* data, int size) { parser.feed(data, qMin(size, 100)); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Live as long as the process: the fuzzer ends it with exit().
    new QCoreApplication(*argc, *argv);
    FuzzSupport::installQuietMessages();
    // The uploads' folder; the working folder stays the fuzzer's.
    folder = new QTemporaryDir;
    // Its version stays unknown: no runtime connects.
    new RunningChecker;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray stream(reinterpret_cast<const char*>(data) + 2, int(size - 2));
    if (data[0] % 2 == 0)
        fuzzUpload(stream, data[1]);
    else
        fuzzVersionQueries(stream, data[1]);
    return 0;
}

// The emulator's end of the emulator link: indicator frames read from runtimes over real local
// sockets, the stop frame sent to each of them, and the server's name and access.

#include "emulator/emulatorlink.h"
#include "emulator/execmanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using Leds = QList<QPair<int, bool>>;

// Frames are written as spaced hex: "59 56 00" becomes the three bytes 0x59 0x56 0x00, the first
// two being the letters YV.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Keeps the order of the signals, so a comparison with the expected list checks sequence and
// repeats as well as values.
Leds reported(const QSignalSpy& spy)
{
    Leds leds;
    for (const QList<QVariant>& args : spy)
        leds.append({args.at(0).toInt(), args.at(1).toBool()});
    return leds;
}

// Needs a live ExecManager, which is what listens on the name in these tests. Null if no
// connection is made within five seconds. The caller owns the socket, and dropping it hangs up.
std::unique_ptr<QLocalSocket> connectRuntime()
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(QString::fromLatin1(EmulatorLink::ServerName));
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

} // namespace

class EmulatorLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void indicatorFrames_data();
    void indicatorFrames();
    void stopReachesEveryRuntime();
    void serverTakesStaleNameForThisUserOnly();
};

void EmulatorLinkTest::indicatorFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("readSize");
    QTest::addColumn<Leds>("expected");

    // The length, four bytes with the highest first, counts the bytes between itself and the sum,
    // and the sum adds those same bytes modulo 256. Here the length is 3 and 02 + 11 + 01 = 14; in
    // the 0xFF row, 02 + FF + 02 = 103 is cut to 03.
    const QByteArray led17On = hex("59 56 00 00 00 03 02 11 01 14 AC");
    const QByteArray led25Off = hex("59 56 00 00 00 03 02 19 00 1B AC");
    // A read size of 100 exceeds the longest row, so the row goes out in one write.
    QTest::newRow("LED 17 on, as the runtime sends it") << led17On << 100 << Leds{{17, true}};
    QTest::newRow("LED 25 off") << led25Off << 100 << Leds{{25, false}};
    QTest::newRow("byte by byte") << led17On + led25Off << 1 << Leds{{17, true}, {25, false}};
    QTest::newRow("state 2 is on, number 0xFF is -1")
        << hex("59 56 00 00 00 03 02 FF 02 03 AC") << 100 << Leds{{-1, true}};
    QTest::newRow("bytes after number and state are ignored")
        << hex("59 56 00 00 00 04 02 05 01 09 11 AC") << 100 << Leds{{5, true}};
    QTest::newRow("a stop frame from a runtime is ignored")
        << hex("59 56 00 00 00 01 01 01 AC") + led25Off << 100 << Leds{{25, false}};
    QTest::newRow("wrong sum dropped")
        << hex("59 56 00 00 00 03 02 11 01 15 AC") + led25Off << 100 << Leds{{25, false}};
    QTest::newRow("wrong end byte dropped")
        << hex("59 56 00 00 00 03 02 11 01 14 AD") + led25Off << 100 << Leds{{25, false}};
    // The reader's buffer still holds the number and state of the frame before.
    QTest::newRow("short LED frames after a full one are dropped")
        << led17On + hex("59 56 00 00 00 01 02 02 AC") + hex("59 56 00 00 00 02 02 11 13 AC") << 100
        << Leds{{17, true}};
    // 0xC8 announces 200 bytes. Waiting for them would swallow the good frame behind, so the
    // reader has to look for a new start instead.
    QTest::newRow("a length over the bound is skipped, the next frame read")
        << hex("59 56 00 00 00 C8 02 11 01") + led25Off << 7 << Leds{{25, false}};
    // The noise's own "YV" is followed by the real frame's 59 56 00 00, which reads as a huge
    // length. The real frame is found if the search resumes just behind the false start. In pieces
    // of 3, the first cut falls between the two Ys.
    QTest::newRow("noise between frames")
        << "xxYYV" + led17On + "\xAC\x00" + led25Off << 3 << Leds{{17, true}, {25, false}};
}

void EmulatorLinkTest::indicatorFrames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, readSize);
    QFETCH(Leds, expected);

    ExecManager manager;
    QSignalSpy spy(&manager, &ExecManager::ledCtrl);
    auto runtime = connectRuntime();
    QVERIFY(runtime);
    for (int at = 0; at < bytes.size(); at += readSize) {
        runtime->write(bytes.mid(at, readSize));
        QVERIFY(runtime->waitForBytesWritten(2000));
        // Each piece read on its own.
        QTest::qWait(readSize < 10 ? 2 : 0);
    }
    // A last frame says when everything before it has been read.
    runtime->write(hex("59 56 00 00 00 03 02 7F 00 81 AC"));
    // No row uses 127, so this report cannot be mistaken for one under test.
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty() && spy.last().at(0).toInt() == 127, 10000);
    spy.removeLast();
    QCOMPARE(reported(spy), expected);
}

void EmulatorLinkTest::stopReachesEveryRuntime()
{
    ExecManager manager;
    QSignalSpy spy(&manager, &ExecManager::ledCtrl);
    auto first = connectRuntime();
    auto second = connectRuntime();
    auto leaving = connectRuntime();
    QVERIFY(first && second && leaving);
    // A report from each runtime shows that the emulator has taken its connection.
    for (QLocalSocket* runtime : {first.get(), second.get(), leaving.get()})
        runtime->write(hex("59 56 00 00 00 03 02 01 01 04 AC"));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 10000);
    leaving->disconnectFromServer();
    leaving.reset();
    // Runs the event loop so that the emulator can notice the hang-up before the stop goes to the
    // two that remain.
    QTest::qWait(50);

    manager.sendStop();
    const QByteArray stop = hex("59 56 00 00 00 01 01 01 AC");
    for (QLocalSocket* runtime : {first.get(), second.get()}) {
        QTRY_COMPARE_WITH_TIMEOUT(runtime->bytesAvailable(), qint64(stop.size()), 10000);
        QCOMPARE(runtime->readAll(), stop);
    }
}

void EmulatorLinkTest::serverTakesStaleNameForThisUserOnly()
{
    // A name left behind by an emulator that died.
    const QString path = QDir(QDir::tempPath()).filePath(QString::fromLatin1(EmulatorLink::ServerName));
    QFile stale(path);
    // An ordinary file in the socket's place is enough to make a plain listen fail on Unix, so it
    // has to be removed first.
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    ExecManager manager;
    // Connecting proves that the manager above took the name over.
    QVERIFY(connectRuntime());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(path).permissions() & others, QFile::Permissions());
}

QTEST_MAIN(EmulatorLinkTest)
#include "tst_emulatorlink.moc"

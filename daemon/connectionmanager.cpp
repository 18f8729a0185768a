// The replacement upload of one connection: keep-alive, start, chunks, digest query and end.

#include "daemon/connectionmanager.h"

#include "daemon/daemonsettings.h"

#include "link/filetransfer.h"
#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/linkframeparser.h"
#include "model/durablefile.h"

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <unistd.h>

namespace {

// Frames of the upload fit in 1024 bytes: chunks carry at most 1018 data bytes.
constexpr int BufferSize = 1024;
enum State { Idle = 0, Receiving = 1 };

// The file an upload is received into, created under a name of our own beside the runtime's
// (".NAME.yelvant-new-XXXXXX") and removed again unless it is handed to the replacement; one a
// kill left is removed at the daemon's next start.
class ReceivedFile : public QFile
{
public:
    explicit ReceivedFile(const QString& folder)
    {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        const QString runtime = QDir(folder).filePath(QFileInfo(DaemonSettings::runtimePath()).fileName());
        for (int attempt = 0; attempt < 16 && !isOpen(); ++attempt) {
            QString tag;
            for (int i = 0; i < 6; ++i)
                tag += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
            setFileName(markedTemporaryName(runtime, "new", tag));
            // Unbuffered: a chunk the disk does not take fails as it comes, not at the end.
            m_owned = open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered);
        }
    }
    ~ReceivedFile() override
    {
        // remove() leaves the file when closing it reports an error, as a failing disk does.
        if (m_owned && !remove())
            ::unlink(QFile::encodeName(fileName()).constData());
    }
    // The path, now the replacement's to remove or keep.
    QString handOver()
    {
        close();
        m_owned = false;
        return fileName();
    }

private:
    bool m_owned = false;
};

// The last component of a name sent by the peer; "." and ".." name nothing.
QString lastComponent(const QString& name)
{
    const int slash = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(slash + 1);
    return last == QLatin1String(".") || last == QLatin1String("..") ? QString() : last;
}

} // namespace

struct ConnectionManager::ConnectionManagerPrivate
{
    QIODevice* socket = nullptr;
    qint64 fileSize = 0;
    qint64 position = 0;
    State state = Idle;
    QTimer* timer = nullptr;
    int resendCount = 0;
    // Restarted by every frame; silences counted while no upload is under way.
    QTimer* watchdog = nullptr;
    int silences = 0;
    // The name the peer gave, for the log only: the file itself has a name of our own.
    QString fileName;
    QString folder = QDir::currentPath();
    LinkFrameBuffer writer{BufferSize};
    LinkFrameParser parser{BufferSize - 1};
    QByteArray keptAnswer;
    QCryptographicHash digest{QCryptographicHash::Md4};
    // Removed with the object unless the upload completes.
    std::unique_ptr<ReceivedFile> file;
    // Received files handed to the replacement and not yet answered.
    QStringList awaitingReplacement;
};

ConnectionManager::ConnectionManager(QIODevice* socket, QObject* parent)
    : QObject(parent), d(new ConnectionManagerPrivate)
{
    d->socket = socket;
    d->parser.setFrameHandler([this](const QByteArray& frame, int length) { handleFrame(frame, length); });
    d->timer = new QTimer(this);
    d->timer->setInterval(TimeoutMs);
    connect(d->timer, &QTimer::timeout, this, &ConnectionManager::transferTimeout);
    // A connection that says nothing holds a descriptor of the daemon for ever: enough of them
    // would lock every tool out.
    d->watchdog = new QTimer(this);
    d->watchdog->setInterval(WatchdogMs);
    connect(d->watchdog, &QTimer::timeout, this, &ConnectionManager::watchdogTick);
    d->watchdog->start();
    connect(socket, &QIODevice::readyRead, this, &ConnectionManager::dataReceived);
    connect(this, &ConnectionManager::errorOccured, this, [this] {
        d->timer->stop();
        d->state = Idle;
    });
    if (auto* tcp = qobject_cast<QAbstractSocket*>(socket)) {
        connect(tcp, &QAbstractSocket::disconnected, this, &ConnectionManager::disconnected);
        const QString peer = tcp->peerAddress().toString();
        QTimer::singleShot(0, this, [this, peer] { emit appendLog(tr("connected by %1").arg(peer)); });
    }
}

ConnectionManager::~ConnectionManager() = default;

void ConnectionManager::dataReceived()
{
    char buffer[BufferSize];
    qint64 count;
    while ((count = d->socket->read(buffer, sizeof buffer)) > 0)
        feed(buffer, int(count));
}

void ConnectionManager::feed(const char* data, int size)
{
    d->parser.feed(data, size);
}

void ConnectionManager::setFolder(const QString& folder)
{
    d->folder = folder;
}

void ConnectionManager::answer(quint8 command, const QByteArray& data, bool keep)
{
    d->writer.setFrame(command, data);
    d->writer.seal();
    d->socket->write(d->writer.frameData(), d->writer.frameSize());
    if (keep)
        d->keptAnswer = d->writer.frame();
}

void ConnectionManager::handleFrame(const QByteArray& frame, int length)
{
    const quint8 command = quint8(frame.at(0));
    // Only data chunks are taken without the sum test.
    if (d->state == Receiving && command == LinkCommand::FileChunk) {
        receiveChunk(frame, length);
        return;
    }
    if (!LinkFrame::sumMatches(frame, length))
        return;
    d->watchdog->start();
    if (command == LinkCommand::KeepAlive)
        d->silences = 0;
    if (d->state == Idle) {
        if (command == LinkCommand::KeepAlive)
            answer(LinkCommand::KeepAliveAnswer, QByteArray(), false);
        else if (command == LinkCommand::FileStart)
            startUpload(frame, length);
        return;
    }
    if (command == LinkCommand::FileRunEnd) {
        d->keptAnswer.clear();
        d->resendCount = 0;
        d->timer->stop();
        answer(LinkCommand::FileDigest, d->digest.result(), false);
        d->timer->start();
    } else if (command == LinkCommand::FileConfirmation) {
        endUpload(frame, length);
    }
}

void ConnectionManager::startUpload(const QByteArray& frame, int length)
{
    d->timer->stop();
    d->resendCount = 0;
    if (length < 5)
        return;
    const qint64 size = LinkFrame::readBigEndian32(frame.constData() + 1);
    const char* name = frame.constData() + 5;
    const int nameLength = int(qstrnlen(name, uint(length - 5)));
    const QString fileName = lastComponent(QString::fromUtf8(name, nameLength));
    if (size == 0) {
        emit appendLog(tr("File size is 0."));
        return;
    }
    if (fileName.isEmpty()) {
        emit appendLog(tr("Filename is empty."));
        return;
    }
    d->fileName = fileName;
    d->fileSize = size;
    emit clearLog();
    emit appendLog(tr("Begin to receive file %1. File size: %2 bytes.").arg(fileName).arg(size));

    // Whatever the peer calls it, the file is received under a name of our own in the working
    // folder: only the replacement, once the file is whole and checked, gives it the runtime's
    // name, and no upload can overwrite the restart script or any other file. A file that
    // cannot be made is refused before the tool sends anything.
    d->file = std::make_unique<ReceivedFile>(d->folder);
    if (!d->file->isOpen()) {
        const QString refusal = tr("Upload refused: %1 could not be opened: %2")
                                    .arg(QFileInfo(d->file->fileName()).fileName(), d->file->errorString());
        d->file.reset();
        answer(LinkCommand::FileRefused, QByteArray(), false);
        emit errorOccured(refusal);
        return;
    }
    answer(LinkCommand::FileDigest, QByteArray(), true);
    d->digest.reset();
    d->position = 0;
    emit progressChanged(0);
    d->state = Receiving;
    d->timer->start();
    emit startTransfer();
    emit appendLog(tr("Start receive file."));
}

void ConnectionManager::receiveChunk(const QByteArray& frame, int length)
{
    if (length < 5)
        return;
    d->timer->start();
    d->watchdog->start();
    d->resendCount = 0;
    d->keptAnswer.clear();
    const qint64 offset = LinkFrame::readBigEndian32(frame.constData() + 1);
    const qint64 count = length - 5;
    // Going back to resend is how the exchange recovers; a jump ahead would leave a hole that
    // no digest covers, and nothing may land beyond the announced size.
    if (offset > d->position || offset + count > d->fileSize) {
        emit errorOccured(tr("Failed to receive file"));
        cancelTransfer();
        return;
    }
    if (offset != d->position) {
        d->digest.reset();
        d->position = offset;
    }
    d->position = offset + count;
    emit progressChanged(int(std::round(d->position * 100.0 / d->fileSize)));
    d->digest.addData(frame.constData() + 5, int(count));
    if (!d->file->seek(offset) || d->file->write(frame.constData() + 5, count) != count) {
        // The tool hears of it at once, and the log says why.
        answer(LinkCommand::FileRefused, QByteArray(), false);
        emit errorOccured(tr("Upload refused: the received file could not be written: %1")
                              .arg(QStringLiteral("write: %1").arg(d->file->errorString())));
        cancelTransfer();
        return;
    }
    d->timer->start();
}

void ConnectionManager::endUpload(const QByteArray& frame, int length)
{
    d->resendCount = 0;
    d->timer->stop();
    const bool complete = d->position == d->fileSize && length - 1 == FileTransferLimits::DigestSize &&
                          QByteArray::fromRawData(frame.constData() + 1, length - 1) == d->digest.result();
    // The file is on the disk before the replacement gives it the runtime's name: a sync that
    // fails is a write that fails.
    QString unwritten;
    if (complete && !d->file->flush())
        unwritten = d->file->errorString();
    else if (complete && ::fdatasync(d->file->handle()) != 0)
        unwritten = QStringLiteral("fdatasync: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (!complete || !unwritten.isEmpty()) {
        // The tool hears of it at once rather than by its own time-outs.
        answer(LinkCommand::FileRefused, QByteArray(), false);
        emit errorOccured(
            complete ? tr("Upload refused: the received file could not be written: %1").arg(unwritten)
                     : tr("Upload refused: the file is incomplete or its digest does not match"));
        cancelTransfer();
        return;
    }
    d->state = Idle;
    d->keptAnswer.clear();
    // The replacement takes the file over; it answers for it through replacementDone.
    const QString path = d->file->handOver();
    d->file.reset();
    d->awaitingReplacement.append(path);
    emit transferEnd(path);
}

void ConnectionManager::replacementDone(const QString& fileName, bool replaced)
{
    if (!d->awaitingReplacement.removeOne(fileName))
        return;
    // A refused replacement has logged its reason; the tool learns that it failed.
    if (!replaced) {
        answer(LinkCommand::FileRefused, QByteArray(), false);
        return;
    }
    answer(LinkCommand::FileAccepted, QByteArray(), true);
    emit appendLog(tr("File has been transfered successfully."));
}

void ConnectionManager::transferTimeout()
{
    if (++d->resendCount < Retries) {
        if (!d->keptAnswer.isEmpty())
            d->socket->write(d->keptAnswer);
        return;
    }
    emit errorOccured(tr("Failed to receive file"));
    cancelTransfer();
}

void ConnectionManager::watchdogTick()
{
    // An upload has its own time-out, and a received file its answer to wait for.
    if (d->state == Receiving || !d->awaitingReplacement.isEmpty())
        return;
    if (++d->silences <= SilencesAllowed)
        return;
    d->watchdog->stop();
    if (auto* tcp = qobject_cast<QAbstractSocket*>(d->socket)) {
        emit appendLog(tr("%1 sent no keep-alive for %2 s: connection closed")
                           .arg(tcp->peerAddress().toString())
                           .arg(SilencesAllowed + 1));
        tcp->abort();
    }
    emit disconnected();
}

void ConnectionManager::cancelTransfer()
{
    d->resendCount = 0;
    d->state = Idle;
    d->timer->stop();
    // A failed upload leaves nothing behind.
    d->file.reset();
}

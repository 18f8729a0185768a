// The file transfer of a connection: uploads into the runtime's file store and downloads from
// it, run by run, each run answered with the MD4 digest of its data.

#include "link/socketclient.h"

#include "host/execmanager.h"
#include "link/filetransfer.h"
#include "link/linkcommands.h"
#include "link/socketclientprivate.h"

#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>

#include <cstring>

namespace {

namespace Limits = FileTransferLimits;

enum : quint8 {
    Header = LinkCommand::FileStart,
    Chunk = LinkCommand::FileChunk,
    EndOfRun = LinkCommand::FileRunEnd,
    Digest = LinkCommand::FileDigest,
    Confirmation = LinkCommand::FileConfirmation,
    Accepted = LinkCommand::FileAccepted,
    Refused = LinkCommand::FileRefused,
};

enum DownloadSource { SourceArchive = 0, PanelFile = 1, IrFile = 2 };

quint32 readBigEndian32(const char* p)
{
    return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8) |
           quint32(quint8(p[3]));
}

QByteArray bigEndian32(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// Where an upload of this name is stored: by the lower-case suffix of the name; the flag byte
// is the port of an infrared code file. Null for a suffix the store does not take, empty when
// the store has no place for it.
QString uploadTarget(const QString& name, int flag)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QStringList known = {QStringLiteral("src"), QStringLiteral("yobj"), QStringLiteral("dtp"),
                                      QStringLiteral("zip"), QStringLiteral("ir")};
    if (!known.contains(suffix))
        return QString();
    const ExecManager* store = ExecManager::instance();
    if (!store)
        return QStringLiteral("");
    if (suffix == QLatin1String("src"))
        return store->sourcePath();
    if (suffix == QLatin1String("yobj"))
        return store->fileName();
    if (suffix == QLatin1String("dtp"))
        return store->uiPath();
    if (suffix == QLatin1String("zip"))
        return store->webPackagePath();
    const QString ir = store->irFilePath(flag);
    return ir.isNull() ? QStringLiteral("") : ir;
}

QString downloadSource(int what, int port)
{
    const ExecManager* store = ExecManager::instance();
    if (!store)
        return QString();
    switch (what) {
    case SourceArchive:
        return store->sourcePath();
    case PanelFile:
        return store->uiPath();
    case IrFile:
        return store->irFilePath(port);
    default:
        return QString();
    }
}

} // namespace

void SocketClient::setUpTransfer()
{
    FileTransfer& t = d->transfer;
    t.timer = new QTimer(this);
    t.timer->setSingleShot(true);
    t.timer->setInterval(Limits::TimeoutMs);
    connect(t.timer, &QTimer::timeout, this, &SocketClient::onTransferTimeout);
}

QByteArray SocketClient::builtTransferFrame(quint8 command, const QByteArray& data)
{
    if (!d->writer.setFrame(command, data))
        return QByteArray();
    d->writer.seal();
    return d->writer.frame();
}

void SocketClient::writeTransferFrame(const QByteArray& frame)
{
    if (!d->connected || frame.isEmpty())
        return;
    d->socket->write(frame);
    flushSocket();
}

void SocketClient::handleTransferFrame(const QByteArray& frame, int length)
{
    const quint8 command = quint8(frame.at(0));
    if (d->transferState == FileTransfer::Receiving) {
        if (command == Chunk)
            receiveChunk(frame, length);
        else if (command == EndOfRun && LinkFrame::sumMatches(frame, length)) {
            FileTransfer& t = d->transfer;
            t.lastFrame.clear();
            t.retryCount = 0;
            t.timer->stop();
            sendFrame(Digest, t.digest.result());
            flushSocket();
            t.timer->start();
        } else if (command == Confirmation && LinkFrame::sumMatches(frame, length)) {
            confirmUpload(frame, length);
        }
        return;
    }
    // Sending: only the peer's go-ahead and its digests count.
    if (command != Digest || !LinkFrame::sumMatches(frame, length))
        return;
    FileTransfer& t = d->transfer;
    if (d->transferState == FileTransfer::Announced) {
        if (t.aborted)
            return;
        t.retryCount = 0;
        t.timer->stop();
        d->transferState = FileTransfer::RunSent;
        t.position = 0;
        t.digest.reset();
        sendRun();
        return;
    }
    t.retryCount = 0;
    t.timer->stop();
    if (length - 1 == Limits::DigestSize &&
        QByteArray::fromRawData(frame.constData() + 1, length - 1) == t.digest.result()) {
        t.sendRetryCount = 0;
        sendRun();
    } else {
        retryRun();
    }
}

void SocketClient::startUpload(const QByteArray& frame, int length)
{
    FileTransfer& t = d->transfer;
    t.retryCount = 0;
    t.timer->stop();
    t.unzip = false;
    if (length < 6)
        return;
    const int flag = quint8(frame.at(1));
    const qint64 size = readBigEndian32(frame.constData() + 2);
    const QString name = QString::fromUtf8(frame.constData() + 6, length - 6);
    const QString path = uploadTarget(name, flag);
    if (path.isNull())
        return;
    if (path.endsWith(QLatin1String(".zip")))
        t.unzip = flag != 0;
    if (size == 0) {
        emit appendLog(tr("File size is 0."));
        return;
    }
    if (path.isEmpty()) {
        emit appendLog(tr("Filename is empty."));
        return;
    }
    emit appendLog(
        tr("Begin to receive file %1. File size: %2 bytes.").arg(QFileInfo(path).fileName()).arg(size));
    sendFrame(Digest, nullptr, 0);
    flushSocket();
    t.digest.reset();
    t.position = 0;
    t.size = size;
    t.aborted = false;
    t.lastFrame.clear();
    d->transferState = FileTransfer::Receiving;
    emit appendLog(tr("start receive file."));

    // The stored file stays as it is until the new one has arrived whole: it is written beside
    // it and takes its place only after the digest matched.
    t.upload.reset();
    t.download.close();
    t.path = path;
    t.upload = std::make_unique<QSaveFile>(path);
    if (!t.upload->open(QIODevice::WriteOnly)) {
        emit appendLog(tr("Failed to open file"));
        t.upload.reset();
        t.timer->stop();
        d->transferState = FileTransfer::Commands;
        return;
    }
    // A peer that goes quiet after the start does not hold the connection in the transfer.
    t.timer->start();
}

void SocketClient::receiveChunk(const QByteArray& frame, int length)
{
    FileTransfer& t = d->transfer;
    if (length < 5)
        return;
    t.timer->stop();
    t.retryCount = 0;
    t.lastFrame.clear();
    const qint64 offset = readBigEndian32(frame.constData() + 1);
    const qint64 count = length - 5;
    // A resend from an earlier offset is how the exchange recovers; a jump ahead would leave
    // bytes nobody sent, and nothing may land beyond the announced size.
    if (offset > t.position || offset + count > t.size) {
        emit appendLog(tr("Failed to receive file"));
        abandonTransfer();
        return;
    }
    if (offset != t.position) {
        t.digest.reset();
        t.position = offset;
    }
    t.position += count;
    t.digest.addData(frame.constData() + 5, int(count));
    if (!t.upload->seek(offset) || t.upload->write(frame.constData() + 5, count) != count) {
        emit appendLog(tr("Failed to receive file"));
        abandonTransfer();
        return;
    }
    t.timer->start();
}

void SocketClient::confirmUpload(const QByteArray& frame, int length)
{
    FileTransfer& t = d->transfer;
    t.retryCount = 0;
    t.timer->stop();
    const bool complete = t.position == t.size && length - 1 == Limits::DigestSize &&
                          QByteArray::fromRawData(frame.constData() + 1, length - 1) == t.digest.result();
    if (!complete || !t.upload->commit()) {
        abandonTransfer();
        return;
    }
    t.upload.reset();
    d->transferState = FileTransfer::Commands;
    const QByteArray accepted = builtTransferFrame(Accepted, QByteArray());
    writeTransferFrame(accepted);
    if (d->connected)
        d->socket->waitForBytesWritten(1000);
    // Written twice more: a tool that missed it would otherwise upload again.
    for (int delay : {200, 400})
        QTimer::singleShot(delay, this, [this, accepted] { writeTransferFrame(accepted); });
    t.lastFrame = accepted;
    emit appendLog(tr("File has been transfered successfully."));
    emit transferEnd(t.path, t.unzip);
    t.unzip = false;
}

void SocketClient::startDownload(const QByteArray& frame, int length)
{
    FileTransfer& t = d->transfer;
    t.aborted = false;
    const int what = length > 1 ? quint8(frame.at(1)) : -1;
    const int port = length > 2 ? quint8(frame.at(2)) : 0;
    const QString path = downloadSource(what, port);
    t.upload.reset();
    t.download.close();
    t.download.setFileName(path);
    // Read a run at a time: a buffer of the file's own would only copy it once more.
    if (!path.isEmpty() && t.download.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        t.size = t.download.size();
        t.lastFrame = builtTransferFrame(Header, bigEndian32(quint32(t.size)));
        writeTransferFrame(t.lastFrame);
        t.retryCount = 0;
        t.sendRetryCount = 0;
        d->transferState = FileTransfer::Announced;
        t.timer->start();
        return;
    }
    if (path.isEmpty() || !QFile::exists(path)) {
        t.lastFrame = builtTransferFrame(Refused, QByteArray());
        writeTransferFrame(t.lastFrame);
        t.retryCount = 0;
    }
}

void SocketClient::sendRun()
{
    FileTransfer& t = d->transfer;
    if (t.aborted)
        return;
    t.timer->stop();
    const qint64 remaining = t.size - t.position;
    if (remaining < 0 || (t.download.pos() != t.position && !t.download.seek(t.position))) {
        abandonTransfer();
        return;
    }
    if (remaining == 0) {
        t.download.close();
        const QByteArray confirmation = builtTransferFrame(Confirmation, t.digest.result());
        writeTransferFrame(confirmation);
        t.aborted = true;
        d->transferState = FileTransfer::Commands;
        t.retryCount = 0;
        t.lastFrame = confirmation;
        // Written again by up to two time-outs.
        t.timer->start();
        return;
    }
    const qint64 run = qMin<qint64>(remaining, Limits::RunSize);
    // The run is read at once and cut into chunks.
    char data[Limits::RunSize];
    if (t.download.read(data, run) != run) {
        abandonTransfer();
        return;
    }
    char chunk[Limits::ChunkData + 4];
    for (qint64 done = 0; done < run;) {
        const int count = int(qMin<qint64>(run - done, Limits::ChunkData));
        const QByteArray offset = bigEndian32(quint32(t.position));
        std::memcpy(chunk, offset.constData(), 4);
        std::memcpy(chunk + 4, data + done, size_t(count));
        sendFrame(Chunk, chunk, count + 4);
        t.position += count;
        done += count;
    }
    t.digest.addData(data, int(run));
    t.lastRunLength = run;
    d->transferState = FileTransfer::RunSent;
    sendFrame(EndOfRun, nullptr, 0);
    flushSocket();
    t.retryCount = 0;
    t.timer->start();
}

void SocketClient::retryRun()
{
    FileTransfer& t = d->transfer;
    t.position -= t.lastRunLength;
    t.digest.reset();
    if (++t.sendRetryCount < Limits::RunRetries)
        sendRun();
    else
        failTransfer();
}

void SocketClient::onTransferTimeout()
{
    FileTransfer& t = d->transfer;
    switch (d->transferState) {
    case FileTransfer::Receiving:
    case FileTransfer::Announced:
        if (++t.retryCount < Limits::Retries) {
            writeTransferFrame(t.lastFrame);
            t.timer->start();
        } else {
            failTransfer();
        }
        return;
    case FileTransfer::RunSent:
        if (t.retryCount < Limits::Retries)
            retryRun();
        return;
    default:
        if (!t.lastFrame.isEmpty() && ++t.retryCount < Limits::Retries) {
            writeTransferFrame(t.lastFrame);
            t.timer->start();
            return;
        }
        t.lastFrame.clear();
        t.retryCount = 0;
        t.timer->stop();
        return;
    }
}

void SocketClient::failTransfer()
{
    const bool receiving = d->transferState == FileTransfer::Receiving;
    emit appendLog(receiving ? tr("Failed to receive file") : tr("Failed to send file"));
    abandonTransfer();
    // A peer that went quiet in the middle of an upload is dropped; the stored file stays.
    if (receiving && d->connected)
        d->socket->disconnectFromHost();
}

void SocketClient::abandonTransfer()
{
    FileTransfer& t = d->transfer;
    t.retryCount = 0;
    t.aborted = true;
    d->transferState = FileTransfer::Commands;
    t.timer->stop();
    // Dropping the unfinished upload removes its temporary file; the stored one is untouched.
    t.upload.reset();
    t.download.close();
}

// The file transfer of a link endpoint: uploads into the runtime's file store and downloads
// from it, run by run, each run answered with the MD4 digest of its data.

#include "link/filetransfer.h"

#include "host/execmanager.h"
#include "host/notificationcenter.h"
#include "host/programreplacement.h"
#include "link/linkcommands.h"
#include "link/linkframe.h"
#include "link/linkframebuffer.h"
#include "link/uploadaction.h"
#include "model/durablefile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstring>
#include <vector>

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

constexpr int NoIrPort = 0xFF;

// The log texts, in the context each endpoint passes.
const char* const FileSizeZeroText = QT_TRANSLATE_NOOP("SocketClient", "File size is 0.");
const char* const NoFileNameText = QT_TRANSLATE_NOOP("SocketClient", "Filename is empty.");
const char* const BeginText =
    QT_TRANSLATE_NOOP("SocketClient", "Begin to receive file %1. File size: %2 bytes.");
const char* const StartText = QT_TRANSLATE_NOOP("SocketClient", "start receive file.");
const char* const OpenRefusedText =
    QT_TRANSLATE_NOOP("SocketClient", "Upload refused: %1 could not be opened: %2");
const char* const StoreRefusedText =
    QT_TRANSLATE_NOOP("SocketClient", "Upload refused: %1 could not be stored: %2");
const char* const DigestRefusedText =
    QT_TRANSLATE_NOOP("SocketClient", "Upload refused: the file is incomplete or its digest does not match");
const char* const SuccessText = QT_TRANSLATE_NOOP("SocketClient", "File has been transfered successfully.");
const char* const ReceiveFailedText = QT_TRANSLATE_NOOP("SocketClient", "Failed to receive file");
const char* const SendFailedText = QT_TRANSLATE_NOOP("SocketClient", "Failed to send file");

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

FileTransfer::FileTransfer(LinkFrameBuffer& writer, Endpoint endpoint, const Options& options,
                           QObject* parent)
    : QObject(parent), m_writer(writer), m_endpoint(std::move(endpoint)), m_options(options),
      m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(Limits::TimeoutMs);
    connect(m_timer, &QTimer::timeout, this, &FileTransfer::onTimeout);
}

FileTransfer::~FileTransfer() = default;

QString FileTransfer::text(const char* source) const
{
    return QCoreApplication::translate(m_options.context, source);
}

bool FileTransfer::writeFrame(quint8 command, const char* data, int length)
{
    if (!m_writer.setRawFrame(command, data, length))
        return false;
    m_writer.seal();
    return m_endpoint.write(m_writer.frameData(), m_writer.frameSize());
}

QByteArray FileTransfer::builtFrame(quint8 command, const QByteArray& data)
{
    if (!m_writer.setFrame(command, data))
        return QByteArray();
    m_writer.seal();
    return m_writer.frame();
}

void FileTransfer::writeCopy(const QByteArray& frame)
{
    if (frame.isEmpty())
        return;
    if (m_endpoint.write(frame.constData(), frame.size()))
        m_endpoint.flush();
}

// Where an upload of this name is stored: by the lower-case suffix of the name; the flag byte
// is the port of an infrared code file. Null for a request that gets no answer at all, empty
// when the store has no place for it.
QString FileTransfer::uploadTarget(const QString& name, int flag) const
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QStringList stored = {QStringLiteral("src"), QStringLiteral("yobj"), QStringLiteral("dtp")};
    const bool irFile = m_options.serialTargets ? !stored.contains(suffix) : suffix == QLatin1String("ir");
    const bool webPackage = !m_options.serialTargets && suffix == QLatin1String("zip");
    if (!stored.contains(suffix) && !irFile && !webPackage)
        return QString();
    if (irFile && m_options.serialTargets && flag == NoIrPort)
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
    if (webPackage)
        return store->webPackagePath();
    const QString ir = store->irFilePath(flag);
    return ir.isNull() ? QStringLiteral("") : ir;
}

void FileTransfer::handleFrame(const QByteArray& frame, int length)
{
    const quint8 command = quint8(frame.at(0));
    if (m_state == Receiving) {
        if (command == Chunk)
            receiveChunk(frame, length);
        else if (command == EndOfRun && LinkFrame::sumMatches(frame, length)) {
            m_lastFrame.clear();
            m_retryCount = 0;
            m_timer->stop();
            const QByteArray digest = m_digest.result();
            if (writeFrame(Digest, digest.constData(), digest.size()))
                m_endpoint.flush();
            m_timer->start();
        } else if (command == Confirmation && LinkFrame::sumMatches(frame, length)) {
            confirmUpload(frame, length);
        }
        return;
    }
    // Sending: only the peer's go-ahead and its digests count.
    if (m_state == Commands || command != Digest || !LinkFrame::sumMatches(frame, length))
        return;
    if (m_state == Announced) {
        if (m_aborted)
            return;
        m_retryCount = 0;
        m_timer->stop();
        m_state = RunSent;
        m_position = 0;
        m_digest.reset();
        sendRun();
        return;
    }
    m_retryCount = 0;
    m_timer->stop();
    if (length - 1 == Limits::DigestSize &&
        QByteArray::fromRawData(frame.constData() + 1, length - 1) == m_digest.result()) {
        m_sendRetryCount = 0;
        sendRun();
    } else {
        retryRun();
    }
}

void FileTransfer::startUpload(const QByteArray& frame, int length)
{
    m_retryCount = 0;
    m_timer->stop();
    m_unzip = false;
    if (length < 6)
        return;
    const int flag = quint8(frame.at(1));
    const qint64 size = readBigEndian32(frame.constData() + 2);
    const QString name = QString::fromUtf8(frame.constData() + 6, length - 6);
    const QString path = uploadTarget(name, flag);
    if (path.isNull())
        return;
    if (!m_options.serialTargets && path.endsWith(QLatin1String(".zip")))
        m_unzip = flag != 0;
    if (size == 0) {
        emit appendLog(text(FileSizeZeroText));
        return;
    }
    if (path.isEmpty()) {
        emit appendLog(text(NoFileNameText));
        return;
    }
    emit clearLog();
    emit appendLog(text(BeginText).arg(QFileInfo(path).fileName()).arg(size));
    m_upload.reset();
    m_tail.clear();
    m_download.close();
    m_path = path;
    m_size = size;
    // The stored file stays as it is until the new one has arrived whole: it is written beside
    // it and takes its place only after the digest matched. A target that cannot be written at
    // all is refused before the tool sends anything.
    m_upload = std::make_unique<DurableFile>(path);
    m_written.reset();
    if (!m_upload->open()) {
        refuseUpload(text(OpenRefusedText).arg(QFileInfo(path).fileName(), m_upload->errorString()));
        return;
    }
    if (writeFrame(Digest, nullptr, 0))
        m_endpoint.flush();
    m_digest.reset();
    m_position = 0;
    m_aborted = false;
    m_lastFrame.clear();
    m_state = Receiving;
    emit progressChanged(0);
    emit startTransfer();
    emit appendLog(text(StartText));
    // A peer that goes quiet after the start does not hold its endpoint in the transfer.
    m_timer->start();
}

void FileTransfer::receiveChunk(const QByteArray& frame, int length)
{
    if (length < 5)
        return;
    m_timer->stop();
    m_retryCount = 0;
    m_lastFrame.clear();
    const qint64 offset = readBigEndian32(frame.constData() + 1);
    const qint64 count = length - 5;
    // A resend from an earlier offset is how the exchange recovers; a jump ahead would leave
    // bytes nobody sent, nothing may land beyond the announced size, and what was handed to
    // the disk already cannot be sent again.
    const qint64 written = m_upload->size();
    if (offset > m_position || offset + count > m_size || offset < written) {
        refuseUpload(text(ReceiveFailedText));
        return;
    }
    if (offset != m_position) {
        m_digest.reset();
        m_tail.truncate(int(offset - written));
        m_position = offset;
    }
    m_tail.append(frame.constData() + 5, int(count));
    m_position += count;
    m_digest.addData(frame.constData() + 5, int(count));
    if (m_tail.size() >= 2 * Limits::ResendReach && !settleTail(Limits::ResendReach)) {
        refuseUpload(text(StoreRefusedText).arg(QFileInfo(m_path).fileName(), m_upload->errorString()));
        return;
    }
    emit progressChanged(int((m_position * 100 + m_size / 2) / m_size));
    m_timer->start();
}

bool FileTransfer::settleTail(qint64 keep)
{
    const qint64 due = m_tail.size() - keep;
    if (due <= 0)
        return true;
    if (!m_upload->write(m_tail.constData(), due))
        return false;
    m_written.addData(m_tail.constData(), int(due));
    m_tail.remove(0, int(due));
    return true;
}

void FileTransfer::confirmUpload(const QByteArray& frame, int length)
{
    m_retryCount = 0;
    m_timer->stop();
    const bool complete = m_position == m_size && length - 1 == Limits::DigestSize &&
                          QByteArray::fromRawData(frame.constData() + 1, length - 1) == m_digest.result();
    if (!complete) {
        refuseUpload(text(DigestRefusedText));
        return;
    }
    // Accepted only once the file is whole on the disk under its name: a full disk or a failed
    // sync leaves the stored file, and what runs from it, as they were.
    if (!settleTail(0)) {
        refuseUpload(text(StoreRefusedText).arg(QFileInfo(m_path).fileName(), m_upload->errorString()));
        return;
    }
    // A new program takes the old one's non-volatile values and named values with it: noted
    // before it is put in place, so that whatever ends the runtime, its next start sees the old
    // program with its stores or the new one without them.
    const ExecManager* store = ExecManager::instance();
    if (store && m_path == store->fileName()) {
        QString error;
        const bool committed = ProgramReplacement::replace(
            m_path, m_written.result(), [this] { return m_upload->commit(); }, &error);
        if (!committed) {
            if (error.isEmpty())
                error = m_upload->errorString();
            refuseUpload(text(StoreRefusedText).arg(QFileInfo(m_path).fileName(), error));
            return;
        }
    } else if (!m_upload->commit()) {
        refuseUpload(text(StoreRefusedText).arg(QFileInfo(m_path).fileName(), m_upload->errorString()));
        return;
    }
    // A web package is unpacked two seconds on, in a thread of its own: noted before the tool
    // hears it was accepted, so that an end in between leaves its pages to the next start.
    if (store && m_path == store->webPackagePath()) {
        QString error;
        if (!UploadAction::notePendingPackage(m_path, m_unzip, &error)) {
            refuseUpload(text(StoreRefusedText).arg(QFileInfo(m_path).fileName(), error));
            return;
        }
    }
    m_upload.reset();
    m_state = Commands;
    const QByteArray accepted = builtFrame(Accepted, QByteArray());
    writeCopy(accepted);
    m_endpoint.waitForWritten(m_options.acceptedWaitMs);
    if (m_options.repeatAccepted) {
        // Written twice more: a tool that missed it would otherwise upload again.
        for (int delay : {200, 400})
            QTimer::singleShot(delay, this, [this, accepted] { writeCopy(accepted); });
        m_lastFrame = accepted;
    }
    emit appendLog(text(SuccessText));
    emit transferEnd(m_path, m_unzip);
    m_unzip = false;
}

void FileTransfer::refuseUpload(const QString& reason)
{
    emit appendLog(reason);
    // The tool that uploaded, and every other monitoring one, hears why: the file, the step and
    // the reason.
    NotificationCenter::instance()->tellMonitors(4, reason.toUtf8());
    abandon();
    writeCopy(builtFrame(Refused, QByteArray()));
}

void FileTransfer::startDownload(const QByteArray& frame, int length)
{
    m_aborted = false;
    const int what = length > 1 ? quint8(frame.at(1)) : -1;
    const int port = length > 2 ? quint8(frame.at(2)) : 0;
    const QString path = downloadSource(what, port);
    m_upload.reset();
    m_download.close();
    m_download.setFileName(path);
    // Read a run at a time: a buffer of the file's own would only copy it once more.
    if (!path.isEmpty() && m_download.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_size = m_download.size();
        m_lastFrame = builtFrame(Header, bigEndian32(quint32(m_size)));
        writeCopy(m_lastFrame);
        m_retryCount = 0;
        m_sendRetryCount = 0;
        m_state = Announced;
        m_timer->start();
        return;
    }
    if (path.isEmpty() || !QFile::exists(path)) {
        m_lastFrame = builtFrame(Refused, QByteArray());
        writeCopy(m_lastFrame);
        m_retryCount = 0;
    }
}

void FileTransfer::sendRun()
{
    if (m_aborted)
        return;
    m_timer->stop();
    const qint64 remaining = m_size - m_position;
    if (remaining < 0 || (m_download.pos() != m_position && !m_download.seek(m_position))) {
        abandon();
        return;
    }
    if (remaining == 0) {
        m_download.close();
        const QByteArray confirmation = builtFrame(Confirmation, m_digest.result());
        writeCopy(confirmation);
        m_aborted = true;
        m_state = Commands;
        m_retryCount = 0;
        m_lastFrame = confirmation;
        // Written again by up to two time-outs.
        m_timer->start();
        return;
    }
    const qint64 run = qMin<qint64>(remaining, m_options.runSize);
    // The run is read at once and cut into chunks.
    char data[Limits::RunSize];
    if (m_download.read(data, run) != run) {
        abandon();
        return;
    }
    char chunk[Limits::RunSize + 4];
    for (qint64 done = 0; done < run;) {
        const int count = int(qMin<qint64>(run - done, m_options.chunkData));
        const QByteArray offset = bigEndian32(quint32(m_position));
        std::memcpy(chunk, offset.constData(), 4);
        std::memcpy(chunk + 4, data + done, size_t(count));
        writeFrame(Chunk, chunk, count + 4);
        m_position += count;
        done += count;
    }
    m_digest.addData(data, int(run));
    m_lastRunLength = run;
    m_state = RunSent;
    writeFrame(EndOfRun, nullptr, 0);
    m_endpoint.flush();
    m_retryCount = 0;
    m_timer->start();
}

void FileTransfer::retryRun()
{
    m_position -= m_lastRunLength;
    m_digest.reset();
    if (++m_sendRetryCount < Limits::RunRetries)
        sendRun();
    else
        fail();
}

void FileTransfer::onTimeout()
{
    switch (m_state) {
    case Receiving:
    case Announced:
        if (++m_retryCount < Limits::Retries) {
            writeCopy(m_lastFrame);
            m_timer->start();
        } else {
            fail();
        }
        return;
    case RunSent:
        if (m_retryCount < Limits::Retries)
            retryRun();
        return;
    default:
        if (!m_lastFrame.isEmpty() && ++m_retryCount < Limits::Retries) {
            writeCopy(m_lastFrame);
            m_timer->start();
            return;
        }
        m_lastFrame.clear();
        m_retryCount = 0;
        m_timer->stop();
        return;
    }
}

void FileTransfer::fail()
{
    // Given up without a word to the peer, which keeps its connection, as after a download.
    emit appendLog(m_state == Receiving ? text(ReceiveFailedText) : text(SendFailedText));
    abandon();
}

void FileTransfer::abandon()
{
    m_retryCount = 0;
    m_aborted = true;
    m_state = Commands;
    m_timer->stop();
    // Dropping the unfinished upload removes its temporary file; the stored one is untouched.
    m_upload.reset();
    m_tail.clear();
    m_download.close();
}

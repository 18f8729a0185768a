#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class DurableFile;
class LinkFrameBuffer;
class QTimer;

// The file transfer of one link endpoint (a TCP connection or the serial line): uploads from a
// PC tool into the runtime's file store and downloads from it. Each run of data is answered
// with the MD4 digest of what arrived, and a run whose digest does not match is sent again. An
// upload goes to a temporary file beside its target, which replaces the target only once the
// whole file arrived with a matching digest. Lives in the thread of its endpoint.
class FileTransfer : public QObject
{
    Q_OBJECT
public:
    enum State { Commands = 0, Receiving = 1, Announced = 2, RunSent = 3 };

    // How the endpoint's exchange differs.
    struct Options
    {
        // Largest data run of a download, and largest data of one chunk of it.
        int runSize = 4096;
        int chunkData = 4096 - 8 - 5;
        // The serial line's targets: no web package, any other suffix an IR file by the
        // flag byte, and 0xFF ends the request unanswered. Otherwise the link's: "zip" and "ir".
        bool serialTargets = false;
        // The accepted answer: waited for this long; repeated 200 and 400 ms later on TCP.
        int acceptedWaitMs = 1000;
        bool repeatAccepted = true;
        // The translation context of the log texts.
        const char* context = "SocketClient";
    };

    // What the endpoint gives: writing one whole frame (not yet flushed; false when nothing
    // was written), flushing, and waiting until what was written left.
    struct Endpoint
    {
        std::function<bool(const char* data, int size)> write;
        std::function<void()> flush;
        std::function<void(int timeoutMs)> waitForWritten;
    };

    FileTransfer(LinkFrameBuffer& writer, Endpoint endpoint, const Options& options, QObject* parent);
    ~FileTransfer() override;

    State state() const { return m_state; }

    // Commands 34 and 40, in state Commands (sum tested by the caller).
    void startUpload(const QByteArray& frame, int length);
    void startDownload(const QByteArray& frame, int length);
    // A frame while a transfer runs: only the frames of the exchange count.
    void handleFrame(const QByteArray& frame, int length);
    // The peer's cancel: the transfer is given up without an answer.
    void cancel() { abandon(); }

signals:
    void appendLog(const QString& text);
    void transferEnd(const QString& path, bool flag);
    // For an observer of uploads: cleared log, start, percent received.
    void clearLog();
    void startTransfer();
    void progressChanged(int percent);

private:
    QString text(const char* source) const;
    bool writeFrame(quint8 command, const char* data, int length);
    QByteArray builtFrame(quint8 command, const QByteArray& data);
    void writeCopy(const QByteArray& frame);
    QString uploadTarget(const QString& name, int flag) const;
    void receiveChunk(const QByteArray& frame, int length);
    void confirmUpload(const QByteArray& frame, int length);
    // Hands the received bytes that lie further back than a resend may reach to the file.
    bool settleTail(qint64 keep);
    // The upload ends refused: one log line, answer 41, nothing of it kept.
    void refuseUpload(const QString& reason);
    void sendRun();
    void retryRun();
    void onTimeout();
    void fail();
    void abandon();

    LinkFrameBuffer& m_writer;
    Endpoint m_endpoint;
    Options m_options;
    State m_state = Commands;
    QTimer* m_timer;
    // Time-outs in a row.
    int m_retryCount = 0;
    // Data runs of the current download sent again.
    int m_sendRetryCount = 0;
    // Set when a transfer ends or is given up: nothing more is sent for it.
    bool m_aborted = false;
    // The frame a time-out writes again; empty when there is none.
    QByteArray m_lastFrame;
    std::unique_ptr<DurableFile> m_upload;
    // Received bytes not yet written: those from m_upload->size() up to m_position, kept
    // back so that a resend from an earlier offset can still replace them.
    QByteArray m_tail;
    QFile m_download;
    QString m_path;
    qint64 m_size = 0;
    // The next byte received or sent.
    qint64 m_position = 0;
    qint64 m_lastRunLength = 0;
    QCryptographicHash m_digest{QCryptographicHash::Md4};
    // SHA-256 of what went to the upload's file, in order: the bytes it holds.
    QCryptographicHash m_written{QCryptographicHash::Sha256};
    // The flag byte of a web package: replace the web folder rather than add to it.
    bool m_unzip = false;
};

namespace FileTransferLimits {
constexpr int TimeoutMs = 2000;
// Time-outs in a row that end a transfer.
constexpr int Retries = 3;
// Data runs of one download sent again before it fails.
constexpr int RunRetries = 31;
// Bytes per data run on TCP, answered by one digest.
constexpr int RunSize = 4096;
// Data bytes per chunk: a chunk frame is at most RunSize bytes in all.
constexpr int ChunkData = RunSize - 8 - 5;
constexpr int DigestSize = 16;
// How far back from the last byte received an upload may resend: a resend goes back to the
// start of its run, which is at most RunSize bytes. What lies further back is on its way to
// the disk; a resend reaching there fails the upload.
constexpr int ResendReach = 16 * RunSize;
} // namespace FileTransferLimits

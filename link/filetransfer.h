#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <memory>

class QTimer;

// The file transfer of one connection: uploads from a PC tool into the runtime's file store and
// downloads from it. Each run of data is answered with the MD4 digest of what arrived, and a
// run whose digest does not match is sent again. An upload goes to a temporary file beside its
// target, which replaces the target only once the whole file arrived with a matching digest.
struct FileTransfer
{
    enum State { Commands = 0, Receiving = 1, Announced = 2, RunSent = 3 };

    QTimer* timer = nullptr;
    // Time-outs in a row.
    int retryCount = 0;
    // Data runs of the current download sent again.
    int sendRetryCount = 0;
    // Set when a transfer ends or is given up: nothing more is sent for it.
    bool aborted = false;
    // The frame a time-out writes again; empty when there is none.
    QByteArray lastFrame;
    std::unique_ptr<QSaveFile> upload;
    QFile download;
    QString path;
    qint64 size = 0;
    // The next byte received or sent.
    qint64 position = 0;
    qint64 lastRunLength = 0;
    QCryptographicHash digest{QCryptographicHash::Md4};
    // The flag byte of a web package: replace the web folder rather than add to it.
    bool unzip = false;
};

namespace FileTransferLimits {
constexpr int TimeoutMs = 2000;
// Time-outs in a row that end a transfer.
constexpr int Retries = 3;
// Data runs of one download sent again before it fails.
constexpr int RunRetries = 31;
// Bytes per data run, answered by one digest.
constexpr int RunSize = 4096;
// Data bytes per chunk: a chunk frame is at most RunSize bytes in all.
constexpr int ChunkData = RunSize - 8 - 5;
constexpr int DigestSize = 16;
} // namespace FileTransferLimits

#pragma once

#include "link/linkcommands.h"
#include "tests/common/linkpeer.h"

#include <QCryptographicHash>
#include <QVector>

#include <algorithm>

// The PC tool's side of the link's file transfer, over a LinkPeer: uploads in runs of 4096
// bytes, each answered with the MD4 digest of the data so far, and downloads that check every
// run's digest the same way.
class TransferPeer
{
public:
    explicit TransferPeer(LinkPeer& peer, int timeoutMs = 5000) : m_peer(peer), m_timeout(timeoutMs) {}

    static QByteArray md4(const QByteArray& data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Md4);
    }
    static QByteArray bigEndian32(quint32 value)
    {
        const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        return QByteArray(bytes, 4);
    }
    static quint32 readBigEndian32(const QByteArray& bytes, int at)
    {
        quint32 value = 0;
        for (int i = at; i < at + 4 && i < bytes.size(); ++i)
            value = (value << 8) | quint8(bytes.at(i));
        return value;
    }

    // The start frame; true when the runtime answered with its go-ahead.
    bool start(const QString& name, quint8 flag, quint32 size)
    {
        m_digest.reset();
        m_position = 0;
        QByteArray start(1, char(flag));
        start += bigEndian32(size);
        start += name.toUtf8();
        m_peer.send(LinkCommand::FileStart, start);
        return m_peer.waitForCommand(LinkCommand::FileDigest, m_timeout) ==
               QByteArray(1, char(LinkCommand::FileDigest));
    }
    // One chunk at `offset`, without waiting; a chunk that does not continue the data restarts
    // the digest, on both sides.
    void sendChunk(quint32 offset, const QByteArray& data) { m_peer.write(chunkFrame(offset, data)); }
    // A run of chunks of at most 4083 bytes, then the end of the run, in one write; true when
    // the runtime's digest matches ours.
    bool sendRun(quint32 offset, const QByteArray& run)
    {
        QByteArray frames;
        for (int done = 0; done < run.size(); done += ChunkData)
            frames += chunkFrame(offset + quint32(done), run.mid(done, ChunkData));
        m_writer.setFrame(LinkCommand::FileRunEnd, QByteArray());
        m_writer.seal();
        frames += m_writer.frame();
        m_peer.write(frames);
        const QByteArray answer = m_peer.waitForCommand(LinkCommand::FileDigest, m_timeout);
        return answer.mid(1) == m_digest.result();
    }
    // Sends `data` from `from` on to `to` (the whole file by default) in runs of 4096 bytes.
    bool sendData(const QByteArray& data, int from = 0, int to = -1)
    {
        if (to < 0)
            to = data.size();
        for (int offset = from; offset < to; offset += RunSize) {
            if (!sendRun(quint32(offset), data.mid(offset, qMin(RunSize, to - offset))))
                return false;
        }
        return true;
    }
    // The runtime writes an accepted upload's answer twice more, 200 and 400 ms on: copies of an
    // earlier upload's answer that came before this confirmation are no answer to it.
    void confirm(const QByteArray& digest)
    {
        QVector<QByteArray>& received = m_peer.received();
        received.erase(std::remove_if(received.begin(), received.end(),
                                      [](const QByteArray& p) {
                                          return LinkPeer::isCommand(p, LinkCommand::FileAccepted);
                                      }),
                       received.end());
        m_peer.send(LinkCommand::FileConfirmation, digest);
    }
    QByteArray digest() const { return m_digest.result(); }

    // A whole upload; true when the runtime accepted it (answer 39).
    bool upload(const QString& name, quint8 flag, const QByteArray& data)
    {
        if (!start(name, flag, quint32(data.size())) || !sendData(data))
            return false;
        confirm(digest());
        return !m_peer.waitForCommand(LinkCommand::FileAccepted, m_timeout).isEmpty();
    }

    // How a whole upload ended for a tool that listens for a refusal (41) at every step.
    enum class Outcome { Accepted, Refused, NoAnswer, DigestDiffers };
    Outcome tryUpload(const QString& name, quint8 flag, const QByteArray& data)
    {
        m_digest.reset();
        m_position = 0;
        QByteArray start(1, char(flag));
        start += bigEndian32(quint32(data.size()));
        start += name.toUtf8();
        m_peer.send(LinkCommand::FileStart, start);
        QByteArray answer = answerOrRefusal(LinkCommand::FileDigest);
        if (answer != QByteArray(1, char(LinkCommand::FileDigest)))
            return outcome(answer);
        for (int offset = 0; offset < data.size(); offset += RunSize) {
            const QByteArray run = data.mid(offset, RunSize);
            QByteArray frames;
            for (int done = 0; done < run.size(); done += ChunkData)
                frames += chunkFrame(quint32(offset + done), run.mid(done, ChunkData));
            m_writer.setFrame(LinkCommand::FileRunEnd, QByteArray());
            m_writer.seal();
            m_peer.write(frames + m_writer.frame());
            answer = answerOrRefusal(LinkCommand::FileDigest);
            if (!LinkPeer::isCommand(answer, LinkCommand::FileDigest))
                return outcome(answer);
            if (answer.mid(1) != m_digest.result())
                return Outcome::DigestDiffers;
        }
        confirm(digest());
        return outcome(answerOrRefusal(LinkCommand::FileAccepted));
    }

    // A whole download: the file's bytes, or a null array when it was refused or failed. The
    // data sizes of the chunks as they came go to `chunks`. The bytes are collected in `into`
    // when given, keeping its memory (a benchmark's own page faults are not the link's time).
    QByteArray download(quint8 what, quint8 port = 0, QVector<int>* chunks = nullptr,
                        QByteArray* into = nullptr)
    {
        QByteArray local;
        QByteArray& file = into ? *into : local;
        file.reserve(file.capacity());
        file.resize(0);
        m_peer.send(LinkCommand::FileRequest, QByteArray(1, char(what)) + char(port));
        const QByteArray header = m_peer.waitFor(
            [](const QByteArray& payload) {
                return quint8(payload.at(0)) == LinkCommand::FileStart ||
                       quint8(payload.at(0)) == LinkCommand::FileRefused;
            },
            m_timeout);
        if (header.size() != 5 || quint8(header.at(0)) != LinkCommand::FileStart)
            return QByteArray();
        const quint32 size = readBigEndian32(header, 1);
        file.reserve(qMax(int(size), file.capacity()));
        QCryptographicHash digest(QCryptographicHash::Md4);
        m_peer.send(LinkCommand::FileDigest);
        forever
        {
            const QByteArray frame = m_peer.waitFor(
                [](const QByteArray& payload) {
                    const quint8 command = quint8(payload.at(0));
                    return command == LinkCommand::FileChunk || command == LinkCommand::FileRunEnd ||
                           command == LinkCommand::FileConfirmation;
                },
                m_timeout);
            if (frame.isEmpty())
                return QByteArray();
            const quint8 command = quint8(frame.at(0));
            if (command == LinkCommand::FileChunk) {
                const quint32 offset = readBigEndian32(frame, 1);
                const QByteArray data = frame.mid(5);
                if (offset != quint32(file.size()))
                    return QByteArray();
                file += data;
                digest.addData(data);
                if (chunks)
                    chunks->append(data.size());
            } else if (command == LinkCommand::FileRunEnd) {
                m_peer.send(LinkCommand::FileDigest, digest.result());
            } else {
                if (frame.mid(1) != digest.result() || file.size() != int(size))
                    return QByteArray();
                return file;
            }
        }
    }

    static constexpr int RunSize = 4096;
    static constexpr int ChunkData = 4083;

private:
    QByteArray answerOrRefusal(quint8 command)
    {
        return m_peer.waitFor(
            [command](const QByteArray& payload) {
                return LinkPeer::isCommand(payload, command) ||
                       LinkPeer::isCommand(payload, LinkCommand::FileRefused);
            },
            m_timeout);
    }
    static Outcome outcome(const QByteArray& answer)
    {
        if (LinkPeer::isCommand(answer, LinkCommand::FileRefused))
            return Outcome::Refused;
        return LinkPeer::isCommand(answer, LinkCommand::FileAccepted) ? Outcome::Accepted : Outcome::NoAnswer;
    }

    // The chunk frame, counted into our digest.
    QByteArray chunkFrame(quint32 offset, const QByteArray& data)
    {
        if (offset != m_position)
            m_digest.reset();
        m_digest.addData(data);
        m_position = offset + quint32(data.size());
        m_writer.setFrame(LinkCommand::FileChunk, bigEndian32(offset) + data);
        m_writer.seal();
        return m_writer.frame();
    }

    LinkPeer& m_peer;
    LinkFrameBuffer m_writer{4096};
    int m_timeout;
    QCryptographicHash m_digest{QCryptographicHash::Md4};
    quint32 m_position = 0;
};

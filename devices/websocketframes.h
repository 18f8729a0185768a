#pragma once

// A WebSocket client's byte stream walked before the WebSocket reads it: the request head,
// then the header of every frame, so that a frame no client may send never reaches the reader,
// nor one that would take a message past its bound.

#include <QByteArray>
#include <QtGlobal>

class WebSocketFrameWalker
{
public:
    enum class Fault { None, HeadTooLong, Unmasked, BadLength, TooBig };

    // A frame whose length would take its message past `maxMessage` bytes is refused at its
    // header: the reader holds a frame whole before it hands it on, and a message's frames
    // until the last one came, so what it holds stays within the bound.
    explicit WebSocketFrameWalker(quint64 maxMessage) : m_maxMessage(maxMessage) {}

    // What one piece of the stream did. `taken` bytes of it were walked; the rest waits while
    // the upgrade is pending. `release` bytes may now pass, counted from the first byte not yet
    // passed, which may lie in an earlier piece: a frame header passes only whole and checked.
    // On a fault, what came before the faulty frame (or head) is released, nothing of it.
    struct Step
    {
        qint64 taken = 0;
        qint64 release = 0;
        Fault fault = Fault::None;
    };

    // A longer request head is refused: a browser's, cookies included, stays well below.
    static constexpr qint64 MaxRequestHead = 16 * 1024;

    Step feed(const char* data, qint64 size);
    // Walks what `inbox` holds beyond its first `walked` bytes and moves what may pass to the end
    // of `passed`; the inbox keeps what waits (a header not whole yet, what follows the head
    // until the upgrade). The fault, if one was met.
    Fault walkInbox(QByteArray& inbox, qint64& walked, QByteArray& passed);
    // The request head passed whole; frames wait for startFrames().
    bool headPassed() const { return m_stage == Stage::Upgrading; }
    void startFrames();
    Fault fault() const { return m_fault; }

private:
    enum class Stage { Head, Upgrading, Header, Payload, Failed };

    qint64 walkHead(const char* data, qint64 size, Step& step);
    bool takeHeaderByte(unsigned char byte, Step& step);
    bool countIntoMessage(unsigned char first, quint64 length);

    Stage m_stage = Stage::Head;
    Fault m_fault = Fault::None;
    qint64 m_headSize = 0;
    int m_markerMatched = 0;
    unsigned char m_header[14] = {};
    int m_headerSeen = 0;
    quint64 m_payloadLeft = 0;
    const quint64 m_maxMessage;
    // What the frames of the message not ended yet declared so far.
    quint64 m_messageSoFar = 0;
};

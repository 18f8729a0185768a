#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// One HTTP request as it arrives on a connection: the request line, the headers and a body
// given by Content-Length. Bytes are fed in as they come; what follows a complete request on
// the same connection is left for the next one. The head (request line and headers) and an
// ordinary body together may hold at most `maxRequestSize` bytes; a multipart body at most
// `maxMultiPartSize`, and it is counted, not kept, since nothing here takes form uploads.
class HttpRequest
{
public:
    enum class Status { WaitingForRequestLine, WaitingForHeaders, WaitingForBody, Complete, Refused };

    HttpRequest(int maxRequestSize, int maxMultiPartSize);

    // Takes what it can use from the front of `input`: at most up to the end of this request.
    void consume(QByteArray& input);
    Status status() const { return m_status; }
    bool isComplete() const { return m_status == Status::Complete; }
    bool isRefused() const { return m_status == Status::Refused; }
    // True once any byte of this request arrived.
    bool hasStarted() const { return m_started; }
    // The status and reason of the refusal: 400 for a malformed request, 413 for one too
    // large, 501 for a body the server cannot read.
    int refusalCode() const { return m_refusalCode; }
    QByteArray refusalReason() const;

    QByteArray method() const { return m_method; }
    QByteArray version() const { return m_version; }
    // The path of the request target, percent-decoded, without query or fragment.
    QString path() const { return m_path; }
    QByteArray rawTarget() const { return m_target; }
    // The value of the header `name` (any letter case); repeated headers are joined by ", ".
    QByteArray header(const QByteArray& name) const;
    QByteArray body() const { return m_body; }
    // HTTP/1.1 keeps the connection unless asked to close it; HTTP/1.0 only when asked to keep it.
    bool keepAlive() const;
    bool isHttp10() const { return m_version == "HTTP/1.0"; }

private:
    bool takeLine(QByteArray& input, QByteArray& line);
    void parseRequestLine(const QByteArray& line);
    void parseHeader(const QByteArray& line);
    void endOfHeaders();
    void readBody(QByteArray& input);
    void refuse(int code);

    int m_maxRequestSize;
    int m_maxMultiPartSize;
    Status m_status = Status::WaitingForRequestLine;
    bool m_started = false;
    int m_refusalCode = 0;
    int m_headSize = 0;
    QByteArray m_method;
    QByteArray m_target;
    QByteArray m_version;
    QString m_path;
    // Names in lower case, in arrival order.
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_bodyExpected = 0;
    qint64 m_bodyReceived = 0;
    bool m_keepBody = true;
    QByteArray m_body;
};

/*
 * Parses one request step by step out of a byte buffer that the caller keeps filling. consume
 * drives the state in m_status: takeLine cuts whole lines off the buffer, parseRequestLine and
 * parseHeader store them, endOfHeaders decides whether a body follows, and readBody counts it
 * down. A malformed or oversized part ends the parsing through refuse, after which further calls
 * take nothing. An unfinished line stays in the buffer, so the caller must append to it, not
 * replace it.
 */
#include "httprequest.h"

#include <QUrl>

#include <algorithm>

namespace {

bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 127 || c == ':' || c == '(' || c == ')' || c == ',' || c == '/' || c == ';' ||
            c == '<' || c == '>' || c == '=' || c == '?' || c == '@' || c == '[' || c == ']' || c == '\\' ||
            c == '{' || c == '}' || c == '"')
            return false;
    }
    return true;
}

// Compares whole list items, so "closed" does not match "close". The items are put in lower case
// and `token` is not, so it must be given in lower case.
bool hasToken(const QByteArray& list, const char* token)
{
    for (const QByteArray& part : list.split(',')) {
        if (part.trimmed().toLower() == token)
            return true;
    }
    return false;
}

} // namespace

HttpRequest::HttpRequest(int maxRequestSize, int maxMultiPartSize)
    : m_maxRequestSize(maxRequestSize), m_maxMultiPartSize(maxMultiPartSize)
{
}

void HttpRequest::consume(QByteArray& input)
{
    // Set before any parsing, so half a line or an empty one counts too.
    if (!input.isEmpty())
        m_started = true;
    QByteArray line;
    while (m_status == Status::WaitingForRequestLine || m_status == Status::WaitingForHeaders) {
        if (!takeLine(input, line))
            return;
        if (m_status == Status::WaitingForRequestLine) {
            // Empty lines before a request are tolerated, as after a body a client counted wrong.
            if (!line.isEmpty())
                parseRequestLine(line);
        } else if (line.isEmpty()) {
            endOfHeaders();
        } else {
            parseHeader(line);
        }
    }
    // Checked after the loop because endOfHeaders may just have switched to the body, whose first
    // bytes can lie in the same input. A body of length 0 completes here at once.
    if (m_status == Status::WaitingForBody)
        readBody(input);
}

bool HttpRequest::takeLine(QByteArray& input, QByteArray& line)
{
    const int end = input.indexOf('\n');
    const int room = m_maxRequestSize - m_headSize;
    // Without a line end the bytes wait, but only while they could still fit: a client that never
    // ends its line is refused instead of filling memory.
    if (end < 0) {
        if (input.size() > room)
            refuse(413);
        return false;
    }
    // The line end counts too: with 256 allowed and 200 used, a line of 55 bytes and its '\n' just
    // fits.
    if (end + 1 > room) {
        refuse(413);
        return false;
    }
    m_headSize += end + 1;
    line = input.left(end);
    input.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

void HttpRequest::parseRequestLine(const QByteArray& line)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[2].startsWith("HTTP/1.")) {
        refuse(400);
        return;
    }
    m_method = parts[0];
    m_target = parts[1];
    m_version = parts[2];
    QByteArray target = m_target;
    // An absolute target names the host too; only its path counts here.
    const int scheme = target.indexOf("://");
    if (scheme > 0 && !target.startsWith('/')) {
        const int pathStart = target.indexOf('/', scheme + 3);
        target = pathStart < 0 ? QByteArray("/") : target.mid(pathStart);
    }
    // Cuts at whichever comes first: "/a#b?c" has '?' at 4 and '#' at 2, so "/a" remains.
    int cut = target.indexOf('?');
    const int fragment = target.indexOf('#');
    if (fragment >= 0 && (cut < 0 || fragment < cut))
        cut = fragment;
    if (cut >= 0)
        target.truncate(cut);
    if (!target.startsWith('/')) {
        refuse(400);
        return;
    }
    // Decoded only after the cut, so an escaped "%3F" stays part of the path instead of starting a
    // query.
    m_path = QUrl::fromPercentEncoding(target);
    // No file name holds a NUL; the file system calls would only complain about it in the log.
    if (m_path.contains(QChar(0))) {
        refuse(400);
        return;
    }
    m_status = Status::WaitingForHeaders;
}

void HttpRequest::parseHeader(const QByteArray& line)
{
    // A folded line continues the header before it.
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_headers.isEmpty()) {
        m_headers.last().second += ' ' + line.trimmed();
        return;
    }
    const int colon = line.indexOf(':');
    const QByteArray name = line.left(colon);
    // Also refuses a folded line with no header before it, since its name would begin with a
    // blank.
    if (colon <= 0 || !isToken(name)) {
        refuse(400);
        return;
    }
    m_headers.append({name.toLower(), line.mid(colon + 1).trimmed()});
}

void HttpRequest::endOfHeaders()
{
    if (!header("transfer-encoding").isEmpty()) {
        refuse(501);
        return;
    }
    const QByteArray length = header("content-length");
    if (length.isEmpty()) {
        m_status = Status::Complete;
        return;
    }
    bool ok = false;
    const qint64 size = length.toLongLong(&ok);
    // Repeated lengths arrive joined, as "5, 5", and are refused even when equal, so the end of
    // the body is never in doubt.
    if (!ok || size < 0 || length.contains(',') || length.startsWith('+')) {
        refuse(400);
        return;
    }
    m_keepBody = !header("content-type").toLower().startsWith("multipart/");
    // An ordinary body gets what the head left over: with 1000 allowed and a head of 300, up to
    // 700 bytes.
    const qint64 limit = m_keepBody ? m_maxRequestSize - m_headSize : m_maxMultiPartSize;
    if (size > limit) {
        refuse(413);
        return;
    }
    m_bodyExpected = size;
    m_status = Status::WaitingForBody;
}

void HttpRequest::readBody(QByteArray& input)
{
    // Never takes more than the body still lacks; the rest of the input belongs to the next
    // request.
    const qint64 take = std::min<qint64>(input.size(), m_bodyExpected - m_bodyReceived);
    if (m_keepBody)
        m_body += input.left(static_cast<int>(take));
    input.remove(0, static_cast<int>(take));
    m_bodyReceived += take;
    if (m_bodyReceived == m_bodyExpected)
        m_status = Status::Complete;
}

void HttpRequest::refuse(int code)
{
    m_status = Status::Refused;
    m_refusalCode = code;
}

QByteArray HttpRequest::refusalReason() const
{
    switch (m_refusalCode) {
    case 413:
        return "Request Entity Too Large";
    case 501:
        return "Not Implemented";
    default:
        return "Bad Request";
    }
}

// A missing header and one with an empty value both give an empty result.
QByteArray HttpRequest::header(const QByteArray& name) const
{
    const QByteArray key = name.toLower();
    QByteArray value;
    for (const auto& entry : m_headers) {
        if (entry.first != key)
            continue;
        if (!value.isEmpty())
            value += ", ";
        value += entry.second;
    }
    return value;
}

bool HttpRequest::keepAlive() const
{
    const QByteArray connection = header("connection");
    if (isHttp10())
        return hasToken(connection, "keep-alive");
    return !hasToken(connection, "close");
}

#include "filecontoller.h"

#include "descriptorreserve.h"
#include "execmanager.h"
#include "httprequest.h"
#include "httpresponse.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMimeDatabase>
#include <qplatformdefs.h>

#include <algorithm>

namespace {

const QByteArray ServerName = "YVWeb 1.0";
// A file goes out in pieces of this size, so a large one is never held in memory. Pieces stay
// below the allocator's mapping threshold: a piece then reuses freed memory instead of touching
// fresh pages, which costs more than the copy on a virtual machine.
constexpr qint64 PieceSize = 64 * 1024;
// Entries of a connection thread's MIME type cache before it starts again.
constexpr int MimeCacheSize = 256;
// A page open for its answer: the file, and what the MIME database may open to look at it.
constexpr int PageDescriptors = 2;
// Pages being answered may hold this much of the descriptors the servers keep free for such;
// the rest stays for threads.
constexpr int PageOverdraft = 32;

// The file's modification time in UTC. Qt gives it in local time, and each conversion takes
// the C library's time-zone lock, which every connection thread shares; the platform's own
// file status has it in UTC already.
QDateTime modifiedUtc(const QFileInfo& info)
{
#ifdef Q_OS_UNIX
    QT_STATBUF status;
    if (QT_STAT(QFile::encodeName(info.filePath()).constData(), &status) == 0)
        return QDateTime::fromMSecsSinceEpoch(
            qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000, Qt::UTC);
#endif
    return info.lastModified().toUTC();
}

QByteArray httpTime(const QDateTime& time)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return (english.toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
            QStringLiteral(" GMT"))
        .toLatin1();
}

// The regular file `relative` names inside the (canonical) web folder, links followed, or an
// empty text when there is none there.
QString fileInside(const QString& webFolder, const QString& relative)
{
    const QFileInfo info(webFolder + QLatin1Char('/') + relative);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(webFolder + QLatin1Char('/')))
        return QString();
    return QFileInfo(canonical).isFile() ? canonical : QString();
}

QString chooseFile(const QString& webFolder, const QString& path)
{
    if (path == QLatin1String("/") || path == QLatin1String("/index.html") ||
        path == QLatin1String("/index.htm")) {
        const QString html = fileInside(webFolder, QStringLiteral("index.html"));
        return html.isEmpty() ? fileInside(webFolder, QStringLiteral("index.htm")) : html;
    }
    return fileInside(webFolder, path.startsWith(QLatin1Char('/')) ? path.mid(1) : path);
}

// The web folder by what it names after links are followed; empty when it cannot be made. The
// canonical name is kept per thread once found: the folder's own name never changes, and a
// file under a folder that was moved behind a link since resolves elsewhere and is refused.
QString canonicalWebFolder()
{
    thread_local QString canonical;
    if (!canonical.isEmpty() && QFileInfo::exists(canonical))
        return canonical;
    const QString folder = ExecManager::webFolder();
    if (!QDir().mkpath(folder))
        return QString();
    canonical = QFileInfo(folder).canonicalFilePath();
    return canonical;
}

void answerNotFound(HttpResponse& response)
{
    response.setStatus(404, "Not Found");
    response.setHeader("Content-Type", "text/html");
    response.setHeader("Accept-Ranges", "bytes");
    response.setHeader("Server", ServerName);
    response.write("<html>404</html>", true);
}

// Descriptors ran short: the page is not opened, and the client may ask again.
void answerBusy(HttpResponse& response)
{
    response.setStatus(503, "Service Unavailable");
    response.setHeader("Content-Type", "text/html");
    response.setHeader("Server", ServerName);
    response.write("<html>503</html>", true);
}

// Opens the page for reading once `hold` has counted its descriptors: the file's own, and one
// the MIME database may open to look at its start. Every connection thread may hold a page open
// at once, and a thread started meanwhile ends the process when its descriptor is not there.
// False, with the answer given, when the page cannot be served.
bool openPage(HttpResponse& response, QFile& file, const DescriptorHold& hold)
{
    if (!hold.taken()) {
        answerBusy(response);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        answerNotFound(response);
        return false;
    }
    return true;
}

void setFileHeaders(HttpResponse& response, const QString& path)
{
    response.setHeader("Server", ServerName);
    response.setHeader("Date", httpTime(QDateTime::currentDateTimeUtc()));
    response.setHeader("Content-Type", FileContoller::mimeType(path));
    response.setHeader("Accept-Ranges", "bytes");
}

void setValidators(HttpResponse& response, const QFileInfo& info)
{
    response.setHeader("ETag", QByteArray::number(info.size()).toBase64());
    response.setHeader("Last-Modified", httpTime(modifiedUtc(info)));
}

// Writes `length` bytes of the file from its position, piece by piece; stops short when the
// file ends early, which the response notices by the length it announced.
void writeFile(HttpResponse& response, QFile& file, qint64 length)
{
    // A response given up takes nothing more: the rest of the file is not read for it.
    while (length > 0 && !response.hasFailed()) {
        const QByteArray piece = file.read(std::min(length, PieceSize));
        if (piece.isEmpty())
            break;
        response.write(piece);
        length -= piece.size();
    }
    response.flush();
}

struct ByteRange
{
    qint64 start = 0;
    qint64 end = 0;
    bool satisfiable = true;
    bool valid = true;
};

// "bytes=" is already removed. "a-b", "a-" and "a" (to the end) and "-n" (the last n bytes);
// a missing or unreadable number reads as 0, an end of 0 or past the file means its last byte,
// any other form is the whole file. A start past the file cannot be satisfied; a start after
// the end makes the range invalid, and the whole file is served as if none was asked.
ByteRange parseRange(const QString& spec, qint64 size)
{
    ByteRange range;
    const QStringList parts = spec.split(QLatin1Char('-'));
    if (parts.size() == 2 && parts[0].trimmed().isEmpty() && !parts[1].trimmed().isEmpty()) {
        const qint64 suffix = parts[1].trimmed().toLongLong();
        range.start = std::max<qint64>(0, size - suffix);
        range.end = size - 1;
        range.satisfiable = suffix > 0 && size > 0;
        return range;
    }
    if (parts.size() <= 2)
        range.start = parts[0].trimmed().toLongLong();
    if (parts.size() == 2)
        range.end = parts[1].trimmed().toLongLong();
    if (range.end == 0 || range.end >= size)
        range.end = size - 1;
    range.satisfiable = range.start < size;
    range.valid = range.start <= range.end || !range.satisfiable;
    return range;
}

void answerRange(HttpResponse& response, const QString& path, const QFileInfo& info, const ByteRange& range)
{
    QFile file(path);
    const DescriptorHold hold(PageDescriptors, PageOverdraft);
    if (!openPage(response, file, hold))
        return;
    const qint64 size = info.size();
    setFileHeaders(response, path);
    if (!range.satisfiable) {
        response.setStatus(416, "Range Not Satisfiable");
        response.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
        response.write(QByteArray(), true);
        return;
    }
    response.setStatus(206, "OK");
    response.setHeader("Content-Range", "bytes " + QByteArray::number(range.start) + '-' +
                                            QByteArray::number(range.end) + '/' + QByteArray::number(size));
    response.setHeader("Content-Length", range.end - range.start + 1);
    setValidators(response, info);
    if (!file.seek(range.start))
        return;
    writeFile(response, file, range.end - range.start + 1);
}

void answerWhole(HttpResponse& response, const QString& path, const QFileInfo& info, bool standsInForMissing)
{
    QFile file(path);
    const DescriptorHold hold(PageDescriptors, PageOverdraft);
    if (!openPage(response, file, hold))
        return;
    response.setStatus(standsInForMissing ? 404 : 200, "OK");
    setFileHeaders(response, path);
    response.setHeader("Content-Length", info.size());
    setValidators(response, info);
    writeFile(response, file, info.size());
}

} // namespace

void FileContoller::service(HttpRequest& request, HttpResponse& response)
{
    const QString webFolder = canonicalWebFolder();
    if (webFolder.isEmpty()) {
        answerNotFound(response);
        return;
    }
    QString path = chooseFile(webFolder, request.path());
    const bool standsInForMissing = path.isEmpty();
    if (standsInForMissing)
        path = fileInside(webFolder, QStringLiteral("404.html"));
    if (path.isEmpty()) {
        answerNotFound(response);
        return;
    }
    const QFileInfo info(path);
    const QString rangeHeader = QString::fromLatin1(request.header("Range")).trimmed();
    if (!standsInForMissing && rangeHeader.startsWith(QLatin1String("bytes="))) {
        const ByteRange range = parseRange(rangeHeader.mid(6), info.size());
        if (range.valid) {
            answerRange(response, path, info, range);
            return;
        }
    }
    answerWhole(response, path, info, standsInForMissing);
}

QByteArray FileContoller::mimeType(const QString& filePath)
{
    const QFileInfo info(filePath);
    if (!info.exists())
        return "text/html";
    // The database takes a process-wide lock and may read the file's start; a connection
    // thread asks it again only for a file it has not seen at this size and time.
    struct Known
    {
        qint64 size;
        QDateTime modified;
        QByteArray type;
    };
    thread_local QHash<QString, Known> known;
    const QDateTime modified = modifiedUtc(info);
    const auto found = known.constFind(filePath);
    if (found != known.constEnd() && found->size == info.size() && found->modified == modified)
        return found->type;
    if (known.size() >= MimeCacheSize)
        known.clear();
    const QByteArray type = QMimeDatabase().mimeTypeForFile(info).name().toUtf8();
    known.insert(filePath, {info.size(), modified, type});
    return type;
}

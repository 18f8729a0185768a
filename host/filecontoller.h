#pragma once

#include "httprequesthandler.h"

#include <QByteArray>
#include <QString>

// The runtime's web pages: answers every HTTP request with a file of the web folder, where the
// uploaded web package was unpacked. "/" is the index page; a missing file gets the folder's
// "404.html" (or a built-in page); byte ranges are served for media. A path is looked up by
// what it names after links are followed, and only files inside the folder are served, so no
// request reads a file outside it. Keeps no state between requests: any thread.
class FileContoller : public HttpRequestHandler
{
    Q_OBJECT
public:
    using HttpRequestHandler::HttpRequestHandler;

    void service(HttpRequest& request, HttpResponse& response) override;

    // The MIME type the platform's database gives the file (by name, then contents);
    // "text/html" for a file that does not exist.
    static QByteArray mimeType(const QString& filePath);
};

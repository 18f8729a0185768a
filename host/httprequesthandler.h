#pragma once

#include <QObject>

class HttpRequest;
class HttpResponse;

// What the HTTP listener calls for every complete request. `service` runs in the thread of the
// connection the request came on, so several run at once: an implementation keeps no state
// between calls, or guards what it keeps. What it leaves unwritten the connection completes.
class HttpRequestHandler : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void service(HttpRequest& request, HttpResponse& response) = 0;
};

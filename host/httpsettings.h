#pragma once

#include <QString>

class QSettings;

// What the HTTP listener reads from its settings group once, at start: the port and address,
// the connection threads, the time-outs and the largest requests. Plain values, so that the
// connection threads never touch the settings object.
struct HttpSettings
{
    QString host;
    quint16 port = 80;
    int minThreads = 4;
    int maxThreads = 500;
    int cleanupInterval = 60000;
    int readTimeout = 60000;
    // From a request's first byte until it is complete, however steadily its bytes come.
    int requestTimeout = 10000;
    // While an answer waits for its client, the client must take at least `answerMinBytes` of it
    // in every `answerWindow` milliseconds, or the connection is cut.
    int answerWindow = 10000;
    int answerMinBytes = 16384;
    int maxRequestSize = 16000;
    int maxMultiPartSize = 10000000;

    // Keys missing from the group keep the values above.
    static HttpSettings read(const QSettings& settings);
};

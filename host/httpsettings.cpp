/*
 * Reads the server's settings into a plain struct, once per call. Each number falls back to the
 * value the struct starts with when its key is missing, and most are then raised to a lower bound.
 */
#include "httpsettings.h"

#include <QSettings>

#include <algorithm>

HttpSettings HttpSettings::read(const QSettings& settings)
{
    HttpSettings result;
    result.host = settings.value(QStringLiteral("host")).toString();
    result.port = static_cast<quint16>(settings.value(QStringLiteral("port"), result.port).toUInt());
    // The bound also catches text that is no number: toInt gives 0 for it, not the default, so a
    // maxThreads of "many" becomes 1.
    result.minThreads = std::max(0, settings.value(QStringLiteral("minThreads"), result.minThreads).toInt());
    result.maxThreads = std::max(1, settings.value(QStringLiteral("maxThreads"), result.maxThreads).toInt());
    result.cleanupInterval =
        std::max(1, settings.value(QStringLiteral("cleanupInterval"), result.cleanupInterval).toInt());
    result.readTimeout =
        std::max(1, settings.value(QStringLiteral("readTimeout"), result.readTimeout).toInt());
    result.requestTimeout =
        std::max(1, settings.value(QStringLiteral("requestTimeout"), result.requestTimeout).toInt());
    result.answerWindow =
        std::max(1, settings.value(QStringLiteral("answerWindow"), result.answerWindow).toInt());
    result.answerMinBytes =
        std::max(1, settings.value(QStringLiteral("answerMinBytes"), result.answerMinBytes).toInt());
    result.maxRequestSize =
        std::max(256, settings.value(QStringLiteral("maxRequestSize"), result.maxRequestSize).toInt());
    // Here 0 is allowed, and makes the request parser refuse every multipart body that is not
    // empty.
    result.maxMultiPartSize =
        std::max(0, settings.value(QStringLiteral("maxMultiPartSize"), result.maxMultiPartSize).toInt());
    return result;
}

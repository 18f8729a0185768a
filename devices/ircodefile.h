#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The learned infrared codes of one IR output, as the PC tool writes them ("ir1.ir" ..
// "ir8.ir"). Only the code numbers and their data matter here; the file is read afresh for
// every use so that an upload takes effect at once.
class IrCodeFile
{
public:
    // Called with the data of a matching record; returns whether to look for further matches.
    using Visitor = std::function<bool(const QByteArray& data)>;

    // Visits the records whose code is `code`, in file order. False only when the file cannot
    // be opened; a foreign file (other magic or version) simply has no matches.
    static bool forEachMatch(const QString& path, int code, const Visitor& visit);
};

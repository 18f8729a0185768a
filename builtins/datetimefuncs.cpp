#include "datetimefuncs.h"

#include <QDate>
#include <QString>
#include <QTime>

using namespace Builtins;

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int twoDigits(const QByteArray& text, int at)
{
    return (text.at(at) - '0') * 10 + (text.at(at + 1) - '0');
}

// A "MM/dd/yy" text: two ASCII digits each, nothing before or after. The year is taken as
// 2000 + yy at once: read into 1900 first, 02/29/00 would be lost, 1900 being no leap year.
QDate parseDate(const QByteArray& text)
{
    if (text.size() != 8 || text.at(2) != '/' || text.at(5) != '/')
        return QDate();
    for (int at : {0, 1, 3, 4, 6, 7}) {
        if (!isDigit(text.at(at)))
            return QDate();
    }
    // QDate refuses a month or day that does not exist (00, 13, 02/30).
    return QDate(2000 + twoDigits(text, 6), twoDigits(text, 0), twoDigits(text, 3));
}

// A "hh:mm:ss" or else "hh:mm" text by the Qt formats; invalid when it is neither.
QTime parseTime(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    const QTime withSeconds = QTime::fromString(text, QStringLiteral("hh:mm:ss"));
    if (withSeconds.isValid())
        return withSeconds;
    return QTime::fromString(text, QStringLiteral("hh:mm"));
}

} // namespace

void DatePartFunc::execute(ExpressionList* arguments)
{
    if (!arguments)
        return;
    // Further arguments are not looked at; an empty list reads as the empty text.
    const QDate date = parseDate(bytesArgument(argument(arguments, 0)));
    setNumberResult(TypeCode::SInteger, date.isValid() ? part(date) : 0);
}

int DateToDayFunc::part(const QDate& date) const
{
    return date.day();
}

int DateToMonthFunc::part(const QDate& date) const
{
    return date.month();
}

int DateToYearFunc::part(const QDate& date) const
{
    return date.year();
}

int DayOfWeekFunc::part(const QDate& date) const
{
    return date.dayOfWeek();
}

void TimePartFunc::execute(ExpressionList* arguments)
{
    const Messages text = messages();
    if (!checkArgumentCount(arguments, 1, text.tooFew, text.tooMany))
        return;
    const ArrayArgument read = readArrayArgument(argument(arguments, 0), ArrayArgument::Bytes);
    if (!read.isArray) {
        reportError(text.notArray);
        return;
    }
    const QTime time = parseTime(read.bytes);
    if (time.isValid())
        setNumberResult(TypeCode::SInteger, part(time));
}

TimePartFunc::Messages TimeToHourFunc::messages() const
{
    return {QT_TR_NOOP("Too many time_to_hour function arguments"),
            QT_TR_NOOP("Too less time_to_hour function arguments"),
            QT_TR_NOOP("argument of time_to_hour function is error")};
}

int TimeToHourFunc::part(const QTime& time) const
{
    return time.hour();
}

TimePartFunc::Messages TimeToMinuteFunc::messages() const
{
    return {QT_TR_NOOP("Too many time_to_minute function arguments"),
            QT_TR_NOOP("Too less time_to_minute function arguments"),
            QT_TR_NOOP("argument of time_to_minute function is error")};
}

int TimeToMinuteFunc::part(const QTime& time) const
{
    return time.minute();
}

TimePartFunc::Messages TimeToSecondFunc::messages() const
{
    return {QT_TR_NOOP("Too many time_to_second function arguments"),
            QT_TR_NOOP("Too less time_to_second function arguments"),
            QT_TR_NOOP("argument of time_to_second function is error")};
}

int TimeToSecondFunc::part(const QTime& time) const
{
    return time.second();
}

#pragma once

// The date and time built-ins: the day, month, year and weekday of a "MM/dd/yy" date text
// (the form of the DATE variable), and the hour, minute and second of a "hh:mm:ss" or "hh:mm"
// time text (the form of the TIME variable). Every result they set is a SINTEGER.

#include "builtinsupport.h"

class QDate;
class QTime;

// date_to_day, date_to_month, date_to_year, day_of_week: one body, an accessor each. The year
// "yy" is 2000 + yy, so 02/29/00 is a day; a text that is no such date gives 0, never a message.
class DatePartFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;

protected:
    // The part of a valid date the built-in gives.
    virtual int part(const QDate& date) const = 0;
};

class DateToDayFunc : public DatePartFunc
{
    Q_OBJECT
public:
    using DatePartFunc::DatePartFunc;

protected:
    int part(const QDate& date) const override;
};

class DateToMonthFunc : public DatePartFunc
{
    Q_OBJECT
public:
    using DatePartFunc::DatePartFunc;

protected:
    int part(const QDate& date) const override;
};

class DateToYearFunc : public DatePartFunc
{
    Q_OBJECT
public:
    using DatePartFunc::DatePartFunc;

protected:
    int part(const QDate& date) const override;
};

// Monday 1 to Sunday 7.
class DayOfWeekFunc : public DatePartFunc
{
    Q_OBJECT
public:
    using DatePartFunc::DatePartFunc;

protected:
    int part(const QDate& date) const override;
};

// time_to_hour, time_to_minute, time_to_second: exactly one argument, an array whose number
// elements are the text's bytes. A text that is no time ends the call quietly, keeping the
// previous result.
class TimePartFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;

protected:
    // The built-in's own messages, marked in its own class.
    struct Messages
    {
        const char* tooMany;
        const char* tooFew;
        const char* notArray;
    };
    virtual Messages messages() const = 0;
    // The part of a valid time the built-in gives.
    virtual int part(const QTime& time) const = 0;
};

class TimeToHourFunc : public TimePartFunc
{
    Q_OBJECT
public:
    using TimePartFunc::TimePartFunc;

protected:
    Messages messages() const override;
    int part(const QTime& time) const override;
};

class TimeToMinuteFunc : public TimePartFunc
{
    Q_OBJECT
public:
    using TimePartFunc::TimePartFunc;

protected:
    Messages messages() const override;
    int part(const QTime& time) const override;
};

// 0 for a time written without seconds.
class TimeToSecondFunc : public TimePartFunc
{
    Q_OBJECT
public:
    using TimePartFunc::TimePartFunc;

protected:
    Messages messages() const override;
    int part(const QTime& time) const override;
};

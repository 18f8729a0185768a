#pragma once

#include <QByteArray>
#include <QObject>
#include <QVector>

#include <memory>
#include <vector>

class QDataStream;

// One remembered state. For channel records code is the channel and value its state; range and
// list records stand for an exclusive group whose member code has that state.
class BtnStatus
{
public:
    enum Kind : int { Single = 0, Range = 1, List = 2 };

    BtnStatus(int kind, int code, int value) : kind(kind), code(code), value(value) {}
    virtual ~BtnStatus() = default;

    virtual void write(QDataStream& out) const;

    int kind;
    int code;
    int value;
};

// A single channel, or a level: code and value 0, from the level code, to the level value.
class SingleBtnStatus : public BtnStatus
{
public:
    SingleBtnStatus(int code, int value, int from = 0, int to = 0)
        : BtnStatus(Single, code, value), from(from), to(to)
    {
    }

    void write(QDataStream& out) const override;

    int from;
    int to;
};

class RangeBtnStatus : public BtnStatus
{
public:
    RangeBtnStatus(int code, int value, int from, int to) : BtnStatus(Range, code, value), from(from), to(to)
    {
    }

    void write(QDataStream& out) const override;

    int from;
    int to;
};

class BtnsStatus : public BtnStatus
{
public:
    BtnsStatus(int code, int value, const QVector<int>& channels)
        : BtnStatus(List, code, value), channels(channels)
    {
    }

    void write(QDataStream& out) const override;

    QVector<int> channels;
};

// The button states and levels the program last sent to one panel, so that a panel that
// (re)connects is brought up to date in one message. Records keep their creation order.
class ButtonStatusSaver : public QObject
{
    Q_OBJECT
public:
    // The blob stops taking records once more than this many bytes are written.
    static constexpr int BlobSoftLimit = 4080;

    explicit ButtonStatusSaver(QObject* parent = nullptr);
    ~ButtonStatusSaver() override;

    void setStatus(int code, int value, int from, int to);
    void setButtonsStatus(int code, int value, const QVector<int>& channels);
    void setLevel(int levelCode, int value);
    // The level value last recorded for the code; false when none was (or the code is 0).
    bool lastLevel(int levelCode, int* value) const;

    // Empty without records; otherwise 1, the number of records in the blob, then the records.
    QByteArray serialize() const;

    const std::vector<std::unique_ptr<BtnStatus>>& records() const { return m_records; }

private:
    template <class Record, class Pred> Record* find(int kind, Pred pred) const;
    void setSingle(int code, int value);

    std::vector<std::unique_ptr<BtnStatus>> m_records;
};

/*
 * Remembers the latest state per channel, level or exclusive group and packs the records into one
 * size-limited blob. A setter searches with find() for a record of the same kind and key, updates
 * it in place, and appends a new one if there is none. The kind also decides which class a record
 * is cast to, so it must always match the class that was created.
 */
#include "buttonstatussaver.h"

#include <QDataStream>
#include <QIODevice>

// These 12 bytes open each record, with the kind first so that a reader knows which fields follow.
void BtnStatus::write(QDataStream& out) const
{
    out << qint32(kind) << qint32(code) << qint32(value);
}

void SingleBtnStatus::write(QDataStream& out) const
{
    BtnStatus::write(out);
    out << qint32(from) << qint32(to);
}

void RangeBtnStatus::write(QDataStream& out) const
{
    BtnStatus::write(out);
    out << qint32(from) << qint32(to);
}

void BtnsStatus::write(QDataStream& out) const
{
    BtnStatus::write(out);
    // The length goes before the channels, as lists differ in size: three channels make a record
    // of 12 + 4 + 12 = 28 bytes.
    out << qint32(channels.size());
    for (int channel : channels)
        out << qint32(channel);
}

ButtonStatusSaver::ButtonStatusSaver(QObject* parent) : QObject(parent) {}

ButtonStatusSaver::~ButtonStatusSaver() = default;

// The kind is compared before pred runs, because the cast to Record holds only for records of that
// kind. The first match in creation order wins.
template <class Record, class Pred> Record* ButtonStatusSaver::find(int kind, Pred pred) const
{
    for (const auto& record : m_records) {
        if (record->kind == kind && pred(static_cast<Record&>(*record)))
            return static_cast<Record*>(record.get());
    }
    return nullptr;
}

void ButtonStatusSaver::setSingle(int code, int value)
{
    // Level records share the kind but have code 0, and code 0 never gets here.
    if (auto* record = find<SingleBtnStatus>(BtnStatus::Single, [code](auto& r) { return r.code == code; })) {
        record->value = value;
        return;
    }
    m_records.push_back(std::make_unique<SingleBtnStatus>(code, value));
}

void ButtonStatusSaver::setStatus(int code, int value, int from, int to)
{
    if (code == 0)
        return;
    // A group needs from below to, and to other than 0: 1 to 4 is kept as a range, while 0 to 0 or
    // 5 to 5 falls through to a single channel.
    if (from < to && to != 0) {
        auto sameRange = [from, to](auto& r) { return r.from == from && r.to == to; };
        if (auto* record = find<RangeBtnStatus>(BtnStatus::Range, sameRange)) {
            // One record serves the whole range: after channel 2 and then channel 3 of 1 to 4, it
            // holds code 3.
            record->code = code;
            record->value = value;
            return;
        }
        m_records.push_back(std::make_unique<RangeBtnStatus>(code, value, from, to));
        return;
    }
    setSingle(code, value);
}

void ButtonStatusSaver::setButtonsStatus(int code, int value, const QVector<int>& channels)
{
    if (code == 0)
        return;
    if (channels.isEmpty()) {
        setSingle(code, value);
        return;
    }
    // Lists are compared with their order, so 1, 2 and 2, 1 are two groups.
    if (auto* record = find<BtnsStatus>(BtnStatus::List, [&](auto& r) { return r.channels == channels; })) {
        record->code = code;
        record->value = value;
        return;
    }
    m_records.push_back(std::make_unique<BtnsStatus>(code, value, channels));
}

void ButtonStatusSaver::setLevel(int levelCode, int value)
{
    if (levelCode == 0)
        return;
    auto sameLevel = [levelCode](auto& r) { return r.code == 0 && r.from == levelCode; };
    if (auto* record = find<SingleBtnStatus>(BtnStatus::Single, sameLevel)) {
        record->to = value;
        return;
    }
    m_records.push_back(std::make_unique<SingleBtnStatus>(0, 0, levelCode, value));
}

bool ButtonStatusSaver::lastLevel(int levelCode, int* value) const
{
    if (levelCode == 0)
        return false;
    auto sameLevel = [levelCode](auto& r) { return r.code == 0 && r.from == levelCode; };
    const auto* record = find<SingleBtnStatus>(BtnStatus::Single, sameLevel);
    // The caller's value stays untouched here, so the result has to be checked first.
    if (!record)
        return false;
    *value = record->to;
    return true;
}

QByteArray ButtonStatusSaver::serialize() const
{
    QByteArray blob;
    if (m_records.empty())
        return blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    // The fixed stream version keeps the encoding the same whichever Qt the program is built with.
    out.setVersion(QDataStream::Qt_5_4);
    // The 0 holds the place of the count, at offset 4 behind the first number, until the loop
    // knows it.
    out << qint32(1) << qint32(0);
    qint32 written = 0;
    for (const auto& record : m_records) {
        // Tested before writing, so the last record may run past the limit. With 20-byte records
        // after the 8-byte head, the size is 4068 after 203 records, one more is written, and the
        // loop stops at 4088.
        if (blob.size() > BlobSoftLimit)
            break;
        record->write(out);
        ++written;
    }
    // The panel reads exactly as many records as the count says, so the count must be that of
    // the records that fit, not of all the records held.
    out.device()->seek(4);
    out << written;
    return blob;
}

// The context's table of files opened by the program's file built-ins, and the reads, writes
// and seeks on them.
#include "ast.h"

#include "model/array.h"
#include "model/numbers.h"

#include <QFileDevice>
#include <QIODevice>

#include <algorithm>
#include <limits>

namespace {

constexpr int FirstHandle = 4;
constexpr qint64 UnknownHandle = -1;
constexpr qint64 Failed = -5;
constexpr qint64 BadCount = -6;
constexpr qint64 ClosedTwice = -7;
constexpr qint64 AtEnd = -9;

// Reads and writes go through buffers of at most this size, so a count far beyond what the
// file holds, or beyond what the program's buffer keeps, costs no more memory than this.
constexpr qint64 Chunk = 64 * 1024;

// What a device can still give from its position; for a pipe or a terminal, the count asked.
qint64 readableBytes(const QIODevice* device, qint64 count)
{
    if (device->isSequential())
        return count;
    return std::min(count, std::max<qint64>(0, device->size() - device->pos()));
}

// The next piece of a line, `size` bytes or up to and including its end when that comes
// first; a CR LF whose LF comes just after the piece is taken whole while the line has room
// for it. A line ends after a line feed, after a carriage return followed by one, or after a
// carriage return alone, as lines written by FILE_WRITE_LINE end.
QByteArray linePiece(QIODevice* device, qint64 size, qint64 room, bool* ended)
{
    *ended = false;
    // One byte more than the piece, to see whether a carriage return last in it starts a CR LF.
    const QByteArray ahead = device->peek(size + 1);
    qint64 take = std::min<qint64>(ahead.size(), size);
    for (qint64 i = 0; i < take; ++i) {
        const char byte = ahead.at(int(i));
        if (byte != '\n' && byte != '\r')
            continue;
        const bool crlf = byte == '\r' && i + 1 < ahead.size() && ahead.at(int(i + 1)) == '\n';
        take = std::min(crlf ? i + 2 : i + 1, room);
        *ended = true;
        break;
    }
    return device->read(take);
}

// Each byte as a signed 8-bit number into the buffer's elements from `index` on; places beyond
// the buffer's size are skipped.
void storeBytes(Array* buffer, qint64 index, const QByteArray& bytes)
{
    const qint64 last = std::min<qint64>(index + bytes.size() - 1, buffer->maxLength());
    for (qint64 i = index; i <= last; ++i)
        buffer->setNumberAt(int(i), static_cast<qint8>(bytes.at(int(i - index))), false);
}

// One byte from each number element 1..count of the buffer, the low 8 bits of its value; other
// elements give nothing. Beyond the buffer's size there is no element to give one.
QByteArray bufferBytes(Array* buffer, qint64 count)
{
    QByteArray bytes;
    const int last = int(std::min<qint64>(count, buffer->maxLength()));
    for (int i = 1; i <= last; ++i) {
        double number = 0.0;
        if (buffer->numberAt(i, &number))
            bytes.append(static_cast<char>(static_cast<quint8>(static_cast<quint64>(toInteger(number)))));
    }
    return bytes;
}

// Written data reaches the file before the write counts as done: a full disk shows here and
// not, unseen, when the file is closed.
bool flushed(QIODevice* device)
{
    auto* file = qobject_cast<QFileDevice*>(device);
    return !file || file->flush();
}

// The bytes, and after them a carriage return when they are a line: their count, -5 for no
// bytes, -1 when the device refuses them.
qint64 writeToDevice(QIODevice* device, const QByteArray& bytes, bool lineEnd)
{
    if (bytes.isEmpty())
        return Failed;
    // A file opened for reading refuses, as the device would, but without its warning.
    if (!device->isWritable())
        return -1;
    const qint64 written = device->write(bytes);
    // A line whose text or end did not go out is a failed write, whatever part of it did.
    const qint64 ended = lineEnd && written >= 0 ? device->write("\r", 1) : 0;
    if (written < 0 || ended < 0 || !flushed(device))
        return -1;
    return written + ended;
}

} // namespace

int AST::addFile(QIODevice* device)
{
    if (!device || m_nextFileHandle == std::numeric_limits<int>::max())
        return -1;
    const int handle = m_nextFileHandle++;
    m_files.insert(handle, device);
    return handle;
}

QIODevice* AST::openFile(qint64 handle, qint64* code) const
{
    QIODevice* device =
        handle >= FirstHandle && handle < m_nextFileHandle ? m_files.value(int(handle)) : nullptr;
    if (device && device->isOpen())
        return device;
    // A handle handed out before and no longer in the table was closed.
    *code = handle >= FirstHandle && handle < m_nextFileHandle ? Failed : UnknownHandle;
    return nullptr;
}

int AST::closeFile(qint64 handle)
{
    if (handle < FirstHandle || handle >= m_nextFileHandle)
        return int(UnknownHandle);
    QIODevice* device = m_files.take(int(handle));
    if (!device || !device->isOpen()) {
        delete device;
        return int(ClosedTwice);
    }
    device->close();
    delete device;
    return 0;
}

qint64 AST::readFile(qint64 handle, Array* buffer, qint64 count)
{
    return readIntoBuffer(handle, buffer, count, false);
}

qint64 AST::readLineFromFile(qint64 handle, Array* buffer, qint64 count)
{
    return readIntoBuffer(handle, buffer, count, true);
}

qint64 AST::readIntoBuffer(qint64 handle, Array* buffer, qint64 count, bool oneLine)
{
    qint64 code = 0;
    QIODevice* device = openFile(handle, &code);
    if (!device)
        return code;
    if (device->atEnd())
        return AtEnd;
    if (count <= 0)
        return BadCount;
    // A line keeps room for the terminating zero of the count the program gave.
    const qint64 wanted = readableBytes(device, oneLine ? count - 1 : count);
    qint64 total = 0;
    while (total < wanted) {
        const qint64 size = std::min(wanted - total, Chunk);
        bool ended = false;
        const QByteArray piece =
            oneLine ? linePiece(device, size, wanted - total, &ended) : device->read(size);
        if (piece.isEmpty())
            break;
        if (buffer)
            storeBytes(buffer, total + 1, piece);
        total += piece.size();
        if (piece.size() < size || ended)
            break;
    }
    return total > 0 ? total : Failed;
}

qint64 AST::seekFile(qint64 handle, qint64 position)
{
    qint64 code = 0;
    QIODevice* device = openFile(handle, &code);
    if (!device)
        return code;
    if (position > device->size())
        return BadCount;
    if (position < 0 || !device->seek(position))
        return Failed;
    return position;
}

qint64 AST::writeFile(qint64 handle, Array* buffer, qint64 count)
{
    return writeFromBuffer(handle, buffer, count, false);
}

qint64 AST::writeLineToFile(qint64 handle, Array* buffer, qint64 count)
{
    return writeFromBuffer(handle, buffer, count, true);
}

qint64 AST::writeFile(qint64 handle, const QByteArray& text, qint64 count)
{
    return writeFromText(handle, text, count, false);
}

qint64 AST::writeLineToFile(qint64 handle, const QByteArray& text, qint64 count)
{
    return writeFromText(handle, text, count, true);
}

qint64 AST::writeFromBuffer(qint64 handle, Array* buffer, qint64 count, bool lineEnd)
{
    qint64 code = 0;
    QIODevice* device = openFile(handle, &code);
    if (!device)
        return code;
    return writeToDevice(device, buffer ? bufferBytes(buffer, count) : QByteArray(), lineEnd);
}

qint64 AST::writeFromText(qint64 handle, const QByteArray& text, qint64 count, bool lineEnd)
{
    qint64 code = 0;
    QIODevice* device = openFile(handle, &code);
    if (!device)
        return code;
    return writeToDevice(device, text.left(int(std::clamp<qint64>(count, 0, text.size()))), lineEnd);
}

void AST::closeAllFiles()
{
    for (QIODevice* device : qAsConst(m_files)) {
        if (device->isOpen())
            device->close();
        delete device;
    }
    m_files.clear();
}

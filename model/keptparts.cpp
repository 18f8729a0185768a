#include "keptparts.h"

#include "device.h"
#include "deviceexpr.h"
#include "nodeutil.h"
#include "programio.h"

#include "interpreter/ast.h"

#include <QDataStream>
#include <QIODevice>

#include <atomic>
#include <type_traits>
#include <typeinfo>

#include <zlib.h>

namespace {
thread_local int keepingDepth = 0;
thread_local int readingBackDepth = 0;
// The version of the stream the kept parts came from. The runtime loads one program at a time.
std::atomic<int> keptVersion{QDataStream::Qt_5_4};

// Around the reading back of a kept part: device references resolve as at the load, and parts
// read now are read whole.
class ReadingBack
{
public:
    ReadingBack() : m_keeping(keepingDepth)
    {
        ++readingBackDepth;
        keepingDepth = 0;
    }
    ~ReadingBack()
    {
        --readingBackDepth;
        keepingDepth = m_keeping;
    }
    ReadingBack(const ReadingBack&) = delete;
    ReadingBack& operator=(const ReadingBack&) = delete;

private:
    int m_keeping;
};

// Kept bytes are packed: a first byte says whether the rest is the part's bytes as they stand
// (0), or their length (4 bytes, little-endian) and the bytes deflated, alone (1) or against
// the context's dictionary (2): the first parts the load kept, whose names, tags and counts
// the later parts repeat. Each is a few hundred bytes: one small stream per thread, reset
// for each part, costs a few microseconds where a fresh stream each time would cost a quarter
// of a megabyte to set up.
class Packer
{
public:
    Packer()
    {
        m_deflating = deflateInit2(&m_deflate, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -WindowBits, MemoryLevel,
                                   Z_DEFAULT_STRATEGY) == Z_OK;
        m_inflating = inflateInit2(&m_inflate, -WindowBits) == Z_OK;
    }
    ~Packer()
    {
        if (m_deflating)
            deflateEnd(&m_deflate);
        if (m_inflating)
            inflateEnd(&m_inflate);
    }
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    QByteArray pack(const QByteArray& bytes, const QByteArray& dictionary)
    {
        QByteArray packed;
        const uLong size = uLong(bytes.size());
        if (m_deflating && deflateReset(&m_deflate) == Z_OK &&
            setDictionary(&m_deflate, dictionary, deflateSetDictionary)) {
            packed.resize(int(HeaderSize + deflateBound(&m_deflate, size)));
            packed[0] = dictionary.isEmpty() ? '\1' : '\2';
            for (int i = 0; i < 4; ++i)
                packed[1 + i] = char((size >> (8 * i)) & 0xff);
            m_deflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
            m_deflate.avail_in = uInt(size);
            m_deflate.next_out = reinterpret_cast<Bytef*>(packed.data() + HeaderSize);
            m_deflate.avail_out = uInt(packed.size() - HeaderSize);
            if (deflate(&m_deflate, Z_FINISH) == Z_STREAM_END && HeaderSize + m_deflate.total_out < size)
                packed.resize(int(HeaderSize + m_deflate.total_out));
            else
                packed.clear();
        }
        if (packed.isEmpty()) {
            packed.reserve(bytes.size() + 1);
            packed.append('\0').append(bytes);
        }
        packed.squeeze();
        return packed;
    }

    QByteArray unpack(const QByteArray& packed, const QByteArray& dictionary)
    {
        if (packed.isEmpty())
            return QByteArray();
        const char form = packed.at(0);
        if (form == '\0')
            return packed.mid(1);
        if (packed.size() < HeaderSize || !m_inflating || inflateReset(&m_inflate) != Z_OK)
            return QByteArray();
        if (form == '\2' &&
            (dictionary.isEmpty() || !setDictionary(&m_inflate, dictionary, inflateSetDictionary)))
            return QByteArray();
        uLong size = 0;
        for (int i = 0; i < 4; ++i)
            size |= uLong(uchar(packed.at(1 + i))) << (8 * i);
        QByteArray bytes(int(size), Qt::Uninitialized);
        m_inflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData() + HeaderSize));
        m_inflate.avail_in = uInt(packed.size() - HeaderSize);
        m_inflate.next_out = reinterpret_cast<Bytef*>(bytes.data());
        m_inflate.avail_out = uInt(size);
        if (inflate(&m_inflate, Z_FINISH) != Z_STREAM_END || m_inflate.total_out != size)
            return QByteArray();
        return bytes;
    }

private:
    template <class Set> static bool setDictionary(z_stream* stream, const QByteArray& dictionary, Set set)
    {
        return dictionary.isEmpty() || set(stream, reinterpret_cast<const Bytef*>(dictionary.constData()),
                                           uInt(dictionary.size())) == Z_OK;
    }

    static constexpr int WindowBits = 13;
    static constexpr int MemoryLevel = 3;
    static constexpr int HeaderSize = 5;
    z_stream m_deflate{};
    z_stream m_inflate{};
    bool m_deflating = false;
    bool m_inflating = false;
};

// The dictionary is the first parts kept, up to this size: within the window, so that a part
// reaches all of it.
constexpr int DictionarySize = 6 << 10;
// The first parts the current load kept, until there are enough of them for the dictionary.
thread_local QByteArray firstParts;

QByteArray contextDictionary()
{
    AST* ast = AST::instance();
    return ast ? ast->keptDictionary() : QByteArray();
}

QByteArray pack(const QByteArray& bytes)
{
    thread_local Packer packer;
    AST* ast = AST::instance();
    const QByteArray dictionary = ast ? ast->keptDictionary() : QByteArray();
    QByteArray packed = packer.pack(bytes, dictionary);
    if (ast && dictionary.isEmpty()) {
        firstParts.append(bytes);
        if (firstParts.size() >= DictionarySize) {
            ast->setKeptDictionary(firstParts.right(DictionarySize));
            firstParts = QByteArray();
        }
    }
    return packed;
}

QByteArray unpack(const QByteArray& packed)
{
    thread_local Packer packer;
    return packer.unpack(packed, contextDictionary());
}

// Reads one part with `read` and, when it can be kept, gives back its bytes and deletes it
// (`*part` is then null). The part is read among scratch nodes, so that deleting it gives its
// memory back. A part that cannot be kept stays as read.
template <class T, class Read> QByteArray keep(QDataStream& in, T** part, Read read)
{
    QIODevice* device = in.device();
    if (keepingDepth == 0 || !device || device->isSequential() || !streamOk(in)) {
        *part = read();
        return QByteArray();
    }
    const qint64 from = device->pos();
    // Devices a device expression reads from its payload go to the context; those of a part
    // that is deleted go with it.
    QObject* context = AST::instance();
    const int contextChildren = context ? context->children().size() : 0;
    {
        const NodeScratch scratch;
        *part = read();
    }
    const qint64 to = device->pos();
    if (!*part || !streamOk(in) || to <= from)
        return QByteArray();
    QByteArray bytes;
    if (device->seek(from))
        bytes = device->read(to - from);
    if (!device->seek(to) || bytes.size() != to - from) {
        in.setStatus(QDataStream::ReadCorruptData);
        return QByteArray();
    }
    KeptParts::takeBackDeviceNodes(*part);
    delete *part;
    *part = nullptr;
    if (context) {
        const QObjectList added = context->children().mid(contextChildren);
        for (QObject* child : added) {
            if (qobject_cast<Device*>(child))
                delete child;
        }
    }
    return pack(bytes);
}
} // namespace

namespace KeptParts {

Keeping::Keeping(const QDataStream& in)
{
    ++keepingDepth;
    keptVersion.store(in.version());
}

Keeping::~Keeping()
{
    --keepingDepth;
    firstParts = QByteArray();
    // The scratch nodes are gone; their last region goes with them.
    NodeScratch::release();
}

bool readingBack()
{
    return readingBackDepth != 0;
}

Statement* readStatement(QDataStream& in, NodeOwner* parent, QByteArray* kept)
{
    Statement* statement = nullptr;
    *kept = keep(in, &statement, [&] { return ::readStatement(in, parent); });
    return statement;
}

Statement* readBack(const QByteArray& kept, NodeOwner* parent)
{
    if (kept.isEmpty())
        return nullptr;
    const QByteArray bytes = unpack(kept);
    QDataStream in(bytes);
    in.setVersion(keptVersion.load());
    const ReadingBack reading;
    return ::readStatement(in, parent);
}

CompoundStatement* readBody(QDataStream& in, NodeOwner* parent)
{
    CompoundStatement* body = nullptr;
    QByteArray bytes = keep(in, &body, [&] {
        auto* read = new CompoundStatement(parent);
        read->read(in);
        return read;
    });
    if (!bytes.isEmpty())
        body = new KeptBody(std::move(bytes), parent);
    return body;
}

void takeBackDeviceNodes(const NodeOwner* owner)
{
    // Every node of a part is asked, and the compiler asks for every part it writes ahead: the
    // exact type is told in a comparison, where a cast would search the classes of each node.
    static_assert(std::is_final<DeviceExpr>::value, "a class derived from DeviceExpr would be missed");
    NodeOwner* context = AST::instance();
    for (TreeNode* node = owner->firstChild(); node; node = node->nextSibling()) {
        if (typeid(*node) == typeid(DeviceExpr)) {
            auto* device = static_cast<DeviceExpr*>(node);
            TreeNode* named = device->deviceNode();
            if (named && context && named->parent() == context)
                named->setParent(device);
        }
        takeBackDeviceNodes(node);
    }
}

} // namespace KeptParts

void KeptStatement::set(NodeOwner* owner, Statement* statement)
{
    m_kept = QByteArray();
    NodeUtil::adopt(owner, m_statement, statement);
}

void KeptStatement::read(QDataStream& in, NodeOwner* owner)
{
    QByteArray kept;
    set(owner, KeptParts::readStatement(in, owner, &kept));
    m_kept = std::move(kept);
}

void KeptStatement::write(QDataStream& out) const
{
    if (m_kept.isEmpty()) {
        writeExpression(out, m_statement);
        return;
    }
    const QByteArray bytes = unpack(m_kept);
    out.writeRawData(bytes.constData(), bytes.size());
}

void KeptStatement::readBack(NodeOwner* owner) const
{
    Statement* statement = KeptParts::readBack(m_kept, owner);
    m_kept = QByteArray();
    NodeUtil::adopt(owner, m_statement, statement);
}

KeptBody::KeptBody(QByteArray bytes, NodeOwner* parent) : CompoundStatement(parent), m_bytes(std::move(bytes))
{
}

void KeptBody::write(QDataStream& out) const
{
    if (m_bytes.isEmpty()) {
        CompoundStatement::write(out);
        return;
    }
    const QByteArray bytes = unpack(m_bytes);
    out.writeRawData(bytes.constData(), bytes.size());
}

Flow KeptBody::run()
{
    if (!m_bytes.isEmpty()) {
        {
            const QByteArray bytes = unpack(m_bytes);
            QDataStream in(bytes);
            in.setVersion(keptVersion.load());
            const ReadingBack reading;
            read(in);
        }
        m_bytes = QByteArray();
    }
    return CompoundStatement::run();
}

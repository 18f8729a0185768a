#include "keptparts.h"

#include "device.h"
#include "deviceexpr.h"
#include "nodeutil.h"
#include "programio.h"

#include "interpreter/ast.h"

#include <QDataStream>
#include <QIODevice>

#include <atomic>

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
// (0) or compressed (1). Names are UTF-16 and counts 32-bit, so parts compress to about half.
QByteArray pack(const QByteArray& bytes)
{
    QByteArray packed = qCompress(bytes);
    if (!packed.isEmpty() && packed.size() < bytes.size()) {
        packed.prepend('\1');
    } else {
        packed = bytes;
        packed.prepend('\0');
    }
    packed.squeeze();
    return packed;
}

QByteArray unpack(const QByteArray& packed)
{
    if (packed.isEmpty())
        return QByteArray();
    const QByteArray rest = packed.mid(1);
    return packed.at(0) == '\1' ? qUncompress(rest) : rest;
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
    NodeOwner* context = AST::instance();
    for (TreeNode* node = owner->firstChild(); node; node = node->nextSibling()) {
        if (auto* device = nodeCast<DeviceExpr*>(node)) {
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

KeptBody::KeptBody(QByteArray bytes, NodeOwner* parent) : CompoundStatement(parent), m_bytes(std::move(bytes)) {}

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

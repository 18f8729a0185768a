/*
 * Writes and reads the values, device references and text lists of a program object through a
 * QDataStream. A value goes out as a presence flag, a tag and its payload, and reading follows the
 * same order, using the tag to pick the class to make. Devices that are symbols travel by name and
 * are looked up again in the interpreter context; others carry their payload. Nesting is counted
 * on both sides, and going too deep shows in the stream's status.
 */
#include "programio.h"

#include "array.h"
#include "devchan.h"
#include "device.h"
#include "double.h"
#include "keptparts.h"
#include "structtype.h"

#include "interpreter/ast.h"
#include "interpreter/scopeguards.h"

#include <QDataStream>

namespace {
// One count per thread, so reads on different threads do not add up, while nested reads on one
// thread share it.
thread_local int g_nodeDepth = 0;
thread_local int g_writeDepth = 0;

// Picks the class of a tag-100 value by the type code in its header: devchan and devlev
// values carry their own payload under the same tag as member lists.
BasicType* makeStructFromHeader(const ValueHeader& header, QObject* parent)
{
    AST* ast = AST::instance();
    if (ast && ast->isBuiltinType(header.typeCode)) {
        const int devChanId = ast->customTypeId(QStringLiteral("devchan"));
        const int devLevId = ast->customTypeId(QStringLiteral("devlev"));
        if (header.typeCode == devChanId)
            return new DevChan(parent);
        if (header.typeCode == devLevId)
            return new DevLev(parent);
    }
    return new StructType(parent);
}
} // namespace

// The count rises even past the limit, because the destructor lowers it regardless. Level 1000 is
// still accepted; level 1001 marks the stream corrupt.
NodeDepthGuard::NodeDepthGuard(QDataStream& in) : m_ok(++g_nodeDepth <= MaxNodeDepth)
{
    if (!m_ok)
        in.setStatus(QDataStream::ReadCorruptData);
}

NodeDepthGuard::~NodeDepthGuard()
{
    --g_nodeDepth;
}

NodeWriteDepthGuard::NodeWriteDepthGuard(QDataStream& out) : m_ok(++g_writeDepth <= MaxNodeDepth)
{
    if (!m_ok)
        out.setStatus(QDataStream::WriteFailed);
}

NodeWriteDepthGuard::~NodeWriteDepthGuard()
{
    --g_writeDepth;
}

bool streamOk(const QDataStream& in)
{
    return in.status() == QDataStream::Ok;
}

void writeValue(QDataStream& out, const BasicType* value)
{
    if (!value) {
        out << false;
        return;
    }
    // Counted after the presence flag, where the reader counts it.
    NodeWriteDepthGuard guard(out);
    if (!guard.ok())
        return;
    out << true << qint32(value->valueTag());
    value->write(out);
}

BasicType* readValue(QDataStream& in, QObject* parent)
{
    bool present = false;
    in >> present;
    if (!present || !streamOk(in))
        return nullptr;
    qint32 tag = 0;
    in >> tag;
    if (!streamOk(in))
        return nullptr;
    NodeDepthGuard guard(in);
    if (!guard.ok())
        return nullptr;
    BasicType* value = nullptr;
    switch (tag) {
    case ValueTag::Double:
        value = new Double(parent);
        break;
    case ValueTag::Array:
        value = new Array(parent);
        break;
    case ValueTag::Device:
        value = new Device(parent);
        break;
    case ValueTag::Struct: {
        // The header is read before the object exists, as its type code chooses the class. It is
        // then applied to the new object, so only the body is left to read.
        const ValueHeader header = BasicType::readHeaderFields(in);
        value = makeStructFromHeader(header, parent);
        value->applyHeader(header);
        value->readBody(in);
        return value;
    }
    default:
        return nullptr;
    }
    value->read(in);
    // The value is returned even when its payload broke off, so the caller has to check the
    // stream's status as well as the pointer.
    return value;
}

bool isSymbolDevice(const Device* device)
{
    AST* ast = AST::instance();
    if (!device || !ast || device->name().isEmpty())
        return false;
    if (ast->findGlobal(device->name()) == device)
        return true;
    return ast->findLocal(device->name()) == device;
}

namespace DeviceRefKind {
enum : int { Local = 0, Global = 1, Payload = 10 };
}

void writeDeviceRef(QDataStream& out, const Device* device)
{
    if (!device) {
        out << false;
        return;
    }
    out << true;
    AST* ast = AST::instance();
    const QString name = device->name();
    if (ast && !name.isEmpty()) {
        // A matching name is not enough: the lookup must give this very device, or the name would
        // lead the reader to another one. A device that fails both lookups goes out as payload.
        if (ast->isLocalScope() && ast->findLocal(name) == device) {
            out << qint32(DeviceRefKind::Local) << name;
            return;
        }
        if (ast->findGlobal(name) == device) {
            out << qint32(DeviceRefKind::Global) << name;
            return;
        }
    }
    out << qint32(DeviceRefKind::Payload);
    device->write(out);
}

Device* readDeviceRef(QDataStream& in, QObject* owner)
{
    bool present = false;
    in >> present;
    if (!present || !streamOk(in))
        return nullptr;
    qint32 kind = -1;
    in >> kind;
    if (!streamOk(in))
        return nullptr;
    AST* ast = AST::instance();
    switch (kind) {
    case DeviceRefKind::Local:
    case DeviceRefKind::Global: {
        QString name;
        in >> name;
        if (!ast || !streamOk(in))
            return nullptr;
        BasicType* symbol = nullptr;
        if (KeptParts::readingBack()) {
            // As at the load, whatever runs now: no locals in scope, and the program's own
            // global under any a wait body installs over it.
            if (kind == DeviceRefKind::Global)
                symbol = GlobalScopeGuard::programGlobal(name);
        } else {
            symbol = kind == DeviceRefKind::Local ? ast->findLocal(name) : ast->findGlobal(name);
        }
        // Null when nothing has that name or when the symbol is not a device.
        return qobject_cast<Device*>(symbol);
    }
    case DeviceRefKind::Payload: {
        auto* device = new Device(owner);
        device->read(in);
        return device;
    }
    default:
        return nullptr;
    }
}

QStringList readStringList(QDataStream& in)
{
    QStringList list;
    qint32 count = 0;
    in >> count;
    // With a count of a million but two texts in the stream, the third read fails and the list
    // keeps two. A negative count gives an empty list.
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        QString text;
        in >> text;
        if (streamOk(in))
            list.append(text);
    }
    return list;
}

void writeStringList(QDataStream& out, const QStringList& list)
{
    out << qint32(list.size());
    for (const QString& text : list)
        out << text;
}

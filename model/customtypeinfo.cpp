/*
 * Describes structure types and builds values from the descriptions. A type keeps its member
 * declarations in order, each with a name, a type code and dimensions; creating an instance makes
 * a fresh value for each usable declaration, and nested structures come back into the same code
 * through the AST's table of types. The streamed form is the name, a count and then the entries.
 * The devchan and devlev types declare their members here too, but create value classes of their
 * own.
 */
#include "customtypeinfo.h"

#include "array.h"
#include "devchan.h"
#include "device.h"
#include "double.h"

#include "interpreter/ast.h"

#include <QDataStream>

TypeDecl::TypeDecl(QObject* parent) : QObject(parent) {}

// Dimensions are appended to those already present, so this expects a newly made declaration.
void TypeDecl::read(QDataStream& in)
{
    qint32 type = 0, count = 0;
    in >> m_name >> type >> count;
    m_type = type;
    // The status check ends the loop at the first failed read, however large the count claims to
    // be.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint32 dimension = 0;
        in >> dimension;
        if (in.status() == QDataStream::Ok)
            m_dimensions.append(dimension);
    }
}

void TypeDecl::write(QDataStream& out) const
{
    out << m_name << qint32(m_type) << qint32(m_dimensions.size());
    for (int d : m_dimensions)
        out << qint32(d);
}

CustomTypeInfo::CustomTypeInfo(QObject* parent) : QObject(parent) {}

TypeDecl* CustomTypeInfo::member(int index) const
{
    if (index < 0 || index >= m_members.size())
        return nullptr;
    return m_members.at(index);
}

void CustomTypeInfo::addMember(TypeDecl* decl)
{
    if (!decl)
        return;
    // As the QObject parent, the type deletes the declaration along with itself.
    decl->setParent(this);
    m_members.append(decl);
}

void CustomTypeInfo::read(QDataStream& in)
{
    qint32 count = 0;
    in >> m_name >> count;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        auto* decl = new TypeDecl(this);
        decl->read(in);
        m_members.append(decl);
    }
}

void CustomTypeInfo::write(QDataStream& out) const
{
    out << m_name << qint32(m_members.size());
    for (const TypeDecl* decl : m_members)
        decl->write(out);
}

namespace {
// The first row of each level below the outer array of a member declared with dimensions dims,
// each level holding it as its element 1 and of length 1 as a declared variable's rows are: the
// rows are written into the program object and a store with the outer array, and the rows after
// the first are made like it.
void addRows(Array* outer, int code, const QList<int>& dims)
{
    Array* previous = outer;
    // For the dimensions 2, 3, 4 the outer array (2) gets a row of maximum 3 as element 1, and
    // that row gets one of maximum 4 as its own element 1. The innermost row keeps no elements.
    // With one dimension the loop does nothing.
    for (int j = 1; j < dims.size(); ++j) {
        auto* inner = new Array();
        inner->setTypeCode(code);
        inner->setMaxLength(dims.at(j));
        previous->setElement(1, inner);
        previous->setLength(1);
        previous = inner;
    }
}

// A structure type that (wrongly) contains itself must not recurse forever.
int g_instanceDepth = 0;
// Counts createInstance() calls nested in each other. A type containing itself gives 65 nested
// values: the calls at depths 0 to 63 fill in members, the one at depth 64 returns an empty
// structure.
constexpr int MaxInstanceDepth = 64;

// Dimensions are decided first: an array only carries the type code, and no structure or device is
// made for its elements. Without dimensions, a code that is neither the device code nor a known
// custom type becomes a number starting at 0.
BasicType* makeMemberValue(const TypeDecl* decl)
{
    const int code = decl->type();
    const QList<int> dims = decl->dimensions();
    if (dims.isEmpty()) {
        if (code == TypeCode::Device)
            return new Device();
        AST* ast = AST::instance();
        if (CustomTypeInfo* info = ast ? ast->customType(code) : nullptr) {
            StructType* value = info->createInstance();
            if (value)
                value->setTypeCode(code);
            return value;
        }
        return new Double(code, 0.0);
    }
    auto* outer = new Array();
    outer->setTypeCode(code);
    outer->setMaxLength(dims.first());
    addRows(outer, code, dims);
    return outer;
}
} // namespace

void CustomTypeInfo::completeRows(StructType* value) const
{
    for (const TypeDecl* decl : m_members) {
        // With fewer than two dimensions there are no rows to add.
        if (!decl || decl->dimensions().size() < 2)
            continue;
        auto* member = arrayCast(value->member(decl->name()));
        // Anything held is the program's: only a member holding nothing gets its rows.
        if (member && member->length() == 0 && member->lastHeldIndex() == 0)
            addRows(member, decl->type(), decl->dimensions());
    }
}

StructType* CustomTypeInfo::createInstance()
{
    auto* value = new StructType(AST::instance());
    // Returns before the counter is raised, so there is nothing to lower again, and the caller
    // still gets a value instead of null.
    if (g_instanceDepth >= MaxInstanceDepth)
        return value;
    ++g_instanceDepth;
    for (const TypeDecl* decl : m_members) {
        if (!decl)
            continue;
        BasicType* member = makeMemberValue(decl);
        if (!member)
            continue;
        const QString key = normalizedName(decl->name());
        // The first member of a name wins. A later duplicate, or a name that normalizes to
        // nothing, is deleted here because the structure has not taken it.
        if (key.isEmpty() || value->member(key)) {
            delete member;
            continue;
        }
        value->addMember(key, member);
    }
    // Must be reached after every increment, so the loop above skips members with continue and
    // does not return early.
    --g_instanceDepth;
    return value;
}

DevChanTypeInfo::DevChanTypeInfo(QObject* parent) : CustomTypeInfo(parent)
{
    setName(QStringLiteral("devchan"));
    // Made without a parent, since addMember() sets it.
    auto* device = new TypeDecl;
    device->setName(QStringLiteral("device"));
    device->setType(TypeCode::Device);
    addMember(device);
    auto* channel = new TypeDecl;
    channel->setName(QStringLiteral("channel"));
    channel->setType(TypeCode::Integer);
    addMember(channel);
}

StructType* DevChanTypeInfo::createInstance()
{
    // The declared members are not walked here: DevChan is constructed directly, so a change to
    // the declarations above does not change this value.
    return new DevChan(AST::instance());
}

DevLevTypeInfo::DevLevTypeInfo(QObject* parent) : CustomTypeInfo(parent)
{
    setName(QStringLiteral("devlev"));
    auto* device = new TypeDecl;
    device->setName(QStringLiteral("device"));
    device->setType(TypeCode::Device);
    addMember(device);
    auto* level = new TypeDecl;
    level->setName(QStringLiteral("level"));
    level->setType(TypeCode::Integer);
    addMember(level);
}

StructType* DevLevTypeInfo::createInstance()
{
    // As with devchan, the value comes from its own class and not from the declarations.
    return new DevLev(AST::instance());
}

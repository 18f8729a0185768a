#include "basictype.h"

#include "customtypeinfo.h"
#include "programio.h"

#include "interpreter/ast.h"
#include "interpreter/storagemanager.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QVector>

BasicType::BasicType(QObject* parent) : QObject(parent) {}

thread_local quint64 BasicType::s_deletions = 0;

BasicType::~BasicType()
{
    ++s_deletions;
    if (m_localEntries > 0 && m_localOf)
        m_localOf->forgetLocal(this);
    // A global deleted while in the table leaves it, and expressions that kept it let it go.
    if (m_global) {
        if (auto* ast = qobject_cast<AST*>(parent()))
            ast->forgetGlobal(this);
    }
}

QString normalizedName(const QString& name)
{
    return name.trimmed().toUpper();
}

namespace {
// The shared names: an open-addressed table of the copies themselves, a word per place and at
// least half of the places free. A hash set's node per name took four times the memory, and a
// large program holds tens of thousands of names.
class SharedNames
{
public:
    static constexpr int MaxNames = 1 << 16;

    // Where a name's search starts. Names of a program come in runs that differ in a last
    // digit or two (VOLUME_1, VOLUME_2, ...), and the plain string hash gives such a run
    // neighbouring values: taken as they are, they filled the table in long stretches that
    // every search walked to its end. Mixed, they spread over the table.
    static int placeOf(const QString& name, int mask)
    {
        quint32 h = qHash(name);
        h ^= h >> 16;
        h *= 0x85ebca6bu;
        h ^= h >> 13;
        h *= 0xc2b2ae35u;
        h ^= h >> 16;
        return int(h) & mask;
    }

    QString share(const QString& name)
    {
        if (m_used * 2 >= m_places.size())
            grow();
        const int mask = m_places.size() - 1;
        for (int at = placeOf(name, mask);; at = (at + 1) & mask) {
            QString& place = m_places[at];
            if (place.isNull()) {
                place = name;
                ++m_used;
                return name;
            }
            if (place == name)
                return place;
        }
    }

private:
    void grow()
    {
        // Past the most the table keeps it starts again: it only ever saves memory.
        const bool full = m_used >= MaxNames;
        QVector<QString> old;
        old.swap(m_places);
        m_places.resize(full || old.isEmpty() ? 1024 : old.size() * 2);
        m_used = 0;
        if (full)
            return;
        const int mask = m_places.size() - 1;
        for (const QString& name : qAsConst(old)) {
            if (name.isNull())
                continue;
            int at = placeOf(name, mask);
            while (!m_places[at].isNull())
                at = (at + 1) & mask;
            m_places[at] = name;
            ++m_used;
        }
    }

    QVector<QString> m_places;
    int m_used = 0;
};
} // namespace

QString sharedName(const QString& name)
{
    // A null and an empty text would share a place, but a program object keeps them apart;
    // there is nothing to share in either.
    if (name.isEmpty())
        return name;
    static thread_local SharedNames names;
    return names.share(name);
}

bool isPlainNormalizedName(const QString& name)
{
    const int size = name.size();
    if (size == 0)
        return false;
    const QChar* c = name.constData();
    auto isSpace = [](ushort u) { return u == ' ' || (u >= '\t' && u <= '\r'); };
    if (isSpace(c[0].unicode()) || isSpace(c[size - 1].unicode()))
        return false;
    for (int i = 0; i < size; ++i) {
        const ushort u = c[i].unicode();
        if (u >= 0x80 || (u >= 'a' && u <= 'z'))
            return false;
    }
    return true;
}

namespace {
thread_local bool clonesDetached = false;
}

QObject* cloneParent()
{
    if (clonesDetached)
        return nullptr;
    AST* ast = AST::instance();
    return ast ? ast->temporaries() : nullptr;
}

DetachedClones::DetachedClones() : m_previous(clonesDetached)
{
    clonesDetached = true;
}

DetachedClones::~DetachedClones()
{
    clonesDetached = m_previous;
}

void BasicType::setTypeCode(int code)
{
    m_readsRaw = false;
    if (code >= TypeCode::Integer && code <= TypeCode::Device) {
        m_typeCode = code;
        return;
    }
    AST* ast = AST::instance();
    if (!ast)
        return;
    if (ast->customType(code)) {
        m_typeCode = code;
        return;
    }
    emit ast->error(QCoreApplication::translate("BasicType", "Wrong data type"));
}

void BasicType::setName(const QString& name)
{
    m_name = normalizedName(name);
    nameChanged();
}

void BasicType::nameChanged()
{
    // A name in scope is one a planned block may have checked its own against.
    if (m_localOf && m_localEntries > 0)
        m_localOf->scopeChanged();
}

void BasicType::setConstant(bool constant)
{
    m_constant = constant;
}

void BasicType::setStorage(int storage)
{
    m_storage = storage;
    if (storage == StorageClass::NonVolatile || storage == StorageClass::Persistent)
        s_keptStorageSeen.store(true, std::memory_order_relaxed);
}

void BasicType::writeHeader(QDataStream& out) const
{
    out << qint32(m_typeCode) << m_name << m_constant << qint32(m_storage) << qint32(m_scope)
        << m_initialized;
}

ValueHeader BasicType::readHeaderFields(QDataStream& in)
{
    ValueHeader h;
    qint32 type = 0, storage = 0, scope = 0;
    in >> type >> h.name >> h.constant >> storage >> scope >> h.initialized;
    // The references to the value read later share this copy of its name.
    h.name = sharedName(h.name);
    h.typeCode = type;
    h.storage = storage;
    h.scope = scope;
    return h;
}

void BasicType::applyHeader(const ValueHeader& h)
{
    setTypeCode(h.typeCode);
    setName(h.name);
    setConstant(h.constant);
    setStorage(h.storage);
    m_scope = h.scope;
    m_initialized = h.initialized;
}

void BasicType::write(QDataStream& out) const
{
    writeHeader(out);
}

void BasicType::read(QDataStream& in)
{
    applyHeader(readHeaderFields(in));
    readBody(in);
}

void BasicType::readBody(QDataStream&) {}

void BasicType::copyAttributes(const BasicType* other)
{
    if (!other)
        return;
    // Already normalised when it was set.
    m_name = other->m_name;
    nameChanged();
    setTypeCode(other->m_typeCode);
    setConstant(other->m_constant);
    setStorage(other->m_storage);
    m_scope = other->m_scope;
    m_initialized = other->m_initialized;
}

void BasicType::restoreFromStorage()
{
    if (m_storage != StorageClass::NonVolatile && m_storage != StorageClass::Persistent)
        return;
    if (AST* ast = AST::instance())
        ast->storageManager()->restore(this);
}

QString typeName(int code)
{
    switch (code) {
    case TypeCode::Integer:
        return QStringLiteral("INTEGER");
    case TypeCode::SInteger:
        return QStringLiteral("SINTEGER");
    case TypeCode::Long:
        return QStringLiteral("LONG");
    case TypeCode::SLong:
        return QStringLiteral("SLONG");
    case TypeCode::Char:
        return QStringLiteral("CHAR");
    case TypeCode::Double:
        return QStringLiteral("DOUBLE");
    case TypeCode::Float:
        return QStringLiteral("FLOAT");
    case TypeCode::Device:
        return QStringLiteral("DEVICE");
    default:
        break;
    }
    if (AST* ast = AST::instance()) {
        if (CustomTypeInfo* info = ast->customType(code))
            return info->name();
    }
    return QString();
}

QString storageName(int storage)
{
    switch (storage) {
    case StorageClass::Volatile:
        return QStringLiteral("VOLATILE");
    case StorageClass::NonVolatile:
        return QStringLiteral("NON_VOLATILE");
    case StorageClass::Persistent:
        return QStringLiteral("PERSISTENT");
    default:
        return QString();
    }
}

QString scopeName(int scope)
{
    switch (scope) {
    case Scope::StackVar:
        return QStringLiteral("STACK_VAR");
    case Scope::LocalVar:
        return QStringLiteral("LOCAL_VAR");
    default:
        return QString();
    }
}

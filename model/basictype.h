#pragma once

#include "guard.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

class QDataStream;

namespace TypeCode {
enum : int {
    Integer = 10,
    SInteger = 11,
    Long = 12,
    SLong = 13,
    Char = 14,
    WideChar = 15,
    Double = 16,
    Float = 17,
    Device = 18,
    FirstCustom = 200,
};
}

namespace StorageClass {
enum : int { Volatile = 100, NonVolatile = 101, Persistent = 102 };
}

namespace Scope {
enum : int { StackVar = 103, LocalVar = 104 };
}

// Node tags of values in a program object.
namespace ValueTag {
enum : int { Double = 1, Array = 2, Device = 3, Struct = 100, Other = -1 };
}

// The attributes every value carries in front of its payload.
struct ValueHeader
{
    int typeCode = TypeCode::Integer;
    QString name;
    bool constant = false;
    int storage = StorageClass::Volatile;
    int scope = Scope::LocalVar;
    bool initialized = false;
};

class AST;

// Root of every value a control program holds.
class BasicType : public QObject, public GuardTarget
{
    Q_OBJECT
public:
    explicit BasicType(QObject* parent = nullptr);
    ~BasicType() override;

    // What the value is, for the casts evaluation makes on every step (doubleCast, arrayCast)
    // without going through the meta-object.
    enum class Kind : quint8 { Other, Number, List };
    Kind kind() const { return m_kind; }

    int typeCode() const { return m_typeCode; }
    virtual void setTypeCode(int code);

    const QString& name() const { return m_name; }
    void setName(const QString& name);

    bool isConstant() const { return m_constant; }
    virtual void setConstant(bool constant);

    int storage() const { return m_storage; }
    virtual void setStorage(int storage);

    bool isInitialized() const { return m_initialized; }
    void setInitialized(bool initialized) { m_initialized = initialized; }

    int scope() const { return m_scope; }
    void setScope(int scope) { m_scope = scope; }

    // The program-object tag this value is written under.
    virtual int valueTag() const { return ValueTag::Other; }
    // Header then the class's own payload.
    virtual void write(QDataStream& out) const;
    virtual void read(QDataStream& in);
    // The payload after the header; read() is readHeader() followed by this.
    virtual void readBody(QDataStream& in);
    virtual BasicType* clone() const = 0;
    virtual void copyAttributes(const BasicType* other);

    void writeHeader(QDataStream& out) const;
    static ValueHeader readHeaderFields(QDataStream& in);
    void applyHeader(const ValueHeader& header);

    // NON_VOLATILE and PERSISTENT values get their stored contents back.
    void restoreFromStorage();

    // How many values this thread has deleted so far: while it stands, every value of this
    // thread that lived when it was read still lives. A call binding its parameters (values of
    // the interpreter's thread, deleted only there) reads it after an argument that ran program
    // code instead of asking each parameter again. Counted per thread, so that deleting a value
    // costs no locked instruction.
    static quint64 deletions() { return s_deletions; }

    // Whether any value of this process was ever made NON_VOLATILE or PERSISTENT: until one is,
    // an assignment to a member or a row has no variable to save, and skips looking for one.
    static bool keptStorageSeen() { return s_keptStorageSeen.load(std::memory_order_relaxed); }

protected:
    BasicType(Kind kind, QObject* parent) : QObject(parent), m_kind(kind) {}

private:
    friend class AST;
    void nameChanged();
    static thread_local quint64 s_deletions;
    static inline std::atomic<bool> s_keptStorageSeen{false};
    // The context whose local table holds this value, and how many entries there are (a
    // recursive call may hold a LOCAL_VAR twice): the entries are forgotten when it is deleted.
    AST* m_localOf = nullptr;
    int m_localEntries = 0;
    // The small fields together: a program holds tens of thousands of values.
    Kind m_kind = Kind::Other;
    bool m_constant = false;
    bool m_initialized = false;
    // In the global table of the context that is its parent: deleting it changes that table.
    bool m_global = false;

protected:
    // For a number: its raw value reads back bit for bit through the type code, so a read
    // skips the narrowing (see Double::value). Cleared whenever the type code changes.
    bool m_readsRaw = false;

private:
    int m_typeCode = TypeCode::Integer;
    int m_storage = StorageClass::Volatile;
    int m_scope = Scope::LocalVar;
    QString m_name;
};

using ValueGuard = Guard<BasicType>;

// Evaluation results: the last reference deletes the value.
using ValueRef = QSharedPointer<BasicType>;

QString normalizedName(const QString& name);
// The one copy of `name` shared by every node that read or was given the same text: a name
// recurs in every reference to it, thousands of times in a large program, and shared copies
// also let name comparisons stop at the first character's address. The table only ever saves
// memory, so it is emptied when it gets large rather than kept for every program a process has
// read.
QString sharedName(const QString& name);
// normalizedName(name) would give the name itself, told without making it: plain ASCII without
// lower-case letters or white space at either end. False says nothing (the name may be normal).
bool isPlainNormalizedName(const QString& name);

// a == b for names, inline: local lookups compare names on every reference. Shared copies
// (sharedName()) are told by their header alone, before the sizes are read.
inline bool sameName(const QString& a, const QString& b)
{
    if (a.isSharedWith(b))
        return true;
    const int size = a.size();
    if (size != b.size())
        return false;
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    if (x == y)
        return true;
    for (int i = 0; i < size; ++i) {
        if (x[i] != y[i])
            return false;
    }
    return true;
}

// The parent a new clone starts with: the interpreter context, or none inside a
// DetachedClones scope. A clone that is adopted or handed to a ValueRef right away skips the
// context, whose long child list makes every later parent change costly.
QObject* cloneParent();

class DetachedClones
{
public:
    DetachedClones();
    ~DetachedClones();
    DetachedClones(const DetachedClones&) = delete;
    DetachedClones& operator=(const DetachedClones&) = delete;

private:
    bool m_previous;
};
inline bool isNumberTypeCode(int code)
{
    return code >= TypeCode::Integer && code <= TypeCode::Float;
}
QString typeName(int code);
QString storageName(int storage);
QString scopeName(int scope);

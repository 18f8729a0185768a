#include "waitstatements.h"

#include "basictype.h"
#include "nodeutil.h"
#include "numbers.h"
#include "programio.h"

#include "interpreter/ast.h"
#include "interpreter/controllerservices.h"

#include <QCoreApplication>
#include <QDataStream>

#include <limits>

namespace {
// Names written in a program are stored upper-cased, so a name holding lower-case letters can
// never be one of them. The number is new at every call, and written at a fixed width, so that
// unnamed waits expiring in the same tick run in the order they were set.
QString generatedWaitName()
{
    static quint64 made = 0;
    return QStringLiteral("wait%1").arg(++made, 20, 10, QLatin1Char('0'));
}

// The wait's ticks, or false when the time is not a number or does not fit the tick count.
bool waitTicks(Expression* time, int* ticks)
{
    bool ok = false;
    const double value = evalNumber(time, &ok);
    if (!ok)
        return false;
    const qint64 count = toInteger(value);
    if (count < std::numeric_limits<int>::min() || count > std::numeric_limits<int>::max())
        return false;
    *ticks = int(count);
    return true;
}

QList<BasicType*> capturedGlobals(AST* ast, const QStringList& names)
{
    QList<BasicType*> clones;
    for (const QString& name : names) {
        if (BasicType* global = ast->findGlobal(name)) {
            BasicType* copy = global->clone();
            // The body writes its own copy, which the program never reads again: a kept
            // variable's store must go on holding what the program holds.
            copy->setStorage(StorageClass::Volatile);
            clones.append(copy);
        }
    }
    return clones;
}

QList<BasicType*> capturedLocals(AST* ast)
{
    QList<BasicType*> clones;
    if (!ast->isLocalScope())
        return clones;
    for (BasicType* local : ast->visibleLocals())
        clones.append(local->clone());
    return clones;
}
} // namespace

WaitStatement::WaitStatement(NodeOwner* parent) : Statement(parent) {}

void WaitStatement::setTime(Expression* e)
{
    NodeUtil::adopt(this, m_time, e);
}

void WaitStatement::setBody(Statement* s)
{
    NodeUtil::adopt(this, m_body, s);
}

void WaitStatement::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void WaitStatement::setCapturedNames(const QStringList& names)
{
    if (names != m_capturedNames)
        m_capturedNames = names;
}

void WaitStatement::execute()
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    // Inside a loop a wait that takes values along is one wait per iteration, each under a
    // name of its own; otherwise the statement keeps its name, and a pending wait of that name
    // makes the scheduler drop the new one.
    if (ast->inLoop() && !m_capturedNames.isEmpty())
        m_name.clear();
    if (m_name.isEmpty())
        m_name = generatedWaitName();
    if (!m_time)
        return;
    int ticks = 0;
    if (!waitTicks(m_time, &ticks)) {
        NodeUtil::reportError(QCoreApplication::translate("WaitStatement", "Wrong wait time expression"));
        return;
    }
    // The copies belong to the wait from here on, not to the context.
    DetachedClones detached;
    const QList<BasicType*> globals = capturedGlobals(ast, m_capturedNames);
    const QList<BasicType*> locals = capturedLocals(ast);
    ControllerServices::current()->addWait(m_name, ticks, globals, locals, this);
}

void WaitStatement::write(QDataStream& out) const
{
    out << m_name;
    writeStringList(out, m_capturedNames);
    writeExpression(out, m_body);
    writeExpression(out, m_time);
}

void WaitStatement::read(QDataStream& in)
{
    // The name is kept as the compiler stored it (already in upper case).
    in >> m_name;
    m_capturedNames = readStringList(in);
    setBody(readStatement(in, this));
    setTime(readExpression(in, this));
}

CancelWaitStatement::CancelWaitStatement(NodeOwner* parent) : Statement(parent) {}

void CancelWaitStatement::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void CancelWaitStatement::execute()
{
    ControllerServices::current()->cancelWait(m_name);
}

void CancelWaitStatement::write(QDataStream& out) const
{
    out << m_name;
}

void CancelWaitStatement::read(QDataStream& in)
{
    in >> m_name;
}

CancelAllWaitStatement::CancelAllWaitStatement(NodeOwner* parent) : Statement(parent) {}

void CancelAllWaitStatement::execute()
{
    ControllerServices::current()->cancelAllWaits();
}

// The node framing of a program object: bool present, int tag, then the node's own payload.
// Each reader only knows the tags of its family, so a node of another family reads as null.

#include "programio.h"

#include "buttonexpression.h"
#include "callexpressions.h"
#include "callstatements.h"
#include "controlstatements.h"
#include "deviceexpr.h"
#include "devicestatements.h"
#include "expressions.h"
#include "statements.h"
#include "subeventhandlers.h"
#include "waitstatements.h"

#include <QDataStream>

namespace {

// Makes an empty node under the parent, which readNode then fills from the stream. The tag is the
// one writeExpression took from the node's tag(), so a class whose tag has no case here can be
// written but reads back as null. The tag decides the class and nothing else; the fields come from
// the class's own read().
Expression* createExpression(int tag, NodeOwner* parent)
{
    switch (tag) {
    case ExpressionTag::Const:
        return new ConstExpression(parent);
    case ExpressionTag::Shift:
        return new ShiftExpression(parent);
    case ExpressionTag::Not:
        return new NotExpression(parent);
    case ExpressionTag::Var:
        return new VarExpression(parent);
    case ExpressionTag::Array:
        return new ArrayExpression(parent);
    case ExpressionTag::Struct:
        return new StructExpression(parent);
    case ExpressionTag::UMinus:
        return new UMinusExpression(parent);
    case ExpressionTag::Calc:
        return new CalcExpression(parent);
    case ExpressionTag::String:
        return new StringExpression(parent);
    case ExpressionTag::Dec:
        return new DecExpression(parent);
    case ExpressionTag::Inc:
        return new IncExpression(parent);
    case ExpressionTag::NumberBool:
        return new NumberBoolExpression(parent);
    case ExpressionTag::FuncCall:
        return new FuncCallExpression(parent);
    case ExpressionTag::Button:
        return new ButtonExpression(parent);
    case ExpressionTag::Call:
        return new CallExpression(parent);
    case ExpressionTag::Device:
        return new DeviceExpr(parent);
    case ExpressionTag::BNot:
        return new BNotExpression(parent);
    // Tags come straight from the stream, so one outside the list is an expected input and gives
    // no node.
    default:
        return nullptr;
    }
}

// Works as createExpression does, for statements. Inc, Dec and FuncCall also exist as expressions,
// but as separate classes with tags of their own, so the reader chosen by the caller decides which
// form is made. A block comes back here as a plain CompoundStatement; no case makes a KeptBody.
Statement* createStatement(int tag, NodeOwner* parent)
{
    switch (tag) {
    case StatementTag::SendString:
        return new SendStringStatement(parent);
    case StatementTag::Assign:
        return new AssignStatement(parent);
    case StatementTag::Compound:
        return new CompoundStatement(parent);
    case StatementTag::BlockItemDef:
        return new BlockItemDefStatement(parent);
    case StatementTag::Wait:
        return new WaitStatement(parent);
    case StatementTag::If:
        return new IfStatement(parent);
    case StatementTag::While:
        return new WhileStatement(parent);
    case StatementTag::FuncCall:
        return new FuncCallStatement(parent);
    case StatementTag::SendCommand:
        return new SendCommandStatement(parent);
    case StatementTag::SendLevel:
        return new SendLevelStatement(parent);
    case StatementTag::OnOff:
        return new OnOffStatement(parent);
    case StatementTag::CancelWait:
        return new CancelWaitStatement(parent);
    case StatementTag::For:
        return new ForStatement(parent);
    case StatementTag::List:
        return new StatementList(parent);
    case StatementTag::Inc:
        return new IncStatement(parent);
    case StatementTag::Dec:
        return new DecStatement(parent);
    case StatementTag::Return:
        return new ReturnStatement(parent);
    case StatementTag::Break:
        return new BreakStatement(parent);
    case StatementTag::CallRoutine:
        return new CallRoutineStatement(parent);
    case StatementTag::Select:
        return new SelectStatement(parent);
    case StatementTag::CreateLevel:
        return new CreateLevelStatement(parent);
    case StatementTag::Switch:
        return new SwitchStatement(parent);
    case StatementTag::Continue:
        return new ContinueStatement(parent);
    case StatementTag::CreateBuffer:
        return new CreateBufferStatement(parent);
    case StatementTag::CancelAllWait:
        return new CancelAllWaitStatement(parent);
    case StatementTag::ClearBuffer:
        return new ClearBufferStatement(parent);
    default:
        return nullptr;
    }
}

// The clauses of event handlers form a third family, so a clause is not accepted where a statement
// is read, nor the reverse.
SubEventHandler* createSubEventHandler(int tag, NodeOwner* parent)
{
    switch (tag) {
    case SubHandlerTag::Online:
        return new OnlineSubEventHandler(parent);
    case SubHandlerTag::String:
        return new StringSubEventHandler(parent);
    case SubHandlerTag::Push:
        return new PushSubEventHandler(parent);
    case SubHandlerTag::Hold:
        return new HoldSubEventHandler(parent);
    case SubHandlerTag::Release:
        return new ReleaseSubEventHandler(parent);
    case SubHandlerTag::Offline:
        return new OfflineSubEventHandler(parent);
    case SubHandlerTag::OnError:
        return new OnErrorSubEventHandler(parent);
    case SubHandlerTag::Command:
        return new CommandSubEventHandler(parent);
    default:
        return nullptr;
    }
}

// Reads one framed node with the factory of its family. An unknown tag ends the node after
// the tag: nothing of its payload can be known.
template <class T> T* readNode(QDataStream& in, NodeOwner* parent, T* (*create)(int, NodeOwner*))
{
    // The guard stands until this function returns, so nodes that node->read() reads through these
    // same functions count as levels below this one. Past the limit, null comes back before any
    // byte of the node is taken.
    NodeDepthGuard guard(in);
    if (!guard.ok() || !streamOk(in))
        return nullptr;
    bool present = false;
    in >> present;
    // Null stands both for a node that was written as absent and for a failed stream, so only the
    // stream's state tells the two apart. An absent node takes one byte, the false flag; a present
    // one has the true flag, four bytes of tag and then its payload.
    if (!present || !streamOk(in))
        return nullptr;
    qint32 tag = 0;
    in >> tag;
    // Checked before the factory is asked, because a failed read leaves 0 in the tag, which must
    // not be taken for a tag that was read.
    if (!streamOk(in))
        return nullptr;
    T* node = create(tag, parent);
    if (node)
        node->read(in);
    // The node is returned even if its payload broke off halfway: the failure shows in the
    // stream's state, and the partly read node stays with its parent, which deletes it.
    return node;
}

} // namespace

// Takes any ProgramNode, since the frame is the same for each family. The order of flag, tag and
// payload must match readNode, and each class's write() must match its read().
void writeExpression(QDataStream& out, const ProgramNode* node)
{
    // Counted before the presence flag, where readNode counts it.
    NodeWriteDepthGuard guard(out);
    // Past the limit nothing is written for the node, not even the flag.
    if (!guard.ok())
        return;
    out << bool(node);
    if (!node)
        return;
    // The cast fixes the width at the 32 bits readNode takes, whatever the size of int.
    out << qint32(node->tag());
    node->write(out);
}

// The node belongs to the parent given; with a null parent it belongs to the caller.
Expression* readExpression(QDataStream& in, NodeOwner* parent)
{
    return readNode<Expression>(in, parent, createExpression);
}

// Always builds the statement in full; keeping its bytes instead is the business of
// KeptParts::readStatement.
Statement* readStatement(QDataStream& in, NodeOwner* parent)
{
    return readNode<Statement>(in, parent, createStatement);
}

SubEventHandler* readSubEventHandler(QDataStream& in, NodeOwner* parent)
{
    return readNode<SubEventHandler>(in, parent, createSubEventHandler);
}

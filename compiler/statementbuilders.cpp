/*
 * Builds the syntax-tree nodes of statements whose operands need checking while the program is
 * parsed. A builder tests its operands, resolves the names in them through resolveName, and
 * returns either the finished node or null, which tells the caller that there is no statement.
 * Assignments and increment or decrement steps share the helpers that find a target's root
 * variable, and the level and buffer builders share the wrapping of the device. Nodes are
 * constructed with nodeOwner(), and no path here deletes one, even when a check fails after the
 * node was made.
 */
#include "statementbuilders.h"
#include "nodeowner.h"

#include "expressionbuilders.h"
#include "expressionbuilders_p.h"
#include "parsecontext.h"

#include "interpreter/ast.h"
#include "model/array.h"
#include "model/controlstatements.h"
#include "model/deviceexpr.h"
#include "model/devicestatements.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/statements.h"
#include "model/structtype.h"
#include "model/waitstatements.h"

#include <QCoreApplication>

using BuilderSupport::evaluateWhileCompiling;
using BuilderSupport::reportError;
using BuilderSupport::reportWarning;
using BuilderSupport::resolveName;

namespace {

// The text is looked up under the context "QObject", which a free function has to name itself. The
// name is shown in upper case: foo gives "Symbol [FOO] not defined".
QString symbolNotDefined(const QString& name)
{
    return QCoreApplication::translate("QObject", "Symbol [%1] not defined").arg(name.toUpper());
}

// Shared by the assignment and step builders; the latter also use it to refuse a target that is a
// whole array row.
QString constantOnLeft()
{
    return QCoreApplication::translate("QObject", "Cannot have constant on left hand side of assignment");
}

// The variable a target reference writes to: the value of its root variable, or null after a
// report. `rootName` receives the root's name.
BasicType* resolveTargetRoot(Expression* target, QString* rootName)
{
    // Whatever the form of the target, the name that has to exist is that of the variable at its
    // root: for A[1] or A.B it is A.
    VarExpression* root = nullptr;
    if (auto* var = BuilderSupport::asVariable(target))
        root = var;
    else if (auto* element = BuilderSupport::asElement(target))
        root = rootVariable(element);
    else if (auto* member = BuilderSupport::asMember(target))
        root = rootVariable(member);
    // A target of another form, or one without a root, gives null with no report from here.
    if (!root)
        return nullptr;
    *rootName = root->name();
    // An empty name would otherwise be reported as an undefined symbol with nothing between the
    // brackets.
    if (root->name().isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Syntax error"));
        return nullptr;
    }
    BasicType* value = resolveName(root->name());
    if (!value)
        reportError(symbolNotDefined(root->name()));
    return value;
}

// The structure that the base of a member target denotes, found by following plain member
// references down from the root (A.B.C is tested against A.B, not against A). `path` receives
// the written path of that structure. Null when the chain holds anything else than members
// (an element's structure depends on the index) or a member that is no structure; the
// reference check has reported missing members already.
StructType* targetStructure(StructExpression* target, BasicType* root, const QString& rootName, QString* path)
{
    // The walk runs from the last member back to the root, hence prepend. For A.B.C it starts at
    // the base A.B, collects B and stops at A; the loop below then goes forward from A to B, and
    // the path grows from "A" to "A.B".
    QStringList members;
    Expression* node = target->base();
    while (auto* member = nodeCast<StructExpression*>(node)) {
        members.prepend(member->member());
        node = member->base();
    }
    if (!nodeCast<VarExpression*>(node))
        return nullptr;
    // A root that is no structure becomes null here. For a target such as A.B the list is empty,
    // so the root's own structure is the result.
    auto* structure = qobject_cast<StructType*>(root);
    *path = rootName.toUpper();
    for (const QString& name : qAsConst(members)) {
        // Catches a step that failed in the previous round; a failure in the last round leaves
        // through the final return as null. The path is then longer than what was found, so it is
        // meaningful only with a non-null result.
        if (!structure)
            return nullptr;
        structure = qobject_cast<StructType*>(structure->member(name));
        *path += QLatin1Char('.') + name.toUpper();
    }
    return structure;
}

// Counts nested arrays by following element 1 at each level, which relies on its siblings being
// equally deep. An array of arrays of numbers gives 2, null gives 0.
int arrayDepth(Array* array)
{
    int depth = 0;
    while (array) {
        ++depth;
        array = qobject_cast<Array*>(array->element(1));
    }
    return depth;
}

// An existing DeviceExpr is handed back as it is, so a device is never wrapped twice.
DeviceExpr* asDeviceExpr(Expression* device)
{
    if (auto* node = nodeCast<DeviceExpr*>(device))
        return node;
    auto* node = new DeviceExpr(nodeOwner());
    node->setDevice(device);
    return node;
}

} // namespace

AssignStatement* makeAssignStatement(Expression* target, Expression* value)
{
    if (!target || !value)
        return nullptr;
    auto* statement = new AssignStatement(nodeOwner());
    statement->setTarget(target);
    statement->setValue(value);
    QString rootName;
    if (BuilderSupport::asVariable(target)) {
        BasicType* variable = resolveTargetRoot(target, &rootName);
        if (!variable)
            return nullptr;
        // Only a warning: the statement is still built unless the variable turns out to be
        // constant.
        if (qobject_cast<Double*>(variable) && BuilderSupport::isStringExpression(value)) {
            reportWarning(QCoreApplication::translate("QObject", "Converting STRING type to %1")
                              .arg(typeName(variable->typeCode())));
        }
        if (variable->isConstant()) {
            reportError(constantOnLeft());
            return nullptr;
        }
    } else if (BuilderSupport::asElement(target)) {
        if (!resolveTargetRoot(target, &rootName))
            return nullptr;
    } else if (auto* member = BuilderSupport::asMember(target)) {
        BasicType* root = resolveTargetRoot(target, &rootName);
        if (!root)
            return nullptr;
        // Constness is judged on the root, so no member of a constant structure can be assigned,
        // however deep it lies.
        if (root->isConstant()) {
            reportError(constantOnLeft());
            return nullptr;
        }
        QString path;
        StructType* structure = targetStructure(member, root, rootName, &path);
        // A null structure means that it could not be determined here, as with A[I].B, and the
        // member check is passed over instead of failing. Where A.B is a structure without X, the
        // target A.B.X is reported as "Struct [A.B] does not have item name [X]".
        if (structure && !hasMember(structure, member->member())) {
            reportError(QCoreApplication::translate("QObject", "Struct [%1] does not have item name [%2]")
                            .arg(path, member->member().toUpper()));
            return nullptr;
        }
    }
    return statement;
}

namespace {

// Common body of the increment and decrement builders. Step has to be constructible from
// nodeOwner() and to offer setTarget. A null target gives null without a report.
template <class Step>
Step* makeStepStatement(Expression* target)
{
    if (!target)
        return nullptr;
    auto* statement = new Step(nodeOwner());
    statement->setTarget(target);
    QString rootName;
    if (BuilderSupport::asVariable(target)) {
        BasicType* variable = resolveTargetRoot(target, &rootName);
        if (!variable)
            return nullptr;
        if (variable->isConstant()) {
            reportError(constantOnLeft());
            return nullptr;
        }
    } else if (BuilderSupport::asElement(target)) {
        if (!resolveTargetRoot(target, &rootName))
            return nullptr;
        // A reference that stops short of the innermost dimension names a whole row.
        const ValueRef value = evaluateWhileCompiling(target);
        // With a two-dimensional M, M[1] evaluates to an array and is refused, while M[1][2]
        // evaluates to a single value and passes. The root was resolved first, so an undefined
        // name is reported as such before anything is evaluated.
        if (qobject_cast<Array*>(value.data())) {
            reportError(constantOnLeft());
            return nullptr;
        }
    }
    return statement;
}

} // namespace

DecStatement* makeDecStatement(Expression* target)
{
    return makeStepStatement<DecStatement>(target);
}

IncStatement* makeIncStatement(Expression* target)
{
    return makeStepStatement<IncStatement>(target);
}

// Only the condition is checked. Both branches are stored as given, null included, so an IF
// without ELSE needs no special case here.
IfStatement* makeIfStatement(Expression* condition, Statement* thenStatement, Statement* elseStatement)
{
    if (!condition) {
        reportError(QCoreApplication::translate("QObject", "Wrong if condition"));
        return nullptr;
    }
    auto* statement = new IfStatement(nodeOwner());
    statement->setCondition(condition);
    statement->setThenStatement(thenStatement);
    statement->setElseStatement(elseStatement);
    return statement;
}

WaitStatement* makeWaitStatement(Expression* time, Statement* body, const QString& name,
                                 const QStringList& capturedNames)
{
    if (!time) {
        reportError(QCoreApplication::translate("QObject", "Wrong wait time expression"));
        return nullptr;
    }
    // Decided by the kind of node alone, so nothing has to be evaluated to refuse a string
    // expression.
    if (nodeCast<StringExpression*>(time)) {
        reportError(QCoreApplication::translate(
            "QObject", "Expected type [numeric for <expr> of WAIT <expr>] but found [string]"));
        return nullptr;
    }
    // How many dimensions the indexes leave over shows only in the value, so the reference is
    // evaluated. With a two-dimensional T, T[1] leaves an array of depth 1 and is reported with
    // [1] dimensions; T[1][2] is accepted.
    if (nodeCast<ArrayExpression*>(time)) {
        const ValueRef value = evaluateWhileCompiling(time);
        if (auto* array = qobject_cast<Array*>(value.data())) {
            reportError(QCoreApplication::translate(
                            "QObject", "[<expr> of WAIT <expr>] has [%1] dimensions but at most [0] dimensions allowed")
                            .arg(arrayDepth(array)));
            return nullptr;
        }
    }
    auto* statement = new WaitStatement(nodeOwner());
    statement->setTime(time);
    statement->setBody(body);
    statement->setName(name);
    statement->setCapturedNames(capturedNames);
    // Captured names must resolve at the point where the wait is written. The first one that does
    // not ends the loop, and the node made above is not returned.
    for (const QString& captured : capturedNames) {
        if (!resolveName(captured)) {
            reportError(symbolNotDefined(captured));
            return nullptr;
        }
    }
    return statement;
}

CreateLevelStatement* makeCreateLevelStatement(Expression* device, Expression* level, const QString& variable)
{
    if (!device) {
        reportError(QCoreApplication::translate("QObject", "Wrong device expression in create_level expression"));
        return nullptr;
    }
    if (!level) {
        reportError(QCoreApplication::translate("QObject", "Wrong level code expression in create_level expression"));
        return nullptr;
    }
    // Normalized before the lookups so that the checks, the messages and the stored name all use
    // the same form.
    const QString name = normalizedName(variable);
    if (name.isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Wrong create_level variable name"));
        return nullptr;
    }
    // First of two lookups. A name that resolves here is still refused by setCreateLevelVariable
    // below when no global of that name exists.
    BasicType* value = resolveName(name);
    if (!value) {
        reportError(QCoreApplication::translate("QObject", "Failed to find variable name %1 in create_level statement")
                        .arg(name));
        return nullptr;
    }
    if (value->isConstant()) {
        reportError(QCoreApplication::translate("QObject", "Name %1 in create_level statement cannot be const value")
                        .arg(name));
        return nullptr;
    }
    auto* statement = new CreateLevelStatement(nodeOwner());
    // Done after the checks on the resolved name, so no wrapper is built for a statement they
    // refuse.
    statement->setDevice(asDeviceExpr(device));
    statement->setLevel(level);
    if (!setCreateLevelVariable(statement, name))
        return nullptr;
    return statement;
}

// A null statement gives false without a report. The name is stored before the checks, so the
// statement keeps it even when the result is false; callers have to go by the result, not by the
// stored name.
bool setCreateLevelVariable(CreateLevelStatement* statement, const QString& name)
{
    if (!statement)
        return false;
    statement->setVariable(name);
    AST* ast = AST::instance();
    // Without an AST instance there is no global to find, and the name is reported as missing.
    BasicType* global = ast ? ast->findGlobal(name) : nullptr;
    if (!global) {
        reportError(QCoreApplication::translate("CreateLevelStatement",
                                                "Failed to find variable name %1 in create_level statement")
                        .arg(name));
        return false;
    }
    if (global->isConstant()) {
        reportError(QCoreApplication::translate("CreateLevelStatement",
                                                "Name %1 in create_level statement cannot be const value")
                        .arg(name));
        return false;
    }
    return true;
}

// The name is checked before the device, so when both are wrong the report is about the name. The
// variable has to be an array, but its element type is not examined here.
CreateBufferStatement* makeCreateBufferStatement(Expression* device, const QString& buffer)
{
    const QString name = normalizedName(buffer);
    if (name.isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Wrong create_buffer buffer name"));
        return nullptr;
    }
    if (!device) {
        reportError(QCoreApplication::translate("QObject", "Synax error"));
        return nullptr;
    }
    BasicType* value = resolveName(name);
    if (!value) {
        reportError(symbolNotDefined(name));
        return nullptr;
    }
    if (!qobject_cast<Array*>(value)) {
        reportError(QCoreApplication::translate("QObject", "Buffer in create_buffer is not array"));
        return nullptr;
    }
    auto* statement = new CreateBufferStatement(nodeOwner());
    statement->setDevice(asDeviceExpr(device));
    statement->setName(name);
    return statement;
}

// Makes the same checks on the buffer as makeCreateBufferStatement, with no device involved.
ClearBufferStatement* makeClearBufferStatement(const QString& buffer)
{
    const QString name = normalizedName(buffer);
    if (name.isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Wrong clear_buffer buffer name"));
        return nullptr;
    }
    BasicType* value = resolveName(name);
    if (!value) {
        reportError(symbolNotDefined(name));
        return nullptr;
    }
    if (!qobject_cast<Array*>(value)) {
        reportError(QCoreApplication::translate("QObject", "Buffer in clear_buffer is not array"));
        return nullptr;
    }
    auto* statement = new ClearBufferStatement(nodeOwner());
    statement->setName(name);
    return statement;
}

ReturnStatement* makeReturnStatement(Expression* value)
{
    auto* statement = new ReturnStatement(nodeOwner());
    statement->setValue(value);
    // The answer depends on the parse context at the moment of the call, so the builder has to run
    // while the parser is still inside the body that holds the RETURN.
    if (!ParseContext::returnAllowed()) {
        reportError(QCoreApplication::translate("QObject", "RETURN statement allowed only inside a subroutine/function"));
        return nullptr;
    }
    return statement;
}

// The name must be defined, numeric and constant, tested in that order so that each failure has
// its own message. A null body is passed on as it is.
CaseItem* makeCaseItem(const QString& name, StatementList* body)
{
    BasicType* value = resolveName(name);
    if (!value) {
        reportError(symbolNotDefined(name));
        return nullptr;
    }
    auto* number = qobject_cast<Double*>(value);
    if (!number) {
        reportError(QCoreApplication::translate("QObject", "Case value is not valid"));
        return nullptr;
    }
    if (!number->isConstant()) {
        reportError(QCoreApplication::translate("QObject", "Case value is not a constant"));
        return nullptr;
    }
    auto* item = new CaseItem(nodeOwner());
    item->setKind(CaseItem::NumberCase);
    // The item receives the constant's number as it is now, not its name, so it is built like any
    // number case from here on.
    item->setNumber(number->value());
    item->setList(body);
    return item;
}

#include "functionbuilders.h"
#include "nodeowner.h"

#include "compilermessages.h"
#include "linkcheck.h"
#include "parsecontext.h"

#include "interpreter/ast.h"
#include "model/array.h"
#include "model/callexpressions.h"
#include "model/customtypeinfo.h"
#include "model/device.h"
#include "model/double.h"
#include "model/eventrecords.h"
#include "model/expressions.h"
#include "model/function.h"
#include "model/nodeutil.h"
#include "model/numbers.h"
#include "model/statements.h"

#include <QCoreApplication>

#include <limits>
#include <memory>

namespace {

using NodeUtil::reportError;

bool isValueTypeCode(int code)
{
    return code >= TypeCode::Integer && code <= TypeCode::Device;
}

// The event records are kept by the context for the whole compilation; they may leave the
// local scope but must never be deleted with it.
bool isEventRecord(const QObject* object)
{
    return qobject_cast<const DataEvent*>(object) || qobject_cast<const ButtonEventType*>(object) ||
           qobject_cast<const LevelEventType*>(object) || qobject_cast<const TimelineEventType*>(object);
}

// The end of a routine definition: its parameters and the block variables still declared go.
void deleteLocalSymbols(AST* ast)
{
    const QVector<AST::LocalEntry> locals = ast->localSymbols();
    for (const AST::LocalEntry& entry : locals) {
        QObject* symbol = entry.second.data();
        ast->removeLocalSymbol(symbol);
        if (!isEventRecord(symbol))
            delete symbol;
    }
}

// A dimension of a return type: a whole number that fits a size. `notNumber` is the message
// for a size that is no number at all.
bool evaluateDimension(Expression* size, const char* notNumber, int* dimension)
{
    const ValueRef value = size->evaluate();
    auto* number = qobject_cast<Double*>(value.data());
    if (!number) {
        reportError(QCoreApplication::translate("QObject", notNumber));
        return false;
    }
    const double x = number->value();
    const qint64 n = toInteger(x);
    // A negative or oversized dimension is no size either; it must not wrap into one.
    if (!isIntegral(x) || n < 0 || n > std::numeric_limits<int>::max()) {
        reportError(QCoreApplication::translate("QObject", "Wrong array index in function return type"));
        return false;
    }
    *dimension = int(n);
    return true;
}

ReturnType* newReturnType(const QVector<int>& specifiers)
{
    if (specifiers.size() != 1 || !isValueTypeCode(specifiers.first())) {
        reportError(QCoreApplication::translate("QObject", "Wrong function return type"));
        return nullptr;
    }
    auto* type = new ReturnType;
    type->setTypeCode(specifiers.first());
    return type;
}

} // namespace

FunctionArg* makeFunctionArg(const QVector<int>& specifiers, Expression* declarator)
{
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    if (specifiers.size() > 1) {
        reportError(QCoreApplication::translate("QObject", "Wrong function argument type"));
        return nullptr;
    }
    auto* arg = new FunctionArg(nodeOwner());
    const int type = specifiers.isEmpty() ? int(TypeCode::Integer) : specifiers.first();
    arg->setTypeCode(type);
    arg->setDeclarator(declarator);

    BasicType* value = nullptr;
    if (auto* var = nodeCast<VarExpression*>(declarator)) {
        if (var->name().isEmpty()) {
            reportError(QCoreApplication::translate("QObject", "Argument name cannot be empty"));
            return nullptr;
        }
        ast->enterLocalScope();
        if (type == TypeCode::Device) {
            value = new Device(valueOwner());
        } else if (CustomTypeInfo* info = ast->customType(type)) {
            // A structure parameter must have its members, or the body could not name them.
            value = info->createInstance();
            value->setParent(valueOwner());
        } else {
            value = new Double(valueOwner());
        }
        value->setTypeCode(type);
        value->setName(var->name());
    } else if (nodeCast<ArrayExpression*>(declarator)) {
        Array* array = makeArrayFromDeclarator(declarator, valueOwner());
        if (!array)
            return nullptr;
        if (array->name().isEmpty()) {
            reportError(QCoreApplication::translate("QObject", "Argument name cannot be empty"));
            return nullptr;
        }
        // An array parameter without a type is a character string.
        if (specifiers.isEmpty())
            arg->setTypeCode(TypeCode::Char);
        ast->enterLocalScope();
        array->setTypeCode(arg->typeCode());
        value = array;
    } else {
        reportError(QCoreApplication::translate("QObject", "Wrong argument defination"));
        return nullptr;
    }
    value->setConstant(false);
    value->setStorage(StorageClass::Volatile);
    value->setScope(Scope::StackVar);
    ast->addLocalSymbol(value);
    return arg;
}

ReturnType* makeReturnType(const QVector<int>& specifiers)
{
    return newReturnType(specifiers);
}

ReturnType* makeArrayReturnType(const QVector<int>& specifiers, Expression* size)
{
    std::unique_ptr<ReturnType> type(newReturnType(specifiers));
    if (!type)
        return nullptr;
    int dimension = 0;
    if (size &&
        !evaluateDimension(size, QT_TRANSLATE_NOOP("QObject", "Wrong function return type"), &dimension))
        return nullptr;
    type->addDimension(dimension);
    return type.release();
}

void addDimension(ReturnType* type, Expression* size)
{
    if (!type)
        return;
    int dimension = 0;
    if (size &&
        !evaluateDimension(size, QT_TRANSLATE_NOOP("QObject", "Wrong array index in function return type"),
                           &dimension))
        return;
    type->addDimension(dimension);
}

Function* makeFunction(ReturnType* returnType, const QString& name, FunctionArgList* parameters,
                       const QVector<Statement*>& declarations, CompoundStatement* body)
{
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    // A return type has no owner until a function takes it; without a function the
    // context keeps it, so that a refused definition loses nothing.
    if (returnType && !returnType->parent())
        returnType->setParent(nodeOwner());
    if (name.trimmed().isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Function name is empty"));
        return nullptr;
    }
    auto* function = new Function(ast);
    function->setName(name);
    function->setParameters(parameters);
    if (StatementList* list = body ? body->list() : nullptr) {
        for (int i = declarations.size() - 1; i >= 0; --i)
            list->prepend(declarations.at(i));
    }
    function->setBody(body);
    function->setReturnType(returnType);
    deleteLocalSymbols(ast);
    return function;
}

void makeCallRoutine(const QString& name, FunctionArgList* parameters, CompoundStatement* body)
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    if (name.trimmed().isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Call routine name is empty"));
        return;
    }
    auto* routine = new CallRoutine(ast);
    routine->setName(name);
    routine->setParameters(parameters);
    routine->setBody(body);
    deleteLocalSymbols(ast);
    ast->addCall(routine);
    ast->leaveLocalScope();
    // By kind rather than blindly the last one: the parser's look-ahead keyword may have
    // opened a context of its own already.
    ParseContext::remove(ParseContext::CallRoutineBody);
}

FuncCallExpression* makeFuncCallExpression(const QString& name, ExpressionList* arguments)
{
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    if (name.trimmed().isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Function name is invalid"));
        return nullptr;
    }
    auto* call = new FuncCallExpression(nodeOwner());
    call->setName(name);
    const MessageSource source = messageSource();
    registerFunctionName(name, source.line, source.file);
    // The argument list is complete: a program has tens of thousands of calls.
    if (arguments)
        arguments->squeeze();
    call->setArguments(arguments);
    return call;
}

CallExpression* makeCallExpression(const QString& name, ExpressionList* arguments)
{
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    if (name.trimmed().isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Call name is invalid"));
        return nullptr;
    }
    auto* call = new CallExpression(nodeOwner());
    call->setName(name);
    const MessageSource source = messageSource();
    registerCallName(name, source.line, source.file);
    // The argument list is complete: a program has tens of thousands of calls.
    if (arguments)
        arguments->squeeze();
    call->setArguments(arguments);
    return call;
}

#pragma once

// Calling built-ins from tests: argument lists written as short token lists, a fixed set of
// typed global variables, and readers for results.

#include "tests/common/contextfixture.h"

#include "interpreter/ast.h"
#include "model/array.h"
#include "model/callexpressions.h"
#include "model/device.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/function.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace BuiltinTest {

// The token list that stands for a call without any argument list.
inline QStringList noList()
{
    return QStringList{QStringLiteral("<no list>")};
}

// One argument expression from a token:
//   'text'   a string literal (StringExpression, text form)
//   $NAME    a variable (VarExpression)
//   null     an entry the program object could not carry (null)
//   f:NAME   a call of NAME without arguments (FuncCallExpression)
//   anything else: a number literal (ConstExpression)
inline Expression* makeArgument(const QString& token)
{
    if (token == QLatin1String("null"))
        return nullptr;
    if (token.size() >= 2 && token.startsWith('\'') && token.endsWith('\'')) {
        auto* text = new StringExpression;
        text->setText(token.mid(1, token.size() - 2));
        return text;
    }
    if (token.startsWith('$')) {
        auto* var = new VarExpression;
        var->setName(token.mid(1));
        return var;
    }
    if (token.startsWith(QLatin1String("f:"))) {
        auto* call = new FuncCallExpression;
        call->setName(token.mid(2));
        call->setArguments(new ExpressionList);
        return call;
    }
    auto* number = new ConstExpression;
    bool ok = false;
    number->setValue(token.toDouble(&ok));
    if (!ok)
        qFatal("not a number token: %s", qPrintable(token));
    return number;
}

// An argument list owned by the caller; null for noList().
inline ExpressionList* makeArguments(const QStringList& tokens)
{
    if (tokens == noList())
        return nullptr;
    auto* list = new ExpressionList;
    for (const QString& token : tokens)
        list->append(makeArgument(token));
    return list;
}

// Runs the built-in with the tokens as its arguments.
inline void call(Function* function, const QStringList& tokens)
{
    ExpressionList* list = makeArguments(tokens);
    function->execute(list);
    delete list;
}

inline void defineNumber(AST* ast, const char* name, int typeCode, double value)
{
    auto* number = new Double(typeCode, value, ast);
    number->setName(name);
    ast->addGlobalSymbol(number);
}

inline void defineArray(AST* ast, const char* name, int typeCode, const QVector<double>& values)
{
    auto* array = new Array(ast);
    array->setTypeCode(typeCode);
    array->setName(name);
    int index = 0;
    for (double value : values)
        array->setElement(++index, new Double(typeCode, value));
    array->setLength(values.size());
    array->setMaxLength(values.size());
    ast->addGlobalSymbol(array);
}

// The globals the tables of cases refer to.
inline void defineStandardGlobals(AST* ast)
{
    defineNumber(ast, "SI", TypeCode::SInteger, -42);
    defineNumber(ast, "UI", TypeCode::Integer, 255);
    defineNumber(ast, "UIMAX", TypeCode::Integer, 4294967295.0);
    defineNumber(ast, "L", TypeCode::Long, 4294967301.0);
    defineNumber(ast, "SL", TypeCode::SLong, -5);
    defineNumber(ast, "C", TypeCode::Char, 233);
    defineNumber(ast, "W", TypeCode::WideChar, 0x4E2D);
    defineNumber(ast, "F", TypeCode::Float, 1.1);
    defineNumber(ast, "D", TypeCode::Double, 2.5);
    defineNumber(ast, "NEG", TypeCode::Double, -1);
    defineArray(ast, "WS", TypeCode::WideChar, {0x4E2D, 66});
    defineArray(ast, "CS", TypeCode::Char, {65, 66});
    defineArray(ast, "NULBYTE", TypeCode::Char, {'1', 'F', 0, 'A'});
    defineArray(ast, "FMTNUL", TypeCode::Char, {'%', 'd', 0, '%', 's'});
    // A CHAR array whose second place holds a device instead of a number.
    auto* mixed = new Array(ast);
    mixed->setTypeCode(TypeCode::Char);
    mixed->setName("MIXED");
    mixed->setElement(1, new Double(TypeCode::Char, 'A'));
    mixed->setElement(2, new Device(DeviceAddress(1, 1, 0)));
    mixed->setElement(3, new Double(TypeCode::Char, 'B'));
    mixed->setLength(3);
    mixed->setMaxLength(3);
    ast->addGlobalSymbol(mixed);
    auto* device = new Device(DeviceAddress(5001, 1, 0), ast);
    device->setName("DEV");
    ast->addGlobalSymbol(device);
}

// The bytes of a CHAR array result (each element through its narrowing); empty otherwise.
inline QByteArray resultBytes(const ValueRef& value)
{
    QByteArray bytes;
    auto* array = qobject_cast<Array*>(value.data());
    if (!array)
        return bytes;
    for (int i = 1; i <= array->length(); ++i) {
        auto* element = qobject_cast<Double*>(array->storedElement(i));
        bytes.append(element ? char(quint8(element->value())) : '?');
    }
    return bytes;
}

} // namespace BuiltinTest

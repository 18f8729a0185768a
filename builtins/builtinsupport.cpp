/*
 * Gives built-in functions their arguments as plain C++ values, wraps their results and sends out
 * their error texts. An array argument is read in place where its variable can be found and
 * copying it would be silent; otherwise the expression or the variable is copied and the copy is
 * read, so both routes fill the same ArrayArgument. The current AST, fetched anew by each function
 * that needs it, is the shared state: it resolves variables, turns values into bytes and carries
 * the error signal. The count checks belong before any argument is read, because reading one may
 * run program code.
 */
#include "builtinsupport.h"

#include "interpreter/ast.h"
#include "model/array.h"
#include "model/callexpressions.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/numbers.h"

#include <QCoreApplication>

namespace Builtins {

int argumentCount(ExpressionList* arguments)
{
    return arguments ? arguments->size() : 0;
}

Expression* argument(ExpressionList* arguments, int index)
{
    // The index is not checked here: the null promised for a short list has to come from at().
    return arguments ? arguments->at(index) : nullptr;
}

double numberArgument(Expression* expression, bool* ok)
{
    bool good = false;
    // A local flag is used because callers may pass a null ok; the result still falls back to 0
    // when evaluation fails.
    const double value = expression ? evalNumber(expression, &good) : 0.0;
    if (ok)
        *ok = good;
    return good ? value : 0.0;
}

ValueRef evaluateArgument(Expression* expression)
{
    return expression ? expression->evaluate() : ValueRef();
}

Array* asArray(const ValueRef& value)
{
    // qobject_cast gives null for a null pointer as well, so "no value" and "not an array" look
    // the same here; readCopy tells them apart through hasValue.
    return qobject_cast<Array*>(value.data());
}

namespace {

// What a built-in takes from the value evaluate() gave.
ArrayArgument readCopy(const ValueRef& value, ArrayArgument::Content content)
{
    ArrayArgument read;
    read.hasValue = !value.isNull();
    Array* array = asArray(value);
    if (!array)
        return read;
    read.isArray = true;
    read.length = array->length();
    read.maxLength = array->maxLength();
    if (content == ArrayArgument::Bytes || content == ArrayArgument::BytesAtPositions ||
        content == ArrayArgument::SharedBytes)
        read.bytes = arrayBytes(array);
    // Bytes alone lose their positions once an element is skipped. With length 3 and no number at
    // element 2, bytes holds 2 entries, and numbers then records indexes 1 and 3.
    if (content == ArrayArgument::Numbers ||
        (content == ArrayArgument::BytesAtPositions && !read.bytesAtEveryPosition())) {
        for (int i = 1; i <= read.length; ++i) {
            double number = 0.0;
            if (array->numberAt(i, &number))
                read.numbers.append({i, number});
        }
    }
    return read;
}

// What readCopy takes from a CHAR array holding text (a literal, a built-in's result): one
// number per byte, read back as 0..255; the array is as long as its size.
ArrayArgument readText(const QByteArray& text, ArrayArgument::Content content)
{
    ArrayArgument read;
    read.hasValue = true;
    read.isArray = true;
    read.length = text.size();
    read.maxLength = text.size();
    if (content == ArrayArgument::Numbers) {
        read.numbers.reserve(text.size());
        for (int i = 0; i < text.size(); ++i)
            read.numbers.append({i + 1, static_cast<double>(static_cast<quint8>(text.at(i)))});
    } else if (content != ArrayArgument::Sizes) {
        // BytesAtPositions needs no numbers here, since text has one byte for each position.
        read.bytes = text;
    }
    return read;
}

} // namespace

ArrayArgument readArrayArgument(Expression* expression, ArrayArgument::Content content)
{
    AST* ast = AST::instance();
    if (!expression || !ast)
        return readCopy(evaluateArgument(expression), content);
    BasicType* variable = nullptr;
    switch (expression->family()) {
    case Expression::Family::Var: {
        auto* var = static_cast<VarExpression*>(expression);
        if (!var->name().isEmpty())
            variable = var->resolve(ast);
        // Without a variable, evaluate() gives no value and says why.
        if (!variable)
            return readCopy(expression->evaluate(), content);
        break;
    }
    case Expression::Family::Array:
    case Expression::Family::Struct:
        // Once only: the index may run program code.
        variable = ast->findVariable(expression);
        break;
    case Expression::Family::String: {
        auto* string = static_cast<StringExpression*>(expression);
        if (string->form() != StringExpression::Text)
            return readCopy(expression->evaluate(), content);
        return readText(string->toBytes(), content);
    }
    case Expression::Family::Call: {
        bool isText = false;
        QByteArray text;
        // The call yields either a value or a text; isText decides which of the two is used.
        const ValueRef value = static_cast<FuncCallExpression*>(expression)->evaluateOrText(&isText, &text);
        return isText ? readText(text, content) : readCopy(value, content);
    }
    default:
        return readCopy(expression->evaluate(), content);
    }
    // A null can only come from findVariable here, as the Var case has already returned for it.
    if (!variable || variable->valueTag() != ValueTag::Array)
        return readCopy(cloneOf(variable), content);

    const auto* array = static_cast<const Array*>(variable);
    ArrayArgument read;
    // When a read below gives false, whatever it put into read is dropped and readCopy starts from
    // an empty one.
    bool quiet = false;
    if (content == ArrayArgument::SharedBytes) {
        quiet = array->readCloneBytesShared(read.bytes, read.shared);
        read.length = array->length();
    } else if (content == ArrayArgument::Bytes || content == ArrayArgument::BytesAtPositions) {
        quiet = array->readCloneBytes(read.bytes);
        // Must be set before bytesAtEveryPosition(), which compares against it: with the default
        // 0, a full 3-byte array would seem to have gaps and an array giving no bytes would seem
        // complete.
        read.length = array->length();
        if (quiet && content == ArrayArgument::BytesAtPositions && !read.bytesAtEveryPosition()) {
            quiet = array->readCloneNumbers([&read](int index, double value) {
                read.numbers.append({index, value});
            });
        }
    } else if (content == ArrayArgument::Numbers) {
        quiet = array->readCloneNumbers([&read](int index, double value) {
            read.numbers.append({index, value});
        });
    } else {
        // No content is wanted, but the copy's messages still matter, so this asks only whether
        // copying would be silent.
        quiet = clonesQuietly(array);
    }
    // The copy would say something: it is made after all.
    if (!quiet)
        return readCopy(cloneOf(variable), content);
    read.hasValue = true;
    read.isArray = true;
    read.length = array->length();
    read.maxLength = array->maxLength();
    return read;
}

QByteArray bytesArgument(Expression* expression)
{
    AST* ast = AST::instance();
    return (expression && ast) ? ast->evalString(expression) : QByteArray();
}

// For example, 300 gives 44 (300 - 256), and -1 gives the byte 0xFF.
char lowByte(double number)
{
    // Through unsigned: the conversion of a negative 64-bit value is defined that way.
    return static_cast<char>(static_cast<quint8>(static_cast<quint64>(toInteger(number))));
}

QByteArray arrayBytes(Array* array)
{
    QByteArray bytes;
    if (!array)
        return bytes;
    const int length = array->length();
    // An upper bound: elements that are not numbers add nothing, so the result can be shorter and
    // a byte's offset need not match its element's index.
    bytes.reserve(length);
    for (int i = 1; i <= length; ++i) {
        double number = 0.0;
        if (array->numberAt(i, &number))
            bytes.append(lowByte(number));
    }
    return bytes;
}

ValueRef makeNumber(int typeCode, double value)
{
    return ValueRef(new Double(typeCode, value));
}

ValueRef makeCharArray(const QByteArray& bytes)
{
    return ValueRef(Array::fromBytes(bytes));
}

ValueRef makeEmptyArray()
{
    return ValueRef(new Array);
}

void reportError(const QString& text)
{
    if (AST* ast = AST::instance())
        emit ast->error(text);
}

} // namespace Builtins

BuiltinFunction::BuiltinFunction(QObject* parent) : Function(parent) {}

void BuiltinFunction::execute(ExpressionList* arguments)
{
    Q_UNUSED(arguments);
}

QString BuiltinFunction::translated(const char* text) const
{
    // metaObject() is virtual, so this base code gets the concrete class's name. A subclass
    // without Q_OBJECT would give its base's name, and its texts would be looked up in that
    // context.
    return QCoreApplication::translate(metaObject()->className(), text);
}

void BuiltinFunction::reportError(const char* text) const
{
    // Takes the untranslated source text, since translation happens here. The qualifier is needed
    // because this member hides the namespace function of the same name.
    Builtins::reportError(translated(text));
}

bool BuiltinFunction::checkArgumentCount(ExpressionList* arguments, int expected, const char* tooFew,
                                         const char* tooMany) const
{
    if (!arguments)
        return false;
    // Only the size is looked at, so no argument is evaluated by the check. With expected 2, one
    // entry reports tooFew and three report tooMany.
    const int count = arguments->size();
    if (count < expected) {
        reportError(tooFew);
        return false;
    }
    if (count > expected) {
        reportError(tooMany);
        return false;
    }
    return true;
}

bool BuiltinFunction::checkMinimumCount(ExpressionList* arguments, int minimum, const char* tooFew) const
{
    if (!arguments)
        return false;
    // There is no upper test: with minimum 2, a third entry passes and stays unevaluated unless
    // the built-in reads it.
    if (arguments->size() < minimum) {
        reportError(tooFew);
        return false;
    }
    return true;
}

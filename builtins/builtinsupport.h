#pragma once

// What every built-in function shares: reaching its arguments, checking their count, turning
// arrays into byte texts and back, making results, and reporting a failed call.
//
// How a built-in's execute() goes:
//   1. A null argument list (the call carries none): most
//      built-ins return at once, without a message and without touching the current result.
//   2. A built-in with a fixed argument count calls checkArgumentCount() first and returns
//      when it gives false (the message has been emitted).
//   3. Each argument is read only when it is needed (argument(), then numberArgument(),
//      readArrayArgument() for an array the built-in only reads, evaluateArgument() with
//      asArray() for one it keeps, bytesArgument(), or AST::findVariable for an argument the
//      built-in writes into). An argument that is never read is never evaluated.
//   4. A bad argument ends the call: reportError(QT_TR_NOOP("...")) where the built-in has a
//      message for it, else a plain return. A failed call sets no new result: the current
//      result (the initial one, or that of the last successful call) stays as it is.
//   5. On success the built-in makes a new value (makeNumber, makeCharArray, ...) and stores it
//      with setResult(). A built-in that also changes an argument stores its result first.
//
// Messages are translated with the built-in's own class as context, so every concrete
// built-in class must carry Q_OBJECT; mark the texts with QT_TR_NOOP so that the catalog tools
// find them under that class.

#include "model/basictype.h"
#include "model/function.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <string_view>

class Array;
class Expression;
class ExpressionList;

namespace Builtins {

// The number of argument expressions; 0 for a null list.
int argumentCount(ExpressionList* arguments);

// Argument `index` (0-based) of a call; null when the list is null, too short, or the entry
// itself is null (an argument the program object could not carry).
Expression* argument(ExpressionList* arguments, int index);

// The argument's number by the language's rule (evalNumber): *ok is false, and the result 0,
// for a null expression and for anything that is not a number.
double numberArgument(Expression* expression, bool* ok);

// The argument's value as a new shared object (Expression::evaluate); null for a null
// expression or when the expression gives no value.
ValueRef evaluateArgument(Expression* expression);

// The array a value is, or null. Keep the ValueRef alive while using the array.
Array* asArray(const ValueRef& value);

// What a built-in that only reads an array argument takes from it, fixed when the argument is
// read: later arguments may run program code that changes or replaces the variable.
struct ArrayArgument
{
    // What is taken besides the sizes. BytesAtPositions is Bytes, and also Numbers when some
    // position gives no byte (bytes is then shorter than length). SharedBytes is Bytes read
    // through text(), which may leave them in the variable instead of copying them.
    enum Content { Sizes, Bytes, Numbers, BytesAtPositions, SharedBytes };

    struct Number
    {
        int index = 0;
        double value = 0;
    };

    // The argument gave a value, an array or not.
    bool hasValue = false;
    bool isArray = false;
    int length = 0;
    int maxLength = 0;
    // Bytes: arrayBytes of the array.
    QByteArray bytes;
    // Numbers: each number element(i) gives for i = 1..length.
    QVector<Number> numbers;

    // Whether every position 1..length gave a byte (BytesAtPositions).
    bool bytesAtEveryPosition() const { return bytes.size() == length; }

    // SharedBytes: the bytes read, without copying them out of the variable. Valid while this
    // lives; what a built-in gives back or keeps comes from copyOf().
    std::string_view text() const
    {
        const QByteArray& from = shared.isNull() ? bytes : shared;
        return std::string_view(from.constData(), size_t(shared.isNull() ? bytes.size() : length));
    }
    // text() from position on, count bytes, as a text of their own. 0 <= position <= text().size()
    // and 0 <= count <= text().size() - position.
    QByteArray copyOf(int position, int count) const
    {
        if (shared.isNull())
            return bytes.mid(position, count);
        return QByteArray(shared.constData() + position, count);
    }

    // SharedBytes: the variable's own bytes, of which the first `length` were read, when they are
    // not copied into `bytes`; null otherwise.
    QByteArray shared;
};

// The argument read as evaluateArgument() followed by asArray() reads it, with the same
// messages. A variable, array element or structure member is read where it is instead of
// through the copy evaluate() makes, whenever the copy would have no effect of its own
// (clonesQuietly); nothing is made in the variable. A string literal, and a built-in's byte
// text, are read without making the array either. Never for an argument the built-in keeps.
ArrayArgument readArrayArgument(Expression* expression, ArrayArgument::Content content);

// The argument's bytes by the value-to-bytes rule (AST::evalString of the current context);
// empty for a null expression or without a current context.
QByteArray bytesArgument(Expression* expression);

// The low 8 bits of toInteger(number), as one byte.
char lowByte(double number);

// The byte text of an array: for i = 1..length, element i (Array::element, which makes a
// missing element inside the declared size); a number element adds the low 8 bits of its
// (narrowed) value through toInteger, any other element adds nothing. Null gives empty.
QByteArray arrayBytes(Array* array);

// A new number result: a pooled Double of that type code holding the raw value, no parent.
ValueRef makeNumber(int typeCode, double value);

// A new CHAR array holding the bytes: one CHAR Double child per byte, stored as the byte taken
// as signed 8-bit (so it reads back as 0..255); length and maximum length are both the number
// of bytes. No parent.
ValueRef makeCharArray(const QByteArray& bytes);

// A new empty Array with no elements, type code left at the value default (INTEGER); the
// initial result "empty array".
ValueRef makeEmptyArray();

// Emits an already translated text on the current context's error signal; nothing without a
// context.
void reportError(const QString& text);

} // namespace Builtins

// Base of every built-in function. It keeps nothing besides what Function keeps (name,
// aliases, current result); subclasses override execute().
class BuiltinFunction : public Function
{
    Q_OBJECT
public:
    explicit BuiltinFunction(QObject* parent = nullptr);

    // A built-in has no parameters or body; a call with nothing to do must leave the current
    // result alone, which Function::execute would clear.
    void execute(ExpressionList* arguments) override;

protected:
    // The text translated in the context of the concrete class (its meta-object class name),
    // i.e. what tr() gives inside that class.
    QString translated(const char* text) const;

    // translated(text) on the context's error signal.
    void reportError(const char* text) const;

    // For built-ins with a fixed argument count. A null list gives false without a message (the
    // call ends silently). Fewer entries than `expected` report `tooFew`, more report
    // `tooMany`, and give false; the right count gives true. Null entries count as arguments.
    bool checkArgumentCount(ExpressionList* arguments, int expected, const char* tooFew,
                            const char* tooMany) const;

    // For built-ins that need at least `minimum` arguments and ignore any further ones. A null
    // list gives false silently; fewer entries report `tooFew` and give false.
    bool checkMinimumCount(ExpressionList* arguments, int minimum, const char* tooFew) const;

    // Stores the new current result, the very object given (built-ins have no declared
    // return type, so no conversion happens).
    void setResult(const ValueRef& value) { setReturnValue(value); }
    // setNumberResult(typeCode, value) and setTextResult(bytes) (from Function) are
    // setResult(makeNumber(typeCode, value)) and setResult(makeCharArray(bytes)), without making
    // the value unless it is asked for.
};

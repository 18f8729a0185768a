#pragma once

#include "basictype.h"
#include "double.h"
#include "node.h"
#include "nodetags.h"
#include "operatorcodes.h"
#include "structtype.h"

#include "interpreter/ast.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVector>

class AST;

// The operator and reference expressions of the program tree. Every operand is a child of the
// node holding it; a setter adopts the new operand and deletes the one it replaces.

// The copy a variable, element or member evaluates to: a clone owned by the reference alone;
// null for null.
ValueRef cloneOf(BasicType* value);

// The characters a byte text reads as in a CHAR array (each byte 0..255), appended to `out`.
void appendByteCharacters(QVector<double>& out, const QByteArray& bytes);

// The arguments of calls and the parts of strings and device literals. An entry that could not
// be read keeps its place as null, so positions survive a program object.
class ExpressionList : public TreeNode
{
public:
    explicit ExpressionList(NodeOwner* parent = nullptr);

    int size() const { return m_items.size(); }
    // Null for an index outside 0..size-1.
    Expression* at(int index) const;
    const QVector<Expression*>& expressions() const { return m_items; }
    // Appends e even when it is null; adopts it otherwise.
    void append(Expression* e);
    // The numbers the entries give, in order: a number its (narrowed) value, an array the
    // values of its number elements 1..length; anything else, and null entries, nothing.
    QVector<double> numbers() const;
    // The same, appended to `out`.
    void appendNumbers(QVector<double>& out) const;
    // The same, each number appended as the byte a CHAR holds for it.
    void appendCharacterBytes(QByteArray& out) const;

    // Gives back the room appending left beyond the entries, once the list is complete.
    void squeeze() { m_items.squeeze(); }

    void write(QDataStream& out) const;
    void read(QDataStream& in);

private:
    QVector<Expression*> m_items;
};
// A built string's parts travel in StringExpression::setValue as a QVariant.
Q_DECLARE_METATYPE(ExpressionList*)

class ConstExpression : public NumberExpression
{
public:
    explicit ConstExpression(NodeOwner* parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value) { m_value = value; }

    double evaluateNumber() override { return m_value; }

    int tag() const override { return ExpressionTag::Const; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    double m_value = 0.0;
};

class ShiftExpression : public NumberExpression
{
    Q_DECLARE_TR_FUNCTIONS(ShiftExpression)
public:
    enum Direction : int { Left = 0, Right = 1 };

    explicit ShiftExpression(NodeOwner* parent = nullptr);

    int direction() const { return m_direction; }
    void setDirection(int direction) { m_direction = direction; }
    Expression* left() const { return m_left; }
    void setLeft(Expression* e);
    Expression* right() const { return m_right; }
    void setRight(Expression* e);

    double evaluateNumber() override;

    int tag() const override { return ExpressionTag::Shift; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    int m_direction = Right;
    Expression* m_left = nullptr;
    Expression* m_right = nullptr;
};

class NotExpression : public BoolExpression
{
public:
    explicit NotExpression(NodeOwner* parent = nullptr);

    Expression* operand() const { return m_operand; }
    void setOperand(Expression* e);

    bool evaluateBool() override;

    int tag() const override { return ExpressionTag::Not; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_operand = nullptr;
};

class VarExpression : public Expression
{
    Q_DECLARE_TR_FUNCTIONS(VarExpression)
public:
    explicit VarExpression(NodeOwner* parent = nullptr);

    const QString& name() const { return m_name; }
    // Stored trimmed and upper-cased, the form symbols are kept under.
    void setName(const QString& name);

    // A copy of the variable; "Failed to find variable" when there is none.
    ValueRef evaluate() override;
    // The variable the name stands for now (AST::lookup), or null. A global found is kept
    // until the global tables change or the variable goes.
    BasicType* resolve(const AST* ast) const
    {
        // Inline for the usual cases: what was found under the scope's present stamp (a
        // global, no local having the name then, or the local at the same place), or a local
        // where it was last time.
        if (ast) {
            if (ast->hasScopeStamp(m_resolvedStamp)) {
                if (m_localHint == NotLocal)
                    return m_resolved;
                if (BasicType* local = ast->localAtCode(m_localHint))
                    return local;
            } else if (m_localHint != NotLocal) {
                if (BasicType* local = ast->localAtCode(m_name, m_localHint)) {
                    // Kept under a stamp already drawn: drawing one for a single lookup would
                    // cost more than it saves.
                    if (const quint64 stamp = ast->drawnScopeStamp())
                        m_resolvedStamp = stamp;
                    return local;
                }
            }
        }
        return resolveAgain(ast);
    }

    int tag() const override { return ExpressionTag::Var; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    BasicType* resolveAgain(const AST* ast) const;

    // A program holds tens of thousands of references, so these take the node's spare bytes
    // and the cache is two words (a reference is 72 bytes).
    bool m_normalized = true;
    // Where in the locals in scope the name was found last (AST::findLocalNormalized), as
    // AST::placeCode() gives it; without the stamp, only a hint, checked before it is used, so
    // a place past 15 bits is merely a miss. A global, and a name that is not normalised,
    // leave it past every place.
    static constexpr quint16 NotLocal = 0xFFFF;
    mutable quint16 m_localHint = 0;
    QString m_name;
    // The global found last, and the scope's stamp when the name was last found
    // (AST::scopeStamp()). For a global: while that is the scope's stamp, no local has the
    // name; while it is a live stamp (AST::isLiveStamp()), the global stands. For a local
    // (m_localHint): while that is the scope's stamp, the name's local is at the same place.
    // NoStamp is never either.
    static constexpr quint64 NoStamp = ~quint64(0);
    mutable BasicType* m_resolved = nullptr;
    mutable quint64 m_resolvedStamp = NoStamp;
};

// name[index]; a declarator name[] has no index.
class ArrayExpression : public Expression
{
public:
    explicit ArrayExpression(NodeOwner* parent = nullptr);

    Expression* base() const { return m_base; }
    void setBase(Expression* e);
    Expression* index() const { return m_index; }
    void setIndex(Expression* e);

    ValueRef evaluate() override;

    int tag() const override { return ExpressionTag::Array; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_base = nullptr;
    Expression* m_index = nullptr;
};

class StructExpression : public Expression
{
public:
    explicit StructExpression(NodeOwner* parent = nullptr);

    Expression* base() const { return m_base; }
    void setBase(Expression* e);
    const QString& member() const { return m_member; }
    void setMember(const QString& member) { m_member = member; }
    // The member of that name in the structure (StructType::member), found where it was found
    // last time when it is there.
    BasicType* memberIn(const StructType* structure) const
    {
        return structure->member(m_member, &m_memberHint);
    }

    ValueRef evaluate() override;

    int tag() const override { return ExpressionTag::Struct; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_base = nullptr;
    QString m_member;
    mutable int m_memberHint = 0;
};

// What evaluate() gives for a variable, an element or a member, without the copy when that
// would be a number: then true with *number set to what the copy would read (a copy holds the
// number read through the type code, and reads it through the type code again). Otherwise
// false with *copy set to evaluate()'s copy. The expression is evaluated once either way.
bool referencedNumber(Expression* expression, double* number, ValueRef* copy);

// Evaluating the expression runs no program code, so no value can go while it runs: literals,
// variables read by name, and the operators over them. False for anything else (calls,
// elements, members), and past a few levels, where asking would cost more than it saves.
bool evaluatesQuietly(const Expression* expression);
// Whether reading the element a[i] or a[i][j] runs no program code: a variable as its base,
// indexes that evaluate quietly.
bool readsQuietly(const ArrayExpression* element);

// evalNumber(expression, ok) with its usual cases inline: a number expression, a variable
// holding a number, an element and a member. Operands of arithmetic and indices go through it
// on every step, so it is inlined wherever it is used.
Q_ALWAYS_INLINE double operandNumber(Expression* expression, bool* ok)
{
    if (expression) {
        if (expression->family() == Expression::Family::Number) {
            *ok = true;
            auto* number = static_cast<NumberExpression*>(expression);
            return number->isLiteral() ? static_cast<ConstExpression*>(number)->value()
                                       : number->evaluateNumber();
        }
        if (expression->family() == Expression::Family::Var) {
            BasicType* value = static_cast<VarExpression*>(expression)->resolve(AST::instance());
            if (const Double* number = doubleCast(value)) {
                *ok = true;
                return number->value();
            }
            return valueToNumber(value, ok);
        }
        if (expression->family() == Expression::Family::Array)
            return elementNumber(static_cast<ArrayExpression*>(expression), ok);
        if (expression->family() == Expression::Family::Struct)
            return memberNumber(static_cast<StructExpression*>(expression), ok);
    }
    return evalNumber(expression, ok);
}

// Both operands of a binary operator, left first; the right one is not evaluated when the left
// one is no number. False when either is none.
inline bool operandNumbers(Expression* left, Expression* right, double* l, double* r)
{
    bool ok = false;
    *l = operandNumber(left, &ok);
    *r = 0.0;
    if (ok)
        *r = operandNumber(right, &ok);
    return ok;
}

class UMinusExpression : public NumberExpression
{
    Q_DECLARE_TR_FUNCTIONS(UMinusExpression)
public:
    explicit UMinusExpression(NodeOwner* parent = nullptr);

    Expression* operand() const { return m_operand; }
    void setOperand(Expression* e);

    double evaluateNumber() override;

    int tag() const override { return ExpressionTag::UMinus; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_operand = nullptr;
};

class BNotExpression : public NumberExpression
{
    Q_DECLARE_TR_FUNCTIONS(BNotExpression)
public:
    explicit BNotExpression(NodeOwner* parent = nullptr);

    Expression* operand() const { return m_operand; }
    void setOperand(Expression* e);

    double evaluateNumber() override;

    int tag() const override { return ExpressionTag::BNot; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_operand = nullptr;
};

// Arithmetic and bit operations; op is a CalcOp code.
class CalcExpression : public NumberExpression
{
    Q_DECLARE_TR_FUNCTIONS(CalcExpression)
public:
    explicit CalcExpression(NodeOwner* parent = nullptr);

    int op() const { return m_op; }
    void setOp(int op) { m_op = op; }
    Expression* left() const { return m_left; }
    void setLeft(Expression* e);
    Expression* right() const { return m_right; }
    void setRight(Expression* e);

    double evaluateNumber() override;

    int tag() const override { return ExpressionTag::Calc; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    int m_op = 0;
    Expression* m_left = nullptr;
    Expression* m_right = nullptr;
};

// A string: built from parts (a list), a literal text, or nothing at all.
class StringExpression : public Expression
{
public:
    // The numbers are the form codes of the program object.
    enum Form : int { Parts = 1, Text = 2, Empty = 3 };

    explicit StringExpression(NodeOwner* parent = nullptr);

    Form form() const { return m_form; }
    ExpressionList* list() const { return m_form == Parts ? m_list : nullptr; }
    QString text() const { return m_text; }
    // A QString makes a literal, an ExpressionList* (adopted) a built string, anything else
    // (a null list included) the empty string.
    void setValue(const QVariant& value);
    QVariant value() const;
    void setText(const QString& text);
    void setList(ExpressionList* list);
    // Parts: each number through toInteger, low 8 bits; text: its UTF-8 bytes.
    QByteArray toBytes() const;
    // toBytes() of a literal text or the empty string, without the copy; only for those forms.
    const QByteArray& literalBytes() const;
    // The characters evaluate() gives, as the numbers its CHAR elements read back (0..255),
    // without making the array.
    void appendCharacters(QVector<double>& out) const;
    // The same characters as bytes.
    void appendCharacterBytes(QByteArray& out) const;
    // A CHAR array holding the parts' numbers, or the text's bytes 0..255.
    ValueRef evaluate() override;

    int tag() const override { return ExpressionTag::String; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    void dropList();
    // The text's UTF-8 bytes, made when first asked for.
    const QByteArray& textBytes() const;

    Form m_form = Empty;
    QString m_text;
    ExpressionList* m_list = nullptr;
    mutable QByteArray m_textBytes;
    mutable bool m_textBytesMade = false;
};

// var-- and --var. The operand must be a variable; setVariable checks it.
class DecExpression : public NumberExpression
{
    Q_DECLARE_TR_FUNCTIONS(DecExpression)
public:
    explicit DecExpression(NodeOwner* parent = nullptr);

    bool isPrefix() const { return m_prefix; }
    void setPrefix(bool prefix) { m_prefix = prefix; }
    VarExpression* variable() const { return m_variable; }
    void setVariable(VarExpression* variable);

    double evaluateNumber() override;

    int tag() const override { return ExpressionTag::Dec; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    bool m_prefix = true;
    VarExpression* m_variable = nullptr;
};

// var++ and ++var.
class IncExpression : public NumberExpression
{
    Q_DECLARE_TR_FUNCTIONS(IncExpression)
public:
    explicit IncExpression(NodeOwner* parent = nullptr);

    bool isPrefix() const { return m_prefix; }
    void setPrefix(bool prefix) { m_prefix = prefix; }
    VarExpression* variable() const { return m_variable; }
    void setVariable(VarExpression* variable);

    double evaluateNumber() override;

    int tag() const override { return ExpressionTag::Inc; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    bool m_prefix = true;
    VarExpression* m_variable = nullptr;
};

// Comparisons and logic; op is a CompareOp code.
class NumberBoolExpression : public BoolExpression
{
    Q_DECLARE_TR_FUNCTIONS(NumberBoolExpression)
public:
    explicit NumberBoolExpression(NodeOwner* parent = nullptr);

    int op() const { return m_op; }
    void setOp(int op)
    {
        m_op = op;
        noteShape();
    }
    Expression* left() const { return m_left; }
    void setLeft(Expression* e);
    Expression* right() const { return m_right; }
    void setRight(Expression* e);

    // Operands see this node's context, so comparisons nested under AND/OR/XOR in a condition
    // still compare.
    bool evaluateBool() override;

    int tag() const override { return ExpressionTag::NumberBool; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    // A comparison of a variable, element or member with a variable or a literal text, or of
    // a call with a literal text (compareCallWithText).
    bool compareTextInPlace(AST* ast);
    bool compareCallWithText();
    // Whether the operands and the operation are such a comparison (m_textInPlace), and which
    // of the usual cases evaluateBool() takes at once (m_shape).
    void noteShape();
    // evaluateBool() of what no usual case took.
    bool evaluateOtherwise();

    // The usual cases, known from the operation and the operands' families alone: a variable
    // compared with a literal or a variable, two comparisons joined by AND, OR or XOR, and two
    // number expressions compared.
    enum class Shape : quint8 { Other, VariableOperand, Comparisons, Numbers };

    Expression* m_left = nullptr;
    Expression* m_right = nullptr;
    int m_op = 0;
    bool m_textInPlace = false;
    Shape m_shape = Shape::Other;
};

class Array;

// Builds the (nested) array a declarator such as a[3][4] names, the outermost dimension
// first, named after the variable; null for a declarator that names no array. The array's
// parent is the interpreter context.
Array* makeArrayFromDeclarator(Expression* declarator);
// The same with the given parent (null: none): a value that moves elsewhere at once is not
// first taken into, then out of, the context's long list of children.
Array* makeArrayFromDeclarator(Expression* declarator, QObject* parent);
// The name the array goes under when every dimension of the declarator is a whole number
// constant (or left open): then making it can neither fail nor run program code. Otherwise
// an empty name.
QString fixedArrayName(const Expression* declarator);

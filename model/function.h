#pragma once

#include "basictype.h"
#include "node.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

class QDataStream;
class CompoundStatement;
class ExpressionList;
class Expression;
struct ReturnSlot;

// The parameter values of a routine's calls, kept from one call to the next when they are all
// plain numbers or arrays of numbers of one dimension and a fixed size: making them costs more
// than most bodies. A routine keeps one set for each level
// of its recursion (up to a limit): the call at that level takes it and clears it.
struct SpareParameters
{
    // One per parameter; a value that could not be made, or went, is a null place.
    QVector<QPointer<BasicType>> values;
    // The same values as the call's frame reads them (AST::CallFrame::values), refreshed from
    // `values` by each call.
    std::vector<BasicType*> places;
};
struct ParameterFrames
{
    // By level, each set on its own. A running call holds its level's set (the place here is
    // empty meanwhile) and puts it back when it ends, so that a routine deleted during the call
    // leaves the values to it. Nothing is allocated before the first call: most routines of a
    // large program never run.
    std::vector<std::unique_ptr<SpareParameters>> sets;
    // Calls of the routine running now, each on its own level: the level of the next call.
    int depth = 0;
    // What the parameter list allows, worked out on the first call after it was set. The
    // order counts: the shapes of numbers alone come last.
    enum Shape : quint8 { Unknown, Other, WithArrays, Numbers, DistinctNumbers };
    Shape shape = Unknown;
    // A call has ended: the next ones keep their sets. Many routines run once, at the start,
    // and would hold their values for good.
    bool calledBefore = false;
    // The stamp the scope takes while one of these frames alone is in it (see
    // AST::openCallFrame()); 0 until the first such call and after the parameters change.
    quint64 scopeStamp = 0;
};

// One parameter: its type code and its declarator (a VarExpression, or an ArrayExpression
// chain for an array parameter), which it owns.
class FunctionArg : public LastingNode
{
public:
    explicit FunctionArg(NodeOwner* parent = nullptr);

    int typeCode() const { return m_typeCode; }
    void setTypeCode(int code) { m_typeCode = code; }
    Expression* declarator() const { return m_declarator; }
    void setDeclarator(Expression* declarator);

    void write(QDataStream& out) const;
    void read(QDataStream& in);

private:
    int m_typeCode = TypeCode::Integer;
    Expression* m_declarator = nullptr;
};

class FunctionArgList : public LastingNode
{
public:
    explicit FunctionArgList(NodeOwner* parent = nullptr);

    int size() const { return m_args.size(); }
    FunctionArg* at(int index) const;
    const QVector<FunctionArg*>& args() const { return m_args; }
    // Adopts the parameter; null is ignored.
    void append(FunctionArg* arg);

    void write(QDataStream& out) const;
    void read(QDataStream& in);

private:
    QVector<FunctionArg*> m_args;
};

// The declared result: a type code, and dimensions for an array result.
class ReturnType : public LastingNode
{
public:
    explicit ReturnType(NodeOwner* parent = nullptr);

    int typeCode() const { return m_typeCode; }
    void setTypeCode(int code) { m_typeCode = code; }
    QVector<int> dimensions() const { return m_dimensions; }
    bool hasDimensions() const { return !m_dimensions.isEmpty(); }
    void addDimension(int dimension) { m_dimensions.append(dimension); }

    void write(QDataStream& out) const;
    void read(QDataStream& in);

private:
    int m_typeCode = TypeCode::Integer;
    QVector<int> m_dimensions;
};

// A DEFINE_FUNCTION of the program, and the base of the built-in functions (which have no
// body and usually no parameter list).
class Function : public QObject, public GuardTarget, public NodeOwner
{
    Q_OBJECT
public:
    explicit Function(QObject* parent = nullptr);
    ~Function() override;

    QString name() const { return m_name; }
    // Stored trimmed and upper-cased: the function table is keyed that way.
    void setName(const QString& name);
    QStringList aliases() const { return m_aliases; }
    void setAliases(const QStringList& aliases) { m_aliases = aliases; }
    // Appends unless the list holds the name already, in any letter case.
    void addAlias(const QString& alias);

    // Each setter adopts its object and deletes the one it replaces.
    FunctionArgList* parameters() const { return m_parameters; }
    void setParameters(FunctionArgList* parameters);
    CompoundStatement* body() const { return m_body; }
    void setBody(CompoundStatement* body);
    ReturnType* returnType() const { return m_returnType; }
    void setReturnType(ReturnType* returnType);

    // Runs a call with the caller's argument expressions (null: none). User functions run
    // their body; built-ins override it.
    virtual void execute(ExpressionList* arguments);

    // A program function declared to return one of the number types.
    bool returnsNumber() const
    {
        return m_body && m_returnType && !m_returnType->hasDimensions() &&
               isNumberTypeCode(m_returnType->typeCode());
    }
    // For a function that returnsNumber(): runs a call and gives the number execute() and
    // returnValue() would give, without making the result value when the body ends in a
    // RETURN of a number. False when the call left no result (returnValue() is then null).
    bool executeForNumber(ExpressionList* arguments, double* number);

    // The result of the last call; null when it produced none.
    ValueRef returnValue() const;
    // The result is a bare number (setNumberResult): *number is what returnValue() would read
    // as, and no value need be made.
    bool numberResult(double* number) const;
    // The result is a byte text (setTextResult): *text holds it, and no value need be made.
    bool textResult(QByteArray* text) const;
    // Stores a result, converted to the declared return type when there is one.
    void setReturnValue(const ValueRef& value);

    virtual void write(QDataStream& out) const;
    virtual void read(QDataStream& in);

protected:
    // A number result of that type code, made into a value only when one is asked for.
    void setNumberResult(int typeCode, double value);
    // A byte text result: a CHAR array of the bytes, as long as its length (each element the
    // byte as a signed 8-bit number), made only when one is asked for.
    void setTextResult(const QByteArray& text);

    mutable ValueRef m_result;

private:
    // A result held as what it is until returnValue() makes it a value.
    struct PendingResult
    {
        enum Kind : quint8 { None, Number, Text };
        Kind kind = None;
        int typeCode = 0;
        double value = 0.0;
        QByteArray text;
    };
    void dropPendingResult() const { m_pending.kind = PendingResult::None; }
    mutable PendingResult m_pending;

    // Binds the parameters and runs the body; the RETURN's value goes to the slot. False
    // when the call did not run.
    bool run(ExpressionList* arguments, ReturnSlot& slot);

    QString m_name;
    QStringList m_aliases;
    FunctionArgList* m_parameters = nullptr;
    CompoundStatement* m_body = nullptr;
    ReturnType* m_returnType = nullptr;
    ParameterFrames m_frames;
};

// A DEFINE_CALL routine: like a function without a result.
class CallRoutine : public QObject, public GuardTarget, public NodeOwner
{
    Q_OBJECT
public:
    explicit CallRoutine(QObject* parent = nullptr);
    ~CallRoutine() override;

    QString name() const { return m_name; }
    // Stored trimmed and upper-cased.
    void setName(const QString& name);
    FunctionArgList* parameters() const { return m_parameters; }
    void setParameters(FunctionArgList* parameters);
    CompoundStatement* body() const { return m_body; }
    void setBody(CompoundStatement* body);

    // Runs the routine with the caller's argument expressions (null: none).
    virtual void execute(ExpressionList* arguments);

    virtual void write(QDataStream& out) const;
    virtual void read(QDataStream& in);

private:
    QString m_name;
    FunctionArgList* m_parameters = nullptr;
    CompoundStatement* m_body = nullptr;
    ParameterFrames m_frames;
};

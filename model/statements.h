#pragma once

#include "guard.h"
#include "node.h"
#include "nodetags.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QVarLengthArray>
#include <QVector>

#include <memory>
#include <vector>

class AST;
class Array;
class BasicType;

// The general statements of the program tree. Every child node is a child of the statement
// holding it; a setter adopts the new node and deletes the one it replaces.

// Where a RETURN in a function's body leaves its value (ControlFlow::ReturnTarget). A caller
// that wants a number (wantNumber) gets a number expression, or a variable holding a number, as
// `number` (the value its copy would read as), without making a value; everything else comes
// as `value`, as evaluate() gives it.
struct ReturnSlot
{
    bool wantNumber = false;
    bool isNumber = false;
    double number = 0.0;
    ValueRef value;

    void take(Expression* expression);
};

// An ordered run of statements, owned by the list. Block variable definitions stay at its head.
class StatementList : public Statement, public GuardTarget
{
public:
    explicit StatementList(NodeOwner* parent = nullptr);

    int size() const { return m_statements.size(); }
    // Null for an index outside 0..size()-1.
    Statement* at(int index) const;
    const QVector<Statement*>& statements() const { return m_statements; }
    // How many block variable definitions stand at the head.
    int definitionCount() const { return m_definitions; }

    // Adopts s. Null is ignored. A block variable definition after any other statement is
    // refused with "Variable defination should be put at the start of block"; a refused
    // statement is left to its current parent. True when s was appended.
    bool append(Statement* s);
    // Inserts s (adopted) before the first statement; null is ignored.
    void prepend(Statement* s);
    // Removes and returns the statement at index; null when the index is out of range. It stays
    // a child of this list until another owner adopts it, so nothing leaks when that fails.
    Statement* takeAt(int index);
    // Removes the first `count` statements at once (their owners are not touched): for a caller
    // that has handed them to another list.
    void removeFirst(int count);
    // Gives back the room kept for more statements, once the list is complete: grown one
    // statement at a time, it has room for up to twice as many, and a large program has tens
    // of thousands of lists.
    void squeeze() { m_statements.squeeze(); }

    void execute() override { run(); }
    // Runs the statements in order until one answers other than Flow::Next, and answers that.
    Flow run() override;
    // run() from statement `first` on (a block that has defined its variables already).
    Flow runFrom(int first);

    int tag() const override { return StatementTag::List; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    void countDefinitions();

    QVector<Statement*> m_statements;
    int m_definitions = 0;
};

// A block: one statement list.
class CompoundStatement : public Statement
{
public:
    explicit CompoundStatement(NodeOwner* parent = nullptr);

    StatementList* list() const { return m_list; }
    // Adopts the list. In compile mode the block ends here, so the variables its definitions
    // made leave the local scope.
    void setList(StatementList* list);

    void execute() override { run(); }
    // Runs the list with the local scope on; its block variables end with the run.
    Flow run() override;

    int tag() const override { return StatementTag::Compound; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    // run() of a block with definitions (or without a context).
    Flow runDefining();

    StatementList* m_list = nullptr;
};

// Block variable definitions: each item is the specifier codes (types, storage, scope) and
// the declarator (a VarExpression, or an ArrayExpression chain for an array).
class BlockItemDefStatement : public Statement
{
public:
    struct Item
    {
        QVector<int> codes;
        Expression* declarator = nullptr;
    };

    explicit BlockItemDefStatement(NodeOwner* parent = nullptr);
    ~BlockItemDefStatement() override;

    const QVector<Item>& items() const { return m_items; }
    // Records one definition; the declarator (may be null) is adopted.
    void appendItem(const QVector<int>& codes, Expression* declarator);

    // Creates one block variable from its specifier codes and declarator and puts it into the
    // local scope. Called by execute() and by the compiler; a call from the compiler (not
    // while executing) also records the definition.
    void defineItem(const QVector<int>& codes, Expression* declarator);
    void execute() override;

    // For BlockScopeGuard: a block run over this statement opens a scope, defines the
    // statement's variables (what execute() does, the block then going on after its
    // definitions) and gets a mark; closing it takes this statement's variables out of the
    // local scope and ends the STACK_VAR variables made since the mark. Scopes nest (recursive
    // calls run the same block inside an open run), so they must be closed latest first. What
    // a definition throws (memory) closes the scope before it goes on.
    int enterScope();
    void closeScope(int mark);
    // A block whose definition statements each define one scalar number variable that they
    // have planned in the current context (a LOCAL_VAR one made by an earlier run, a STACK_VAR
    // one an ended run left spare) opens them all at once, while the names in scope are those
    // its variables last went in under (AST::sameNamesInScope()): what enterScope() of each
    // does, appending the marks closeScope() needs to `marks` (none when every variable is a
    // LOCAL_VAR one: nothing is kept per run then), without comparing names.
    // Otherwise nothing is done: NamesUnknown tells that the names alone stood in the way, and
    // noteOpening() after the opening of each statement records them for the next runs.
    // closeBlock() closes what openBlock() opened, latest first. The block's plan is kept by
    // its first definition statement.
    // While the scope's stamp (AST::scopeStamp()) is the one the names were last found under,
    // they are not compared again; an opened block sets a stamp of its own, and closing with
    // it still standing gives back the one it opened under (`stamps`).
    using Marks = QVarLengthArray<int, 4>;
    // Set by an opening that answers Opened.
    struct Stamps
    {
        quint64 outer;
        quint64 inner;
    };
    enum class Opening {
        Opened,
        NotNow,
        NamesUnknown,
    };
    static Opening openBlock(Statement* const* definitions, int count, Marks* marks, Stamps* stamps);
    static void noteOpening(Statement* const* definitions, int count);
    static void closeBlock(Statement* const* definitions, int count, const Marks& marks,
                           const Stamps& stamps);

    // The variables made by definitions: STACK_VAR ones of the current run in creation order,
    // LOCAL_VAR ones by upper-cased name for the statement's lifetime.
    QVector<BasicType*> stackVariables() const;
    const QMap<QString, BasicType*>& localVariables() const { return m_localVariables; }

    bool isExecuting() const { return m_executing; }

    int tag() const override { return StatementTag::BlockItemDef; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    // What an item's codes come to, worked out on its first run in a context: the codes and
    // the declarator do not change, so later runs skip the checks. Codes that define nothing
    // are not kept, so that every run reports them again.
    struct Plan
    {
        const AST* context = nullptr;
        int type = 0;
        int storage = 0;
        int scope = 0;
        // The declarator names a single value (no array) under this key.
        bool scalar = false;
        // A STACK_VAR number: its value from an ended run can start the next run as a fresh 0.
        bool reusable = false;
        // An array whose dimensions are all number constants: making it for a run can neither
        // fail nor run program code, so a LOCAL_VAR one already made is taken without making one.
        bool fixedArray = false;
        // The name a scalar goes under (upper-cased); for a fixed array, its declared name.
        QString key;
    };
    // The item's plan in the current context, or null when its codes define nothing.
    const Plan* planFor(int index)
    {
        const AST* ast = currentContext();
        if (index < m_plans.size() && m_plans.at(index).context == ast && ast)
            return &m_plans.at(index);
        return makePlan(index);
    }
    static const AST* currentContext();
    const Plan* makePlan(int index);
    // Defines every item.
    void defineAll();
    // Puts the variables made since the stack mark `first` and the LOCAL_VAR ones into the
    // local scope where their names are not in it.
    void addMissing(size_t first);
    // enterScope() of a statement of one scalar number item planned in the current context:
    // false when it does not apply, having done nothing.
    bool enterOne();
    // For openBlock(): the LOCAL_VAR variable of a statement that can go in without a
    // definition, or the statement's spare values when it is a STACK_VAR one (*local null);
    // false when the statement is of neither kind.
    bool opensAtOnce(const AST* ast, QPointer<BasicType>* local) const;
    // For noteOpening(): the variable the statement's run put in last, or null.
    BasicType* openedVariable(const AST* ast) const;
    struct BlockPlan;
    // openBlock() of a block planned in the current context; planBlock() plans it (then the
    // names are still unknown) or finds that it cannot be planned yet.
    static Opening openPlanned(BlockPlan* plan, AST* ast, Marks* marks, Stamps* stamps);
    static Opening planBlock(Statement* const* definitions, int count, const AST* ast);
    // closeBlock() of a block of LOCAL_VAR variables alone, opened without marks, and of any
    // other block.
    static void closeLocals(Statement* const* definitions, int count, const Stamps& stamps);
    static void closeMarked(Statement* const* definitions, int count, const Marks& marks,
                            const Stamps& stamps);
    // defineItem() for item `index` of a run: a LOCAL_VAR value already made is taken as it is
    // instead of making one to throw away.
    // False when the value it defined did not go into the local scope.
    bool defineRunItem(int index);
    // Defines item `item` with a STACK_VAR value of an ended run, cleared; false when none is
    // spare. *inScope: it went into the local scope.
    bool takeSpare(int item, bool* inScope);
    bool keepStackVariable(BasicType* value, int item = -1);
    bool keepStackVariable(QPointer<BasicType>&& value, int item);
    // A STACK_VAR variable of a run and the item it was made for (-1: a definition of the
    // compiler). The context may delete it first when it is destroyed: the weak reference
    // tells.
    struct StackEntry
    {
        QPointer<BasicType> value;
        int item = -1;
    };
    // A LOCAL_VAR value just made: the one made by an earlier run under its name instead, if any.
    bool keepLocalVariable(BasicType* value);
    void releaseStackVariables(int from);
    // releaseStackVariables() of the last variable on the stack when it is a STACK_VAR number
    // that can be spare; false when it is not, having done nothing.
    bool releaseLastSpare(AST* ast);
    void removeFromLocalScope(BasicType* value) const;
    // True when the value is in the local scope afterwards.
    bool addToLocalScope(BasicType* value) const;

    QVector<Item> m_items;
    QVector<Plan> m_plans;
    QMap<QString, BasicType*> m_localVariables;
    // Standard vectors: their moves touch no shared counter, and a run takes and gives back
    // one of each on every definition.
    std::vector<StackEntry> m_stack;
    // By item: values of ended runs, for the next runs (one for each level of a recursion).
    std::vector<std::vector<QPointer<BasicType>>> m_spare;
    QVector<QPointer<BasicType>> m_localAlive;
    // By item: its LOCAL_VAR variable once a run found it among m_localAlive.
    QVector<QPointer<BasicType>> m_localOfItem;
    // The names in scope when enterOne() last put the variable in (AST::addBlockLocal()).
    std::vector<QString> m_namesInScope;
    // Of a block's first definition statement, once openBlock() applies to the block.
    std::unique_ptr<BlockPlan> m_blockPlan;
    int m_openScopes = 0;
    bool m_executing = false;
};

class AssignStatement : public Statement
{
public:
    explicit AssignStatement(NodeOwner* parent = nullptr);

    Expression* target() const { return m_target; }
    void setTarget(Expression* e);
    Expression* value() const { return m_value; }
    void setValue(Expression* e);

    void execute() override;
    // What Statement::run() does, without asking again which execute() it is.
    Flow run() override
    {
        AssignStatement::execute();
        return Flow::Next;
    }

    int tag() const override { return StatementTag::Assign; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    bool copiesText(AST* ast, Array* target);
    void assignElsewhere(AST* ast);
    bool setsHeldNumber();
    // Whether the value evaluates quietly (evaluatesQuietly): then the target needs no guard
    // while it runs. Asked on the first run, in the node's spare bytes.
    enum class Quiet : quint8 { Unknown, Yes, No };
    Quiet m_quietValue = Quiet::Unknown;
    // For a target other than a variable: whether it is a[i] with a a variable, and i and the
    // value, a number, evaluate quietly (see setsHeldNumber()).
    Quiet m_quietElement = Quiet::Unknown;
    Expression* m_target = nullptr;
    Expression* m_value = nullptr;
};

class IncStatement : public Statement
{
public:
    explicit IncStatement(NodeOwner* parent = nullptr);

    Expression* target() const { return m_target; }
    void setTarget(Expression* e);

    void execute() override;
    // What Statement::run() does, without asking again which execute() it is.
    Flow run() override
    {
        IncStatement::execute();
        return Flow::Next;
    }

    int tag() const override { return StatementTag::Inc; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_target = nullptr;
};

class DecStatement : public Statement
{
public:
    explicit DecStatement(NodeOwner* parent = nullptr);

    Expression* target() const { return m_target; }
    void setTarget(Expression* e);

    void execute() override;

    int tag() const override { return StatementTag::Dec; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_target = nullptr;
};

// RETURN, with a value or without one (null). The value goes to the current return target.
class ReturnStatement : public Statement
{
public:
    explicit ReturnStatement(NodeOwner* parent = nullptr);

    Expression* value() const { return m_value; }
    void setValue(Expression* e);

    void execute() override { run(); }
    Flow run() override;

    int tag() const override { return StatementTag::Return; }
    void write(QDataStream& out) const override;
    void read(QDataStream& in) override;

private:
    Expression* m_value = nullptr;
};

class BreakStatement : public Statement
{
public:
    explicit BreakStatement(NodeOwner* parent = nullptr);

    Flow run() override { return Flow::Break; }

    int tag() const override { return StatementTag::Break; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}
};

class ContinueStatement : public Statement
{
public:
    explicit ContinueStatement(NodeOwner* parent = nullptr);

    Flow run() override { return Flow::Continue; }

    int tag() const override { return StatementTag::Continue; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}
};

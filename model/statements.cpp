#include "statements.h"

#include "array.h"
#include "basictype.h"
#include "buttonexpression.h"
#include "buttonstatus.h"
#include "callexpressions.h"
#include "controlflow.h"
#include "customtypeinfo.h"
#include "device.h"
#include "double.h"
#include "expressions.h"
#include "nodeutil.h"
#include "numbers.h"
#include "programio.h"

#include "interpreter/ast.h"
#include "interpreter/scopeguards.h"
#include "interpreter/storagemanager.h"

#include <QCoreApplication>
#include <QDataStream>

#include <algorithm>
#include <limits>

using NodeUtil::adopt;

namespace {
void save(BasicType* value)
{
    // Most variables are volatile: nothing to store.
    if (!value || value->storage() == StorageClass::Volatile)
        return;
    AST* ast = AST::instance();
    if (ast && ast->storageManager())
        ast->storageManager()->save(value);
}

// An index that does not fit an int names no element.
bool toIndex(double number, int* index)
{
    const qint64 n = toInteger(number);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return false;
    *index = static_cast<int>(n);
    return true;
}

// The array a[i] reaches into and the index, with the base and the index each evaluated once;
// null when there is no such element.
Array* elementArray(ArrayExpression* element, BasicType** base, bool* indexOk, int* index)
{
    AST* ast = AST::instance();
    *base = ast ? ast->findElementBase(element) : nullptr;
    const double number = operandNumber(element->index(), indexOk);
    if (!*indexOk)
        return nullptr;
    auto* array = arrayCast(*base);
    return array && toIndex(number, index) ? array : nullptr;
}

// A number, a text literal, a number variable or an element into an element of an array holding
// its numbers inline: written
// where the array holds it, as assignFrom writes it into the element object, so that a string
// stays bytes. False when it takes the element object.
bool assignHeldElement(Array* array, int index, Expression* value)
{
    AST* ast = AST::instance();
    if (!array->holdsInline() || !ast || ast->isCompileMode())
        return false;
    double number = 0.0;
    if (value->family() == Expression::Family::Number) {
        number = static_cast<NumberExpression*>(value)->evaluateNumber();
    } else if (value->family() == Expression::Family::String &&
               static_cast<StringExpression*>(value)->form() == StringExpression::Text) {
        // The first character of the text; an empty one sets nothing.
        const QByteArray text = static_cast<StringExpression*>(value)->toBytes();
        if (text.isEmpty())
            return false;
        number = static_cast<quint8>(text.at(0));
    } else if (value->family() == Expression::Family::Var) {
        // A number variable's number, as initializeValue copies it into the element.
        const Double* from = doubleCast(static_cast<VarExpression*>(value)->resolve(ast));
        if (!from)
            return false;
        number = from->value();
    } else if (value->family() == Expression::Family::Array &&
               readsQuietly(static_cast<ArrayExpression*>(value))) {
        // An element: a number held inline as it is read, any other number as initializeValue
        // reads it. Anything else goes into the element object here, as assignFrom would put it:
        // reading the element again would only repeat its messages.
        bool isNumber = false;
        BasicType* found = findElementOrNumber(static_cast<ArrayExpression*>(value), &number, &isNumber);
        if (!isNumber) {
            if (const Double* from = doubleCast(found)) {
                number = from->value();
            } else {
                if (BasicType* target = array->element(index))
                    ast->initializeValue(target, found);
                return true;
            }
        }
    } else {
        return false;
    }
    // Inline, nothing set means no element there, which is what element() would find.
    return array->setNumberAt(index, number, true) || array->holdsInline();
}

// Whether a[i] reaches into the variable a itself, which the caller has at hand, rather than into
// a row or a member.
bool reachesIntoVariable(const ArrayExpression* element)
{
    const Expression* base = element->base();
    return base && base->family() == Expression::Family::Var;
}

// After a member or an element deeper than a variable's own (a row, a member's element, a member
// of an element) changed, the variable that holds it is saved, whole and once: saving a row on
// its own would put it in the variable's place until the variable is saved after it. Members are
// assigned in the inner loops of programs that keep nothing: those pay one test.
Q_ALWAYS_INLINE void saveKeptHolderOf(Expression* target)
{
    if (BasicType::keptStorageSeen())
        ::saveHolderOf(target);
}

// AST::assign, except that the source is evaluated before anything is written: a function
// called by the value expression may replace the target (an array element, say), and the
// write then goes nowhere instead of into freed memory.
// A string into an array: what initializeArray does with the flat CHAR array evaluate() would
// make (the target's own lengths, then each character into its element, or into the first
// number of a nested element), without making it.
bool assignBytes(Array* target, const QByteArray& bytes)
{
    const int count = bytes.size();
    const int declared = target->declaredMaxLength();
    target->setLength(count);
    if (declared != 0 && declared < target->length())
        target->setLength(declared);
    if (declared == 0)
        target->setMaxLength(count);
    ValueGuard guarded(target);
    AST* ast = AST::instance();
    // Each byte is the character 0..255.
    for (int i = target->initializeBytes(bytes) + 1; i <= count && guarded && ast; ++i)
        ast->initializeElement(target, i, static_cast<quint8>(bytes.at(i - 1)), TypeCode::Char);
    if (!guarded)
        return false;
    target->setInitialized(true);
    return true;
}

bool assignFrom(BasicType* target, Expression* value)
{
    AST* ast = AST::instance();
    if (!ast || !target || !value)
        return false;
    const Expression::Family family = value->family();
    // What AST::assign() does with a variable.
    if (family == Expression::Family::Var)
        return ast->initializeValue(target, static_cast<VarExpression*>(value)->resolve(ast));
    if (family == Expression::Family::String && target->valueTag() == ValueTag::Array &&
        !ast->isCompileMode()) {
        ValueGuard guarded(target);
        // Evaluating the parts may run program code that replaces the target.
        QByteArray characters;
        static_cast<StringExpression*>(value)->appendCharacterBytes(characters);
        if (!guarded)
            return false;
        return assignBytes(static_cast<Array*>(guarded.data()), characters);
    }
    ValueGuard guarded(target);
    ValueRef holder;
    BasicType* source = nullptr;
    // An element or a call that gave a bare number for a number target.
    bool isNumber = false;
    double number = 0.0;
    if (family == Expression::Family::Array && guarded->valueTag() == ValueTag::Double) {
        // An element into a number: a number the array holds inline is read without making its
        // element (and every other one), as initializeValue would read the element.
        source = findElementOrNumber(static_cast<ArrayExpression*>(value), &number, &isNumber);
    } else if (family == Expression::Family::Array || family == Expression::Family::Struct) {
        source = ast->findVariable(value);
    } else if (family == Expression::Family::Call && guarded->kind() == BasicType::Kind::List &&
               !ast->isCompileMode()) {
        // A built-in's byte text into an array: what initializeValue does with the CHAR array
        // result, without making it.
        bool isText = false;
        QByteArray text;
        holder = static_cast<FuncCallExpression*>(value)->evaluateOrText(&isText, &text);
        if (!guarded)
            return false;
        if (isText)
            return assignBytes(static_cast<Array*>(guarded.data()), text);
        source = holder.data();
    } else if (family == Expression::Family::Call && guarded->kind() == BasicType::Kind::Number) {
        holder = static_cast<FuncCallExpression*>(value)->evaluateOrNumber(&isNumber, &number);
        source = holder.data();
    } else if (family == Expression::Family::Number) {
        number = static_cast<NumberExpression*>(value)->evaluateNumber();
        if (!guarded)
            return false;
        // A number into a number: what initializeValue does with a DOUBLE copy, without the copy.
        if (guarded->valueTag() == ValueTag::Double) {
            auto* target = static_cast<Double*>(guarded.data());
            target->setValue(number);
            target->setInitialized(true);
            return true;
        }
        holder = ValueRef(new Double(TypeCode::Double, number));
        source = holder.data();
    } else {
        holder = value->evaluate();
        source = holder.data();
    }
    if (!guarded)
        return false;
    if (isNumber) {
        auto* into = static_cast<Double*>(guarded.data());
        into->setValue(number);
        into->setInitialized(true);
        return true;
    }
    return ast->initializeValue(guarded.data(), source);
}

void reportConstant()
{
    NodeUtil::reportError(QCoreApplication::translate(
        "AssignStatement", "Reassign value to const data. Assignment will be ignored."));
}

// What step() does for targets other than a variable: elements and members. Out of line, so
// that stepping a variable runs without its frame.
Q_NEVER_INLINE void stepGenerally(AST* ast, Expression* target, double delta)
{
    BasicType* value = nullptr;
    BasicType* base = nullptr;
    auto* element =
        target->family() == Expression::Family::Array ? static_cast<ArrayExpression*>(target) : nullptr;
    if (element) {
        bool indexOk = false;
        int index = 0;
        Array* array = elementArray(element, &base, &indexOk, &index);
        double number = 0.0;
        if (array && array->holdsInline() && array->storage() == StorageClass::Volatile &&
            array->numberAt(index, &number)) {
            // A number held inline steps where it is held, as its element object would. The
            // array is not kept itself, but may be a row or a member of a kept variable.
            array->setNumberAt(index, number + delta, false);
            if (!reachesIntoVariable(element))
                saveKeptHolderOf(element);
            return;
        }
        value = array ? array->element(index) : nullptr;
    } else {
        value = ast->findVariable(target);
    }
    if (auto* number = doubleCast(value))
        number->setValue(number->value() + delta);
    // An element or a member is kept with the variable that holds it, not on its own.
    if (element && reachesIntoVariable(element))
        save(base);
    else
        saveKeptHolderOf(target);
}

Q_ALWAYS_INLINE void step(Expression* target, double delta)
{
    AST* ast = AST::instance();
    if (!ast || !target)
        return;
    if (target->family() != Expression::Family::Var) {
        stepGenerally(ast, target, delta);
        return;
    }
    if (auto* number = doubleCast(static_cast<VarExpression*>(target)->resolve(ast))) {
        number->setValue(number->value() + delta);
        save(number);
    }
}
} // namespace

// StatementList

StatementList::StatementList(NodeOwner* parent) : Statement(parent) {}

Statement* StatementList::at(int index) const
{
    return index >= 0 && index < m_statements.size() ? m_statements.at(index) : nullptr;
}

bool StatementList::append(Statement* s)
{
    if (!s)
        return false;
    // Definitions are kept at the head, so looking at the last statement is enough.
    if (nodeCast<BlockItemDefStatement*>(s) && !m_statements.isEmpty() &&
        !nodeCast<BlockItemDefStatement*>(m_statements.last())) {
        // The refused statement stays with its current parent: the compiler's error handler
        // may throw from here, and the parser still owns the node then.
        NodeUtil::reportError(QCoreApplication::translate(
            "StatementList", "Variable defination should be put at the start of block"));
        return false;
    }
    s->setParent(this);
    m_statements.append(s);
    if (m_definitions == m_statements.size() - 1 && s->tag() == StatementTag::BlockItemDef)
        ++m_definitions;
    return true;
}

void StatementList::prepend(Statement* s)
{
    if (!s)
        return;
    s->setParent(this);
    m_statements.prepend(s);
    m_definitions = s->tag() == StatementTag::BlockItemDef ? m_definitions + 1 : 0;
}

void StatementList::countDefinitions()
{
    int count = 0;
    while (count < m_statements.size() && m_statements.at(count) &&
           m_statements.at(count)->tag() == StatementTag::BlockItemDef)
        ++count;
    m_definitions = count;
}

namespace {
// The statements from `first` on, until one answers other than Flow::Next. By index: a statement
// may run a nested event loop, and nothing keeps the vector still meanwhile. Inline in both
// callers: a block without definitions runs its list from 0 on every step of a loop.
inline Flow runStatements(const QVector<Statement*>& statements, int first)
{
    for (int i = first; i < statements.size(); ++i) {
        Statement* s = statements.at(i);
        if (!s)
            continue;
        const Flow flow = s->run();
        if (flow != Flow::Next)
            return flow;
    }
    return Flow::Next;
}
} // namespace

Flow StatementList::run()
{
    return runStatements(m_statements, 0);
}

Flow StatementList::runFrom(int first)
{
    return runStatements(m_statements, first);
}

void ReturnSlot::take(Expression* expression)
{
    if (!expression)
        return;
    if (wantNumber) {
        if (expression->family() == Expression::Family::Number) {
            number = static_cast<NumberExpression*>(expression)->evaluateNumber();
            isNumber = true;
            return;
        }
        if (expression->family() == Expression::Family::Var) {
            // The copy evaluate() makes holds the variable's number and reads it through the
            // same type code, as value() does.
            if (Double* variable =
                    doubleCast(static_cast<VarExpression*>(expression)->resolve(AST::instance()))) {
                number = variable->value();
                isNumber = true;
                return;
            }
        }
    }
    value = expression->evaluate();
}

Statement* StatementList::takeAt(int index)
{
    if (index < 0 || index >= m_statements.size())
        return nullptr;
    Statement* taken = m_statements.takeAt(index);
    countDefinitions();
    return taken;
}

void StatementList::removeFirst(int count)
{
    if (count <= 0)
        return;
    m_statements.remove(0, std::min(count, m_statements.size()));
    countDefinitions();
}

void StatementList::write(QDataStream& out) const
{
    out << qint32(m_statements.size());
    for (const Statement* s : m_statements)
        writeExpression(out, s);
}

void StatementList::read(QDataStream& in)
{
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        Statement* s = readStatement(in, this);
        if (s && !append(s))
            delete s;
    }
    squeeze();
}

// CompoundStatement

CompoundStatement::CompoundStatement(NodeOwner* parent) : Statement(parent) {}

void CompoundStatement::setList(StatementList* list)
{
    adopt(this, m_list, list);
    AST* ast = AST::instance();
    if (!list || !ast || !ast->isCompileMode())
        return;
    // The block is complete.
    list->squeeze();
    for (Statement* s : list->statements()) {
        auto* definitions = nodeCast<BlockItemDefStatement*>(s);
        if (!definitions)
            continue;
        for (BasicType* value : definitions->stackVariables())
            ast->removeLocalSymbol(value);
        for (BasicType* value : definitions->localVariables())
            ast->removeLocalSymbol(value);
    }
}

Flow CompoundStatement::run()
{
    if (!m_list)
        return Flow::Next;
    if (m_list->definitionCount() != 0)
        return runDefining();
    AST* ast = AST::instance();
    if (!ast)
        return runDefining();
    // Without definitions the block's scope has nothing to end: what BlockScopeGuard would do
    // comes down to turning the local scope back on, as it was when the block began.
    ast->enterLocalScope();
    const Flow flow = m_list->run();
    if (AST* after = AST::instance())
        after->enterLocalScope();
    return flow;
}

// Apart from run(), so that a block without definitions, the most common, runs without making
// room for what opening and closing variables need.
Q_NEVER_INLINE Flow CompoundStatement::runDefining()
{
    AST* ast = AST::instance();
    if (ast)
        ast->enterLocalScope();
    bool noteOpening = false;
    if (ast) {
        const int count = m_list->definitionCount();
        Statement* const* definitions = m_list->statements().constData();
        BlockItemDefStatement::Marks marks;
        BlockItemDefStatement::Stamps stamps;
        const auto opening = BlockItemDefStatement::openBlock(definitions, count, &marks, &stamps);
        if (opening == BlockItemDefStatement::Opening::Opened) {
            // The variables go out however the block ends; not when the list went meanwhile (its
            // definitions took theirs along).
            struct Closing
            {
                Guard<StatementList> list;
                int count;
                const BlockItemDefStatement::Marks& marks;
                const BlockItemDefStatement::Stamps& stamps;
                ~Closing()
                {
                    if (StatementList* opened = list.data())
                        BlockItemDefStatement::closeBlock(opened->statements().constData(), count, marks,
                                                          stamps);
                    if (AST* after = AST::instance())
                        after->enterLocalScope();
                }
            } closing{Guard<StatementList>(m_list), count, marks, stamps};
            return m_list->runFrom(count);
        }
        noteOpening = opening == BlockItemDefStatement::Opening::NamesUnknown;
    }
    // The guard has run the definitions at the head of the block.
    BlockScopeGuard guard(m_list, noteOpening);
    return m_list->runFrom(guard.definedStatements());
}

void CompoundStatement::write(QDataStream& out) const
{
    writeExpression(out, m_list);
}

void CompoundStatement::read(QDataStream& in)
{
    setList(NodeUtil::keepIf<StatementList>(readStatement(in, this)));
}

// BlockItemDefStatement

BlockItemDefStatement::BlockItemDefStatement(NodeOwner* parent) : Statement(parent) {}

BlockItemDefStatement::~BlockItemDefStatement()
{
    releaseStackVariables(0);
    for (const std::vector<QPointer<BasicType>>& spare : m_spare) {
        for (const QPointer<BasicType>& value : spare)
            delete value.data();
    }
    for (const QPointer<BasicType>& value : qAsConst(m_localAlive)) {
        if (!value)
            continue;
        removeFromLocalScope(value.data());
        delete value.data();
    }
}

namespace {
void reportDefinition(const char* text)
{
    NodeUtil::reportError(QCoreApplication::translate("BlockItemDefStatement", text));
}

struct Specifiers
{
    int type = 0; // 0: none given
    int storage = StorageClass::Volatile;
    int scope = Scope::LocalVar;
};

bool resolveSpecifiers(const QVector<int>& codes, Specifiers* out)
{
    int storageCount = 0, scopeCount = 0, typeCount = 0;
    bool storageConflict = false;
    for (int code : codes) {
        if (code >= StorageClass::Volatile && code <= StorageClass::Persistent) {
            if (storageCount > 0 && code != out->storage)
                storageConflict = true;
            ++storageCount;
            out->storage = code;
        } else if (code == Scope::StackVar || code == Scope::LocalVar) {
            ++scopeCount;
            out->scope = code;
        } else if (code >= TypeCode::Integer && code <= TypeCode::Device) {
            ++typeCount;
            out->type = code;
        }
    }
    if (storageConflict) {
        reportDefinition(QT_TRANSLATE_NOOP("BlockItemDefStatement", "Wrong storage type defination"));
        return false;
    }
    if (scopeCount > 1) {
        reportDefinition(QT_TRANSLATE_NOOP("BlockItemDefStatement", "Wrong block variable defination"));
        return false;
    }
    if (storageCount > 1) {
        reportDefinition(
            QT_TRANSLATE_NOOP("BlockItemDefStatement", "Wrong block variable storage type defination"));
        return false;
    }
    if (scopeCount == 1 && out->scope == Scope::StackVar && storageCount == 1) {
        reportDefinition(
            QT_TRANSLATE_NOOP("BlockItemDefStatement", "Stack variable cannot have storage type"));
        return false;
    }
    if (typeCount > 1) {
        reportDefinition(QT_TRANSLATE_NOOP("BlockItemDefStatement", "Wrong block variable type defination"));
        return false;
    }
    if (typeCount == 0) {
        QVector<int> rest;
        for (int code : codes) {
            const bool storageOrScope = code >= StorageClass::Volatile && code <= Scope::LocalVar;
            if (!storageOrScope && !rest.contains(code))
                rest.append(code);
        }
        AST* ast = AST::instance();
        if (rest.size() == 1 && ast && ast->customType(rest.first()))
            out->type = rest.first();
    }
    return true;
}

// The value a declarator names, without owner; *type becomes the type it gets.
BasicType* makeBlockValue(Expression* declarator, int* type)
{
    BasicType* value = nullptr;
    if (auto* var = nodeCast<VarExpression*>(declarator)) {
        if (*type == 0)
            *type = TypeCode::Integer;
        AST* ast = AST::instance();
        if (*type == TypeCode::Device)
            value = new Device;
        else if (CustomTypeInfo* info = ast ? ast->customType(*type) : nullptr)
            value = info->createInstance();
        else
            value = new Double(*type, 0.0);
        if (value)
            value->setName(var->name());
    } else if (nodeCast<ArrayExpression*>(declarator)) {
        value = makeArrayFromDeclarator(declarator, nullptr);
        if (!value) {
            reportDefinition(QT_TRANSLATE_NOOP("BlockItemDefStatement", "Wrong array defination"));
            return nullptr;
        }
        if (*type == 0)
            *type = TypeCode::Char;
    } else {
        reportDefinition(QT_TRANSLATE_NOOP("BlockItemDefStatement", "Wrong value defination"));
        return nullptr;
    }
    if (!value) {
        reportDefinition(QT_TRANSLATE_NOOP("BlockItemDefStatement", "Wrong defination"));
        return nullptr;
    }
    value->setParent(nullptr);
    return value;
}
} // namespace

namespace {
void setBlockAttributes(BasicType* value, int type, int storage, int scope)
{
    value->setTypeCode(type);
    value->setStorage(scope == Scope::StackVar ? int(StorageClass::Volatile) : storage);
    value->setScope(scope);
    value->setConstant(false);
}
} // namespace

void BlockItemDefStatement::defineItem(const QVector<int>& codes, Expression* declarator)
{
    if (codes.isEmpty() || !declarator)
        return;
    Specifiers specifiers;
    if (!resolveSpecifiers(codes, &specifiers))
        return;
    BasicType* value = makeBlockValue(declarator, &specifiers.type);
    if (!value)
        return;
    setBlockAttributes(value, specifiers.type, specifiers.storage, specifiers.scope);

    if (!m_executing)
        appendItem(codes, declarator);

    if (specifiers.scope == Scope::StackVar) {
        keepStackVariable(value);
        return;
    }
    keepLocalVariable(value);
}

bool BlockItemDefStatement::keepLocalVariable(BasicType* value)
{
    // The map's pointer may be dangling once the context deleted the variable; the weak
    // references tell which variable is still there.
    const QString key = value->name();
    BasicType* stored = nullptr;
    for (const QPointer<BasicType>& kept : qAsConst(m_localAlive)) {
        if (kept && kept->name() == key) {
            stored = kept.data();
            break;
        }
    }
    if (stored) {
        delete value;
        value = stored;
    } else {
        m_localAlive.removeAll(QPointer<BasicType>());
        m_localVariables.insert(key, value);
        m_localAlive.append(QPointer<BasicType>(value));
    }
    return addToLocalScope(value);
}

bool BlockItemDefStatement::keepStackVariable(BasicType* value, int item)
{
    return keepStackVariable(QPointer<BasicType>(value), item);
}

bool BlockItemDefStatement::keepStackVariable(QPointer<BasicType>&& value, int item)
{
    BasicType* data = value.data();
    m_stack.push_back(StackEntry{std::move(value), item});
    return addToLocalScope(data);
}

QVector<BasicType*> BlockItemDefStatement::stackVariables() const
{
    QVector<BasicType*> values;
    for (const StackEntry& entry : m_stack) {
        if (BasicType* value = entry.value.data())
            values.append(value);
    }
    return values;
}

bool BlockItemDefStatement::takeSpare(int item, bool* inScope)
{
    if (item < 0 || size_t(item) >= m_spare.size())
        return false;
    std::vector<QPointer<BasicType>>& spare = m_spare[size_t(item)];
    while (!spare.empty()) {
        QPointer<BasicType> value = std::move(spare.back());
        spare.pop_back();
        if (auto* number = doubleCast(value.data())) {
            number->clearValue();
            *inScope = keepStackVariable(std::move(value), item);
            return true;
        }
    }
    return false;
}

const AST* BlockItemDefStatement::currentContext()
{
    return AST::instance();
}

const BlockItemDefStatement::Plan* BlockItemDefStatement::makePlan(int index)
{
    const AST* ast = AST::instance();
    if (m_plans.size() != m_items.size())
        m_plans.resize(m_items.size());
    Plan& plan = m_plans[index];
    if (plan.context == ast && ast)
        return &plan;
    // Values kept by runs in another context stay with it.
    if (size_t(index) < m_spare.size()) {
        const std::vector<QPointer<BasicType>> spare = std::move(m_spare[size_t(index)]);
        m_spare[size_t(index)].clear();
        for (const QPointer<BasicType>& value : spare)
            delete value.data();
    }
    const Item& item = m_items.at(index);
    Specifiers specifiers;
    if (item.codes.isEmpty() || !item.declarator || !resolveSpecifiers(item.codes, &specifiers))
        return nullptr;
    plan.type = specifiers.type;
    plan.storage = specifiers.storage;
    plan.scope = specifiers.scope;
    plan.scalar = item.declarator->family() == Expression::Family::Var;
    const int type = specifiers.type == 0 ? int(TypeCode::Integer) : specifiers.type;
    plan.reusable = plan.scalar && plan.scope == Scope::StackVar && isNumberTypeCode(type);
    plan.key = plan.scalar ? normalizedName(static_cast<VarExpression*>(item.declarator)->name())
                           : fixedArrayName(item.declarator);
    plan.fixedArray = !plan.scalar && !plan.key.isEmpty();
    plan.context = ast;
    return &plan;
}

bool BlockItemDefStatement::defineRunItem(int index)
{
    const Plan* plan = planFor(index);
    if (!plan)
        return true;
    if ((plan->scalar || plan->fixedArray) && plan->scope == Scope::LocalVar) {
        if (index < m_localOfItem.size()) {
            if (BasicType* kept = m_localOfItem.at(index).data())
                return addToLocalScope(kept);
        }
        for (const QPointer<BasicType>& kept : qAsConst(m_localAlive)) {
            // An array is found as keepLocalVariable() finds it.
            if (kept && (plan->scalar ? sameName(kept->name(), plan->key) : kept->name() == plan->key)) {
                if (m_localOfItem.size() < m_items.size())
                    m_localOfItem.resize(m_items.size());
                m_localOfItem[index] = kept;
                return addToLocalScope(kept.data());
            }
        }
    }
    bool inScope = false;
    if (plan->reusable && takeSpare(index, &inScope))
        return inScope;
    const Item item = m_items.at(index);
    int type = plan->type;
    const int storage = plan->storage;
    const int scope = plan->scope;
    BasicType* value = makeBlockValue(item.declarator, &type);
    if (!value)
        return true;
    setBlockAttributes(value, type, storage, scope);
    if (scope == Scope::StackVar)
        return keepStackVariable(value, index);
    return keepLocalVariable(value);
}

namespace {
// Marks a statement as running its definitions, until it returns or throws.
struct Executing
{
    bool& flag;
    explicit Executing(bool& f) : flag(f) { flag = true; }
    ~Executing() { flag = false; }
    Executing(const Executing&) = delete;
    Executing& operator=(const Executing&) = delete;
};
} // namespace

void BlockItemDefStatement::execute()
{
    const Executing executing(m_executing);

    // Outside any block (no scope open over this statement) nothing ends a run's STACK_VAR
    // variables, so the next run does, instead of letting them pile up.
    if (m_openScopes == 0)
        releaseStackVariables(0);
    defineAll();
}

void BlockItemDefStatement::defineAll()
{
    const size_t first = m_stack.size();
    // By index: the items do not change while the statement runs (only the compiler adds them).
    bool allInScope = true;
    for (int i = 0; i < m_items.size(); ++i)
        allInScope = defineRunItem(i) && allInScope;

    // Each variable whose definition went into the scope is found there under its name.
    if (!allInScope)
        addMissing(first);
}

void BlockItemDefStatement::addMissing(size_t first)
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    for (size_t i = first; i < m_stack.size(); ++i) {
        BasicType* value = m_stack[i].value.data();
        if (value && !ast->findLocal(value->name()))
            ast->addLocalSymbol(value);
    }
    for (const QPointer<BasicType>& value : qAsConst(m_localAlive)) {
        if (value && !ast->findLocal(value->name()))
            ast->addLocalSymbol(value.data());
    }
}

int BlockItemDefStatement::enterScope()
{
    ++m_openScopes;
    const int mark = int(m_stack.size());
    if (enterOne())
        return mark;
    try {
        const Executing executing(m_executing);
        defineAll();
    } catch (...) {
        closeScope(mark);
        throw;
    }
    return mark;
}

// A recursion this deep keeps no more spare values of an item when it unwinds.
constexpr int MaxSpareValues = 64;

namespace {
// A STACK_VAR number of an ended run, out of the table: kept among its item's spare values
// for a later run while they are fewer than the bound, deleted otherwise.
void spareOrDelete(std::vector<QPointer<BasicType>>& spare, QPointer<BasicType>&& value, const AST* ast)
{
    if (value && !ast->hasLocalEntry(value.data()) && spare.size() < size_t(MaxSpareValues))
        spare.push_back(std::move(value));
    else
        delete value.data();
}
} // namespace

// A block opened at once: its variables in the order of its definitions, and the names that
// stood in scope when they last went in one by one.
struct BlockItemDefStatement::BlockPlan
{
    struct Variable
    {
        BlockItemDefStatement* statement = nullptr;
        // Its LOCAL_VAR variable (null for a STACK_VAR one), and whether it still stands.
        BasicType* local = nullptr;
        QPointer<BasicType> localAlive;
    };
    const AST* context = nullptr;
    std::vector<Variable> variables;
    std::vector<QString> names;
    bool namesKnown = false;
    // The scope's stamp under which `names` were last found in scope, and the block's own:
    // `names` and then its variables' (see Stamps).
    quint64 outerStamp = 0;
    quint64 innerStamp = 0;
    // Every variable is a LOCAL_VAR one. Their statements then never hold a variable of a run
    // (m_stack stays empty), so a mark and an open scope of theirs would change nothing that
    // anyone reads: the block goes in and out as table entries alone (marks left empty).
    bool allLocal = false;

    // The steps of openPlanned(), in order.
    bool sameNamesInScope(AST* ast);
    bool variablesAtHand();
    void enter(AST* ast, Marks* marks);

    // The number an ended run of a statement of one STACK_VAR number left spare, or null; and
    // that number taken as the statement's variable of a new run, cleared. enterOne() takes
    // its variable the same way.
    static Double* spareNumber(const BlockItemDefStatement* statement);
    static Double* startWithSpare(BlockItemDefStatement* statement, Double* number);
};

Q_ALWAYS_INLINE Double* BlockItemDefStatement::BlockPlan::spareNumber(const BlockItemDefStatement* statement)
{
    const auto& spare = statement->m_spare;
    if (spare.empty() || spare.front().empty())
        return nullptr;
    return doubleCast(spare.front().back().data());
}

Q_ALWAYS_INLINE Double* BlockItemDefStatement::BlockPlan::startWithSpare(BlockItemDefStatement* statement,
                                                                         Double* number)
{
    std::vector<QPointer<BasicType>>& spare = statement->m_spare.front();
    number->clearValue();
    statement->m_stack.push_back(StackEntry{std::move(spare.back()), 0});
    spare.pop_back();
    return number;
}

bool BlockItemDefStatement::enterOne()
{
    // Nearly every definition statement of a program defines one variable: a LOCAL_VAR one
    // made by an earlier run, or a STACK_VAR number an ended run left spare.
    if (m_items.size() != 1 || m_plans.size() != 1)
        return false;
    const Plan& plan = m_plans.at(0);
    AST* ast = AST::instance();
    if (plan.context != ast || !ast || !plan.scalar)
        return false;
    BasicType* value = nullptr;
    if (plan.scope == Scope::LocalVar) {
        value = m_localOfItem.isEmpty() ? nullptr : m_localOfItem.at(0).data();
        if (!value || ast->hasLocalEntry(value))
            return false;
    } else if (Double* number = plan.reusable ? BlockPlan::spareNumber(this) : nullptr) {
        value = BlockPlan::startWithSpare(this, number);
    } else {
        return false;
    }
    // Refused as a second definition of a name in scope: as defineAll() goes on then.
    if (!ast->addBlockLocal(value, &m_namesInScope))
        addMissing(m_stack.size() - (plan.scope == Scope::LocalVar ? 0 : 1));
    return true;
}

bool BlockItemDefStatement::opensAtOnce(const AST* ast, QPointer<BasicType>* local) const
{
    if (m_items.size() != 1 || m_plans.size() != 1)
        return false;
    const Plan& plan = m_plans.at(0);
    if (plan.context != ast || !plan.scalar)
        return false;
    if (plan.scope == Scope::LocalVar) {
        // closeScope() ends every LOCAL_VAR value of the statement: this one alone.
        if (m_localAlive.size() != 1 || m_localOfItem.isEmpty())
            return false;
        BasicType* value = m_localOfItem.at(0).data();
        if (!value || value->kind() != BasicType::Kind::Number || value != m_localAlive.at(0).data())
            return false;
        *local = value;
        return true;
    }
    local->clear();
    return plan.reusable;
}

// Whether the names in scope are those the block's variables last went in under; compared
// again only when the scope's stamp moved since they were last found.
Q_ALWAYS_INLINE bool BlockItemDefStatement::BlockPlan::sameNamesInScope(AST* ast)
{
    if (!namesKnown)
        return false;
    const quint64 outer = ast->scopeStamp();
    if (outer == outerStamp)
        return true;
    if (!ast->sameNamesInScope(names))
        return false;
    outerStamp = outer;
    // Globals found under the block's stamp are kept as long as it is the scope's.
    if (!ast->isLiveStamp(innerStamp))
        innerStamp = ast->newScopeStamp();
    return true;
}

// Every variable must be at hand before any goes in: its LOCAL_VAR one still standing, or a
// spare number for its STACK_VAR one.
Q_ALWAYS_INLINE bool BlockItemDefStatement::BlockPlan::variablesAtHand()
{
    for (const Variable& variable : variables) {
        if (variable.local) {
            if (variable.localAlive)
                continue;
            // Made again by the next run: the block is planned again after it.
            context = nullptr;
            return false;
        }
        if (!spareNumber(variable.statement))
            return false;
    }
    return true;
}

// What enterScope() of each statement does, without comparing names: the variables go in at
// the table's end, in order, and each statement keeps the mark closeScope() needs (none when
// every variable is a LOCAL_VAR one, see allLocal).
Q_ALWAYS_INLINE void BlockItemDefStatement::BlockPlan::enter(AST* ast, Marks* marks)
{
    for (const Variable& variable : variables) {
        BasicType* value = variable.local;
        if (!allLocal) {
            BlockItemDefStatement* statement = variable.statement;
            ++statement->m_openScopes;
            marks->append(int(statement->m_stack.size()));
            if (!value)
                value = startWithSpare(statement, spareNumber(statement));
        }
        ast->enterBlockLocal(value);
    }
    ast->setScopeStamp(innerStamp);
}

Q_ALWAYS_INLINE BlockItemDefStatement::Opening
BlockItemDefStatement::openPlanned(BlockPlan* plan, AST* ast, Marks* marks, Stamps* stamps)
{
    if (!plan->sameNamesInScope(ast))
        return Opening::NamesUnknown;
    stamps->outer = plan->outerStamp;
    stamps->inner = plan->innerStamp;
    if (!plan->variablesAtHand())
        return Opening::NotNow;
    plan->enter(ast, marks);
    return Opening::Opened;
}

// Inlined, with openPlanned() and closeBlock(), into CompoundStatement::run(), their only
// caller: a small block's opening costs no more than the calls around it would.
Q_ALWAYS_INLINE BlockItemDefStatement::Opening
BlockItemDefStatement::openBlock(Statement* const* definitions, int count, Marks* marks, Stamps* stamps)
{
    AST* ast = AST::instance();
    if (!ast || count <= 0)
        return Opening::NotNow;
    auto* first = static_cast<BlockItemDefStatement*>(definitions[0]);
    BlockPlan* plan = first->m_blockPlan.get();
    if (plan && plan->context == ast && plan->variables.size() == size_t(count))
        return openPlanned(plan, ast, marks, stamps);
    return planBlock(definitions, count, ast);
}

BlockItemDefStatement::Opening BlockItemDefStatement::planBlock(Statement* const* definitions, int count,
                                                                const AST* ast)
{
    auto* first = static_cast<BlockItemDefStatement*>(definitions[0]);
    first->m_blockPlan.reset();
    // Planned once the statements have planned their variables and made their LOCAL_VAR ones.
    std::vector<BlockPlan::Variable> variables;
    variables.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto* statement = static_cast<BlockItemDefStatement*>(definitions[i]);
        BlockPlan::Variable& variable = variables[size_t(i)];
        if (!statement->opensAtOnce(ast, &variable.localAlive))
            return Opening::NotNow;
        variable.statement = statement;
        variable.local = variable.localAlive.data();
    }
    auto* plan = new BlockPlan;
    first->m_blockPlan.reset(plan);
    plan->context = ast;
    plan->allLocal = std::all_of(variables.begin(), variables.end(),
                                 [](const BlockPlan::Variable& variable) { return variable.local; });
    plan->variables = std::move(variables);
    return Opening::NamesUnknown;
}

Q_ALWAYS_INLINE void BlockItemDefStatement::closeBlock(Statement* const* definitions, int count,
                                                       const Marks& marks, const Stamps& stamps)
{
    if (marks.isEmpty())
        closeLocals(definitions, count, stamps);
    else
        closeMarked(definitions, count, marks, stamps);
}

void BlockItemDefStatement::closeMarked(Statement* const* definitions, int count, const Marks& marks,
                                        const Stamps& stamps)
{
    AST* ast = AST::instance();
    const BlockPlan* plan = static_cast<const BlockItemDefStatement*>(definitions[0])->m_blockPlan.get();
    // What closeScope() of each statement does, when the table ends with the block's variables
    // as openPlanned() put them in and each statement's runs stand as it left them.
    BasicType* const* last = ast ? ast->lastLocals(count) : nullptr;
    bool asOpened = last && plan && plan->context == ast && plan->variables.size() == size_t(count) &&
                    marks.size() == count;
    for (int i = 0; asOpened && i < count; ++i) {
        const BlockPlan::Variable& variable = plan->variables[size_t(i)];
        const BlockItemDefStatement* statement = variable.statement;
        const size_t mark = size_t(marks.at(i));
        const BasicType* value = variable.local;
        if (value)
            asOpened = statement->m_stack.size() == mark;
        else if ((asOpened = statement->m_stack.size() == mark + 1))
            value = statement->m_stack.back().value.data();
        asOpened = asOpened && value && last[i] == value;
    }
    if (!asOpened) {
        for (int i = qMin(count, marks.size()) - 1; i >= 0; --i)
            static_cast<BlockItemDefStatement*>(definitions[i])->closeScope(marks.at(i));
        if (ast)
            ast->scopeChanged();
        return;
    }
    // Nothing but the block changed the scope since it opened: it stands again as then.
    if (ast->hasScopeStamp(stamps.inner))
        ast->setScopeStamp(stamps.outer);
    else
        ast->scopeChanged();
    ast->dropLastLocals(count);
    for (int i = count - 1; i >= 0; --i) {
        const BlockPlan::Variable& variable = plan->variables[size_t(i)];
        BlockItemDefStatement* statement = variable.statement;
        if (statement->m_openScopes > 0)
            --statement->m_openScopes;
        if (variable.local)
            continue;
        // What releaseLastSpare() does with the number once out of the table.
        QPointer<BasicType> value = std::move(statement->m_stack.back().value);
        statement->m_stack.pop_back();
        if (statement->m_plans.at(0).context == ast)
            spareOrDelete(statement->m_spare.front(), std::move(value), ast);
        else
            delete value.data();
    }
}

void BlockItemDefStatement::closeLocals(Statement* const* definitions, int count, const Stamps& stamps)
{
    AST* ast = AST::instance();
    BasicType* const* last = ast ? ast->lastLocals(count) : nullptr;
    // Nothing but the block changed the scope since it opened: the table ends with its
    // variables, and stands again as then without them.
    if (last && ast->hasScopeStamp(stamps.inner)) {
        ast->dropLastLocals(count);
        ast->setScopeStamp(stamps.outer);
        return;
    }
    const BlockPlan* plan = static_cast<const BlockItemDefStatement*>(definitions[0])->m_blockPlan.get();
    bool asOpened =
        last && plan && plan->context == ast && plan->allLocal && plan->variables.size() == size_t(count);
    for (int i = 0; asOpened && i < count; ++i)
        asOpened = last[i] == plan->variables[size_t(i)].local;
    if (asOpened) {
        ast->dropLastLocals(count);
        ast->scopeChanged();
        return;
    }
    // The block's run changed the table: closeScope() of each statement, as though its scope
    // had been counted open; the mark is where its stack of run variables (empty) stands.
    for (int i = count - 1; i >= 0; --i) {
        auto* statement = static_cast<BlockItemDefStatement*>(definitions[i]);
        ++statement->m_openScopes;
        statement->closeScope(int(statement->m_stack.size()));
    }
    if (ast)
        ast->scopeChanged();
}

BasicType* BlockItemDefStatement::openedVariable(const AST* ast) const
{
    if (m_items.size() != 1 || m_plans.size() != 1 || m_plans.at(0).context != ast || !m_plans.at(0).scalar)
        return nullptr;
    BasicType* value = nullptr;
    if (m_plans.at(0).scope == Scope::LocalVar)
        value = m_localOfItem.isEmpty() ? nullptr : m_localOfItem.at(0).data();
    else if (m_plans.at(0).reusable && !m_stack.empty())
        value = m_stack.back().value.data();
    return value && value->kind() == BasicType::Kind::Number ? value : nullptr;
}

void BlockItemDefStatement::noteOpening(Statement* const* definitions, int count)
{
    AST* ast = AST::instance();
    BlockPlan* plan = static_cast<BlockItemDefStatement*>(definitions[0])->m_blockPlan.get();
    if (!ast || !plan || plan->context != ast || plan->variables.size() != size_t(count))
        return;
    plan->namesKnown = false;
    plan->outerStamp = 0;
    // Every variable went in, in order, at the table's end (none was refused); the names
    // before them are what stood in scope when the block opened.
    const QVector<BasicType*> locals = ast->visibleLocals();
    if (locals.size() < count)
        return;
    const int base = locals.size() - count;
    for (int i = 0; i < count; ++i) {
        const BasicType* value = plan->variables[size_t(i)].statement->openedVariable(ast);
        if (!value || locals.at(base + i) != value)
            return;
    }
    std::vector<QString> names;
    if (!ast->namesInScope(count, &names))
        return;
    // What the table's own checks made sure of; the record is taken only with it in hand.
    for (int i = 0; i < count; ++i) {
        const QString& name = locals.at(base + i)->name();
        for (int j = 0; j < i; ++j) {
            if (sameName(locals.at(base + j)->name(), name))
                return;
        }
        for (const QString& inScope : names) {
            if (sameName(inScope, name))
                return;
        }
    }
    plan->names = std::move(names);
    plan->namesKnown = true;
    plan->outerStamp = 0;
    plan->innerStamp = ast->newScopeStamp();
}

void BlockItemDefStatement::closeScope(int mark)
{
    if (m_openScopes > 0)
        --m_openScopes;
    AST* ast = AST::instance();
    if (m_stack.size() > size_t(qMax(mark, 0))) {
        // A STACK_VAR number of this run, the only variable of its statement (enterOne()'s
        // other case): back among the spare values while nothing else holds it.
        if (ast && m_stack.size() == size_t(mark) + 1 && m_localAlive.isEmpty() && releaseLastSpare(ast))
            return;
        releaseStackVariables(mark);
    }
    if (!ast)
        return;
    // Only a variable with an entry in the table can be in the local scope.
    for (int i = m_localAlive.size() - 1; i >= 0; --i) {
        BasicType* value = m_localAlive.at(i);
        if (ast->hasLocalEntry(value))
            ast->removeBlockLocal(value);
    }
}

bool BlockItemDefStatement::releaseLastSpare(AST* ast)
{
    StackEntry& entry = m_stack.back();
    const int item = entry.item;
    auto* number = doubleCast(entry.value.data());
    if (!number || item < 0 || item >= m_plans.size() || !m_plans.at(item).reusable ||
        m_plans.at(item).context != ast || size_t(item) >= m_spare.size())
        return false;
    std::vector<QPointer<BasicType>>& spare = m_spare[size_t(item)];
    if (spare.size() >= size_t(MaxSpareValues))
        return false;
    QPointer<BasicType> value = std::move(entry.value);
    m_stack.pop_back();
    ast->removeBlockLocal(number);
    spareOrDelete(spare, std::move(value), ast);
    return true;
}

void BlockItemDefStatement::releaseStackVariables(int from)
{
    if (from < 0)
        from = 0;
    AST* ast = AST::instance();
    while (m_stack.size() > size_t(from)) {
        QPointer<BasicType> value = std::move(m_stack.back().value);
        const int item = m_stack.back().item;
        m_stack.pop_back();
        if (!value)
            continue;
        removeFromLocalScope(value.data());
        // A number out of every table starts a later run again; nothing else can reach it.
        const bool spare = item >= 0 && item < m_plans.size() && m_plans.at(item).reusable && ast &&
                           m_plans.at(item).context == ast && !ast->hasLocalEntry(value.data()) &&
                           doubleCast(value.data());
        if (spare) {
            if (m_spare.size() < size_t(m_items.size()))
                m_spare.resize(size_t(m_items.size()));
            std::vector<QPointer<BasicType>>& spare = m_spare[size_t(item)];
            if (spare.size() < size_t(MaxSpareValues)) {
                spare.push_back(std::move(value));
                continue;
            }
        }
        delete value.data();
    }
}

// Only the entry of this very object: a symbol of the same name that was there before the
// block (a parameter, say) stays. Both look at the locals in scope only (those of the current
// call), never at the whole table, so a block costs the same at any depth of recursion.
void BlockItemDefStatement::removeFromLocalScope(BasicType* value) const
{
    if (AST* ast = AST::instance())
        ast->removeBlockLocal(value);
}

// The object already in scope under its name (a LOCAL_VAR variable run again outside a block)
// is not a second definition; a new object (every STACK_VAR one) cannot be in scope yet.
bool BlockItemDefStatement::addToLocalScope(BasicType* value) const
{
    AST* ast = AST::instance();
    if (!ast || !value)
        return false;
    if (ast->hasLocalEntry(value) && ast->findLocal(value->name()) == value)
        return true;
    return ast->addBlockLocal(value);
}

void BlockItemDefStatement::appendItem(const QVector<int>& codes, Expression* declarator)
{
    if (declarator)
        declarator->setParent(this);
    m_items.append(Item{codes, declarator});
}

void BlockItemDefStatement::write(QDataStream& out) const
{
    out << qint32(m_items.size());
    for (const Item& item : m_items) {
        out << qint32(item.codes.size());
        for (int code : item.codes)
            out << qint32(code);
        writeExpression(out, item.declarator);
    }
}

void BlockItemDefStatement::read(QDataStream& in)
{
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        QVector<int> codes;
        const qint32 codeCount = NodeUtil::readInt(in);
        for (qint32 c = 0; c < codeCount && streamOk(in); ++c) {
            const qint32 code = NodeUtil::readInt(in);
            if (streamOk(in))
                codes.append(code);
        }
        appendItem(codes, readExpression(in, this));
    }
}

// AssignStatement

AssignStatement::AssignStatement(NodeOwner* parent) : Statement(parent) {}

void AssignStatement::setTarget(Expression* e)
{
    adopt(this, m_target, e);
    m_quietElement = Quiet::Unknown;
}

void AssignStatement::setValue(Expression* e)
{
    adopt(this, m_value, e);
    m_quietValue = Quiet::Unknown;
    m_quietElement = Quiet::Unknown;
}

static_assert(sizeof(void*) != 8 || sizeof(AssignStatement) <= 64, "an assignment keeps its flag in spare bytes");

namespace {
// A number into a number, the usual assignment: what assignFrom does for it, without its
// general steps. False when evaluating deleted the target; a source that evaluates quietly
// cannot, and goes without the guard.
Q_ALWAYS_INLINE bool assignNumber(Double* number, NumberExpression* source, bool quiet)
{
    if (quiet) {
        number->setValue(source->evaluateNumber());
        number->setInitialized(true);
        return true;
    }
    ValueGuard guarded(number);
    const double value = source->evaluateNumber();
    if (!guarded)
        return false;
    number->setValue(value);
    number->setInitialized(true);
    return true;
}

// How an assignment to a variable or a member began: nothing more to do, a number set (saved
// where the caller saves), or the general steps still to take.
enum class Assigned { Nothing, Number, General };

// The steps an assignment to a variable or a member begins with: nothing for a missing target,
// the error for a constant, and a number into a number set at once.
Q_ALWAYS_INLINE Assigned assignDirectly(BasicType* target, Expression* source, bool quiet = false)
{
    if (!target)
        return Assigned::Nothing;
    if (target->isConstant()) {
        reportConstant();
        return Assigned::Nothing;
    }
    Double* number = doubleCast(target);
    if (number && source->family() == Expression::Family::Number)
        return assignNumber(number, static_cast<NumberExpression*>(source), quiet) ? Assigned::Number
                                                                                   : Assigned::Nothing;
    return Assigned::General;
}

// What AssignStatement::execute() does for targets other than a variable: members, elements and
// channels. Inside AssignStatement::assignElsewhere(), so that an assignment to a variable runs
// without its frame.
inline void assignGenerally(AST* ast, Expression* place, Expression* source)
{
    const Expression::Family family = place->family();
    if (family == Expression::Family::Struct) {
        BasicType* member = ast->findVariable(place);
        const Assigned assigned = assignDirectly(member, source);
        if (assigned == Assigned::Nothing)
            return;
        if (assigned == Assigned::General)
            assignFrom(member, source);
        saveKeptHolderOf(place);
        return;
    }

    if (family == Expression::Family::Array) {
        auto* element = static_cast<ArrayExpression*>(place);
        BasicType* base = nullptr;
        bool indexOk = false;
        int index = 0;
        Array* array = elementArray(element, &base, &indexOk, &index);
        if (!indexOk)
            return;
        const bool intoVariable = reachesIntoVariable(element);
        if (arrayCast(base)) {
            ValueGuard guardedBase(base);
            if (array && !assignHeldElement(array, index, source)) {
                if (BasicType* target = array->element(index))
                    assignFrom(target, source);
            }
            if (intoVariable && guardedBase)
                save(guardedBase.data());
        }
        if (!intoVariable)
            saveKeptHolderOf(element);
        return;
    }

    if (auto* channels = nodeCast<ButtonExpression*>(place))
        assignButtonStates(channels, source);
}
} // namespace

void AssignStatement::execute()
{
    AST* ast = AST::instance();
    if (!ast || !m_target || !m_value)
        return;
    m_value->setContext(ExpressionContext::Condition);
    if (m_target->family() != Expression::Family::Var) {
        assignElsewhere(ast);
        return;
    }
    if (Q_UNLIKELY(m_quietValue == Quiet::Unknown))
        m_quietValue = evaluatesQuietly(m_value) ? Quiet::Yes : Quiet::No;
    BasicType* variable = static_cast<VarExpression*>(m_target)->resolve(ast);
    switch (assignDirectly(variable, m_value, m_quietValue == Quiet::Yes)) {
    case Assigned::Nothing:
        return;
    case Assigned::Number:
        save(variable);
        return;
    case Assigned::General:
        break;
    }
    if (variable->kind() == BasicType::Kind::List &&
        (m_value->family() == Expression::Family::Var || m_value->family() == Expression::Family::Array) &&
        copiesText(ast, static_cast<Array*>(variable)))
        return;
    ValueGuard guarded(variable);
    assignFrom(variable, m_value);
    if (guarded)
        save(guarded.data());
}

// A target other than a variable. Apart from execute(), whose usual case stays small.
Q_NEVER_INLINE void AssignStatement::assignElsewhere(AST* ast)
{
    if (m_quietElement == Quiet::Yes) {
        // Known to be an element given a number: written without asking again.
        if (setHeldElementNumber(static_cast<ArrayExpression*>(m_target), static_cast<NumberExpression*>(m_value)))
            return;
    } else if (m_quietElement == Quiet::Unknown && setsHeldNumber()) {
        return;
    }
    assignGenerally(ast, m_target, m_value);
}

// An element of an array variable given a number, where the index and the value run no program
// code (asked once): written where the array holds it, when it does (setHeldElementNumber()).
Q_NEVER_INLINE bool AssignStatement::setsHeldNumber()
{
    if (m_target->family() != Expression::Family::Array) {
        m_quietElement = Quiet::No;
        return false;
    }
    auto* element = static_cast<ArrayExpression*>(m_target);
    if (m_quietElement == Quiet::Unknown) {
        const Expression* base = element->base();
        m_quietElement = base && base->family() == Expression::Family::Var &&
                                 m_value->family() == Expression::Family::Number &&
                                 evaluatesQuietly(element->index()) && evaluatesQuietly(m_value)
                             ? Quiet::Yes
                             : Quiet::No;
    }
    return m_quietElement == Quiet::Yes &&
           setHeldElementNumber(element, static_cast<NumberExpression*>(m_value));
}

// A text assigned a variable's or a row's text, both held as bytes: what assignFrom() and
// AST::initializeValue() do, without their walk. False, with nothing evaluated, when the value
// is none of those; an element's or row's index is evaluated once either way.
bool AssignStatement::copiesText(AST* ast, Array* target)
{
    if (ast->isCompileMode())
        return false;
    const Expression::Family family = m_value->family();
    if (family == Expression::Family::Var) {
        // Looking a variable up runs no program code.
        const Array* source = arrayCast(static_cast<VarExpression*>(m_value)->resolve(ast));
        if (!source || !target->copyHeldBytesFrom(source))
            return false;
        target->setInitialized(true);
        save(target);
        return true;
    }
    if (family != Expression::Family::Array)
        return false;
    // What assignFrom() does with an element or row; its index may run program code.
    ValueGuard guarded(target);
    BasicType* source = ast->findVariable(m_value);
    if (!guarded)
        return true;
    const Array* text = arrayCast(source);
    if (text && target->copyHeldBytesFrom(text))
        target->setInitialized(true);
    else
        ast->initializeValue(target, source);
    if (guarded)
        save(guarded.data());
    return true;
}

void AssignStatement::write(QDataStream& out) const
{
    writeExpression(out, m_target);
    writeExpression(out, m_value);
}

void AssignStatement::read(QDataStream& in)
{
    setTarget(readExpression(in, this));
    setValue(readExpression(in, this));
}

// IncStatement, DecStatement

IncStatement::IncStatement(NodeOwner* parent) : Statement(parent) {}

void IncStatement::setTarget(Expression* e)
{
    adopt(this, m_target, e);
}

void IncStatement::execute()
{
    step(m_target, 1.0);
}

void IncStatement::write(QDataStream& out) const
{
    writeExpression(out, m_target);
}

void IncStatement::read(QDataStream& in)
{
    setTarget(readExpression(in, this));
}

DecStatement::DecStatement(NodeOwner* parent) : Statement(parent) {}

void DecStatement::setTarget(Expression* e)
{
    adopt(this, m_target, e);
}

void DecStatement::execute()
{
    step(m_target, -1.0);
}

void DecStatement::write(QDataStream& out) const
{
    writeExpression(out, m_target);
}

void DecStatement::read(QDataStream& in)
{
    setTarget(readExpression(in, this));
}

// ReturnStatement, BreakStatement, ContinueStatement

ReturnStatement::ReturnStatement(NodeOwner* parent) : Statement(parent) {}

void ReturnStatement::setValue(Expression* e)
{
    adopt(this, m_value, e);
}

Flow ReturnStatement::run()
{
    // The value is taken before the blocks around the RETURN end their variables.
    if (ReturnSlot* slot = ControlFlow::ReturnTarget::current())
        slot->take(m_value);
    else if (m_value)
        m_value->evaluate();
    return Flow::Return;
}

void ReturnStatement::write(QDataStream& out) const
{
    writeExpression(out, m_value);
}

void ReturnStatement::read(QDataStream& in)
{
    setValue(readExpression(in, this));
}

BreakStatement::BreakStatement(NodeOwner* parent) : Statement(parent) {}

ContinueStatement::ContinueStatement(NodeOwner* parent) : Statement(parent) {}

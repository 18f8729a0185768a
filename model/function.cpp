#include "function.h"

#include "array.h"
#include "customtypeinfo.h"
#include "device.h"
#include "double.h"
#include "keptparts.h"

#include "interpreter/ast.h"

#include "controlflow.h"
#include "expressions.h"
#include "nodeutil.h"
#include "numbers.h"
#include "programio.h"
#include "statements.h"

#include "interpreter/scopeguards.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QPointer>

#include <limits>
#include <optional>

using NodeUtil::adopt;

namespace {
// User functions and call routines together nest at most this deep, and their nesting may take
// at most this much of the stack. A level costs a run of C++ frames (call, block, statements,
// expressions, call again): about 0.5 KiB in a release build and 2 KiB in a sanitizer build for a
// plain recursive function, more when the call sits deep inside loops and blocks; the byte budget
// catches those. Half of the 8 MiB main-thread stack stays for whatever runs around the calls.
// The call past either limit is refused and the program goes on.
constexpr int MaxCallDepth = 1000;
constexpr quintptr MaxCallStack = quintptr(4) << 20;
thread_local int g_callDepth = 0;
thread_local quintptr g_stackBase = 0;

// The frame address stays on the real stack also when the sanitizer moves locals elsewhere.
quintptr stackPosition()
{
#if defined(__GNUC__) || defined(__clang__)
    return reinterpret_cast<quintptr>(__builtin_frame_address(0));
#else
    volatile char here = 0;
    return reinterpret_cast<quintptr>(&here);
#endif
}

class CallDepth
{
public:
    CallDepth()
    {
        const quintptr here = stackPosition();
        if (g_callDepth == 0)
            g_stackBase = here;
        const quintptr used = here > g_stackBase ? here - g_stackBase : g_stackBase - here;
        m_entered = g_callDepth < MaxCallDepth && used <= MaxCallStack;
        if (m_entered)
            ++g_callDepth;
    }
    ~CallDepth()
    {
        if (m_entered)
            --g_callDepth;
    }
    CallDepth(const CallDepth&) = delete;
    CallDepth& operator=(const CallDepth&) = delete;

    bool entered() const { return m_entered; }

private:
    bool m_entered = false;
};

// By family rather than nodeCast(): a call with an array parameter makes it on every call.
bool isDeclarator(const Expression* declarator, Expression::Family family)
{
    return declarator && declarator->family() == family;
}

QString declaredName(Expression* declarator)
{
    while (isDeclarator(declarator, Expression::Family::Array))
        declarator = static_cast<ArrayExpression*>(declarator)->base();
    return isDeclarator(declarator, Expression::Family::Var) ? static_cast<VarExpression*>(declarator)->name()
                                                             : QString();
}

BasicType* makeParameter(AST* ast, const FunctionArg* parameter)
{
    Expression* declarator = parameter->declarator();
    const int code = parameter->typeCode();
    BasicType* value = nullptr;
    if (isDeclarator(declarator, Expression::Family::Var)) {
        if (isNumberTypeCode(code))
            value = new Double(code, 0.0);
        else if (code == TypeCode::Device)
            value = new Device;
        else if (CustomTypeInfo* info = ast->customType(code))
            value = info->createInstance();
    } else if (isDeclarator(declarator, Expression::Family::Array)) {
        value = makeArrayFromDeclarator(declarator, ast->temporaries());
    }
    if (!value)
        return nullptr;
    // With the context's other short-lived values: a parameter becomes a local variable at
    // once, and that owner is where locals live.
    value->setParent(ast->temporaries());
    value->setName(declaredName(declarator));
    value->setConstant(false);
    value->setTypeCode(code);
    value->setStorage(StorageClass::Volatile);
    value->setScope(Scope::StackVar);
    return value;
}

// The size makeArrayFromDeclarator() gives an array parameter of one dimension, when it is
// known without evaluating anything and makes no message: none (0) or a constant one. -1 for
// any other declarator.
int fixedArraySize(const Expression* declarator)
{
    if (!isDeclarator(declarator, Expression::Family::Array))
        return -1;
    const auto* array = static_cast<const ArrayExpression*>(declarator);
    if (!isDeclarator(array->base(), Expression::Family::Var))
        return -1;
    const Expression* index = array->index();
    if (!index)
        return 0;
    const auto* constant = nodeCast<const ConstExpression*>(index);
    if (!constant || !isIntegral(constant->value()))
        return -1;
    // What makeArrayFromDeclarator() takes; a size past int is clamped there, left out here.
    const qint64 size = toInteger(constant->value());
    return size >= 0 && size <= std::numeric_limits<int>::max() ? int(size) : -1;
}

// A kept array parameter made again as makeParameter() makes it, when it is still what that
// made apart from its elements and lengths: no element objects, the same attributes, none of
// them in the local table. False (nothing done) otherwise: it is made anew.
bool renewArray(AST* ast, Array* array, const FunctionArg* parameter)
{
    if (!array->holdsInline() || array->typeCode() != parameter->typeCode() || array->isConstant() ||
        array->storage() != StorageClass::Volatile || array->scope() != Scope::StackVar ||
        array->parent() != ast->temporaries() || ast->hasLocalEntry(array))
        return false;
    array->clearKeepingRoom();
    array->setMaxLength(fixedArraySize(parameter->declarator()));
    array->setInitialized(false);
    return true;
}

// Parameters whose values a finished call can leave for the next one are plain numbers and
// arrays of numbers of a fixed size; numbers alone with distinct names also go into the call's
// scope without its checks.
ParameterFrames::Shape shapeOf(const FunctionArgList* parameters)
{
    QVector<const QString*> names;
    bool arrays = false;
    for (const FunctionArg* parameter : parameters->args()) {
        if (!parameter || !isNumberTypeCode(parameter->typeCode()) || !parameter->declarator())
            return ParameterFrames::Other;
        if (fixedArraySize(parameter->declarator()) >= 0) {
            arrays = true;
            continue;
        }
        if (parameter->declarator()->family() != Expression::Family::Var)
            return ParameterFrames::Other;
        names.append(&static_cast<const VarExpression*>(parameter->declarator())->name());
    }
    if (arrays)
        return ParameterFrames::WithArrays;
    for (int i = 0; i < names.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (normalizedName(*names.at(i)) == normalizedName(*names.at(j)))
                return ParameterFrames::Numbers;
        }
    }
    return ParameterFrames::DistinctNumbers;
}

void deleteValues(const QVector<QPointer<BasicType>>& values)
{
    for (const QPointer<BasicType>& value : values)
        delete value.data();
}

// AST::assign(value, argument), the usual cases (a number variable or a number expression
// into a number) taken straight: what initializeValue does with the two numbers.
void bind(AST* ast, BasicType* value, Expression* argument)
{
    if (value->kind() == BasicType::Kind::Number) {
        const Expression::Family family = argument->family();
        if (family == Expression::Family::Var) {
            if (const Double* from = doubleCast(static_cast<VarExpression*>(argument)->resolve(ast))) {
                auto* number = static_cast<Double*>(value);
                number->setValue(from->value());
                number->setInitialized(true);
                return;
            }
        } else if (family == Expression::Family::Number) {
            // Evaluating may run program code that deletes the parameter (a reload).
            const ValueGuard guarded(value);
            const double result = static_cast<NumberExpression*>(argument)->evaluateNumber();
            if (auto* number = static_cast<Double*>(guarded.data())) {
                number->setValue(result);
                number->setInitialized(true);
            }
            return;
        }
    }
    ast->assign(value, argument);
}

// bind() of a number variable into a number parameter, which runs no program code; false
// for any other argument.
bool bindVariable(AST* ast, Double* value, Expression* argument)
{
    if (argument->family() != Expression::Family::Var)
        return false;
    const Double* from = doubleCast(static_cast<VarExpression*>(argument)->resolve(ast));
    if (!from)
        return false;
    value->setValue(from->value());
    value->setInitialized(true);
    return true;
}

// The places of a kept set read again from its values; false when one of them went.
bool takePlaces(SpareParameters& kept)
{
    const int count = kept.values.size();
    const QPointer<BasicType>* values = kept.values.constData();
    BasicType** places = kept.places.data();
    bool all = true;
    for (int i = 0; i < count; ++i) {
        places[i] = values[i].data();
        all = all && places[i];
    }
    return all;
}

// A recursion this deep keeps no values for its deeper levels: they are made for each call.
constexpr int MaxSpareSets = 64;

// The parameters of one call, bound to the caller's arguments in the caller's scope. They
// belong to the call and are deleted when it ends, however it ends, unless they are the set
// of the call's level in the routine's frames (`owner` holds `frames`), kept for the next call
// at that level.
class Parameters
{
public:
    Parameters(FunctionArgList* parameters, ExpressionList* arguments, GuardTarget* owner,
               ParameterFrames* frames)
        : m_owner(owner)
    {
        AST* ast = AST::instance();
        if (!ast || !parameters)
            return;
        if (frames->shape == ParameterFrames::Unknown)
            frames->shape = shapeOf(parameters);
        // Other and WithArrays order before the shapes of numbers alone, which take one test.
        if (frames->shape <= ParameterFrames::WithArrays || frames->depth >= MaxSpareSets) {
            if (frames->shape == ParameterFrames::WithArrays && frames->depth < MaxSpareSets)
                keepWithArrays(ast, parameters, arguments, frames);
            else
                makeValues(ast, parameters, arguments);
            return;
        }
        SpareParameters& kept = takeSet(frames);
        const int count = parameters->size();
        if (kept.values.size() != count || !takePlaces(kept))
            remake(ast, parameters, kept);
        m_distinct = frames->shape == ParameterFrames::DistinctNumbers;
        BasicType** places = kept.places.data();
        // By index: binding may call the routine again, or run program code that deletes
        // values; when a value went meanwhile (the count of deleted values moved) the places
        // are read again. A value starts from a fresh 0 unless a number variable's value is
        // copied into it whole; none is in scope before the call's frame opens, so none is
        // read meanwhile.
        const int given = arguments ? qMin(arguments->size(), count) : 0;
        Expression* const* expressions = given ? arguments->expressions().constData() : nullptr;
        for (int i = 0; i < count; ++i) {
            BasicType* value = places[i];
            if (!value)
                continue;
            Expression* argument = i < given ? expressions[i] : nullptr;
            if (argument && bindVariable(ast, static_cast<Double*>(value), argument))
                continue;
            const quint64 deletions = BasicType::deletions();
            if (argument && argument->family() == Expression::Family::Number) {
                // What bind() does, without a guard: evaluating (program code: a reload, say)
                // may delete the parameter. The value is set whole, so it needs no clearing
                // first: nothing reads it meanwhile.
                const double result = static_cast<NumberExpression*>(argument)->evaluateNumber();
                if (BasicType::deletions() != deletions)
                    takePlaces(kept);
                if (auto* number = static_cast<Double*>(places[i])) {
                    number->setValue(result);
                    number->setInitialized(true);
                }
                continue;
            }
            static_cast<Double*>(value)->clearValue();
            if (!argument)
                continue;
            bind(ast, value, argument);
            if (BasicType::deletions() != deletions)
                takePlaces(kept);
        }
    }
    ~Parameters()
    {
        if (!m_set)
            return;
        // A kept set goes back to the routine for the next call at this level; a routine that
        // went meanwhile left the values of running calls to them.
        if (!m_frames || !m_owner) {
            deleteValues(m_set->values);
            return;
        }
        m_frames->depth = m_level;
        if (!m_frames->calledBefore) {
            // The routine's first call to end: its values go, as most routines that ran once
            // never run again; from the next call on they are kept.
            m_frames->calledBefore = true;
            deleteValues(m_set->values);
            return;
        }
        if (m_level >= int(m_frames->sets.size()))
            m_frames->sets.resize(size_t(m_level) + 1);
        m_frames->sets[size_t(m_level)] = std::move(m_set);
    }
    Parameters(const Parameters&) = delete;
    Parameters& operator=(const Parameters&) = delete;

    // The values, for an EventScopeGuard; they live as long as this.
    const QVector<QPointer<BasicType>>& values() const
    {
        static const QVector<QPointer<BasicType>> none;
        return m_set ? m_set->values : none;
    }
    // The values can form a call frame: numbers of distinct names.
    bool distinct() const { return m_distinct; }
    // The stamp the routine keeps for its frames (see AST::openCallFrame()).
    quint64* frameStamp() const { return m_frames && m_owner ? &m_frames->scopeStamp : nullptr; }
    // The frame's places, one per parameter: a call frame reads and empties them.
    BasicType** places() { return m_set->places.data(); }
    int count() const { return int(m_set->places.size()); }

private:
    // This call's level's set, taken from the frames. The level is taken before the arguments
    // are evaluated: a call among them (of this routine again) runs one level deeper.
    SpareParameters& takeSet(ParameterFrames* frames)
    {
        m_frames = frames;
        m_level = frames->depth++;
        if (m_level >= int(frames->sets.size()))
            frames->sets.resize(size_t(m_level) + 1);
        m_set = std::move(frames->sets[size_t(m_level)]);
        if (!m_set)
            m_set = std::make_unique<SpareParameters>();
        return *m_set;
    }

    // The set's values made anew. A value that could not be made stays a null place, so that
    // the places keep matching the arguments; such a set is made again by the next call.
    static void remake(AST* ast, FunctionArgList* parameters, SpareParameters& kept)
    {
        deleteValues(kept.values);
        kept.values.clear();
        for (const FunctionArg* parameter : parameters->args())
            kept.values.append(QPointer<BasicType>(parameter ? makeParameter(ast, parameter) : nullptr));
        kept.places.resize(size_t(parameters->size()));
        takePlaces(kept);
    }

    // What the constructor does for a parameter list with arrays: the kept set's arrays are
    // made again as they were made, or the set is made anew, and every value is bound.
    Q_NEVER_INLINE void keepWithArrays(AST* ast, FunctionArgList* parameters, ExpressionList* arguments,
                                       ParameterFrames* frames)
    {
        SpareParameters& kept = takeSet(frames);
        if (kept.values.size() != parameters->size() || !takePlaces(kept) || !renewArrays(ast, parameters, kept))
            remake(ast, parameters, kept);
        bindWithArrays(ast, kept, arguments);
    }

    // The array parameters of a kept set made again (renewArray); false when one cannot be.
    static bool renewArrays(AST* ast, FunctionArgList* parameters, SpareParameters& kept)
    {
        BasicType** places = kept.places.data();
        for (int i = 0, count = int(kept.places.size()); i < count; ++i) {
            Array* array = arrayCast(places[i]);
            if (array && !renewArray(ast, array, parameters->at(i)))
                return false;
        }
        return true;
    }

    // The binding below for a kept set with arrays among its values, made again already, each
    // bound as bind() binds it.
    static void bindWithArrays(AST* ast, SpareParameters& kept, ExpressionList* arguments)
    {
        const int count = int(kept.places.size());
        const int given = arguments ? qMin(arguments->size(), count) : 0;
        BasicType** places = kept.places.data();
        for (int i = 0; i < count; ++i) {
            // Binding may run program code that deletes values: the places are read again.
            takePlaces(kept);
            BasicType* value = places[i];
            if (!value)
                continue;
            Expression* argument = i < given ? arguments->expressions().at(i) : nullptr;
            if (value->kind() == BasicType::Kind::Number) {
                if (argument && bindVariable(ast, static_cast<Double*>(value), argument))
                    continue;
                static_cast<Double*>(value)->clearValue();
            }
            if (argument)
                bind(ast, value, argument);
        }
        takePlaces(kept);
    }

    // Values of this call only: a parameter list other than numbers, or a recursion deeper
    // than the sets kept.
    void makeValues(AST* ast, FunctionArgList* parameters, ExpressionList* arguments)
    {
        m_set = std::make_unique<SpareParameters>();
        for (int i = 0; i < parameters->size(); ++i) {
            const FunctionArg* parameter = parameters->at(i);
            BasicType* value = parameter ? makeParameter(ast, parameter) : nullptr;
            if (!value)
                continue;
            m_set->values.append(QPointer<BasicType>(value));
            if (Expression* argument = arguments ? arguments->at(i) : nullptr)
                bind(ast, value, argument);
        }
    }

    // This call's level's set, held while the call runs, or values of this call only (without
    // `m_frames`).
    std::unique_ptr<SpareParameters> m_set;
    // The routine the frames belong to, while it lives.
    Guard<GuardTarget> m_owner;
    ParameterFrames* m_frames = nullptr;
    int m_level = 0;
    bool m_distinct = false;
};

// The call's scope: the caller's locals hidden and the parameters the first locals, as a call
// frame when they can be one (CallScopeGuard), otherwise entered into the table.
class CallScope
{
public:
    explicit CallScope(Parameters& parameters)
    {
        AST* ast = AST::instance();
        if (parameters.distinct() && ast && ast->canOpenCallFrame()) {
            m_frame.values = parameters.places();
            m_frame.count = parameters.count();
            m_hidden = ast->openCallFrame(&m_frame, &m_wasLocal, parameters.frameStamp());
            m_opened = true;
            return;
        }
        m_scope.emplace().addAll(parameters.values());
    }
    ~CallScope()
    {
        if (!m_opened)
            return;
        if (AST* ast = AST::instance())
            ast->closeCallFrame(&m_frame, m_hidden, m_wasLocal);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    AST::CallFrame m_frame;
    std::optional<EventScopeGuard> m_scope;
    bool m_opened = false;
    bool m_wasLocal = false;
    int m_hidden = 0;
};

void deleteSpare(ParameterFrames& frames)
{
    // Calls still running hold their levels' sets and delete their values themselves.
    std::vector<std::unique_ptr<SpareParameters>> sets = std::move(frames.sets);
    frames.sets.clear();
    for (const std::unique_ptr<SpareParameters>& set : sets) {
        if (set)
            deleteValues(set->values);
    }
}

// The parameter list changed: values made for the old one are not kept.
void forgetFrames(ParameterFrames& frames)
{
    frames.shape = ParameterFrames::Unknown;
    frames.scopeStamp = 0;
    if (frames.depth == 0)
        deleteSpare(frames);
}

// Parameters and body travel alike for functions and routines: a presence flag, then the
// parameter list, or the body's statement list as a node.
void writeParameters(QDataStream& out, const FunctionArgList* parameters)
{
    out << bool(parameters);
    if (parameters)
        parameters->write(out);
}

FunctionArgList* readParameters(QDataStream& in, NodeOwner* owner)
{
    if (!NodeUtil::readBool(in))
        return nullptr;
    auto* parameters = new FunctionArgList(owner);
    parameters->read(in);
    return parameters;
}

void writeBody(QDataStream& out, const CompoundStatement* body)
{
    out << bool(body);
    if (body)
        body->write(out);
}

CompoundStatement* readBody(QDataStream& in, NodeOwner* owner)
{
    if (!NodeUtil::readBool(in))
        return nullptr;
    return KeptParts::readBody(in, owner);
}
} // namespace

// FunctionArg

FunctionArg::FunctionArg(NodeOwner* parent) : LastingNode(parent) {}

void FunctionArg::setDeclarator(Expression* declarator)
{
    adopt(this, m_declarator, declarator);
}

void FunctionArg::write(QDataStream& out) const
{
    out << qint32(m_typeCode);
    writeExpression(out, m_declarator);
}

void FunctionArg::read(QDataStream& in)
{
    m_typeCode = NodeUtil::readInt(in);
    setDeclarator(readExpression(in, this));
}

// FunctionArgList

FunctionArgList::FunctionArgList(NodeOwner* parent) : LastingNode(parent) {}

FunctionArg* FunctionArgList::at(int index) const
{
    return index >= 0 && index < m_args.size() ? m_args.at(index) : nullptr;
}

void FunctionArgList::append(FunctionArg* arg)
{
    if (!arg)
        return;
    arg->setParent(this);
    m_args.append(arg);
}

void FunctionArgList::write(QDataStream& out) const
{
    out << qint32(m_args.size());
    for (const FunctionArg* arg : m_args)
        arg->write(out);
}

void FunctionArgList::read(QDataStream& in)
{
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        auto* arg = new FunctionArg(this);
        arg->read(in);
        append(arg);
    }
}

// ReturnType

ReturnType::ReturnType(NodeOwner* parent) : LastingNode(parent) {}

void ReturnType::write(QDataStream& out) const
{
    out << qint32(m_typeCode) << qint32(m_dimensions.size());
    for (int dimension : m_dimensions)
        out << qint32(dimension);
}

void ReturnType::read(QDataStream& in)
{
    m_typeCode = NodeUtil::readInt(in);
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i) {
        const qint32 dimension = NodeUtil::readInt(in);
        if (streamOk(in))
            m_dimensions.append(dimension);
    }
}

// Function

Function::Function(QObject* parent) : QObject(parent) {}

Function::~Function()
{
    deleteSpare(m_frames);
}

bool Function::run(ExpressionList* arguments, ReturnSlot& slot)
{
    AST* ast = AST::instance();
    if (!ast)
        return false;
    CallDepth depth;
    if (!depth.entered()) {
        emit ast->error(
            QCoreApplication::translate("Function", "Function %1 not called: calls nested too deeply")
                .arg(m_name));
        return false;
    }
    Parameters parameters(m_parameters, arguments, this, &m_frames);
    const CallScope scope(parameters);
    if (!m_body)
        return true;
    // Every signal ends the body: a RETURN has left its value in the slot, and a BREAK or
    // CONTINUE that nothing consumed leaves none.
    const ControlFlow::ReturnTarget target(&slot);
    // What the body's run() does inside the call's scope, where the local scope is on already
    // and is put back when the call ends: a body without block variables runs its statements.
    StatementList* statements = m_body->list();
    if (statements && statements->definitionCount() == 0)
        statements->run();
    else
        m_body->run();
    return true;
}

void Function::execute(ExpressionList* arguments)
{
    m_result.reset();
    dropPendingResult();
    ReturnSlot slot;
    if (run(arguments, slot))
        setReturnValue(slot.value);
}

bool Function::executeForNumber(ExpressionList* arguments, double* number)
{
    if (m_result)
        m_result.reset();
    dropPendingResult();
    ReturnSlot slot;
    slot.wantNumber = true;
    if (!run(arguments, slot))
        return false;
    if (slot.isNumber) {
        // What the result, a value of the declared type holding that number, reads as.
        *number = narrowNumber(slot.number, m_returnType->typeCode());
        return true;
    }
    setReturnValue(slot.value);
    return false;
}

ValueRef Function::returnValue() const
{
    switch (m_pending.kind) {
    case PendingResult::Number:
        m_result = ValueRef(new Double(m_pending.typeCode, m_pending.value));
        break;
    case PendingResult::Text:
        m_result = ValueRef(Array::fromBytes(m_pending.text));
        m_pending.text.clear();
        break;
    case PendingResult::None:
        break;
    }
    dropPendingResult();
    return m_result;
}

bool Function::numberResult(double* number) const
{
    if (m_pending.kind != PendingResult::Number)
        return false;
    *number = narrowNumber(m_pending.value, m_pending.typeCode);
    return true;
}

bool Function::textResult(QByteArray* text) const
{
    if (m_pending.kind != PendingResult::Text)
        return false;
    *text = m_pending.text;
    return true;
}

void Function::setNumberResult(int typeCode, double value)
{
    m_result.reset();
    m_pending.kind = PendingResult::Number;
    m_pending.typeCode = typeCode;
    m_pending.value = value;
}

void Function::setTextResult(const QByteArray& text)
{
    m_result.reset();
    m_pending.kind = PendingResult::Text;
    m_pending.text = text;
}

void Function::setReturnValue(const ValueRef& value)
{
    dropPendingResult();
    if (!value || !m_returnType || value->typeCode() == m_returnType->typeCode()) {
        m_result = value;
        return;
    }
    AST* ast = AST::instance();
    const int code = m_returnType->typeCode();
    const QVector<int> dimensions = m_returnType->dimensions();
    BasicType* converted = nullptr;
    if (dimensions.isEmpty()) {
        if (CustomTypeInfo* info = ast ? ast->customType(code) : nullptr) {
            converted = info->createInstance();
            converted->setTypeCode(code);
        } else if (code == TypeCode::Device) {
            converted = new Device;
        } else {
            converted = new Double(code, 0.0);
        }
    } else {
        auto* outer = new Array;
        outer->setTypeCode(code);
        outer->setMaxLength(dimensions.first());
        Array* previous = outer;
        for (int i = 1; i < dimensions.size(); ++i) {
            auto* inner = new Array;
            inner->setTypeCode(code);
            inner->setMaxLength(dimensions.at(i));
            previous->setElement(1, inner);
            previous = inner;
        }
        converted = outer;
    }
    if (ast)
        ast->initializeValue(converted, value.data());
    m_result = ValueRef(converted);
}

void Function::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void Function::addAlias(const QString& alias)
{
    if (!m_aliases.contains(alias, Qt::CaseInsensitive))
        m_aliases.append(alias);
}

void Function::setParameters(FunctionArgList* parameters)
{
    adopt(this, m_parameters, parameters);
    forgetFrames(m_frames);
}

void Function::setBody(CompoundStatement* body)
{
    adopt(this, m_body, body);
}

void Function::setReturnType(ReturnType* returnType)
{
    adopt(this, m_returnType, returnType);
}

void Function::write(QDataStream& out) const
{
    out << m_name;
    writeStringList(out, m_aliases);
    writeParameters(out, m_parameters);
    writeBody(out, m_body);
    out << bool(m_returnType);
    if (m_returnType)
        m_returnType->write(out);
}

void Function::read(QDataStream& in)
{
    setName(NodeUtil::readText(in));
    m_aliases = readStringList(in);
    setParameters(readParameters(in, this));
    setBody(readBody(in, this));
    ReturnType* returnType = nullptr;
    if (NodeUtil::readBool(in)) {
        returnType = new ReturnType(this);
        returnType->read(in);
    }
    setReturnType(returnType);
}

// CallRoutine

CallRoutine::CallRoutine(QObject* parent) : QObject(parent) {}

CallRoutine::~CallRoutine()
{
    deleteSpare(m_frames);
}

void CallRoutine::execute(ExpressionList* arguments)
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    CallDepth depth;
    if (!depth.entered()) {
        emit ast->error(QCoreApplication::translate("CallRoutine", "Call %1 not run: calls nested too deeply")
                            .arg(m_name));
        return;
    }
    Parameters parameters(m_parameters, arguments, this, &m_frames);
    const CallScope scope(parameters);
    // As Function::run(): inside the call's scope a body without block variables comes down
    // to its statements.
    StatementList* statements = m_body ? m_body->list() : nullptr;
    if (statements && statements->definitionCount() == 0)
        ControlFlow::runBody(statements);
    else
        ControlFlow::runBody(m_body);
}

void CallRoutine::setName(const QString& name)
{
    m_name = normalizedName(name);
}

void CallRoutine::setParameters(FunctionArgList* parameters)
{
    adopt(this, m_parameters, parameters);
    forgetFrames(m_frames);
}

void CallRoutine::setBody(CompoundStatement* body)
{
    adopt(this, m_body, body);
}

void CallRoutine::write(QDataStream& out) const
{
    out << m_name;
    writeParameters(out, m_parameters);
    writeBody(out, m_body);
}

void CallRoutine::read(QDataStream& in)
{
    setName(NodeUtil::readText(in));
    setParameters(readParameters(in, this));
    setBody(readBody(in, this));
}

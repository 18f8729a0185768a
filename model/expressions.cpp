#include "expressions.h"

#include "array.h"
#include "callexpressions.h"
#include "double.h"
#include "nodeutil.h"
#include "numbers.h"
#include "programio.h"
#include "structtype.h"

#include "interpreter/ast.h"

#include <QCoreApplication>
#include <QDataStream>

#include <algorithm>
#include <cstring>
#include <limits>

using NodeUtil::adopt;
using NodeUtil::reportError;

namespace {
// Two's complement without the implementation-defined unsigned-to-signed conversion.
qint64 fromBits(quint64 bits)
{
    if (bits <= quint64(std::numeric_limits<qint64>::max()))
        return qint64(bits);
    return -qint64(~bits) - 1;
}

// The shift count is the low 8 bits of the integer; counts past the width fill with the sign.
int shiftCount(qint64 count)
{
    return int(quint64(count) & 0xFF);
}

qint64 shiftRight(qint64 value, int count)
{
    if (count >= 64)
        return value < 0 ? -1 : 0;
    // ~value of a negative value is non-negative: the arithmetic shift without shifting a
    // negative number.
    if (value < 0)
        return ~(~value >> count);
    return value >> count;
}

qint64 shiftLeft(qint64 value, int count)
{
    if (count >= 64)
        return 0;
    return fromBits(quint64(value) << count);
}

bool isTrue(double x)
{
    return !numbersEqual(x, 0.0);
}

int clampToInt(qint64 n)
{
    if (n < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (n > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return int(n);
}

// Evaluation results belong to the shared reference alone: a clone parented to the context
// would otherwise be deleted twice when the context goes first.
ValueRef ownedValue(BasicType* value)
{
    if (value)
        value->setParent(nullptr);
    return ValueRef(value);
}

// The variable a plain name names; null for anything else.
BasicType* namedVariable(Expression* expression)
{
    if (expression->family() != Expression::Family::Var)
        return nullptr;
    auto* var = static_cast<VarExpression*>(expression);
    AST* ast = AST::instance();
    // evaluate() gives nothing for an empty name, whatever resolves.
    return ast && !var->name().isEmpty() ? var->resolve(ast) : nullptr;
}

// A value read in place gives the numbers its clone would, as long as cloning has no effect of
// its own (clonesQuietly); false, with nothing appended, otherwise.
Q_ALWAYS_INLINE bool appendValueNumbers(BasicType* value, QVector<double>& result)
{
    if (value->valueTag() == ValueTag::Array) {
        const int before = result.size();
        result.reserve(before + static_cast<const Array*>(value)->length());
        if (static_cast<const Array*>(value)->readCloneNumbers(
                [&result](int, double number) { result.append(number); }))
            return true;
        result.resize(before);
        return false;
    }
    if (value->valueTag() != ValueTag::Double || !clonesQuietly(value))
        return false;
    // The copy holds the narrowed number and reads it through the same type code again.
    const auto* number = static_cast<const Double*>(value);
    result.append(narrowNumber(number->value(), number->typeCode()));
    return true;
}

// A variable read in place as appendValueNumbers reads it.
bool appendVariableNumbers(Expression* expression, QVector<double>& result)
{
    BasicType* value = namedVariable(expression);
    return value && appendValueNumbers(value, result);
}

// The byte a CHAR holds for a number.
char charByte(double number)
{
    return static_cast<char>(static_cast<int>(narrowNumber(number, TypeCode::Char)));
}

// appendValueNumbers, each number appended as charByte.
Q_ALWAYS_INLINE bool appendValueBytes(BasicType* value, QByteArray& result)
{
    if (value->valueTag() == ValueTag::Array) {
        const int before = result.size();
        if (static_cast<const Array*>(value)->readCloneBytes(result))
            return true;
        result.resize(before);
        return false;
    }
    if (value->valueTag() != ValueTag::Double || !clonesQuietly(value))
        return false;
    const auto* number = static_cast<const Double*>(value);
    result.append(charByte(narrowNumber(number->value(), number->typeCode())));
    return true;
}

// appendVariableNumbers, each number appended as charByte.
bool appendVariableBytes(Expression* expression, QByteArray& result)
{
    BasicType* value = namedVariable(expression);
    return value && appendValueBytes(value, result);
}

// Where the entries of a list go: as the numbers they give, or each as the byte a CHAR holds.
struct NumberSink
{
    QVector<double>& out;
    void number(double value) { out.append(value); }
    void text(const QByteArray& bytes) { appendByteCharacters(out, bytes); }
    void string(StringExpression* string) { string->appendCharacters(out); }
    bool variable(Expression* expression) { return appendVariableNumbers(expression, out); }
    bool found(BasicType* value) { return appendValueNumbers(value, out); }
};

struct ByteSink
{
    QByteArray& out;
    void number(double value) { out.append(charByte(value)); }
    void text(const QByteArray& bytes) { out.append(bytes); }
    void string(StringExpression* string) { string->appendCharacterBytes(out); }
    bool variable(Expression* expression) { return appendVariableBytes(expression, out); }
    bool found(BasicType* value) { return appendValueBytes(value, out); }
};

template <class Sink> void appendEntries(const QVector<Expression*>& items, Sink&& sink)
{
    for (Expression* e : items) {
        if (!e || sink.variable(e))
            continue;
        if (e->family() == Expression::Family::String) {
            sink.string(static_cast<StringExpression*>(e));
            continue;
        }
        ValueRef value;
        if (e->family() == Expression::Family::Call) {
            // A built-in's byte text: the numbers its CHAR array result reads as.
            bool isText = false;
            QByteArray text;
            value = static_cast<FuncCallExpression*>(e)->evaluateOrText(&isText, &text);
            if (isText) {
                sink.text(text);
                continue;
            }
        } else if (e->family() == Expression::Family::Array || e->family() == Expression::Family::Struct) {
            // An element or member is looked up once, as evaluate() looks it up (its index may
            // run program code), and read where it stands unless its copy would say something.
            AST* ast = AST::instance();
            BasicType* found = nullptr;
            if (e->family() == Expression::Family::Array) {
                bool isNumber = false;
                double number = 0.0;
                found = findElementOrNumber(static_cast<ArrayExpression*>(e), &number, &isNumber);
                if (isNumber) {
                    sink.number(number);
                    continue;
                }
            } else if (ast) {
                found = ast->findVariable(e);
            }
            if (found && sink.found(found))
                continue;
            value = cloneOf(found);
        } else {
            value = e->evaluate();
        }
        if (auto* number = doubleCast(value.data())) {
            sink.number(number->value());
        } else if (auto* array = arrayCast(value.data())) {
            for (int i = 1; i <= array->length(); ++i) {
                double number = 0.0;
                if (array->numberAt(i, &number))
                    sink.number(number);
            }
        }
    }
}
} // namespace

ValueRef cloneOf(BasicType* value)
{
    if (!value)
        return ValueRef();
    DetachedClones detached;
    return ownedValue(value->clone());
}

bool referencedNumber(Expression* expression, double* number, ValueRef* copy)
{
    AST* ast = AST::instance();
    const Expression::Family family = expression->family();
    BasicType* found = nullptr;
    if (ast && family == Expression::Family::Array) {
        // A number held inline is read without making its element (and every other one).
        bool isNumber = false;
        found = findElementOrNumber(static_cast<ArrayExpression*>(expression), number, &isNumber);
        if (isNumber)
            return true;
    } else if (ast && family == Expression::Family::Struct)
        found = ast->findVariable(expression);
    else if (ast && family == Expression::Family::Var &&
             !static_cast<VarExpression*>(expression)->name().isEmpty())
        found = static_cast<VarExpression*>(expression)->resolve(ast);
    if (const Double* value = doubleCast(found)) {
        *number = narrowNumber(value->value(), value->typeCode());
        return true;
    }
    // A variable not found says so; everything else is its copy, or nothing.
    *copy = found || family != Expression::Family::Var ? cloneOf(found) : expression->evaluate();
    return false;
}

namespace {
bool evaluatesQuietly(const Expression* expression, int levels)
{
    if (!expression)
        return true;
    if (levels == 0)
        return false;
    --levels;
    switch (expression->tag()) {
    case ExpressionTag::Const:
    case ExpressionTag::Var:
        return true;
    case ExpressionTag::Calc: {
        const auto* calc = static_cast<const CalcExpression*>(expression);
        return evaluatesQuietly(calc->left(), levels) && evaluatesQuietly(calc->right(), levels);
    }
    case ExpressionTag::Shift: {
        const auto* shift = static_cast<const ShiftExpression*>(expression);
        return evaluatesQuietly(shift->left(), levels) && evaluatesQuietly(shift->right(), levels);
    }
    case ExpressionTag::NumberBool: {
        const auto* comparison = static_cast<const NumberBoolExpression*>(expression);
        return evaluatesQuietly(comparison->left(), levels) && evaluatesQuietly(comparison->right(), levels);
    }
    case ExpressionTag::UMinus:
        return evaluatesQuietly(static_cast<const UMinusExpression*>(expression)->operand(), levels);
    case ExpressionTag::BNot:
        return evaluatesQuietly(static_cast<const BNotExpression*>(expression)->operand(), levels);
    case ExpressionTag::Not:
        return evaluatesQuietly(static_cast<const NotExpression*>(expression)->operand(), levels);
    default:
        return false;
    }
}
} // namespace

bool evaluatesQuietly(const Expression* expression)
{
    return evaluatesQuietly(expression, 8);
}

bool readsQuietly(const ArrayExpression* element)
{
    const Expression* base = element->base();
    if (base && base->family() == Expression::Family::Array) {
        const auto* row = static_cast<const ArrayExpression*>(base);
        if (!evaluatesQuietly(row->index()))
            return false;
        base = row->base();
    }
    return base && base->family() == Expression::Family::Var && evaluatesQuietly(element->index());
}

void appendByteCharacters(QVector<double>& out, const QByteArray& bytes)
{
    out.reserve(out.size() + bytes.size());
    for (char byte : bytes)
        out.append(double(quint8(byte)));
}

// ExpressionList

ExpressionList::ExpressionList(NodeOwner* parent) : TreeNode(parent) {}

Expression* ExpressionList::at(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

void ExpressionList::append(Expression* e)
{
    if (e)
        e->setParent(this);
    m_items.append(e);
}

QVector<double> ExpressionList::numbers() const
{
    QVector<double> result;
    appendNumbers(result);
    return result;
}

void ExpressionList::appendNumbers(QVector<double>& result) const
{
    appendEntries(m_items, NumberSink{result});
}

void ExpressionList::appendCharacterBytes(QByteArray& out) const
{
    appendEntries(m_items, ByteSink{out});
}

void ExpressionList::write(QDataStream& out) const
{
    out << qint32(m_items.size());
    for (const Expression* e : m_items)
        writeExpression(out, e);
}

void ExpressionList::read(QDataStream& in)
{
    qDeleteAll(m_items);
    m_items.clear();
    const qint32 count = NodeUtil::readInt(in);
    for (qint32 i = 0; i < count && streamOk(in); ++i)
        append(readExpression(in, this));
    // As StatementList::squeeze().
    squeeze();
}

// ConstExpression

ConstExpression::ConstExpression(NodeOwner* parent) : NumberExpression(parent)
{
    setLiteral();
}

void ConstExpression::write(QDataStream& out) const
{
    out << m_value;
}

void ConstExpression::read(QDataStream& in)
{
    in >> m_value;
}

// ShiftExpression

ShiftExpression::ShiftExpression(NodeOwner* parent) : NumberExpression(parent) {}

void ShiftExpression::setLeft(Expression* e)
{
    adopt(this, m_left, e);
}

void ShiftExpression::setRight(Expression* e)
{
    adopt(this, m_right, e);
}

double ShiftExpression::evaluateNumber()
{
    double a = 0.0, b = 0.0;
    if (!operandNumbers(m_left, m_right, &a, &b)) {
        reportError(tr("Wrong expression"));
        return 0.0;
    }
    const int count = shiftCount(toInteger(b));
    switch (m_direction) {
    case Right:
        return double(shiftRight(toInteger(a), count));
    case Left:
        return double(shiftLeft(toInteger(a), count));
    default:
        return 0.0;
    }
}

void ShiftExpression::write(QDataStream& out) const
{
    // The right operand travels first.
    out << qint32(m_direction);
    writeExpression(out, m_right);
    writeExpression(out, m_left);
}

void ShiftExpression::read(QDataStream& in)
{
    m_direction = NodeUtil::readInt(in);
    setRight(readExpression(in, this));
    setLeft(readExpression(in, this));
}

// NotExpression

NotExpression::NotExpression(NodeOwner* parent) : BoolExpression(parent) {}

void NotExpression::setOperand(Expression* e)
{
    adopt(this, m_operand, e);
}

bool NotExpression::evaluateBool()
{
    if (!m_operand)
        return false;
    // A comparison or a calculation, the usual operand, without evalNumber's general steps.
    const double number = m_operand->family() == Family::Number
                              ? static_cast<NumberExpression*>(m_operand)->evaluateNumber()
                              : evalNumber(m_operand);
    return toInteger(number) == 0;
}

void NotExpression::write(QDataStream& out) const
{
    writeExpression(out, m_operand);
}

void NotExpression::read(QDataStream& in)
{
    setOperand(readExpression(in, this));
}

// VarExpression

VarExpression::VarExpression(NodeOwner* parent) : Expression(Family::Var, parent) {}

static_assert(sizeof(void*) != 8 || sizeof(VarExpression) <= 72, "a reference stays in 72 bytes");
static_assert(sizeof(void*) != 8 || sizeof(ConstExpression) <= 56, "a literal keeps its flag in spare bytes");
static_assert(sizeof(void*) != 8 || sizeof(NumberBoolExpression) <= 72,
              "a comparison keeps its flag in spare bytes");

void VarExpression::setName(const QString& name)
{
    // A name already in its normalized form, as most are, is shared as it is.
    m_name = sharedName(isPlainNormalizedName(name) ? name : normalizedName(name));
    m_normalized = true;
    m_resolvedStamp = NoStamp;
}

BasicType* VarExpression::resolveAgain(const AST* ast) const
{
    if (!ast)
        return nullptr;
    if (!m_normalized)
        return ast->lookup(m_name);
    int hint = m_localHint == NotLocal ? int(NotLocal) : ast->placeOfCode(m_localHint);
    if (BasicType* local = ast->findLocalNormalized(m_name, &hint)) {
        // A place past 15 bits is not kept: the next search starts from the first place.
        const int code = ast->placeCode(hint);
        m_localHint = quint16(qMax(code, 0));
        m_resolvedStamp = code >= 0 ? ast->scopeStamp() : NoStamp;
        return local;
    }
    // The stamp of a local found says nothing of the global.
    const bool wasLocal = m_localHint != NotLocal;
    m_localHint = NotLocal;
    // A call or a block changed the scope since: the global stands while the stamp is live,
    // without the global table searched again.
    if (wasLocal || !ast->isLiveStamp(m_resolvedStamp))
        m_resolved = ast->findGlobal(m_name);
    m_resolvedStamp = m_resolved ? ast->scopeStamp() : NoStamp;
    return m_resolved;
}

ValueRef VarExpression::evaluate()
{
    AST* ast = AST::instance();
    if (m_name.isEmpty() || !ast)
        return ValueRef();
    if (BasicType* variable = resolve(ast))
        return cloneOf(variable);
    emit ast->error(tr("Failed to find variable %1").arg(m_name));
    return ValueRef();
}

void VarExpression::write(QDataStream& out) const
{
    out << m_name;
}

void VarExpression::read(QDataStream& in)
{
    // Kept as written: messages quote the name as it stands in the node.
    in >> m_name;
    m_name = sharedName(m_name);
    m_normalized = m_name == normalizedName(m_name);
    if (!m_normalized)
        m_localHint = NotLocal;
    m_resolvedStamp = NoStamp;
}

// ArrayExpression

ArrayExpression::ArrayExpression(NodeOwner* parent) : Expression(Family::Array, parent) {}

void ArrayExpression::setBase(Expression* e)
{
    adopt(this, m_base, e);
}

void ArrayExpression::setIndex(Expression* e)
{
    adopt(this, m_index, e);
}

ValueRef ArrayExpression::evaluate()
{
    AST* ast = AST::instance();
    return ast ? cloneOf(ast->findVariable(this)) : ValueRef();
}

void ArrayExpression::write(QDataStream& out) const
{
    writeExpression(out, m_base);
    writeExpression(out, m_index);
}

void ArrayExpression::read(QDataStream& in)
{
    setBase(readExpression(in, this));
    setIndex(readExpression(in, this));
}

// StructExpression

StructExpression::StructExpression(NodeOwner* parent) : Expression(Family::Struct, parent) {}

void StructExpression::setBase(Expression* e)
{
    adopt(this, m_base, e);
}

ValueRef StructExpression::evaluate()
{
    AST* ast = AST::instance();
    return ast ? cloneOf(ast->findVariable(this)) : ValueRef();
}

void StructExpression::write(QDataStream& out) const
{
    writeExpression(out, m_base);
    out << m_member;
}

void StructExpression::read(QDataStream& in)
{
    setBase(readExpression(in, this));
    in >> m_member;
    m_member = sharedName(m_member);
}

// UMinusExpression

UMinusExpression::UMinusExpression(NodeOwner* parent) : NumberExpression(parent) {}

void UMinusExpression::setOperand(Expression* e)
{
    adopt(this, m_operand, e);
}

double UMinusExpression::evaluateNumber()
{
    bool ok = false;
    const double x = operandNumber(m_operand, &ok);
    if (!ok) {
        reportError(tr("Wrong unary minus expression"));
        return 0.0;
    }
    return -x;
}

void UMinusExpression::write(QDataStream& out) const
{
    writeExpression(out, m_operand);
}

void UMinusExpression::read(QDataStream& in)
{
    setOperand(readExpression(in, this));
}

// BNotExpression

BNotExpression::BNotExpression(NodeOwner* parent) : NumberExpression(parent) {}

void BNotExpression::setOperand(Expression* e)
{
    adopt(this, m_operand, e);
}

double BNotExpression::evaluateNumber()
{
    bool ok = false;
    const double x = operandNumber(m_operand, &ok);
    if (!ok) {
        reportError(tr("Wrong bnot expression"));
        return 0.0;
    }
    return double(fromBits(~quint64(toInteger(x))));
}

void BNotExpression::write(QDataStream& out) const
{
    writeExpression(out, m_operand);
}

void BNotExpression::read(QDataStream& in)
{
    setOperand(readExpression(in, this));
}

// CalcExpression

CalcExpression::CalcExpression(NodeOwner* parent) : NumberExpression(parent) {}

void CalcExpression::setLeft(Expression* e)
{
    adopt(this, m_left, e);
}

void CalcExpression::setRight(Expression* e)
{
    adopt(this, m_right, e);
}

namespace {
// The operations of CalcExpression past +, -, * and %, kept out of its own body so that the
// usual ones run without their frame.
Q_NEVER_INLINE double calcOther(int op, double l, double r)
{
    switch (op) {
    case CalcOp::Divide:
        if (numbersEqual(r, 0.0)) {
            // The compiler folds constant expressions; a zero there is not yet a run-time fault.
            AST* ast = AST::instance();
            if (ast && ast->isCompileMode())
                return l;
            reportError(QObject::tr("Divided by 0"));
            return 0.0;
        }
        return l / r;
    case CalcOp::Modulo:
        reportError(QObject::tr("Divided by 0"));
        return 0.0;
    // The bit operations take both sides as integers; division needs neither.
    case CalcOp::BitAnd:
        return double(fromBits(quint64(toInteger(l)) & quint64(toInteger(r))));
    case CalcOp::BitOr:
        return double(fromBits(quint64(toInteger(l)) | quint64(toInteger(r))));
    case CalcOp::BitXor:
        return double(fromBits(quint64(toInteger(l)) ^ quint64(toInteger(r))));
    case CalcOp::ShiftRight:
        return double(shiftRight(toInteger(l), shiftCount(toInteger(r))));
    default:
        return 0.0;
    }
}

Q_NEVER_INLINE double wrongCalcOperands()
{
    reportError(CalcExpression::tr("Wrong expression"));
    return 0.0;
}
} // namespace

double CalcExpression::evaluateNumber()
{
    double l = 0.0, r = 0.0;
    if (Q_UNLIKELY(!operandNumbers(m_left, m_right, &l, &r)))
        return wrongCalcOperands();
    switch (m_op) {
    case CalcOp::Add:
        return l + r;
    case CalcOp::Subtract:
        return l - r;
    case CalcOp::Multiply:
        return l * r;
    case CalcOp::Modulo: {
        const qint64 b = toInteger(r);
        // A zero divisor is reported with the other operations.
        if (b == 0)
            break;
        // The smallest integer divided by -1 overflows in the hardware; its remainder is 0.
        if (b == -1)
            return 0.0;
        return double(toInteger(l) % b);
    }
    default:
        break;
    }
    return calcOther(m_op, l, r);
}

void CalcExpression::write(QDataStream& out) const
{
    out << qint32(m_op);
    writeExpression(out, m_left);
    writeExpression(out, m_right);
}

void CalcExpression::read(QDataStream& in)
{
    m_op = NodeUtil::readInt(in);
    setLeft(readExpression(in, this));
    setRight(readExpression(in, this));
}

// StringExpression

StringExpression::StringExpression(NodeOwner* parent) : Expression(Family::String, parent) {}

void StringExpression::dropList()
{
    if (m_list && m_list->parent() == this)
        delete m_list;
    m_list = nullptr;
}

void StringExpression::setText(const QString& text)
{
    dropList();
    m_text = text;
    m_textBytes.clear();
    m_textBytesMade = false;
    m_form = Text;
}

const QByteArray& StringExpression::textBytes() const
{
    if (!m_textBytesMade) {
        m_textBytes = m_text.toUtf8();
        m_textBytesMade = true;
    }
    return m_textBytes;
}

void StringExpression::setList(ExpressionList* list)
{
    if (list == m_list && m_form == Parts)
        return;
    if (list)
        list->setParent(this);
    dropList();
    m_text.clear();
    m_textBytes.clear();
    m_textBytesMade = false;
    m_list = list;
    m_form = list ? Parts : Empty;
}

void StringExpression::setValue(const QVariant& value)
{
    if (value.userType() == QMetaType::QString)
        setText(value.toString());
    else
        setList(qvariant_cast<ExpressionList*>(value));
}

QByteArray StringExpression::toBytes() const
{
    if (m_form == Text)
        return textBytes();
    QByteArray bytes;
    if (m_form == Parts && m_list) {
        for (double number : m_list->numbers())
            bytes.append(static_cast<char>(toInteger(number) & 0xFF));
    }
    return bytes;
}

const QByteArray& StringExpression::literalBytes() const
{
    static const QByteArray empty;
    return m_form == Text ? textBytes() : empty;
}

void StringExpression::appendCharacters(QVector<double>& out) const
{
    if (m_form == Parts && m_list) {
        const int start = out.size();
        m_list->appendNumbers(out);
        for (int i = start; i < out.size(); ++i)
            out[i] = narrowNumber(out.at(i), TypeCode::Char);
    } else if (m_form == Text) {
        appendByteCharacters(out, textBytes());
    }
}

void StringExpression::appendCharacterBytes(QByteArray& out) const
{
    if (m_form == Parts && m_list)
        m_list->appendCharacterBytes(out);
    else if (m_form == Text)
        out.append(textBytes());
}

ValueRef StringExpression::evaluate()
{
    auto* array = new Array();
    ValueRef result(array);
    array->setTypeCode(TypeCode::Char);
    if (m_form == Parts && m_list) {
        for (double number : m_list->numbers())
            array->appendNumber(number);
    } else if (m_form == Text) {
        for (char byte : textBytes())
            array->appendNumber(double(quint8(byte)));
    }
    if (array->length() > 0)
        array->setMaxLength(array->length());
    return result;
}

QVariant StringExpression::value() const
{
    switch (m_form) {
    case Parts:
        return QVariant::fromValue(m_list);
    case Text:
        return m_text;
    case Empty:
        break;
    }
    return QVariant();
}

void StringExpression::write(QDataStream& out) const
{
    if (m_form == Parts && m_list) {
        out << qint32(Parts);
        m_list->write(out);
    } else if (m_form == Text) {
        out << qint32(Text) << m_text;
    } else {
        out << qint32(Empty);
    }
}

void StringExpression::read(QDataStream& in)
{
    switch (NodeUtil::readInt(in)) {
    case Parts: {
        auto* list = new ExpressionList(this);
        list->read(in);
        setList(list);
        break;
    }
    case Text:
        setText(NodeUtil::readText(in));
        break;
    default:
        setList(nullptr);
        break;
    }
}

// DecExpression and IncExpression

namespace {
// A number variable of that name where the node is built: the active local first, then the
// global.
bool isNumericVariable(const QString& name)
{
    AST* ast = AST::instance();
    if (!ast)
        return false;
    if (ast->isLocalScope() && doubleCast(ast->findLocal(name)))
        return true;
    return doubleCast(ast->findGlobal(name)) != nullptr;
}

// The number variable an increment or decrement changes: the active local when it is a
// number, else the global when that is one.
Double* numericVariable(const QString& name)
{
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    Double* number = nullptr;
    if (ast->isLocalScope())
        number = doubleCast(ast->findLocal(name));
    if (!number)
        number = doubleCast(ast->findGlobal(name));
    return number;
}

// The prefix form yields the value after the step, the postfix form the value before; both
// step from the narrowed value and store the result unnarrowed.
double step(Double* number, double delta, bool prefix)
{
    if (prefix) {
        number->setValue(number->value() + delta);
        return number->value();
    }
    const double before = number->value();
    number->setValue(before + delta);
    return before;
}

} // namespace

DecExpression::DecExpression(NodeOwner* parent) : NumberExpression(parent) {}

void DecExpression::setVariable(VarExpression* variable)
{
    // The node keeps its operand even when the check fails.
    adopt(this, m_variable, variable);
    if (!variable || variable->name().isEmpty())
        NodeUtil::reportError(QCoreApplication::translate("DecExpression", "Wrong -- expression"));
    else if (!isNumericVariable(variable->name()))
        NodeUtil::reportError(
            QCoreApplication::translate("DecExpression", "Variable %1 is not defined").arg(variable->name()));
}

double DecExpression::evaluateNumber()
{
    if (!m_variable || m_variable->name().isEmpty()) {
        reportError(tr("Wrong -- expression"));
        return 0.0;
    }
    Double* number = numericVariable(m_variable->name());
    if (!number) {
        reportError(tr("Failed to find variable %1").arg(m_variable->name()));
        return 0.0;
    }
    return step(number, -1.0, m_prefix);
}

void DecExpression::write(QDataStream& out) const
{
    out << m_prefix;
    writeExpression(out, m_variable);
}

void DecExpression::read(QDataStream& in)
{
    in >> m_prefix;
    setVariable(NodeUtil::keepIf<VarExpression>(readExpression(in, this)));
}

IncExpression::IncExpression(NodeOwner* parent) : NumberExpression(parent) {}

void IncExpression::setVariable(VarExpression* variable)
{
    adopt(this, m_variable, variable);
    if (!variable || variable->name().isEmpty())
        NodeUtil::reportError(QCoreApplication::translate("IncExpression", "Wrong ++ expression"));
    else if (!isNumericVariable(variable->name()))
        NodeUtil::reportError(
            QCoreApplication::translate("IncExpression", "Variable %1 is not defined").arg(variable->name()));
}

double IncExpression::evaluateNumber()
{
    if (!m_variable) {
        reportError(QObject::tr("Wrong ++ expression"));
        return 0.0;
    }
    if (m_variable->name().isEmpty()) {
        reportError(tr("Wrong ++ expression"));
        return 0.0;
    }
    Double* number = numericVariable(m_variable->name());
    if (!number) {
        reportError(tr("Failed to find variable %1").arg(m_variable->name()));
        return 0.0;
    }
    return step(number, 1.0, m_prefix);
}

void IncExpression::write(QDataStream& out) const
{
    out << m_prefix;
    writeExpression(out, m_variable);
}

void IncExpression::read(QDataStream& in)
{
    in >> m_prefix;
    setVariable(NodeUtil::keepIf<VarExpression>(readExpression(in, this)));
}

// NumberBoolExpression

NumberBoolExpression::NumberBoolExpression(NodeOwner* parent) : BoolExpression(parent)
{
    setComparison();
}

void NumberBoolExpression::setLeft(Expression* e)
{
    adopt(this, m_left, e);
    noteShape();
}

void NumberBoolExpression::setRight(Expression* e)
{
    adopt(this, m_right, e);
    noteShape();
}

void NumberBoolExpression::noteShape()
{
    const Family left = m_left ? m_left->family() : Family::Other;
    const Family right = m_right ? m_right->family() : Family::Other;
    m_textInPlace = (left == Family::Var || left == Family::Array || left == Family::Struct || left == Family::Call) &&
                    (right == Family::Var || right == Family::String || right == Family::Array) &&
                    (left != Family::Call || right == Family::String) && m_op >= CompareOp::LessEqual &&
                    m_op <= CompareOp::Xor && m_op != CompareOp::Truth;
    const bool comparing = m_op >= CompareOp::LessEqual && m_op <= CompareOp::Xor && m_op != CompareOp::Truth;
    const bool joining = m_op == CompareOp::And || m_op == CompareOp::Or || m_op == CompareOp::Xor;
    if (comparing && left == Family::Var && (right == Family::Number || right == Family::Var))
        m_shape = Shape::VariableOperand;
    else if (joining && left == Family::Number && right == Family::Number &&
             static_cast<NumberExpression*>(m_left)->isComparison() &&
             static_cast<NumberExpression*>(m_right)->isComparison())
        m_shape = Shape::Comparisons;
    else if (comparing && left == Family::Number && right == Family::Number)
        m_shape = Shape::Numbers;
    else
        m_shape = Shape::Other;
}

namespace {
bool compareNumbers(int op, double l, double r, int context)
{
    switch (op) {
    case CompareOp::LessEqual:
        return l < r || numbersEqual(l, r);
    case CompareOp::ConditionEqual:
        // Outside a condition "a = b" is the assignment's value, that is b.
        return context == ExpressionContext::Condition ? numbersEqual(l, r) : isTrue(r);
    case CompareOp::GreaterEqual:
        return l > r || numbersEqual(l, r);
    case CompareOp::Less:
        return l < r;
    case CompareOp::Greater:
        return l > r;
    case CompareOp::NotEqual:
        return !numbersEqual(l, r);
    case CompareOp::Equal:
        return numbersEqual(l, r);
    case CompareOp::And:
        return isTrue(l) && isTrue(r);
    case CompareOp::Or:
        return isTrue(l) || isTrue(r);
    case CompareOp::Xor:
        return isTrue(l) != isTrue(r);
    default:
        return false;
    }
}

// Texts as bytes where they stand.
struct TextView
{
    const char* data = nullptr;
    int size = 0;

    bool isTrue() const { return size > 0 && data[0] != 0; }
};

// Byte by byte, then the shorter first, as qstrcmp compares two byte arrays.
int textOrder(const TextView& a, const TextView& b)
{
    const int common = std::min(a.size, b.size);
    const int order = common > 0 ? std::memcmp(a.data, b.data, size_t(common)) : 0;
    return order != 0 ? order : a.size - b.size;
}

bool compareTexts(int op, const TextView& a, const TextView& b, int context)
{
    const int order = textOrder(a, b);
    switch (op) {
    case CompareOp::LessEqual:
        return order <= 0;
    case CompareOp::ConditionEqual:
        return context == ExpressionContext::Condition ? order == 0 : b.isTrue();
    case CompareOp::GreaterEqual:
        return order >= 0;
    case CompareOp::Less:
        return order < 0;
    case CompareOp::Greater:
        return order > 0;
    case CompareOp::NotEqual:
        return order != 0;
    case CompareOp::Equal:
        return order == 0;
    case CompareOp::And:
        return a.isTrue() && b.isTrue();
    case CompareOp::Or:
        return a.isTrue() || b.isTrue();
    case CompareOp::Xor:
        return a.isTrue() != b.isTrue();
    default:
        return false;
    }
}

bool compareTexts(int op, const QByteArray& a, const QByteArray& b, int context)
{
    return compareTexts(op, TextView{a.constData(), a.size()}, TextView{b.constData(), b.size()}, context);
}

// What readCloneBytes gives of the array, where it stands when it can (`copy` holds it
// otherwise); false when the array's copy would say something.
bool viewText(const Array* array, TextView* view, QByteArray* copy)
{
    if (array->cloneBytesInPlace(&view->data, &view->size))
        return true;
    if (!array->readCloneBytes(*copy))
        return false;
    *view = TextView{copy->constData(), copy->size()};
    return true;
}

// A number, or element 1 of an array when that is a number; anything else counts as 0.
double numberOrZero(BasicType* value)
{
    return valueToNumber(value, nullptr);
}

// One side of a comparison: a bare number where the side is one (a number expression, a number
// variable, a call answering with a number), else the value evaluate() gives.
class Operand
{
public:
    // A variable, element or member side already looked up (Operand(expression) would look it
    // up): what Operand(expression) makes of what it finds. A variable not found says so.
    Operand(Expression* expression, BasicType* found)
    {
        if (expression->family() == Expression::Family::Var) {
            if (const Double* number = doubleCast(found)) {
                m_number = number->value();
                m_isNumber = true;
            } else {
                m_value = found ? cloneOf(found) : expression->evaluate();
            }
            return;
        }
        if (const Double* number = doubleCast(found)) {
            m_number = narrowNumber(number->value(), number->typeCode());
            m_isNumber = true;
            return;
        }
        m_value = cloneOf(found);
    }

    explicit Operand(double number) : m_isNumber(true), m_number(number) {}

    explicit Operand(Expression* expression)
    {
        if (!expression)
            return;
        switch (expression->family()) {
        case Expression::Family::Number:
            m_number = static_cast<NumberExpression*>(expression)->evaluateNumber();
            m_isNumber = true;
            return;
        case Expression::Family::Var:
            if (const Double* number =
                    doubleCast(static_cast<VarExpression*>(expression)->resolve(AST::instance()))) {
                m_number = number->value();
                m_isNumber = true;
                return;
            }
            break;
        case Expression::Family::Call:
            m_value = static_cast<FuncCallExpression*>(expression)->evaluateOrNumber(&m_isNumber, &m_number);
            return;
        case Expression::Family::Array:
        case Expression::Family::Struct:
            m_isNumber = referencedNumber(expression, &m_number, &m_value);
            return;
        default:
            break;
        }
        m_value = expression->evaluate();
    }

    // What a call gave: a bare number, or a value.
    Operand(bool isNumber, double number, ValueRef value)
        : m_isNumber(isNumber), m_number(number), m_value(std::move(value))
    {
    }

    bool number(double* number) const
    {
        if (m_isNumber) {
            *number = m_number;
            return true;
        }
        if (const Double* value = doubleCast(m_value.data())) {
            *number = value->value();
            return true;
        }
        return false;
    }
    Array* array() const { return arrayCast(m_value.data()); }
    double numberOrZero() const { return m_isNumber ? m_number : valueToNumber(m_value.data(), nullptr); }

private:
    bool m_isNumber = false;
    double m_number = 0.0;
    ValueRef m_value;
};

// The comparison of two operands that the cases above did not take.
Q_ALWAYS_INLINE bool compareOperands(int op, int context, const Operand& left, const Operand& right)
{
    if (op == CompareOp::Truth)
        return isTrue(left.numberOrZero());
    if (op < CompareOp::LessEqual || op > CompareOp::Xor)
        return false;

    double l = 0.0;
    double r = 0.0;
    if (left.number(&l) && right.number(&r))
        return compareNumbers(op, l, r, context);

    Array* leftArray = left.array();
    Array* rightArray = right.array();
    if (leftArray && rightArray &&
        (leftArray->typeCode() == TypeCode::Char || leftArray->typeCode() == TypeCode::WideChar))
        return compareTexts(op, valueToBytes(leftArray), valueToBytes(rightArray), context);
    if (leftArray || rightArray)
        return compareNumbers(op, left.numberOrZero(), right.numberOrZero(), context);
    return false;
}

// The general way, kept out of evaluateBool() so that its usual cases above stay lean.
Q_NEVER_INLINE bool compareGeneral(int op, int context, Expression* left, Expression* right)
{
    return compareOperands(op, context, Operand(left), Operand(right));
}
} // namespace

bool NumberBoolExpression::evaluateBool()
{
    // The shapes are known only with both operands there.
    switch (m_shape) {
    case Shape::VariableOperand: {
        // The usual condition "var op number": compared in place, without copying either side,
        // the variable read first as the operands below read it.
        m_left->setContext(context());
        m_right->setContext(context());
        AST* ast = AST::instance();
        if (!ast)
            break;
        if (auto* number = doubleCast(static_cast<VarExpression*>(m_left)->resolve(ast))) {
            const double l = number->value();
            double r = 0.0;
            if (m_right->family() == Family::Number) {
                auto* operand = static_cast<NumberExpression*>(m_right);
                r = operand->isLiteral() ? static_cast<ConstExpression*>(operand)->value()
                                         : operand->evaluateNumber();
            } else {
                BasicType* right = static_cast<VarExpression*>(m_right)->resolve(ast);
                const Double* rightNumber = doubleCast(right);
                r = rightNumber ? rightNumber->value() : numberOrZero(right);
            }
            return compareNumbers(m_op, l, r, context());
        }
        break;
    }
    case Shape::Comparisons: {
        // "a > 0 AND b <> 7": both comparisons run, left first, and their truths are joined, as
        // the numbers 1 and 0 they stand for would be below.
        m_left->setContext(context());
        m_right->setContext(context());
        const bool l = static_cast<NumberBoolExpression*>(m_left)->NumberBoolExpression::evaluateBool();
        const bool r = static_cast<NumberBoolExpression*>(m_right)->NumberBoolExpression::evaluateBool();
        return m_op == CompareOp::And ? l && r : m_op == CompareOp::Or ? l || r : l != r;
    }
    case Shape::Numbers: {
        // Comparisons, calculations and literals on both sides (the operands of && and ||, say):
        // their numbers as the operands below take them, left first, without holding a value.
        m_left->setContext(context());
        m_right->setContext(context());
        const double l = static_cast<NumberExpression*>(m_left)->evaluateNumber();
        const double r = static_cast<NumberExpression*>(m_right)->evaluateNumber();
        return compareNumbers(m_op, l, r, context());
    }
    case Shape::Other:
        break;
    }
    return evaluateOtherwise();
}

Q_NEVER_INLINE bool NumberBoolExpression::evaluateOtherwise()
{
    if (!m_left || (m_op != CompareOp::Truth && !m_right)) {
        reportError(tr("Wrong bool expression"));
        return false;
    }
    m_left->setContext(context());
    if (m_right)
        m_right->setContext(context());
    AST* ast = AST::instance();
    if (m_textInPlace && ast)
        return compareTextInPlace(ast);
    return compareGeneral(m_op, context(), m_left, m_right);
}

Q_NEVER_INLINE bool NumberBoolExpression::compareTextInPlace(AST* ast)
{
    // A text compared with a variable or a literal, as in "ROOMS[J].NAME == NAME": both read
    // where they stand, without the copies the general way makes of them. The left side is
    // looked up once (its index may run program code); looking up the right variable runs
    // none, so whether the texts can be read in place is known before either is read.
    BasicType* leftFound = nullptr;
    if (m_left->family() == Family::Array) {
        // An element held inline is a number: compared as it stands, without turning the array's
        // numbers into objects (what looking the element up would do).
        double number = 0.0;
        bool isNumber = false;
        leftFound = findElementOrNumber(static_cast<ArrayExpression*>(m_left), &number, &isNumber);
        if (isNumber)
            return compareOperands(m_op, context(), Operand(number), Operand(m_right));
    } else {
        leftFound = ast->findVariable(m_left);
    }
    const auto* leftArray = arrayCast(leftFound);
    if (leftArray && (leftArray->typeCode() == TypeCode::Char || leftArray->typeCode() == TypeCode::WideChar) &&
        clonesQuietly(leftArray)) {
        QByteArray rightCopy;
        TextView right;
        bool rightRead = false;
        if (m_right->family() == Family::String) {
            auto* string = static_cast<StringExpression*>(m_right);
            if (string->form() == StringExpression::Text || string->form() == StringExpression::Empty) {
                const QByteArray& literal = string->literalBytes();
                right = TextView{literal.constData(), literal.size()};
                rightRead = true;
            }
        } else if (m_right->family() == Family::Array) {
            // An element or a row, as in "NAMES[J] > NAMES[J + 1]": read in place only when
            // reading it runs no program code, so that the left side stays where it was found.
            auto* element = static_cast<ArrayExpression*>(m_right);
            if (!readsQuietly(element))
                return compareOperands(m_op, context(), Operand(m_left, leftFound), Operand(m_right));
            double number = 0.0;
            bool isNumber = false;
            BasicType* rightFound = findElementOrNumber(element, &number, &isNumber);
            if (isNumber)
                return compareOperands(m_op, context(), Operand(m_left, leftFound), Operand(number));
            const auto* rightArray = arrayCast(rightFound);
            if (!rightArray || !viewText(rightArray, &right, &rightCopy))
                return compareOperands(m_op, context(), Operand(m_left, leftFound), Operand(m_right, rightFound));
            rightRead = true;
        } else if (const auto* rightArray = arrayCast(ast->findVariable(m_right))) {
            rightRead = viewText(rightArray, &right, &rightCopy);
        }
        QByteArray leftCopy;
        TextView left;
        if (rightRead && viewText(leftArray, &left, &leftCopy))
            return compareTexts(m_op, left, right, context());
    }
    // A call is no variable: it is compared with its literal text below.
    if (!leftFound && m_left->family() == Family::Call)
        return compareCallWithText();
    return compareOperands(m_op, context(), Operand(m_left, leftFound), Operand(m_right));
}

Q_NEVER_INLINE bool NumberBoolExpression::compareCallWithText()
{
    // A call compared with a literal text, as in "LEFT_STRING(CMD, 5) = 'POWER'": a built-in's
    // byte text is compared as the bytes it is, without making its array or the literal's (the
    // array of a text reads back as its bytes, and so does a literal's).
    auto* string = static_cast<StringExpression*>(m_right);
    if (string->form() != StringExpression::Text && string->form() != StringExpression::Empty)
        return compareGeneral(m_op, context(), m_left, m_right);
    bool isNumber = false;
    double number = 0.0;
    bool isText = false;
    QByteArray text;
    ValueRef value =
        static_cast<FuncCallExpression*>(m_left)->evaluateOrNumberOrText(&isNumber, &number, &isText, &text);
    if (isText)
        return compareTexts(m_op, text, string->toBytes(), context());
    // The literal's operand is its value, as Operand(m_right) makes it.
    return compareOperands(m_op, context(), Operand(isNumber, number, std::move(value)),
                           Operand(false, 0.0, m_right->evaluate()));
}

void NumberBoolExpression::write(QDataStream& out) const
{
    out << qint32(m_op);
    writeExpression(out, m_left);
    writeExpression(out, m_right);
}

void NumberBoolExpression::read(QDataStream& in)
{
    m_op = NodeUtil::readInt(in);
    setLeft(readExpression(in, this));
    setRight(readExpression(in, this));
}

// Declarators

Array* makeArrayFromDeclarator(Expression* declarator)
{
    return makeArrayFromDeclarator(declarator, NodeUtil::contextOwner(nullptr));
}

Array* makeArrayFromDeclarator(Expression* declarator, QObject* parent)
{
    // The chain runs from the last dimension down to the name.
    QVector<Expression*> dimensions;
    Expression* node = declarator;
    auto isElement = [](const Expression* e) { return e && e->family() == Expression::Family::Array; };
    while (isElement(node)) {
        auto* element = static_cast<ArrayExpression*>(node);
        dimensions.prepend(element->index());
        node = element->base();
    }
    auto* var =
        node && node->family() == Expression::Family::Var ? static_cast<VarExpression*>(node) : nullptr;
    if (!var) {
        reportError(QCoreApplication::translate("ArrayExpression", "Wrong array expression"));
        return nullptr;
    }

    auto* outer = new Array(parent);
    outer->setName(var->name());
    Array* current = outer;
    for (int i = 0; i < dimensions.size(); ++i) {
        int size = 0;
        if (Expression* index = dimensions.at(i)) {
            bool ok = false;
            const double x = evalNumber(index, &ok);
            if (!ok || !isIntegral(x)) {
                reportError(QCoreApplication::translate("ArrayExpression", "Wrong array index"));
                delete outer;
                return nullptr;
            }
            size = clampToInt(toInteger(x));
        }
        current->setMaxLength(size);
        if (i + 1 < dimensions.size()) {
            auto* inner = new Array(current);
            current->setElement(1, inner);
            current = inner;
        }
    }
    return outer;
}

QString fixedArrayName(const Expression* declarator)
{
    const Expression* node = declarator;
    while (node && node->family() == Expression::Family::Array) {
        const auto* element = static_cast<const ArrayExpression*>(node);
        if (Expression* index = element->index()) {
            const auto* constant = nodeCast<const ConstExpression*>(index);
            if (!constant || !isIntegral(constant->value()))
                return QString();
        }
        node = element->base();
    }
    if (node == declarator || !node || node->family() != Expression::Family::Var)
        return QString();
    // What makeArrayFromDeclarator() names the array (BasicType::setName()).
    return normalizedName(static_cast<const VarExpression*>(node)->name());
}

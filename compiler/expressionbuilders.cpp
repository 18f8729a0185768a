#include "expressionbuilders.h"
#include "nodeowner.h"

#include "expressionbuilders_p.h"

#include "interpreter/ast.h"
#include "model/array.h"
#include "model/callexpressions.h"
#include "model/device.h"
#include "model/deviceexpr.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/numbers.h"
#include "model/structtype.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <limits>

namespace BuilderSupport {

void reportError(const QString& text)
{
    if (AST* ast = AST::instance())
        emit ast->error(text);
}

void reportWarning(const QString& text)
{
    if (AST* ast = AST::instance())
        emit ast->warning(text);
}

namespace {

// The globals found by name while the table stays as it was. A program refers to its globals
// over and over (the start section and the mainline, line after line), and the table is a
// sorted map holding the built-ins too: each search there took a dozen comparisons of text.
// The context's stamp changes with every change to its table, and no other context ever
// had it, so entries kept under an older stamp are dropped. Locals are searched as before.
// The names referred to lately are what pays: a few hundred are kept, not every global of a
// large program, which would add to its memory for little more.
struct KnownGlobals
{
    static constexpr int MaxKept = 256;
    quint64 stamp = 0;
    QHash<QString, BasicType*> values;
};

BasicType* findKnownGlobal(AST* ast, const QString& name)
{
    static thread_local KnownGlobals known;
    if (known.stamp != ast->globalsStamp() || known.values.size() >= KnownGlobals::MaxKept) {
        known.values.clear();
        known.stamp = ast->globalsStamp();
    }
    const auto it = known.values.constFind(name);
    if (it != known.values.constEnd())
        return it.value();
    BasicType* value = ast->findGlobal(name);
    if (value)
        known.values.insert(name, value);
    return value;
}

} // namespace

BasicType* resolveName(const QString& name)
{
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    // As AST::lookup: the locals in scope first, then the globals.
    if (ast->isLocalScope()) {
        if (BasicType* local = ast->findLocal(name))
            return local;
    }
    return findKnownGlobal(ast, name);
}

namespace {

bool runsProgramCode(const TreeNode* node)
{
    if (!node)
        return false;
    if (nodeCast<const FuncCallExpression*>(node) || nodeCast<const CallExpression*>(node) ||
        nodeCast<const IncExpression*>(node) || nodeCast<const DecExpression*>(node))
        return true;
    // A device expression's device is owned elsewhere, so it is not among the children.
    if (auto* device = nodeCast<const DeviceExpr*>(node)) {
        if (runsProgramCode(device->deviceNode()))
            return true;
    }
    for (const TreeNode* child = node->firstChild(); child; child = child->nextSibling()) {
        if (runsProgramCode(child))
            return true;
    }
    return false;
}

} // namespace

ValueRef evaluateWhileCompiling(Expression* e)
{
    if (!e || runsProgramCode(e))
        return ValueRef();
    return e->evaluate();
}

} // namespace BuilderSupport

using BuilderSupport::evaluateWhileCompiling;
using BuilderSupport::reportError;
using BuilderSupport::resolveName;

namespace {

QString symbolNotDefined(const QString& name)
{
    return QCoreApplication::translate("QObject", "Symbol [%1] not defined").arg(name.toUpper());
}

// The reports of a member chain's walk carry the translation context of whoever walks: the
// StructExpression member or the member-reference builder.
enum class Walker { StructExpression, Builder };

QString wrongStructItemName(Walker walker)
{
    return walker == Walker::Builder ? QCoreApplication::translate("QObject", "Wrong struct item name")
                                     : QCoreApplication::translate("StructExpression", "Wrong struct item name");
}

QString wrongStructExpression(Walker walker)
{
    return walker == Walker::Builder ? QCoreApplication::translate("QObject", "Wrong struct expression")
                                     : QCoreApplication::translate("StructExpression", "Wrong struct expression");
}

// The root of a member reference's base chain, or null after a report.
VarExpression* structRoot(Expression* base, Walker walker)
{
    Expression* node = base;
    while (node) {
        if (auto* var = nodeCast<VarExpression*>(node))
            return var;
        if (auto* member = nodeCast<StructExpression*>(node)) {
            if (member->member().isEmpty()) {
                reportError(wrongStructItemName(walker));
                return nullptr;
            }
            node = member->base();
            continue;
        }
        if (auto* element = nodeCast<ArrayExpression*>(node)) {
            // The array walk reports by itself when it finds no root.
            return rootVariable(element);
        }
        break;
    }
    reportError(wrongStructExpression(walker));
    return nullptr;
}

template <class T>
T* findOfKind(AST* ast, const QString& name, bool local)
{
    return qobject_cast<T*>(local ? ast->findLocal(name) : ast->findGlobal(name));
}

// A number part of a device written with expressions: its value read through its type,
// integral and within the range a device field holds.
bool deviceField(BasicType* value, int* field)
{
    auto* number = qobject_cast<Double*>(value);
    if (!number)
        return false;
    const double x = number->value();
    if (!isIntegral(x))
        return false;
    const qint64 n = toInteger(x);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return false;
    *field = int(n);
    return true;
}

QString wrongDeviceDefination()
{
    return QCoreApplication::translate("QObject", "Wrong device defination");
}

} // namespace

namespace {

// False once something has been reported, so that a reference is reported once, at its
// innermost fault.
bool checkReference(Expression* e)
{
    if (!e)
        return true;
    if (auto* var = BuilderSupport::asVariable(e)) {
        if (var->name().isEmpty()) {
            reportError(QCoreApplication::translate("VarExpression", "Variable name is empty"));
            return false;
        }
        if (!resolveName(var->name())) {
            reportError(symbolNotDefined(var->name()));
            return false;
        }
        return true;
    }
    if (auto* element = BuilderSupport::asElement(e))
        return checkReference(element->base()) && checkReference(element->index());
    auto* member = BuilderSupport::asMember(e);
    if (!member)
        return true;
    if (!checkReference(member->base()))
        return false;
    if (member->member().isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Wrong struct expression"));
        return false;
    }
    auto* var = BuilderSupport::asVariable(member->base());
    if (!var)
        return true;
    AST* ast = AST::instance();
    BasicType* value = ast ? ast->findVariable(var) : nullptr;
    if (!value) {
        reportError(symbolNotDefined(var->name()));
        return false;
    }
    auto* structure = qobject_cast<StructType*>(value);
    if (!structure) {
        reportError(QCoreApplication::translate("QObject", "Variable [%1] is not a struct type")
                        .arg(var->name().toUpper()));
        return false;
    }
    if (!hasMember(structure, member->member())) {
        reportError(QCoreApplication::translate("QObject", "Symbol [%1] is not a member of struct [%2]")
                        .arg(member->member().toUpper(), var->name().toUpper()));
        return false;
    }
    return true;
}

} // namespace

void checkVariableReference(Expression* e)
{
    checkReference(e);
}

VarExpression* rootVariable(ArrayExpression* e)
{
    Expression* node = e ? e->base() : nullptr;
    while (auto* element = BuilderSupport::asElement(node))
        node = element->base();
    if (auto* var = BuilderSupport::asVariable(node))
        return var;
    // An element of a structure's array member (S.M[2][3]): the structure's root.
    if (auto* member = BuilderSupport::asMember(node))
        return rootVariable(member);
    reportError(QCoreApplication::translate("ArrayExpression", "Wrong array expression"));
    return nullptr;
}

VarExpression* rootVariable(StructExpression* e)
{
    if (!e || !e->base()) {
        reportError(wrongStructExpression(Walker::StructExpression));
        return nullptr;
    }
    return structRoot(e->base(), Walker::StructExpression);
}

bool hasMember(const StructType* value, const QString& name)
{
    if (!value)
        return false;
    const auto& members = value->members();
    for (const auto& m : members) {
        if (m.first == name)
            return true;
    }
    const QString key = normalizedName(name);
    if (key.isEmpty())
        return false;
    for (const auto& m : members) {
        if (m.first == key)
            return true;
    }
    return false;
}

StructExpression* makeStructItemExpression(Expression* base, const QString& member)
{
    AST* ast = AST::instance();
    auto* node = new StructExpression(nodeOwner());
    node->setBase(base);
    node->setMember(member);
    if (!base) {
        reportError(QCoreApplication::translate("QObject", "Wrong struct expression"));
        return nullptr;
    }
    if (member.isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Wrong struct item name"));
        return nullptr;
    }
    VarExpression* root = structRoot(base, Walker::Builder);
    if (!root)
        return nullptr;
    const QString name = root->name();
    const bool local = ast && ast->isLocalScope();
    const bool found = ast &&
        ((local && findOfKind<StructType>(ast, name, true)) || findOfKind<StructType>(ast, name, false) ||
         (local && findOfKind<Array>(ast, name, true)) || findOfKind<Array>(ast, name, false));
    if (!found) {
        reportError(QCoreApplication::translate("QObject", "Failed to find variable %1").arg(name));
        return nullptr;
    }
    return node;
}

CalcExpression* makeCalcExpression(int op, Expression* left, Expression* right)
{
    auto* node = new CalcExpression(nodeOwner());
    node->setOp(op);
    node->setLeft(left);
    // The reports name the operator by its character; the text is made only for a report.
    if (!left) {
        reportError(QCoreApplication::translate("QObject", "Wrong left expression in %1 calculation").arg(QChar(op)));
        return nullptr;
    }
    node->setRight(right);
    if (!right) {
        reportError(QCoreApplication::translate("QObject", "Wrong right expression in %1 calculation").arg(QChar(op)));
        return nullptr;
    }
    return node;
}

namespace {

// Whether the compiler can tell that the expression gives a device: a device's name, a DEV
// variable or parameter, or a device member of a structure or an event record
// (BUTTON.INPUT.DEVICE). Elements are not looked at: reading one while compiling would make it.
bool seenAsDevice(Expression* e)
{
    for (Expression* step = e; step && step->family() != Expression::Family::Var;) {
        if (step->family() != Expression::Family::Struct)
            return false;
        step = static_cast<StructExpression*>(step)->base();
    }
    AST* ast = AST::instance();
    const BasicType* value = e && ast ? ast->findVariable(e) : nullptr;
    return value && value->valueTag() == ValueTag::Device;
}

} // namespace

NumberBoolExpression* makeBoolExpression(int op, Expression* left, Expression* right)
{
    auto* node = new NumberBoolExpression(nodeOwner());
    node->setOp(op);
    node->setLeft(left);
    if (!left) {
        reportError(QCoreApplication::translate("QObject", "Wrong bool expression"));
        return nullptr;
    }
    node->setRight(right);
    if (!right) {
        reportError(QCoreApplication::translate("QObject", "Wrong bool expression"));
        return nullptr;
    }
    // Two devices compare false under every operator, which a program never means.
    if (seenAsDevice(left) && seenAsDevice(right))
        BuilderSupport::reportWarning(QCoreApplication::translate(
            "QObject", "Comparing two devices is always false: compare their NUMBER fields"));
    return node;
}

Device* makeDeviceValue(const QString& name, Expression* id, Expression* port, Expression* system)
{
    if (!id || !port || !system) {
        reportError(wrongDeviceDefination());
        return nullptr;
    }
    int fields[3] = {0, 0, 0};
    Expression* parts[3] = {id, port, system};
    for (int i = 0; i < 3; ++i) {
        if (!deviceField(evaluateWhileCompiling(parts[i]).data(), &fields[i])) {
            reportError(wrongDeviceDefination());
            return nullptr;
        }
    }
    if (fields[0] < 0) {
        reportError(QCoreApplication::translate("QObject", "Device id cannot be negative"));
        return nullptr;
    }
    if (fields[1] < 0) {
        reportError(QCoreApplication::translate("QObject", "Device port cannot be negative"));
        return nullptr;
    }
    if (fields[2] < 0) {
        reportError(QCoreApplication::translate("QObject", "Device system number cannot be negative"));
        return nullptr;
    }
    auto* device = new Device(DeviceAddress(fields[0], fields[1], fields[2]), valueOwner());
    device->setName(name);
    delete id;
    delete port;
    delete system;
    return device;
}

Device* makeDeviceValueFromNumber(const QString& name, Expression* e)
{
    if (!e) {
        reportError(wrongDeviceDefination());
        return nullptr;
    }
    const ValueRef value = evaluateWhileCompiling(e);
    if (auto* device = qobject_cast<Device*>(value.data())) {
        Device* copy = device->clone();
        copy->setParent(AST::instance());
        delete e;
        return copy;
    }
    int number = 0;
    if (!deviceField(value.data(), &number)) {
        reportError(wrongDeviceDefination());
        return nullptr;
    }
    if (number < 0) {
        reportError(QCoreApplication::translate("QObject", "Device id cannot be negative"));
        return nullptr;
    }
    auto* device = new Device(DeviceAddress(number, 1, 0), valueOwner());
    device->setName(name);
    delete e;
    return device;
}

DeviceAddress* makeDeviceConstant(double id, double port, double system)
{
    const double parts[3] = {id, port, system};
    int fields[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // A part that an int cannot hold would otherwise wrap into some other device.
        const qint64 n = toInteger(parts[i]);
        if (!isIntegral(parts[i]) || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
            reportError(QCoreApplication::translate("QObject", "Wrong device definition"));
            return nullptr;
        }
        fields[i] = int(n);
    }
    return new DeviceAddress(fields[0], fields[1], fields[2]);
}

DeviceExpr* makeDeviceFromParts(Expression* id, Expression* port, Expression* system)
{
    auto* list = new ExpressionList(nodeOwner());
    list->append(id);
    list->append(port);
    list->append(system);
    auto* node = new DeviceExpr(nodeOwner());
    node->setDevice(list);
    return node;
}

double foldConstantModulo(double left, double right)
{
    if (!isIntegral(left) || !isIntegral(right)) {
        reportError(QCoreApplication::translate("QObject", "Wrong mod calculation"));
        return 0.0;
    }
    const qint64 dividend = toInteger(left);
    const qint64 divisor = toInteger(right);
    if (divisor == 0) {
        reportError(QCoreApplication::translate("QObject", "Mod by zero"));
        return 0.0;
    }
    // The smallest integer divided by -1 overflows; every remainder by -1 is 0.
    if (divisor == -1)
        return 0.0;
    return static_cast<double>(dividend % divisor);
}

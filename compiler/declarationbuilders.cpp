/*
 * Turns parsed declarations into model objects: variables and arrays, members of custom types, and
 * groups of combined devices. For variables, the specifier codes are first reduced to one storage
 * class and one type, which then apply to each declarator in the list. New values are made under
 * valueOwner(), while temporary arrays and devices are deleted before the builder returns. Errors
 * go through reportError, which may throw, so objects still being built are held by smart pointers
 * or a guard parent.
 */
#include "declarationbuilders.h"

#include "nodeowner.h"

#include "interpreter/ast.h"
#include "interpreter/devicecombinemanager.h"
#include "model/array.h"
#include "model/customtypeinfo.h"
#include "model/device.h"
#include "model/deviceexpr.h"
#include "model/double.h"
#include "model/expressions.h"
#include "model/nodeutil.h"
#include "model/structtype.h"

#include <QCoreApplication>
#include <QSet>

#include <memory>

namespace {

using NodeUtil::reportError;

bool isStorageCode(int code)
{
    // Both range tests rest on the numeric order of the codes: a new code placed between the two
    // ends counts as part of the group.
    return code >= StorageClass::Volatile && code <= StorageClass::Persistent;
}

bool isValueTypeCode(int code)
{
    return code >= TypeCode::Integer && code <= TypeCode::Device;
}

// What a specifier list comes down to; the initial values stand for whatever the source leaves
// out. While explicitType is false, type is only a fallback and the declarator decides: Integer
// for a plain name, Char for an array.
struct Specifiers
{
    int storage = StorageClass::Volatile;
    int type = TypeCode::Integer;
    bool explicitType = false;
    bool constant = false;
};

bool analyseSpecifiers(AST* ast, const SpecifierCodes& codes, Specifiers* result)
{
    // Sets make a repeated code count once: Integer given twice passes, while two different value
    // types are refused.
    QSet<int> storages;
    QSet<int> types;
    QSet<int> others;
    for (int code : codes) {
        if (code == SpecifierCode::Constant)
            result->constant = true;
        else if (isStorageCode(code))
            storages.insert(code);
        else if (isValueTypeCode(code))
            types.insert(code);
        else
            others.insert(code);
    }
    if (storages.size() > 1) {
        reportError(QCoreApplication::translate("QObject", "Wrong storage type defination"));
        return false;
    }
    if (types.size() > 1) {
        reportError(QCoreApplication::translate("QObject", "Wrong value type defination"));
        return false;
    }
    if (storages.size() == 1)
        result->storage = *storages.cbegin();
    if (types.size() == 1) {
        result->type = *types.cbegin();
        result->explicitType = true;
        return true;
    }
    if (others.size() > 1) {
        reportError(QCoreApplication::translate("QObject", "Syntax error"));
        return false;
    }
    // A lone unknown code (a scope keyword, say) leaves the type to the declarator.
    if (others.size() == 1 && ast->customType(*others.cbegin())) {
        result->type = *others.cbegin();
        result->explicitType = true;
    }
    return true;
}

// Every level down the chain of first elements has a declared size.
bool isFullySized(Array* array)
{
    // Sizes 2 and 3 pass; an outer size of 2 over an inner level without a size fails. The walk
    // ends where the first element is no longer an array.
    for (Array* level = array; level; level = qobject_cast<Array*>(level->storedElement(1))) {
        if (level->declaredMaxLength() == 0)
            return false;
    }
    return true;
}

// An uninitialized nested array gets one element at each outer level, so its inner levels
// exist as elements; the innermost level stays empty.
void prepareNestedArray(Array* array)
{
    Array* level = array;
    // With sizes 2 and 3, the outer level gets length 1, then the inner level finds no array in
    // its own first element and keeps length 0. A level that already has elements, or has no
    // declared size, ends the walk.
    while (level && level->length() == 0 && level->declaredMaxLength() != 0) {
        auto* inner = qobject_cast<Array*>(level->storedElement(1));
        if (!inner)
            break;
        level->setLength(1);
        level = inner;
    }
}

// Makes the object for a plain name: a Device, an instance of a custom type, or a Double for every
// other code. The caller sets the type code afterwards, which tells apart the types that share
// Double. The result is null when a custom type yields no instance.
BasicType* makeScalar(AST* ast, int type, const QString& name)
{
    BasicType* value = nullptr;
    if (type == TypeCode::Device) {
        value = new Device(valueOwner());
    } else if (CustomTypeInfo* info = ast->customType(type)) {
        value = info->createInstance();
        // An instance that already has a parent keeps it; only an unowned one goes to the holder
        // of new values.
        if (value && !value->parent())
            value->setParent(valueOwner());
    } else {
        value = new Double(valueOwner());
    }
    if (value)
        value->setName(name);
    return value;
}

} // namespace

// Builds one value per declarator and returns them in source order in a vector the caller must
// delete. The vector is never null: after an error it holds the values finished so far, and the
// remaining declarators are not processed. It takes over each declarator's reference and initial
// value as it gets to them.
QVector<BasicType*>* makeValueDeclaration(const SpecifierCodes& specifiers,
                                          const QVector<Declarator>& declarators)
{
    // A report may leave by exception; the vector must not be lost then.
    std::unique_ptr<QVector<BasicType*>> values(new QVector<BasicType*>);
    AST* ast = AST::instance();
    if (!ast)
        return values.release();
    Specifiers spec;
    if (!analyseSpecifiers(ast, specifiers, &spec))
        return values.release();

    for (const Declarator& declarator : declarators) {
        BasicType* value = nullptr;
        // A fresh copy for each declarator, because a plain name and an array in the same list can
        // end up with different types when none was written.
        int type = spec.type;
        bool fullySized = true;
        if (auto* var = nodeCast<VarExpression*>(declarator.reference)) {
            if (!spec.explicitType)
                type = TypeCode::Integer;
            value = makeScalar(ast, type, var->name());
        } else if (nodeCast<ArrayExpression*>(declarator.reference)) {
            // Made under the holder of new values at once: the context's own list of children
            // is as long as the program, and moving the array out of it searched all of it.
            Array* array = makeArrayFromDeclarator(declarator.reference, valueOwner());
            if (!array) {
                reportError(QCoreApplication::translate("QObject", "Wrong array defination"));
                return values.release();
            }
            fullySized = isFullySized(array);
            // An array without a type is a character string.
            if (!spec.explicitType)
                type = TypeCode::Char;
            value = array;
        } else {
            reportError(QCoreApplication::translate("QObject", "Wrong value defination"));
            return values.release();
        }
        if (!value) {
            reportError(QCoreApplication::translate("QObject", "Wrong defination"));
            return values.release();
        }

        // Type, storage and scope are set before the initial value is applied, so initializeValue
        // sees the value with its declared type.
        value->setTypeCode(type);
        value->setStorage(spec.storage);
        value->setScope(Scope::StackVar);
        if (spec.constant)
            value->setConstant(true);
        // The name and sizes have been taken from the reference by now, and nothing below reads
        // it.
        delete declarator.reference;

        if (declarator.initialValue) {
            // The initial value is only a carrier; whatever initializeValue makes of it, it goes.
            std::unique_ptr<BasicType> initial(declarator.initialValue);
            ast->initializeValue(value, initial.get());
        } else {
            prepareNestedArray(qobject_cast<Array*>(value));
        }
        values->append(value);

        // This test has to follow the initialization, since an initializer is what excuses a
        // missing size. The value is already in the vector at this point, so it is returned even
        // when the error is reported.
        if (qobject_cast<Array*>(value) && !fullySized && !value->isInitialized()) {
            reportError(QCoreApplication::translate(
                            "QObject", "Array [%1] must have an initializer if bounds are not specified")
                            .arg(value->name().toUpper()));
            return values.release();
        }
    }
    return values.release();
}

// Describes one member of a custom type: its type code, its name and, for an array, the size of
// each level. The caller owns the result, which is null after an error. The declarator is only
// read here and not deleted, unlike in makeValueDeclaration.
TypeDecl* makeCustomTypeDeclaration(int typeCode, Expression* declarator)
{
    AST* ast = AST::instance();
    if (!ast)
        return nullptr;
    if (!isValueTypeCode(typeCode) && !ast->customType(typeCode)) {
        reportError(QCoreApplication::translate("QObject", "Failed to find type"));
        return nullptr;
    }
    std::unique_ptr<TypeDecl> member(new TypeDecl(ast));
    member->setType(typeCode);

    if (auto* var = nodeCast<VarExpression*>(declarator)) {
        if (var->name().isEmpty()) {
            reportError(QCoreApplication::translate("QObject", "Syntax error"));
            return nullptr;
        }
        member->setName(var->name());
        return member.release();
    }
    if (!nodeCast<ArrayExpression*>(declarator)) {
        reportError(QCoreApplication::translate("QObject", "Syntax error"));
        return nullptr;
    }

    // The array only measures the declarator. Under the holder of new values, so that deleting
    // it does not search the context's long list of children.
    std::unique_ptr<Array> array(makeArrayFromDeclarator(declarator, valueOwner()));
    if (!array)
        return nullptr;
    if (array->name().isEmpty()) {
        reportError(QCoreApplication::translate("QObject", "Syntax error"));
        return nullptr;
    }
    // Sizes are listed from the outermost level inward, so levels of 3 and 4 give the list 3, 4. A
    // member has no initializer to take a size from, so each level must declare one.
    QList<int> dimensions;
    for (Array* level = array.get(); level; level = qobject_cast<Array*>(level->storedElement(1))) {
        if (level->declaredMaxLength() == 0) {
            reportError(QCoreApplication::translate(
                            "QObject", "Array [%1] must have an initializer if bounds are not specified")
                            .arg(array->name().toUpper()));
            return nullptr;
        }
        dimensions.append(level->declaredMaxLength());
    }
    member->setName(array->name());
    member->setDimensions(dimensions);
    return member.release();
}

// Registers each group of device expressions with the combine manager. Groups are handled in order
// and the first error ends the call, so groups before the faulty one stay registered. Null groups
// are skipped.
void makeCombineDevice(const QVector<ExpressionList*>& groups)
{
    AST* ast = AST::instance();
    if (!ast)
        return;
    for (ExpressionList* group : groups) {
        if (!group)
            continue;
        // The devices only carry addresses to the combine manager, which copies them.
        QObject guard;
        QVector<Device*> devices;
        for (Expression* element : group->expressions()) {
            if (!nodeCast<DeviceExpr*>(element)) {
                reportError(QCoreApplication::translate("QObject", "Wrong device expression"));
                return;
            }
            const QVector<Device*> found = evalDeviceList(element);
            // The guard becomes the parent before any check can leave the loop, so the devices are
            // deleted on every way out, including an exception from reportError.
            for (Device* device : found)
                device->setParent(&guard);
            if (found.isEmpty()) {
                reportError(QCoreApplication::translate("QObject", "Wrong device expression"));
                return;
            }
            devices += found;
        }
        // An empty group has no virtual device either, so it is refused by the same test.
        const bool hasVirtual = std::any_of(devices.cbegin(), devices.cend(),
                                            [](const Device* device) { return device->isVirtual(); });
        if (!hasVirtual) {
            reportError(
                QCoreApplication::translate("QObject", "Combined device must contain virtual device"));
            return;
        }
        ast->deviceCombineManager()->addGroup(devices);
    }
}

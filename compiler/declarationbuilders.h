#pragma once

#include <QVector>

class BasicType;
class Expression;
class ExpressionList;
class TypeDecl;

// One declarator of a DEFINE_VARIABLE or DEFINE_CONSTANT declaration: the variable reference
// (a VarExpression, or an ArrayExpression chain down to one) and the value the initializer
// gave, or null. Both are the builder's to consume.
struct Declarator
{
    Expression* reference = nullptr;
    BasicType* initialValue = nullptr;
};

// Specifier codes, one per keyword in source order: SpecifierCode::Constant, a storage class
// (StorageClass), a value type (TypeCode::Integer..Device) or, from TypeCode::FirstCustom on, a
// declared structure type.
using SpecifierCodes = QVector<int>;

namespace SpecifierCode {
enum : int { Constant = 0 };
}

// The values a declaration declares, one per declarator in order, named, typed and
// initialized; the caller registers them and owns the vector. An empty specifier list is a
// declaration without specifiers. After a report the vector holds what was made before it.
QVector<BasicType*>* makeValueDeclaration(const SpecifierCodes& specifiers,
                                          const QVector<Declarator>& declarators);

// One member of a STRUCT: its type (a value type or a declared structure type) and its
// declarator, which must be a plain name or a fully sized array. Null after a report.
TypeDecl* makeCustomTypeDeclaration(int typeCode, Expression* declarator);

// Registers the device groups of one DEFINE_COMBINE section; each group is a list of device
// designators and must name a virtual device.
void makeCombineDevice(const QVector<ExpressionList*>& groups);

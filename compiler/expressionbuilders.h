#pragma once

#include "model/operatorcodes.h"

#include <QString>

class ArrayExpression;
class CalcExpression;
class Device;
class DeviceExpr;
class Expression;
class NumberBoolExpression;
class StructExpression;
class StructType;
class VarExpression;
struct DeviceAddress;

// Builders the grammar calls for references, operators and devices written as numbers. They
// work on the current interpreter context (AST::instance()), in compile mode, and create every
// node with that context as parent. A problem is reported through the context's `error`
// signal, which in the compiler ends the parse; where the signal returns (unit tests) the
// builder gives null, or simply stops for the ones that return nothing.

// Checks that a reference resolves: names must be symbols in scope, and a member of a plain
// variable must be a member of that variable's structure. Null is accepted.
void checkVariableReference(Expression* e);

// base.member. The root variable of the base must name a structure or an array.
StructExpression* makeStructItemExpression(Expression* base, const QString& member);

// The variable at the end of a reference chain, or null after a report.
VarExpression* rootVariable(ArrayExpression* e);
VarExpression* rootVariable(StructExpression* e);

// Whether the structure has the member, by its exact name or by its trimmed, upper-cased name.
bool hasMember(const StructType* value, const QString& name);

// op is a CalcOp code; the reports name the operator by its character.
CalcExpression* makeCalcExpression(int op, Expression* left, Expression* right);
// op is a CompareOp code.
NumberBoolExpression* makeBoolExpression(int op, Expression* left, Expression* right);

// A device value from three expressions evaluated now (id:port:system); the expressions are
// deleted on success.
Device* makeDeviceValue(const QString& name, Expression* id, Expression* port, Expression* system);
// A device value from one expression: a device (copied, keeping its own name) or a device
// number (port 1, system 0). The expression is deleted on success.
Device* makeDeviceValueFromNumber(const QString& name, Expression* e);

// The address of a device constant from its folded parts; null after a report. The caller owns
// the record.
DeviceAddress* makeDeviceConstant(double id, double port, double system);

// id:port:system written as a call argument: a DeviceExpr over the list of the three.
DeviceExpr* makeDeviceFromParts(Expression* id, Expression* port, Expression* system);

// The "%" of a folded constant expression: the remainder of the two integer values, with the
// sign of the dividend. Reports "Wrong mod calculation" or "Mod by zero" and gives 0 then.
double foldConstantModulo(double left, double right);

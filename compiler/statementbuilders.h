#pragma once

#include <QString>
#include <QStringList>

class AssignStatement;
class CaseItem;
class ClearBufferStatement;
class CreateBufferStatement;
class CreateLevelStatement;
class DecStatement;
class Expression;
class IfStatement;
class IncStatement;
class ReturnStatement;
class Statement;
class StatementList;
class WaitStatement;

// Builders of the statements that carry checks of their own. Like the expression builders
// they work on the current interpreter context in compile mode and report through its `error`
// signal (which ends the parse in the compiler); where the signal returns they give null.

// Null, without a report, when either is null.
AssignStatement* makeAssignStatement(Expression* target, Expression* value);
DecStatement* makeDecStatement(Expression* target);
IncStatement* makeIncStatement(Expression* target);
IfStatement* makeIfStatement(Expression* condition, Statement* thenStatement, Statement* elseStatement);
// name is the wait's name (empty for an unnamed wait), capturedNames the names written after '#'.
WaitStatement* makeWaitStatement(Expression* time, Statement* body, const QString& name,
                                 const QStringList& capturedNames);
// device is the statement's device designator (a DeviceExpr; any other expression is wrapped
// in one).
CreateLevelStatement* makeCreateLevelStatement(Expression* device, Expression* level, const QString& variable);
// Stores the level variable's name and checks that a global of that name exists and is not
// constant: a level link always targets a global. False after a report.
bool setCreateLevelVariable(CreateLevelStatement* statement, const QString& name);
CreateBufferStatement* makeCreateBufferStatement(Expression* device, const QString& buffer);
ClearBufferStatement* makeClearBufferStatement(const QString& buffer);
// value is null for a RETURN without a value.
ReturnStatement* makeReturnStatement(Expression* value);
// A CASE labelled with the name of a numeric constant.
CaseItem* makeCaseItem(const QString& name, StatementList* body);

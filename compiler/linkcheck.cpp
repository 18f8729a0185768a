/*
 * While the parser runs, calls are appended to two lists in the current context, one for functions
 * and one for CALL routines. check() later looks each name up in the matching table, so it must
 * run after the last definition is registered. Names are stored as written and normalized only for
 * the lookup, so messages keep the source spelling.
 */
#include "linkcheck.h"

#include "interpreter/ast.h"
#include "model/texthelpers.h"

#include <QCoreApplication>

#include <iostream>

namespace {

// The member pointer selects the list; without a current context the call is dropped.
void record(QVector<AST::CallRecord>& (AST::*records)(), const QString& name, int line, const QString& file)
{
    if (AST* ast = AST::instance())
        (ast->*records)().append(AST::CallRecord{file, line, name});
}

// Printed here rather than through the error printer: the run ends anyway, and these lines
// are neither counted nor subject to the one-error-per-line rule.
void reportUnresolved(const AST::CallRecord& call, const QString& message)
{
    // The message is substituted last, or together with the file name, so a "%1" inside either
    // stays literal.
    const QString text = call.file.isEmpty()
        ? QCoreApplication::translate("AST", "Error occured at line %1: %2.").arg(call.line).arg(message)
        : QCoreApplication::translate("AST", "Error occured at line %1 in file %2: %3.")
              .arg(call.line)
              .arg(call.file, message);
    streamQString(std::cout, text);
    std::cout << std::endl;
}

// The result points into the caller's list and is valid only until that list changes.
template <class Table>
const AST::CallRecord* firstUnresolved(const QVector<AST::CallRecord>& calls, const Table& table)
{
    for (const AST::CallRecord& call : calls) {
        // " foo " is looked up as "FOO", so the table keys must be upper-case; a null entry counts
        // as unresolved.
        if (!table.value(call.name.trimmed().toUpper(), nullptr))
            return &call;
    }
    return nullptr;
}

} // namespace

void registerFunctionName(const QString& name, int line, const QString& file)
{
    record(&AST::functionCallRecords, name, line, file);
}

void registerCallName(const QString& name, int line, const QString& file)
{
    record(&AST::callRoutineRecords, name, line, file);
}

bool check(AST* ast)
{
    if (!ast)
        ast = AST::instance();
    if (!ast)
        return true;
    if (const AST::CallRecord* call = firstUnresolved(ast->functionCallRecords(), ast->functions())) {
        reportUnresolved(*call, QCoreApplication::translate("AST", "Failed to find function %1").arg(call->name));
        return false;
    }
    if (const AST::CallRecord* call = firstUnresolved(ast->callRoutineRecords(), ast->callRoutines())) {
        reportUnresolved(*call, QCoreApplication::translate("AST", "Failed to find call %1").arg(call->name));
        return false;
    }
    return true;
}

#pragma once

// System built-ins: so far the program's named-value store (save_var, load_var,
// delete_all_vars), kept by the context's StorageManager in "vars_storage.ini".

#include "builtinsupport.h"

// save_var(key, value): the value's stored form under the key.
class SaveParamFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// load_var(key, variable): the form stored under the key read into the variable; a key never
// saved leaves it as it is.
class LoadParamFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// delete_all_vars(): the whole store removed.
class DeleteAllParamFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

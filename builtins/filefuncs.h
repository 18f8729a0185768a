#pragma once

// The file built-ins: open, close, copy, delete and rename files, and read, write and seek in
// the files a program opened, by the handles of the context's open-file table. Every call
// answers with a number (SLONG): a handle, a count or a position, or a negative code; none
// emits a message.

#include "builtinsupport.h"

// file_open(path, mode): mode 1 read only, 2 read and write from the start, 3 read and append.
class FileOpenFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class FileCloseFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// file_copy(source, destination): an existing destination is left alone and the copy fails.
class FileCopyFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class FileDeleteFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// FILE_RENAME(old, new): an existing new path is left alone and the rename fails.
class FileRenameFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// FILE_READ(handle, buffer, count): up to count bytes into the buffer variable from element 1
// on; its length stays as it was.
class FileReadFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// FILE_READ_LINE(handle, buffer, count): one line, its line feed kept, of at most count - 1
// bytes.
class FileReadLineFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

class FileSeekFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// FILE_WRITE(handle, buffer, count): a byte from each of the buffer's elements 1..count.
class FileWriteFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

// FILE_WRITE_LINE(handle, buffer, count): as FILE_WRITE, then a carriage return.
class FileWriteLineFunc : public BuiltinFunction
{
    Q_OBJECT
public:
    using BuiltinFunction::BuiltinFunction;
    void execute(ExpressionList* arguments) override;
};

/*
 * Lets a test hook into statement execution: execute() calls the stored function, while write()
 * and read() leave the stream alone, so the body is not saved.
 */
#pragma once

#include "model/nodetags.h"
#include "model/statements.h"

#include <functional>

// A statement that runs a piece of test code.
class Probe : public Statement
{
public:
    explicit Probe(std::function<void()> body, NodeOwner* parent = nullptr) : Statement(parent), m_body(body)
    {
    }
    int tag() const override { return StatementTag::List; }
    void write(QDataStream&) const override {}
    void read(QDataStream&) override {}
    void execute() override { m_body(); }

private:
    std::function<void()> m_body;
};

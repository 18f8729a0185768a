#pragma once

// The operator codes of calculations and comparisons: the grammar picks them, the nodes
// evaluate by them, and a program object stores them. They are part of the file format:
// never renumber them.

// CalcExpression: the operator's character.
namespace CalcOp {
enum : int {
    Add = '+',
    Subtract = '-',
    Multiply = '*',
    Divide = '/',
    Modulo = '%',
    BitAnd = '&',
    BitOr = '|',
    BitXor = '^',
    // The grammar makes no calculation with it: its shifts are ShiftExpression nodes.
    ShiftRight = '>',
};
}

// NumberBoolExpression.
namespace CompareOp {
enum : int {
    LessEqual = 0,
    // "=": equality inside a condition, the right operand's truth elsewhere.
    ConditionEqual = 1,
    GreaterEqual = 2,
    Less = 3,
    Greater = 4,
    NotEqual = 5,
    Equal = 6,
    And = 7,
    Or = 8,
    // The truth of the left operand; the right one may be absent.
    Truth = 9,
    Xor = 10,
};
}

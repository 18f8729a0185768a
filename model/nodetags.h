#pragma once

// The tags and kinds that stand in front of nodes, handlers and groups in a program object.
// They are part of the file format: never renumber them.

namespace ExpressionTag {
enum : int {
    Const = 400,
    Shift = 401,
    Not = 402,
    Var = 403,
    Array = 404,
    Struct = 405,
    UMinus = 406,
    Calc = 407,
    String = 408,
    Dec = 409,
    Inc = 410,
    NumberBool = 411,
    FuncCall = 412,
    Button = 413,
    // 414 and 415 were never used; files holding them read as no node.
    Call = 416,
    Device = 417,
    BNot = 418,
};
}

namespace StatementTag {
enum : int {
    SendString = 100,
    Assign = 101,
    Compound = 102,
    BlockItemDef = 103,
    Wait = 104,
    If = 105,
    While = 106,
    FuncCall = 107,
    SendCommand = 108,
    SendLevel = 109,
    OnOff = 110,
    CancelWait = 111,
    For = 112,
    List = 113,
    Inc = 114,
    Dec = 115,
    Return = 116,
    Break = 117,
    CallRoutine = 118,
    Select = 119,
    CreateLevel = 120,
    Switch = 121,
    Continue = 122,
    CreateBuffer = 123,
    CancelAllWait = 124,
    ClearBuffer = 125,
};
}

namespace SubHandlerTag {
enum : int {
    Online = 30,
    String = 31,
    Push = 32,
    Hold = 33,
    Release = 34,
    Offline = 35,
    OnError = 36,
    Command = 37,
};
}

namespace HandlerKind {
enum : int { Data = 50, Button = 51, Level = 52, Timeline = 53 };
}

namespace ExclusiveKind {
enum : int { Range = 50, Buttons = 51 };
}

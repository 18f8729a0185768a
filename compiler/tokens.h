#pragma once

#include <QtCore/qcontainerfwd.h>
#include <QtGlobal>

class QString;

// What the grammar's nonterminals carry (see SemanticValue).
class ActiveItem;
class ActiveItemList;
class Array;
class BasicType;
class ButtonExpression;
class ButtonList;
class CallExpression;
class CaseItem;
class CaseItemList;
class CompoundStatement;
class Device;
class DeviceExpr;
class EventHandler;
class Expression;
class ExpressionList;
class FuncCallExpression;
class FunctionArg;
class FunctionArgList;
class ReturnType;
class Statement;
class StatementList;
class SubEventHandler;
class TypeDecl;
struct Declarator;
struct DeviceAddress;

// Token codes of the control language, shared by the scanner and the grammar.
//
// The names are the grammar's terminal names; the operator tokens that the grammar writes as
// quoted strings carry a name of their own here ("==" is EQ_OP, and so on), and one-character
// tokens ("[", ";", ":", ...) are their character codes, as with any bison grammar.
//
// The block below is what bison writes into its header, under the same guard: whichever of the
// two a translation unit sees first wins, so they must agree. The grammar therefore includes
// this header in its `%code requires` section and declares every token with the code it has
// here, for example
//     %token DEFINE_PROGRAM 272
//     %token EQ_OP 343 "=="
// Codes 295, 301 and 302 are the three tokens that the grammar declares and never uses, and
// 359 to 361 its three precedence-only tokens; the scanner returns none of them.
#ifndef YYTOKENTYPE
#define YYTOKENTYPE
enum yytokentype {
    YYEMPTY = -2,
    YYEOF = 0,
    YYerror = 256,
    YYUNDEF = 257,
    PROGRAM_NAME = 258,
    DEFINE_DEVICE = 259,
    DEFINE_COMBINE = 260,
    DEFINE_CONSTANT = 261,
    DEFINE_VARIABLE = 262,
    DEFINE_TYPE = 263,
    DEFINE_LATCHING = 264,
    DEFINE_MUTUALLY_EXCLUSIVE = 265,
    DEFINE_CONNECT_LEVEL = 266,
    DEFINE_MODULE = 267,
    DEFINE_FUNCTION = 268,
    DEFINE_CALL = 269,
    DEFINE_START = 270,
    DEFINE_EVENT = 271,
    DEFINE_PROGRAM = 272,
    DATA_EVENT = 273,
    BUTTON_EVENT = 274,
    LEVEL_EVENT = 275,
    TIMELINE_EVENT = 276,
    CHANNEL_EVENT = 277,
    ONLINE = 278,
    OFFLINE = 279,
    ONERROR = 280,
    PUSH = 281,
    RELEASE = 282,
    HOLD = 283,
    REPEAT = 284,
    ON = 285,
    OFF = 286,
    TO = 287,
    PULSE = 288,
    IF = 289,
    ELSE = 290,
    WAIT = 291,
    CANCEL_WAIT = 292,
    SEND_COMMAND = 293,
    SEND_STRING = 294,
    RESERVED_295 = 295,
    SEND_LEVEL = 296,
    WHILE = 297,
    FOR = 298,
    SWITCH = 299,
    RETURN = 300,
    RESERVED_301 = 301,
    RESERVED_302 = 302,
    INTEGER = 303,
    SINTEGER = 304,
    LONG = 305,
    SLONG = 306,
    CHAR = 307,
    DOUBLE = 308,
    STRUCT = 309,
    PERSISTENT = 310,
    AND = 311,
    OR = 312,
    XOR = 313,
    NOT = 314,
    BNOT = 315,
    BXOR = 316,
    LSHIFT = 317,
    RSHIFT = 318,
    STRING = 319,
    COMMAND = 320,
    STANDBY = 321,
    AWAKE = 322,
    CREATE_BUFFER = 323,
    CREATE_LEVEL = 324,
    CLEAR_BUFFER = 325,
    CANCEL_ALL_WAIT = 326,
    CASE = 327,
    DEFAULT = 328,
    BREAK = 329,
    CONTINUE = 330,
    CALL = 331,
    SELECT = 332,
    ACTIVE = 333,
    DEV = 334,
    WIDECHAR = 335,
    FLOAT = 336,
    CONSTANT = 337,
    VOLATILE = 338,
    NON_VOLATILE = 339,
    STACK_VAR = 340,
    LOCAL_VAR = 341,
    ASSIGN_OP = 342,
    EQ_OP = 343,
    NE_OP = 344,
    LT_OP = 345,
    GT_OP = 346,
    LE_OP = 347,
    GE_OP = 348,
    INC_OP = 349,
    DEC_OP = 350,
    RANGE_OP = 351,
    DQUOTE_OPEN = 352,
    DQUOTE_CLOSE = 353,
    INTEGER_LITERAL = 354,
    REAL_LITERAL = 355,
    STRING_LITERAL = 356,
    IDENTIFIER = 357,
    TYPE_NAME = 358,
    UMINUS = 359,
    UPLUS = 360,
    RESERVED_361 = 361,
};
typedef enum yytokentype yytoken_kind_t;
#endif

// Returned for an include marker that cannot be followed; no grammar rule accepts it, so the
// parse stops there with a syntax error.
constexpr int ScannerFailureToken = 1;

// The semantic value of a token. The scanner fills `integer` for INTEGER_LITERAL and TYPE_NAME
// (the structure type's id), `real` for REAL_LITERAL and `text` for IDENTIFIER and
// STRING_LITERAL: a new string that the consumer of the token deletes.
//
// The grammar takes this type over with `%define api.value.type {SemanticValue}` and adds the
// members its nonterminals carry (node pointers, vectors, codes); every member stays at most
// eight bytes so a value is one machine word.
union SemanticValue {
    qint64 integer;
    double real;
    QString* text;

    // The grammar's own: specifier codes, model nodes and the lists it hands to the builders.
    int code;
    Expression* expression;
    ButtonExpression* button;
    DeviceExpr* deviceExpr;
    FuncCallExpression* funcCall;
    CallExpression* call;
    ExpressionList* expressions;
    Statement* statement;
    StatementList* statements;
    CompoundStatement* compound;
    BasicType* value;
    Device* device;
    Array* array;
    DeviceAddress* address;
    TypeDecl* member;
    CaseItem* caseItem;
    CaseItemList* caseItems;
    ActiveItem* activeItem;
    ActiveItemList* activeItems;
    ReturnType* returnType;
    FunctionArg* parameter;
    FunctionArgList* parameters;
    EventHandler* handler;
    SubEventHandler* subHandler;
    ButtonList* buttonList;
    Declarator* declarator;
    QVector<int>* codes;
    QVector<Declarator>* declarators;
    QVector<BasicType*>* values;
    QVector<TypeDecl*>* members;
    QVector<ButtonList*>* buttonLists;
    QVector<Statement*>* statementVector;
    QVector<Device*>* devices;
    QVector<Expression*>* targets;
    QVector<SubEventHandler*>* subHandlers;
    QStringList* names;
};

#ifndef YYSTYPE_IS_DECLARED
typedef SemanticValue YYSTYPE;
#define YYSTYPE_IS_TRIVIAL 1
#define YYSTYPE_IS_DECLARED 1
#endif

// Where a token or a construct stands in the sources: the line of its first token and the file
// it is in (0: the main file; otherwise see sourceFileName in scanstate.h). The parser starts
// its own value with four numbers, which fill the line and column fields; only `first_line`
// and `file` are read.
struct SourcePlace
{
    int first_line;
    int first_column;
    int last_line;
    int last_column;
    int file;
};

#ifndef YYLTYPE_IS_DECLARED
typedef SourcePlace YYLTYPE;
#define YYLTYPE_IS_TRIVIAL 1
#define YYLTYPE_IS_DECLARED 1
#endif

// Value of the token that yylex returned last. Until the grammar exists the scanner defines it;
// afterwards the generated parser does.
extern YYSTYPE yylval;

// Name of a token code for messages and tests: the enumerator's name, the character of a
// one-character token, or "?" for a code that names no token.
const char* tokenName(int code);

// Deletes the string that a token of this kind carries in yylval; nothing for other tokens.
// For whoever takes tokens without handing them to the grammar.
void releaseTokenValue(int code);

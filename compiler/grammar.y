/* Grammar of the control language. The productions keep their numbered order: the parser's
 * tables, and with them the conflict report, depend on it. Every node an action makes has the
 * program model (the current AST) as parent until a container or a registration adopts it; a
 * semantic error goes out through the model's `error` signal, which ends the compilation. */

%code top {
#include <cstddef>

// The parse stacks live on the C stack up to 200 entries and in blocks from these two beyond
// that; a semantic error leaves the parser by an exception, and its blocks must not leak then.
void* parserStackAllocate(std::size_t size);
void parserStackFree(void* block);
#define YYMALLOC parserStackAllocate
#define YYFREE parserStackFree
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

// A construct's place is that of its first symbol; an empty one takes the place of the symbol
// before it. The parser works this out just before a construct's action, which is the moment
// to put the action's messages there.
#define YYLLOC_DEFAULT(Current, Rhs, N) \
    do { \
        (Current) = (N) ? YYRHSLOC(Rhs, 1) : YYRHSLOC(Rhs, 0); \
        placeMessages(Current); \
    } while (0)
}

%code requires {
#include "compiler/tokens.h"
}

%code provides {
// Frees what the parser's stacks still hold (texts of tokens, the lists being built, stack
// blocks). Called after every parse, also when a semantic error ended it by an exception.
void releaseParseValues();
}

%code {
#include "compiler/compilermessages.h"
#include "compiler/declarationbuilders.h"
#include "compiler/eventbuilders.h"
#include "compiler/exclusivebuilders.h"
#include "compiler/expressionbuilders.h"
#include "compiler/functionbuilders.h"
#include "compiler/nestingcheck.h"
#include "compiler/nodeowner.h"
#include "compiler/parsecontext.h"
#include "compiler/scanstate.h"
#include "compiler/statementbuilders.h"
#include "compiler/writeahead.h"
#include "interpreter/ast.h"
#include "model/array.h"
#include "model/buttonexpression.h"
#include "model/callexpressions.h"
#include "model/callstatements.h"
#include "model/controlstatements.h"
#include "model/customtypeinfo.h"
#include "model/device.h"
#include "model/deviceexpr.h"
#include "model/devicestatements.h"
#include "model/eventhandlers.h"
#include "model/expressions.h"
#include "model/function.h"
#include "model/operatorcodes.h"
#include "model/statements.h"
#include "model/subeventhandlers.h"
#include "model/waitstatements.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <QVector>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

void yyerror(const char* message);

// The scanner's tokens pass through here, so that the texts they carry are known to the parse
// until an action takes them.
static int nextToken();
#define yylex nextToken

namespace {

// Heap values of the parse that no QObject owns: token texts, the vectors the grammar builds
// for the builders, device address records. Each is kept here from its making until the
// action that consumes it releases it; whatever is left when the parse ends (by an error in
// the middle of a construct) is freed then. Every name and text of the program passes through,
// and only the few of the constructs being parsed are live at once: they are kept in an
// open-addressed table, which takes and gives back a value without allocating.
class ParseValues
{
public:
    template <class T>
    T* keep(T* value)
    {
        if (value)
            put(value, [](void* p) { delete static_cast<T*>(p); });
        return value;
    }
    template <class T>
    void release(T* value)
    {
        if (!value)
            return;
        forget(value);
        delete value;
    }
    void releaseAll()
    {
        std::vector<Entry> live;
        live.swap(m_places);
        m_used = 0;
        for (const Entry& entry : live) {
            if (entry.value)
                entry.drop(entry.value);
        }
    }

private:
    struct Entry
    {
        void* value = nullptr;
        void (*drop)(void*) = nullptr;
    };

    std::size_t home(const void* value) const
    {
        const auto key = quint64(reinterpret_cast<quintptr>(value));
        return std::size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (m_places.size() - 1);
    }

    void put(void* value, void (*drop)(void*))
    {
        if ((m_used + 1) * 2 > m_places.size())
            grow();
        const std::size_t mask = m_places.size() - 1;
        std::size_t at = home(value);
        while (m_places[at].value && m_places[at].value != value)
            at = (at + 1) & mask;
        if (!m_places[at].value)
            ++m_used;
        m_places[at] = Entry{value, drop};
    }

    void forget(const void* value)
    {
        if (m_places.empty())
            return;
        const std::size_t mask = m_places.size() - 1;
        std::size_t gap = home(value);
        while (m_places[gap].value != value) {
            if (!m_places[gap].value)
                return;
            gap = (gap + 1) & mask;
        }
        // The entries after the freed place that would no longer be found past it move into it.
        for (std::size_t next = (gap + 1) & mask; m_places[next].value; next = (next + 1) & mask) {
            const std::size_t want = home(m_places[next].value);
            const bool staysFound = gap < next ? (want > gap && want <= next) : (want > gap || want <= next);
            if (!staysFound) {
                m_places[gap] = m_places[next];
                gap = next;
            }
        }
        m_places[gap] = Entry();
        --m_used;
    }

    void grow()
    {
        std::vector<Entry> old;
        old.swap(m_places);
        m_places.resize(old.empty() ? 64 : old.size() * 2);
        m_used = 0;
        for (const Entry& entry : old) {
            if (entry.value)
                put(entry.value, entry.drop);
        }
    }

    std::vector<Entry> m_places;
    std::size_t m_used = 0;
};

ParseValues& values()
{
    static ParseValues kept;
    return kept;
}

template <class T>
T* keep(T* value)
{
    return values().keep(value);
}

template <class T>
void release(T* value)
{
    values().release(value);
}

// The text of an IDENTIFIER or STRING_LITERAL; the token's string is released.
QString take(QString* text)
{
    if (!text)
        return QString();
    QString copy = *text;
    release(text);
    return copy;
}

AST* model()
{
    return AST::instance();
}

void report(const QString& message)
{
    if (AST* ast = AST::instance())
        emit ast->error(message);
}

QString uniqueName()
{
    return QUuid::createUuid().toString();
}

template <class T>
QVector<T*>* newVector(T* first)
{
    auto* vector = keep(new QVector<T*>);
    if (first)
        vector->append(first);
    return vector;
}

QVector<int>* newCodes(int code)
{
    return keep(new QVector<int>{code});
}

// A loop or SWITCH is reduced after its body, and the scanner may by then have read the keyword
// that follows and opened that keyword's context: the construct closes the innermost context
// of its own kind, not simply the last one.
void closeContext(int code)
{
    ParseContext::remove(code);
}

// RETURN with a value is reduced only once the token after the value is read. When that token
// is DEFINE_FUNCTION or DEFINE_CALL, the scanner has already opened the routine's context, and
// a RETURN of DEFINE_PROGRAM would pass as one inside a routine: the check goes without it.
ReturnStatement* returnStatement(Expression* value, int lookahead)
{
    if (lookahead != DEFINE_FUNCTION && lookahead != DEFINE_CALL)
        return makeReturnStatement(value);
    struct Restore
    {
        std::deque<int> contexts = ParseContext::stack();
        ~Restore()
        {
            if (AST* ast = AST::instance())
                ast->setContextStack(contexts);
        }
    } restore;
    std::deque<int> outer = restore.contexts;
    if (!outer.empty())
        outer.pop_back();
    model()->setContextStack(outer);
    return makeReturnStatement(value);
}

} // namespace
}

%define api.value.type {SemanticValue}
%locations
%expect 5

%token PROGRAM_NAME 258 DEFINE_DEVICE 259 DEFINE_COMBINE 260 DEFINE_CONSTANT 261
%token DEFINE_VARIABLE 262 DEFINE_TYPE 263 DEFINE_LATCHING 264 DEFINE_MUTUALLY_EXCLUSIVE 265
%token DEFINE_CONNECT_LEVEL 266 DEFINE_MODULE 267 DEFINE_FUNCTION 268 DEFINE_CALL 269
%token DEFINE_START 270 DEFINE_EVENT 271 DEFINE_PROGRAM 272
%token DATA_EVENT 273 BUTTON_EVENT 274 LEVEL_EVENT 275 TIMELINE_EVENT 276 CHANNEL_EVENT 277
%token ONLINE 278 OFFLINE 279 ONERROR 280 PUSH 281 RELEASE 282 HOLD 283 REPEAT 284
%token ON 285 OFF 286 TO 287 PULSE 288 IF 289 ELSE 290 WAIT 291 CANCEL_WAIT 292
%token SEND_COMMAND 293 SEND_STRING 294 RESERVED_295 295 SEND_LEVEL 296 WHILE 297 FOR 298
%token SWITCH 299 RETURN 300 RESERVED_301 301 RESERVED_302 302
%token INTEGER 303 SINTEGER 304 LONG 305 SLONG 306 CHAR 307 DOUBLE 308 STRUCT 309
%token PERSISTENT 310 AND 311 OR 312 XOR 313 NOT 314 BNOT 315 BXOR 316 LSHIFT 317 RSHIFT 318
%token STRING 319 COMMAND 320 STANDBY 321 AWAKE 322 CREATE_BUFFER 323 CREATE_LEVEL 324
%token CLEAR_BUFFER 325 CANCEL_ALL_WAIT 326 CASE 327 DEFAULT 328 BREAK 329 CONTINUE 330
%token CALL 331 SELECT 332 ACTIVE 333 DEV 334 WIDECHAR 335 FLOAT 336 CONSTANT 337
%token VOLATILE 338 NON_VOLATILE 339 STACK_VAR 340 LOCAL_VAR 341
%token ASSIGN_OP 342 "="
%token EQ_OP 343 "=="
%token NE_OP 344 "!="
%token LT_OP 345 "<"
%token GT_OP 346 ">"
%token LE_OP 347 "<="
%token GE_OP 348 ">="
%token INC_OP 349 "++"
%token DEC_OP 350 "--"
%token RANGE_OP 351 ".."
%token DQUOTE_OPEN 352 DQUOTE_CLOSE 353
%token <integer> INTEGER_LITERAL 354
%token <real> REAL_LITERAL 355
%token <text> STRING_LITERAL 356 IDENTIFIER 357
%token <integer> TYPE_NAME 358

%left AND OR XOR
%left '&' '|' BXOR
%left "<" ">" "<=" ">=" "=" "==" "!="
%left '+' '-'
%left '*' '/' '%'
%left UMINUS 359 UPLUS 360 RESERVED_361 361

%type <expression> expression unary_expression operator_expression variable_reference
%type <expression> string_expression
%type <funcCall> function_call
%type <call> call_statement
%type <expressions> expression_list argument_list call_argument_list combine_member_list
%type <statements> statement_list section_statement_list for_clause block_item_list
%type <device> device_constant device_definition
%type <address> device_number
%type <real> constant_expression
%type <statement> assignment_statement wait_statement statement nonempty_statement
%type <statement> return_statement local_declaration block_item
%type <deviceExpr> device_designator
%type <names> wait_capture_list
%type <activeItems> active_list
%type <activeItem> active_item
%type <caseItems> case_list
%type <caseItem> case_item
%type <button> channel_reference
%type <members> member_list
%type <member> member_declaration
%type <values> variable_declaration
%type <codes> declaration_specifiers local_specifiers
%type <code> storage_class value_type local_storage
%type <declarators> declarator_list
%type <declarator> declarator
%type <value> initializer
%type <array> initializer_list
%type <buttonLists> exclusive_member_list
%type <buttonList> channel_range channel_item
%type <statementVector> parameter_declaration_list
%type <returnType> return_type array_return_type
%type <parameters> parameter_list
%type <parameter> parameter
%type <compound> block
%type <handler> data_event button_event level_event timeline_event
%type <devices> data_event_head
%type <targets> button_event_head level_event_head timeline_event_head
%type <subHandlers> data_handler_list button_handler_list
%type <subHandler> data_handler button_handler

%start program

%%

/* Expressions */

expression
    : unary_expression { $$ = $1; }
    | operator_expression { $$ = boundNesting($1); }
    | unary_expression RSHIFT unary_expression
        {
            auto* shift = new ShiftExpression(nodeOwner());
            shift->setDirection(ShiftExpression::Right);
            shift->setLeft($1);
            shift->setRight($3);
            $$ = boundNesting(shift);
        }
    | unary_expression LSHIFT unary_expression
        {
            auto* shift = new ShiftExpression(nodeOwner());
            shift->setDirection(ShiftExpression::Left);
            shift->setLeft($1);
            shift->setRight($3);
            $$ = boundNesting(shift);
        }
    ;

unary_expression
    : variable_reference
        {
            checkVariableReference($1);
            $$ = $1;
        }
    | channel_reference { $$ = boundNesting($1); }
    | function_call { $$ = boundNesting($1); }
    | NOT unary_expression
        {
            auto* negation = new NotExpression(nodeOwner());
            negation->setOperand($2);
            $$ = boundNesting(negation);
        }
    | '-' unary_expression
        {
            auto* minus = new UMinusExpression(nodeOwner());
            minus->setOperand($2);
            $$ = boundNesting(minus);
        }
    | '(' expression ')' { $$ = $2; }
    | BNOT unary_expression
        {
            auto* complement = new BNotExpression(nodeOwner());
            complement->setOperand($2);
            $$ = boundNesting(complement);
        }
    | INTEGER_LITERAL
        {
            auto* constant = new ConstExpression(nodeOwner());
            constant->setValue(double($1));
            $$ = constant;
        }
    | REAL_LITERAL
        {
            auto* constant = new ConstExpression(nodeOwner());
            constant->setValue($1);
            $$ = constant;
        }
    | string_expression { $$ = boundNesting($1); }
    ;

variable_reference
    : IDENTIFIER
        {
            if (!$1) {
                $$ = nullptr;
            } else {
                auto* variable = new VarExpression(nodeOwner());
                variable->setName(take($1));
                $$ = variable;
            }
        }
    | variable_reference '[' ']'
        {
            auto* element = new ArrayExpression(nodeOwner());
            element->setBase($1);
            $$ = boundNesting(element);
        }
    | variable_reference '[' expression ']'
        {
            auto* element = new ArrayExpression(nodeOwner());
            element->setBase($1);
            element->setIndex($3);
            $$ = boundNesting(element);
        }
    | variable_reference '.' IDENTIFIER
        {
            if (!$3) {
                $$ = nullptr;
            } else {
                const QString member = take($3);
                $$ = boundNesting(makeStructItemExpression($1, member));
            }
        }
    ;

operator_expression
    : expression '+' expression { $$ = makeCalcExpression(CalcOp::Add, $1, $3); }
    | expression '-' expression { $$ = makeCalcExpression(CalcOp::Subtract, $1, $3); }
    | expression '*' expression { $$ = makeCalcExpression(CalcOp::Multiply, $1, $3); }
    | expression '/' expression { $$ = makeCalcExpression(CalcOp::Divide, $1, $3); }
    | expression '%' expression { $$ = makeCalcExpression(CalcOp::Modulo, $1, $3); }
    | expression '|' expression { $$ = makeCalcExpression(CalcOp::BitOr, $1, $3); }
    | expression '&' expression { $$ = makeCalcExpression(CalcOp::BitAnd, $1, $3); }
    | expression BXOR expression { $$ = makeCalcExpression(CalcOp::BitXor, $1, $3); }
    | expression "<" expression { $$ = makeBoolExpression(CompareOp::Less, $1, $3); }
    | expression ">" expression { $$ = makeBoolExpression(CompareOp::Greater, $1, $3); }
    | expression "<=" expression { $$ = makeBoolExpression(CompareOp::LessEqual, $1, $3); }
    | expression ">=" expression { $$ = makeBoolExpression(CompareOp::GreaterEqual, $1, $3); }
    | expression "=" expression { $$ = makeBoolExpression(CompareOp::ConditionEqual, $1, $3); }
    | expression "==" expression { $$ = makeBoolExpression(CompareOp::Equal, $1, $3); }
    | expression "!=" expression { $$ = makeBoolExpression(CompareOp::NotEqual, $1, $3); }
    | expression AND expression { $$ = makeBoolExpression(CompareOp::And, $1, $3); }
    | expression XOR expression { $$ = makeBoolExpression(CompareOp::Xor, $1, $3); }
    | expression OR expression { $$ = makeBoolExpression(CompareOp::Or, $1, $3); }
    ;

string_expression
    : STRING_LITERAL
        {
            if (!$1) {
                $$ = nullptr;
            } else {
                auto* text = new StringExpression(nodeOwner());
                text->setValue(QVariant(take($1)));
                $$ = text;
            }
        }
    | DQUOTE_OPEN expression_list DQUOTE_CLOSE
        {
            auto* text = new StringExpression(nodeOwner());
            text->setValue(QVariant::fromValue($2));
            $$ = text;
        }
    | DQUOTE_OPEN DQUOTE_CLOSE
        {
            auto* text = new StringExpression(nodeOwner());
            text->setValue(QVariant::fromValue(static_cast<ExpressionList*>(nullptr)));
            $$ = text;
        }
    ;

expression_list
    : expression
        {
            auto* list = new ExpressionList(nodeOwner());
            list->append($1);
            $$ = list;
        }
    | expression_list ',' expression
        {
            $1->append($3);
            $$ = $1;
        }
    ;

function_call
    : IDENTIFIER '(' argument_list ')'
        {
            if (!$1) {
                $$ = nullptr;
            } else {
                const QString name = take($1);
                $$ = makeFuncCallExpression(name, $3);
            }
        }
    | IDENTIFIER '(' ')'
        {
            if (!$1) {
                $$ = nullptr;
            } else {
                const QString name = take($1);
                $$ = makeFuncCallExpression(name, nullptr);
            }
        }
    ;

argument_list
    : expression
        {
            auto* list = new ExpressionList(nodeOwner());
            list->append($1);
            $$ = list;
        }
    | expression ':' expression ':' expression
        {
            auto* list = new ExpressionList(nodeOwner());
            list->append(makeDeviceFromParts($1, $3, $5));
            $$ = list;
        }
    | argument_list ',' expression
        {
            $1->append($3);
            $$ = $1;
        }
    | argument_list ',' expression ':' expression ':' expression
        {
            placeMessages(@3);
            $1->append(makeDeviceFromParts($3, $5, $7));
            $$ = $1;
        }
    ;

call_argument_list
    : %empty { $$ = nullptr; }
    | expression
        {
            auto* list = new ExpressionList(nodeOwner());
            list->append($1);
            $$ = list;
        }
    | call_argument_list ',' expression
        {
            if (!$1)
                $1 = new ExpressionList(nodeOwner());
            $1->append($3);
            $$ = $1;
        }
    ;

call_statement
    : CALL STRING_LITERAL
        {
            if (!$2) {
                $$ = nullptr;
            } else {
                const QString name = take($2);
                $$ = makeCallExpression(name, nullptr);
            }
        }
    | CALL STRING_LITERAL '(' call_argument_list ')'
        {
            if (!$2) {
                $$ = nullptr;
            } else {
                const QString name = take($2);
                $$ = makeCallExpression(name, $4);
            }
        }
    ;

/* Statement lists */

statement_list
    : %empty { $$ = nullptr; }
    | statement_list statement
        {
            placeMessages(@2);
            if (!$1)
                $1 = new StatementList(nodeOwner());
            $1->append($2);
            $$ = $1;
        }
    ;

/* The statements of a start section or mainline, each written to its program-object bytes as
   soon as it is complete: a long section is not held as nodes until the program is written. */
section_statement_list
    : %empty { $$ = nullptr; }
    | section_statement_list statement
        {
            placeMessages(@2);
            if (!$1)
                $1 = newSectionList(nodeOwner());
            appendWrittenAhead($1, $2);
            $$ = $1;
        }
    ;

/* Device constants, folded while parsing */

device_constant
    : device_number
        {
            if (!$1) {
                $$ = nullptr;
            } else {
                auto* device = new Device(valueOwner());
                device->setName(uniqueName());
                device->setAddress(*$1);
                release($1);
                $$ = device;
            }
        }
    ;

device_number
    : constant_expression { $$ = keep(makeDeviceConstant($1, 1.0, 0.0)); }
    | constant_expression ':' constant_expression ':' constant_expression
        {
            $$ = keep(makeDeviceConstant($1, $3, $5));
        }
    ;

constant_expression
    : INTEGER_LITERAL { $$ = double($1); }
    | REAL_LITERAL { $$ = $1; }
    | '-' constant_expression %prec UMINUS { $$ = -$2; }
    | '+' constant_expression %prec UPLUS { $$ = $2; }
    | constant_expression '+' constant_expression { $$ = $1 + $3; }
    | constant_expression '-' constant_expression { $$ = $1 - $3; }
    | constant_expression '*' constant_expression { $$ = $1 * $3; }
    | constant_expression '/' constant_expression { $$ = $1 / $3; }
    | constant_expression '%' constant_expression { $$ = foldConstantModulo($1, $3); }
    | '(' constant_expression ')' { $$ = $2; }
    ;

/* Assignments */

assignment_statement
    : variable_reference "=" expression
        {
            checkVariableReference($1);
            $$ = makeAssignStatement($1, $3);
        }
    | channel_reference "=" expression { $$ = makeAssignStatement($1, $3); }
    | variable_reference "--"
        {
            checkVariableReference($1);
            $$ = makeDecStatement($1);
        }
    | variable_reference "++"
        {
            checkVariableReference($1);
            $$ = makeIncStatement($1);
        }
    ;

for_clause
    : nonempty_statement
        {
            auto* list = new StatementList(nodeOwner());
            list->append($1);
            $$ = list;
        }
    | for_clause ',' nonempty_statement
        {
            $1->append($3);
            $$ = $1;
        }
    ;

device_designator
    : device_constant
        {
            auto* designator = new DeviceExpr(nodeOwner());
            designator->setDevice($1);
            $$ = designator;
        }
    | variable_reference
        {
            auto* designator = new DeviceExpr(nodeOwner());
            designator->setDevice($1);
            checkVariableReference($1);
            $$ = designator;
        }
    ;

/* WAIT */

wait_statement
    : WAIT expression statement { $$ = makeWaitStatement($2, $3, QString(), QStringList()); }
    | WAIT expression STRING_LITERAL statement
        {
            if (!$3) {
                $$ = nullptr;
            } else {
                const QString name = take($3);
                $$ = makeWaitStatement($2, $4, name, QStringList());
            }
        }
    | WAIT expression wait_capture_list statement
        {
            const QStringList captured = *$3;
            release($3);
            $$ = makeWaitStatement($2, $4, QString(), captured);
        }
    | WAIT expression STRING_LITERAL wait_capture_list statement
        {
            const QStringList captured = *$4;
            release($4);
            if (!$3) {
                $$ = nullptr;
            } else {
                const QString name = take($3);
                $$ = makeWaitStatement($2, $5, name, captured);
            }
        }
    ;

wait_capture_list
    : '#' IDENTIFIER { $$ = keep(new QStringList(take($2))); }
    | wait_capture_list ',' '#' IDENTIFIER
        {
            $1->append(take($4));
            $$ = $1;
        }
    ;

/* Statements */

statement
    : nonempty_statement { $$ = boundNesting($1); }
    | ';' { $$ = nullptr; }
    ;

nonempty_statement
    : assignment_statement { $$ = $1; }
    | block { $$ = $1; }
    | WHILE '(' expression ')' statement
        {
            if (!$3) {
                report(QCoreApplication::translate("QObject", "Wrong while condition expression"));
                $$ = nullptr;
            } else {
                auto* loop = new WhileStatement(nodeOwner());
                loop->setCondition($3);
                loop->setBody($5);
                $$ = loop;
            }
            closeContext(ParseContext::LoopBody);
        }
    | IF '(' expression ')' statement { $$ = makeIfStatement($3, $5, nullptr); }
    | IF '(' expression ')' statement ELSE statement { $$ = makeIfStatement($3, $5, $7); }
    | SEND_STRING device_designator ',' expression
        {
            if (!$2) {
                report(QCoreApplication::translate("QObject", "Wrong device expression in send_string expression"));
                $$ = nullptr;
            } else if (!$4) {
                report(QCoreApplication::translate("QObject", "Wrong string expression in send_string expression"));
                $$ = nullptr;
            } else {
                auto* send = new SendStringStatement(nodeOwner());
                send->setDevice($2);
                send->setData($4);
                $$ = send;
            }
        }
    | SEND_COMMAND device_designator ',' expression
        {
            if (!$2) {
                report(QCoreApplication::translate("QObject", "Wrong device expression in send_command expression"));
                $$ = nullptr;
            } else if (!$4) {
                report(QCoreApplication::translate("QObject", "Wrong command expression in send_command expression"));
                $$ = nullptr;
            } else {
                auto* send = new SendCommandStatement(nodeOwner());
                send->setDevice($2);
                send->setData($4);
                $$ = send;
            }
        }
    | SEND_LEVEL device_designator ',' expression ',' expression
        {
            if (!$2) {
                report(QCoreApplication::translate("QObject", "Wrong device expression in send_level expression"));
                $$ = nullptr;
            } else if (!$4) {
                report(QCoreApplication::translate("QObject", "Wrong level code expression in send_level expression"));
                $$ = nullptr;
            } else {
                auto* send = new SendLevelStatement(nodeOwner());
                send->setDevice($2);
                send->addValue($4);
                send->addValue($6);
                $$ = send;
            }
        }
    | SEND_LEVEL device_designator ',' expression
        {
            if (!$2) {
                report(QCoreApplication::translate("QObject", "Wrong device expression in send_level expression"));
                $$ = nullptr;
            } else if (!$4) {
                report(QCoreApplication::translate("QObject", "Wrong level code expression in send_level expression"));
                $$ = nullptr;
            } else {
                auto* send = new SendLevelStatement(nodeOwner());
                send->setDevice($2);
                send->addValue($4);
                $$ = send;
            }
        }
    | CREATE_LEVEL device_designator ',' expression ',' IDENTIFIER
        {
            if (!$6) {
                $$ = nullptr;
            } else {
                const QString variable = take($6);
                $$ = makeCreateLevelStatement($2, $4, variable);
            }
        }
    | wait_statement { $$ = $1; }
    | ON channel_reference
        {
            auto* onOff = new OnOffStatement(nodeOwner());
            onOff->setOperation(OnOffStatement::On);
            onOff->setButton($2);
            $$ = onOff;
        }
    | OFF channel_reference
        {
            auto* onOff = new OnOffStatement(nodeOwner());
            onOff->setOperation(OnOffStatement::Off);
            onOff->setButton($2);
            $$ = onOff;
        }
    | PULSE channel_reference
        {
            auto* onOff = new OnOffStatement(nodeOwner());
            onOff->setOperation(OnOffStatement::Pulse);
            onOff->setButton($2);
            $$ = onOff;
        }
    | TO channel_reference
        {
            auto* onOff = new OnOffStatement(nodeOwner());
            onOff->setOperation(OnOffStatement::To);
            onOff->setButton($2);
            $$ = onOff;
        }
    | CANCEL_WAIT STRING_LITERAL
        {
            if (!$2) {
                $$ = nullptr;
            } else {
                auto* cancel = new CancelWaitStatement(nodeOwner());
                cancel->setName(take($2));
                $$ = cancel;
            }
        }
    | CANCEL_ALL_WAIT { $$ = new CancelAllWaitStatement(nodeOwner()); }
    | FOR '(' for_clause ';' expression ';' for_clause ')' statement
        {
            if (!$5) {
                report(QCoreApplication::translate("QObject", "For statement condition cannot be empty"));
                $$ = nullptr;
            } else {
                auto* loop = new ForStatement(nodeOwner());
                loop->setInit($3);
                loop->setCondition($5);
                loop->setStep($7);
                loop->setBody($9);
                $$ = loop;
            }
            closeContext(ParseContext::LoopBody);
        }
    | FOR '(' for_clause ';' expression ';' ')' statement
        {
            if (!$5) {
                report(QCoreApplication::translate("QObject", "For statement condition cannot be empty"));
                $$ = nullptr;
            } else {
                auto* loop = new ForStatement(nodeOwner());
                loop->setInit($3);
                loop->setCondition($5);
                loop->setBody($8);
                $$ = loop;
            }
            closeContext(ParseContext::LoopBody);
        }
    | FOR '(' ';' expression ';' for_clause ')' statement
        {
            if (!$4) {
                report(QCoreApplication::translate("QObject", "For statement condition cannot be empty"));
                $$ = nullptr;
            } else {
                auto* loop = new ForStatement(nodeOwner());
                loop->setCondition($4);
                loop->setStep($6);
                loop->setBody($8);
                $$ = loop;
            }
            closeContext(ParseContext::LoopBody);
        }
    | FOR '(' ';' expression ';' ')' statement
        {
            if (!$4) {
                report(QCoreApplication::translate("QObject", "For statement condition cannot be empty"));
                $$ = nullptr;
            } else {
                auto* loop = new ForStatement(nodeOwner());
                loop->setCondition($4);
                loop->setBody($7);
                $$ = loop;
            }
            closeContext(ParseContext::LoopBody);
        }
    | function_call
        {
            if (!$1) {
                $$ = nullptr;
            } else {
                auto* call = new FuncCallStatement(nodeOwner());
                call->setExpression($1);
                $$ = call;
            }
        }
    | return_statement { $$ = $1; }
    | call_statement
        {
            if (!$1) {
                $$ = nullptr;
            } else {
                auto* call = new CallRoutineStatement(nodeOwner());
                call->setExpression($1);
                $$ = call;
            }
        }
    | SELECT '{' active_list '}'
        {
            auto* select = new SelectStatement(nodeOwner());
            select->setItems($3);
            $$ = select;
        }
    | SWITCH '(' expression ')' '{' case_list '}'
        {
            auto* choice = new SwitchStatement(nodeOwner());
            choice->setExpression($3);
            choice->setCases($6);
            $$ = choice;
            closeContext(ParseContext::SwitchBody);
        }
    | BREAK
        {
            if (!ParseContext::breakAllowed()) {
                report(QCoreApplication::translate("QObject", "BREAK statement allowed only inside a loop or switch"));
                $$ = nullptr;
            } else {
                $$ = new BreakStatement(nodeOwner());
            }
        }
    | CONTINUE
        {
            if (!ParseContext::continueAllowed()) {
                report(QCoreApplication::translate("QObject", "CONTINUE statement allowd only inside a loop"));
                $$ = nullptr;
            } else {
                $$ = new ContinueStatement(nodeOwner());
            }
        }
    | CREATE_BUFFER device_designator ',' IDENTIFIER
        {
            const QString buffer = take($4);
            $$ = makeCreateBufferStatement($2, buffer);
        }
    | CLEAR_BUFFER IDENTIFIER
        {
            const QString buffer = take($2);
            $$ = makeClearBufferStatement(buffer);
        }
    ;

return_statement
    : RETURN expression { $$ = returnStatement($2, yychar); }
    | RETURN ';' { $$ = makeReturnStatement(nullptr); }
    ;

/* SELECT and SWITCH */

active_list
    : active_item
        {
            auto* list = new ActiveItemList(nodeOwner());
            if ($1)
                list->append($1);
            $$ = list;
        }
    | active_list active_item
        {
            if ($2)
                $1->append($2);
            $$ = $1;
        }
    ;

active_item
    : ACTIVE '(' expression ')' ':' statement { $$ = new ActiveItem($3, $6, model()); }
    ;

case_list
    : case_item
        {
            auto* list = new CaseItemList(nodeOwner());
            if ($1)
                list->append($1);
            $$ = list;
        }
    | case_list case_item
        {
            if ($2)
                $1->append($2);
            $$ = $1;
        }
    ;

case_item
    : CASE STRING_LITERAL ':' statement_list
        {
            auto* item = new CaseItem(nodeOwner());
            item->setKind(CaseItem::TextCase);
            item->setText(take($2));
            item->setList($4);
            $$ = item;
        }
    | CASE INTEGER_LITERAL ':' statement_list
        {
            auto* item = new CaseItem(nodeOwner());
            item->setKind(CaseItem::NumberCase);
            item->setNumber(double($2));
            item->setList($4);
            $$ = item;
        }
    | CASE REAL_LITERAL ':' statement_list
        {
            auto* item = new CaseItem(nodeOwner());
            item->setKind(CaseItem::NumberCase);
            item->setNumber($2);
            item->setList($4);
            $$ = item;
        }
    | DEFAULT ':' statement_list
        {
            auto* item = new CaseItem(nodeOwner());
            item->setKind(CaseItem::DefaultCase);
            item->setList($3);
            $$ = item;
        }
    | CASE IDENTIFIER ':' statement_list
        {
            const QString name = take($2);
            $$ = makeCaseItem(name, $4);
        }
    ;

/* Channel references */

channel_reference
    : '[' variable_reference ',' expression ']'
        {
            checkVariableReference($2);
            auto* button = new ButtonExpression(nodeOwner());
            button->addItem($2);
            button->addItem($4);
            $$ = button;
        }
    | '[' device_constant ',' expression ']'
        {
            auto* button = new ButtonExpression(nodeOwner());
            button->addItem($2);
            button->addItem($4);
            $$ = button;
        }
    | '[' variable_reference ']'
        {
            checkVariableReference($2);
            auto* button = new ButtonExpression(nodeOwner());
            button->addItem($2);
            $$ = button;
        }
    ;

/* The program and its sections */

program
    : %empty
    | program program_name_section
    | program define_device_section
    | program define_combine_section
    | program define_constant_section
    | program define_variable_section
    | program define_type_section
    | program define_latching_section
    | program define_connect_level_section
    | program define_mutually_exclusive_section
    | program function_definition
    | program call_definition
    | program define_start_section
    | program define_event_section
    | program define_program_section
    | program define_module_section
    ;

define_connect_level_section
    : DEFINE_CONNECT_LEVEL connect_level_list
    ;

connect_level_list
    : %empty
    | connect_level_list '(' expression_list ')'
        {
            placeMessages(@2);
            report(QCoreApplication::translate("QObject", "DEFINE_CONNECT_LEVEL is not supported at present"));
        }
    | connect_level_list '(' ')'
    ;

define_latching_section
    : DEFINE_LATCHING latching_list
    ;

latching_list
    : %empty
    | latching_list channel_reference
        {
            placeMessages(@2);
            report(QCoreApplication::translate("QObject", "DEFINE_LATCHING is not supported at present"));
        }
    | latching_list channel_range
        {
            placeMessages(@2);
            report(QCoreApplication::translate("QObject", "DEFINE_LATCHING is not supported at present"));
        }
    ;

/* Structure types */

define_type_section
    : DEFINE_TYPE structure_list
    ;

structure_list
    : %empty
    | structure_list structure_definition
    ;

structure_definition
    : STRUCT IDENTIFIER '{' member_list '}'
        {
            const QString name = take($2).trimmed().toUpper();
            if (!name.isEmpty()) {
                auto* type = new CustomTypeInfo(valueOwner());
                type->setName(name);
                for (TypeDecl* member : qAsConst(*$4)) {
                    if (member)
                        type->addMember(member);
                }
                model()->registerCustomType(type);
            }
            release($4);
        }
    ;

member_list
    : member_declaration { $$ = newVector($1); }
    | member_list member_declaration
        {
            if ($2)
                $1->append($2);
            $$ = $1;
        }
    ;

member_declaration
    : value_type variable_reference { $$ = makeCustomTypeDeclaration($1, $2); }
    | member_declaration ';' { $$ = $1; }
    ;

program_name_section
    : PROGRAM_NAME "=" STRING_LITERAL
        {
            if ($3)
                model()->setProgramName(take($3));
        }
    ;

/* Combined devices */

define_combine_section
    : DEFINE_COMBINE combine_list
    ;

/* Each group is combined as soon as it is read, so that what is wrong with it is reported at
   its own line. */
combine_list
    : %empty
    | combine_list '(' combine_member_list ')'
        {
            placeMessages(@2);
            makeCombineDevice(QVector<ExpressionList*>{$3});
        }
    | combine_list '(' ')'
    ;

combine_member_list
    : device_designator
        {
            auto* list = new ExpressionList(nodeOwner());
            list->append($1);
            $$ = list;
        }
    | combine_member_list ',' device_designator
        {
            $1->append($3);
            $$ = $1;
        }
    ;

/* Device definitions */

define_device_section
    : DEFINE_DEVICE device_definition_list
    ;

device_definition_list
    : %empty
    | device_definition_list device_definition
        {
            placeMessages(@2);
            if ($2) {
                $2->setStorage(StorageClass::Volatile);
                $2->setScope(Scope::StackVar);
                $2->setConstant(true);
                model()->addGlobalSymbol($2);
            }
        }
    ;

device_definition
    : IDENTIFIER "=" device_designator
        {
            const QString name = take($1);
            $$ = nullptr;
            if (!$3) {
                report(QCoreApplication::translate("QObject", "Wrong device defination"));
            } else {
                QVector<Device*> devices = evalDeviceList($3);
                if (devices.isEmpty()) {
                    report(QCoreApplication::translate("QObject", "Wrong device expression"));
                } else {
                    Device* device = devices.takeFirst();
                    qDeleteAll(devices);
                    delete $3;
                    device->setParent(model());
                    device->setName(name);
                    $$ = device;
                }
            }
        }
    | ';' { $$ = nullptr; }
    | DEV device_definition
        {
            if (!$2)
                report(QCoreApplication::translate("QObject", "Wrong device defination"));
            $$ = $2;
        }
    ;

/* Declarations */

variable_declaration
    : declaration_specifiers declarator_list
        {
            $$ = $1 && $2 ? keep(makeValueDeclaration(*$1, *$2)) : nullptr;
            release($1);
            release($2);
        }
    | declarator_list
        {
            $$ = $1 ? keep(makeValueDeclaration(SpecifierCodes(), *$1)) : nullptr;
            release($1);
        }
    ;

declaration_specifiers
    : value_type { $$ = newCodes($1); }
    | storage_class { $$ = newCodes($1); }
    | declaration_specifiers value_type
        {
            $1->append($2);
            $$ = $1;
        }
    | declaration_specifiers storage_class
        {
            $1->append($2);
            $$ = $1;
        }
    | CONSTANT { $$ = newCodes(SpecifierCode::Constant); }
    | declaration_specifiers CONSTANT
        {
            $1->append(SpecifierCode::Constant);
            $$ = $1;
        }
    ;

storage_class
    : VOLATILE { $$ = StorageClass::Volatile; }
    | NON_VOLATILE { $$ = StorageClass::NonVolatile; }
    | PERSISTENT { $$ = StorageClass::Persistent; }
    ;

value_type
    : DEV { $$ = TypeCode::Device; }
    | INTEGER { $$ = TypeCode::Integer; }
    | SINTEGER { $$ = TypeCode::SInteger; }
    | LONG { $$ = TypeCode::Long; }
    | SLONG { $$ = TypeCode::SLong; }
    | CHAR { $$ = TypeCode::Char; }
    | WIDECHAR { $$ = TypeCode::WideChar; }
    | DOUBLE { $$ = TypeCode::Double; }
    | FLOAT { $$ = TypeCode::Float; }
    | TYPE_NAME { $$ = int($1); }
    ;

declarator_list
    : declarator
        {
            $$ = keep(new QVector<Declarator>);
            if ($1)
                $$->append(*$1);
            release($1);
        }
    | declarator_list ',' declarator
        {
            if ($3)
                $1->append(*$3);
            release($3);
            $$ = $1;
        }
    ;

declarator
    : variable_reference "=" initializer { $$ = keep(new Declarator{$1, $3}); }
    | variable_reference { $$ = keep(new Declarator{$1, nullptr}); }
    ;

define_constant_section
    : DEFINE_CONSTANT constant_declaration_list
    ;

/* Initial values, computed now */

initializer
    : '{' initializer_list '}' { $$ = boundNesting($2); }
    | '{' initializer_list ',' '}' { $$ = boundNesting($2); }
    | expression
        {
            $$ = nullptr;
            if (!$1) {
                report(QCoreApplication::translate("QObject", "Wrong value defination"));
            } else if (const ValueRef value = $1->evaluate()) {
                BasicType* copy = value->clone();
                copy->setParent(valueOwner());
                $$ = copy;
            } else {
                delete $1;
            }
        }
    | expression ':' expression ':' expression { $$ = makeDeviceValue(uniqueName(), $1, $3, $5); }
    ;

initializer_list
    : initializer
        {
            auto* array = new Array(valueOwner());
            array->setElement(1, $1);
            array->setLength(1);
            $$ = array;
        }
    | initializer_list ',' initializer
        {
            placeMessages(@3);
            const int index = $1->length() + 1;
            $1->setElement(index, $3);
            $1->setLength(index);
            $$ = $1;
        }
    ;

/* Constants and variables */

constant_declaration_list
    : %empty
    | constant_declaration_list variable_declaration
        {
            placeMessages(@2);
            if ($2) {
                bool complete = true;
                for (BasicType* symbol : qAsConst(*$2)) {
                    if (symbol && !symbol->isInitialized()) {
                        report(QCoreApplication::translate("QObject", "Const symbol [%1] must be initialized with an RHS")
                                   .arg(symbol->name().trimmed().toUpper()));
                        complete = false;
                        break;
                    }
                }
                for (BasicType* symbol : qAsConst(*$2)) {
                    if (!complete || !symbol)
                        continue;
                    symbol->setConstant(true);
                    symbol->setStorage(StorageClass::Volatile);
                    symbol->setScope(Scope::StackVar);
                    model()->addGlobalSymbol(symbol);
                }
                release($2);
            }
        }
    | constant_declaration_list ';'
    ;

define_variable_section
    : DEFINE_VARIABLE variable_declaration_list
    ;

variable_declaration_list
    : %empty
    | variable_declaration_list variable_declaration
        {
            placeMessages(@2);
            if ($2) {
                for (BasicType* symbol : qAsConst(*$2)) {
                    if (symbol)
                        model()->addGlobalSymbol(symbol);
                }
                release($2);
            }
        }
    | variable_declaration_list ';'
    ;

/* Mutually exclusive groups */

define_mutually_exclusive_section
    : DEFINE_MUTUALLY_EXCLUSIVE exclusive_group_list
    ;

exclusive_group_list
    : %empty
    | exclusive_group_list '(' exclusive_member_list ')'
        {
            placeMessages(@2);
            if ($3) {
                model()->addExclusive(buildExclusive(*$3));
                release($3);
            }
        }
    ;

exclusive_member_list
    : channel_range { $$ = newVector($1); }
    | channel_item { $$ = newVector($1); }
    | exclusive_member_list ',' channel_range
        {
            if ($3)
                $1->append($3);
            $$ = $1;
        }
    | exclusive_member_list ',' channel_item
        {
            if ($3)
                $1->append($3);
            $$ = $1;
        }
    ;

channel_range
    : channel_reference ".." channel_reference
        {
            auto* range = new RangeButtonList(valueOwner());
            range->setFrom($1);
            range->setTo($3);
            $$ = range;
        }
    ;

channel_item
    : channel_reference
        {
            auto* item = new ButtonsList(valueOwner());
            item->append($1);
            $$ = item;
        }
    ;

/* Call routines and functions */

call_definition
    : DEFINE_CALL STRING_LITERAL '(' parameter_list ')' block
        {
            const QString name = take($2);
            makeCallRoutine(name, $4, $6);
            writeAhead(model()->findCallRoutine(name));
        }
    | DEFINE_CALL STRING_LITERAL block
        {
            const QString name = take($2);
            makeCallRoutine(name, nullptr, $3);
            writeAhead(model()->findCallRoutine(name));
        }
    ;

function_definition
    : DEFINE_FUNCTION return_type IDENTIFIER '(' parameter_list ')' block
        {
            if ($3) {
                const QString name = take($3);
                if (Function* function = makeFunction($2, name, $5, QVector<Statement*>(), $7)) {
                    model()->addFunction(function);
                    model()->leaveLocalScope();
                    writeAhead(function);
                }
            }
            closeContext(ParseContext::FunctionBody);
        }
    | DEFINE_FUNCTION return_type IDENTIFIER '(' parameter_list ')' parameter_declaration_list block
        {
            const QVector<Statement*> declarations = *$7;
            release($7);
            if ($3) {
                const QString name = take($3);
                if (Function* function = makeFunction($2, name, $5, declarations, $8)) {
                    model()->addFunction(function);
                    model()->leaveLocalScope();
                    writeAhead(function);
                }
            }
            closeContext(ParseContext::FunctionBody);
        }
    ;

parameter_declaration_list
    : local_declaration { $$ = newVector($1); }
    | parameter_declaration_list local_declaration
        {
            if ($2)
                $1->append($2);
            $$ = $1;
        }
    ;

return_type
    : %empty { $$ = nullptr; }
    | declaration_specifiers
        {
            $$ = makeReturnType(*$1);
            release($1);
            // Owned by the program until the function takes it.
            if ($$)
                $$->setParent(nodeOwner());
        }
    | array_return_type { $$ = $1; }
    ;

array_return_type
    : declaration_specifiers '[' ']'
        {
            $$ = makeArrayReturnType(*$1, nullptr);
            release($1);
            if ($$)
                $$->setParent(nodeOwner());
        }
    | declaration_specifiers '[' expression ']'
        {
            $$ = makeArrayReturnType(*$1, $3);
            release($1);
            if ($$)
                $$->setParent(nodeOwner());
        }
    | array_return_type '[' ']'
        {
            if ($1)
                addDimension($1, nullptr);
            $$ = $1;
        }
    | array_return_type '[' expression ']'
        {
            placeMessages(@3);
            if ($1)
                addDimension($1, $3);
            $$ = $1;
        }
    ;

parameter_list
    : %empty
        {
            $$ = new FunctionArgList(nodeOwner());
            model()->enterLocalScope();
        }
    | parameter
        {
            $$ = new FunctionArgList(nodeOwner());
            $$->append($1);
            model()->enterLocalScope();
        }
    | parameter_list ',' parameter
        {
            $1->append($3);
            model()->enterLocalScope();
            $$ = $1;
        }
    ;

parameter
    : declaration_specifiers variable_reference
        {
            $$ = makeFunctionArg(*$1, $2);
            release($1);
        }
    | variable_reference { $$ = makeFunctionArg(SpecifierCodes(), $1); }
    ;

/* Blocks */

block
    : '{' '}' { $$ = nullptr; }
    | '{' block_item_list '}'
        {
            auto* compound = new CompoundStatement(nodeOwner());
            compound->setList($2);
            $$ = boundNesting(compound);
        }
    ;

block_item_list
    : block_item
        {
            auto* list = new StatementList(nodeOwner());
            list->append($1);
            $$ = list;
        }
    | block_item_list block_item
        {
            placeMessages(@2);
            $1->append($2);
            $$ = $1;
        }
    ;

block_item
    : local_declaration { $$ = $1; }
    | statement { $$ = $1; }
    ;

local_declaration
    : local_specifiers variable_reference
        {
            auto* definition = new BlockItemDefStatement(nodeOwner());
            if ($1 && $2)
                definition->defineItem(*$1, $2);
            release($1);
            if (!model()->isLocalScope())
                model()->enterLocalScope();
            $$ = definition;
        }
    | local_declaration ',' variable_reference
        {
            placeMessages(@3);
            if (auto* definition = nodeCast<BlockItemDefStatement*>($1)) {
                const QVector<int> codes =
                    definition->items().isEmpty() ? QVector<int>() : definition->items().first().codes;
                definition->defineItem(codes, $3);
            }
            $$ = $1;
        }
    ;

local_specifiers
    : value_type { $$ = newCodes($1); }
    | local_storage { $$ = newCodes($1); }
    | local_specifiers value_type
        {
            $1->append($2);
            $$ = $1;
        }
    | local_specifiers local_storage
        {
            $1->append($2);
            $$ = $1;
        }
    ;

local_storage
    : LOCAL_VAR { $$ = Scope::LocalVar; }
    | STACK_VAR { $$ = Scope::StackVar; }
    | storage_class { $$ = $1; }
    ;

define_start_section
    : DEFINE_START section_statement_list
        {
            if ($2) {
                addStartStatements($2);
                delete $2;
            }
        }
    ;

/* Events */

define_event_section
    : DEFINE_EVENT event_list
    ;

event_list
    : %empty
    | event_list data_event
        {
            placeMessages(@2);
            closeHandlerScope($2);
            addDataEventHandler(model(), writeAhead($2));
        }
    | event_list button_event
        {
            placeMessages(@2);
            closeHandlerScope($2);
            addDataEventHandler(model(), writeAhead($2));
        }
    | event_list level_event
        {
            placeMessages(@2);
            closeHandlerScope($2);
            addDataEventHandler(model(), writeAhead($2));
        }
    | event_list channel_event
    | event_list timeline_event
        {
            placeMessages(@2);
            closeHandlerScope($2);
            addDataEventHandler(model(), writeAhead($2));
        }
    ;

data_event
    : data_event_head '{' data_handler_list '}'
        {
            auto* handler = new DataEventHandler(nodeOwner());
            if ($1)
                handler->setDevices(*$1);
            if ($3)
                handler->setSubHandlers(*$3);
            release($1);
            release($3);
            $$ = handler;
        }
    ;

data_event_head
    : DATA_EVENT '[' expression ']' { $$ = newVector(makeDeviceValueFromNumber(uniqueName(), $3)); }
    | DATA_EVENT '[' expression ':' expression ':' expression ']'
        {
            $$ = newVector(makeDeviceValue(uniqueName(), $3, $5, $7));
        }
    | data_event_head DATA_EVENT '[' expression ']'
        {
            placeMessages(@2);
            if (Device* device = makeDeviceValueFromNumber(uniqueName(), $4))
                $1->append(device);
            $$ = $1;
        }
    | data_event_head DATA_EVENT '[' expression ':' expression ':' expression ']'
        {
            placeMessages(@2);
            if (Device* device = makeDeviceValue(uniqueName(), $4, $6, $8))
                $1->append(device);
            $$ = $1;
        }
    ;

channel_event
    : channel_event_head '{' channel_handler_list '}'
    ;

channel_event_head
    : CHANNEL_EVENT channel_reference
    | channel_event_head CHANNEL_EVENT channel_reference
    ;

button_event
    : button_event_head '{' button_handler_list '}'
        {
            auto* handler = new ButtonEventHandler(nodeOwner());
            if ($1)
                handler->setTargets(*$1);
            if ($3)
                handler->setSubHandlers(*$3);
            release($1);
            release($3);
            $$ = handler;
        }
    ;

button_event_head
    : BUTTON_EVENT channel_reference { $$ = newVector<Expression>($2); }
    | button_event_head BUTTON_EVENT channel_reference
        {
            if ($3)
                $1->append($3);
            $$ = $1;
        }
    ;

level_event
    : level_event_head block
        {
            auto* handler = new LevelEventHandler(nodeOwner());
            handler->setTargets(*$1);
            release($1);
            handler->setStatement($2);
            $$ = handler;
        }
    ;

level_event_head
    : LEVEL_EVENT channel_reference { $$ = newVector<Expression>($2); }
    | level_event_head LEVEL_EVENT channel_reference
        {
            if ($3)
                $1->append($3);
            $$ = $1;
        }
    ;

timeline_event
    : timeline_event_head block
        {
            auto* handler = new TimelineEventHandler(nodeOwner());
            handler->setTargets(*$1);
            release($1);
            handler->setStatement($2);
            $$ = handler;
        }
    ;

timeline_event_head
    : TIMELINE_EVENT '[' expression ']' { $$ = newVector($3); }
    | timeline_event_head TIMELINE_EVENT '[' expression ']'
        {
            if ($4)
                $1->append($4);
            $$ = $1;
        }
    ;

data_handler_list
    : %empty { $$ = keep(new QVector<SubEventHandler*>); }
    | data_handler_list data_handler
        {
            if ($2)
                $1->append($2);
            $$ = $1;
        }
    ;

data_handler
    : ONLINE ':' statement
        {
            auto* handler = new OnlineSubEventHandler(nodeOwner());
            handler->setStatement($3);
            $$ = handler;
        }
    | OFFLINE ':' statement
        {
            auto* handler = new OfflineSubEventHandler(nodeOwner());
            handler->setStatement($3);
            $$ = handler;
        }
    | ONERROR ':' statement
        {
            auto* handler = new OnErrorSubEventHandler(nodeOwner());
            handler->setStatement($3);
            $$ = handler;
        }
    | STRING ':' statement
        {
            auto* handler = new StringSubEventHandler(nodeOwner());
            handler->setStatement($3);
            $$ = handler;
        }
    | COMMAND ':' statement
        {
            auto* handler = new CommandSubEventHandler(nodeOwner());
            handler->setStatement($3);
            $$ = handler;
        }
    | STANDBY ':' statement { $$ = nullptr; }
    | AWAKE ':' statement { $$ = nullptr; }
    ;

channel_handler_list
    : %empty
    | channel_handler_list channel_handler
    ;

channel_handler
    : ON ':' statement
    | OFF ':' statement
    ;

button_handler_list
    : %empty { $$ = keep(new QVector<SubEventHandler*>); }
    | button_handler_list button_handler
        {
            if ($2)
                $1->append($2);
            $$ = $1;
        }
    ;

button_handler
    : PUSH ':' statement
        {
            auto* handler = new PushSubEventHandler(nodeOwner());
            handler->setStatement($3);
            $$ = handler;
        }
    | RELEASE ':' statement
        {
            auto* handler = new ReleaseSubEventHandler(nodeOwner());
            handler->setStatement($3);
            $$ = handler;
        }
    | HOLD '[' INTEGER_LITERAL ',' REPEAT ']' ':' statement
        {
            auto* handler = new HoldSubEventHandler(nodeOwner());
            handler->setRepeat(true);
            handler->setStatement($8);
            setHoldTime(handler, static_cast<int>(static_cast<quint32>(static_cast<quint64>($3))));
            $$ = handler;
        }
    | HOLD '[' INTEGER_LITERAL ']' ':' statement
        {
            auto* handler = new HoldSubEventHandler(nodeOwner());
            handler->setRepeat(false);
            handler->setStatement($6);
            setHoldTime(handler, static_cast<int>(static_cast<quint32>(static_cast<quint64>($3))));
            $$ = handler;
        }
    ;

define_program_section
    : DEFINE_PROGRAM section_statement_list
        {
            if ($2) {
                addMainlineStatements($2);
                delete $2;
            }
        }
    ;

define_module_section
    : DEFINE_MODULE STRING_LITERAL IDENTIFIER '(' argument_list ')'
        {
            release($2);
            release($3);
            report(QCoreApplication::translate("QObject", "DEFINE_MODULE is not supported at present"));
        }
    | DEFINE_MODULE STRING_LITERAL IDENTIFIER '(' ')'
        {
            release($2);
            release($3);
            report(QCoreApplication::translate("QObject", "DEFINE_MODULE is not supported at present"));
        }
    ;

%%

#undef yylex

namespace {

std::unordered_map<void*, bool>& stackBlocks()
{
    static std::unordered_map<void*, bool> blocks;
    return blocks;
}

bool& stackStorageFailed()
{
    static bool failed = false;
    return failed;
}

} // namespace

void* parserStackAllocate(std::size_t size)
{
    void* block = std::malloc(size);
    if (block)
        stackBlocks()[block] = true;
    else
        stackStorageFailed() = true;
    return block;
}

void parserStackFree(void* block)
{
    if (!block)
        return;
    stackBlocks().erase(block);
    std::free(block);
}

static int nextToken()
{
    // Whatever the scanner reports while it reads on (an event keyword enters its record), it
    // reports where it is.
    forgetMessagePlace();
    const int token = yylex();
    if (token == IDENTIFIER || token == STRING_LITERAL)
        keep(yylval.text);
    yylloc = tokenPlace(token);
    return token;
}

void yyerror(const char* message)
{
    // The token that no rule takes, or the one that filled the stacks.
    placeMessages(yylloc);
    // The stacks fill only with constructs open inside one another, the grammar's lists being
    // built from the left: unless their storage ran out, the program nests too deeply.
    if (std::strcmp(message, "memory exhausted") == 0 && !stackStorageFailed()) {
        reportError(nestedTooDeeplyMessage().toUtf8().constData());
        return;
    }
    reportError(message);
}

void releaseParseValues()
{
    stackStorageFailed() = false;
    values().releaseAll();
    std::unordered_map<void*, bool> blocks;
    blocks.swap(stackBlocks());
    for (const auto& block : blocks)
        std::free(block.first);
}

/*
 * Gives token codes a printable name and frees the text that some tokens carry. A code is looked
 * up in one of two places: codes of single characters in a string of permitted characters, all
 * others in a table of named tokens. Naming depends on nothing but the code, whereas releasing
 * works on the parser's global yylval, so it has to run while yylval still holds the value of the
 * very token whose code is passed.
 */
#include "compiler/tokens.h"

#include <QString>

namespace {

struct NamedToken
{
    int code;
    const char* name;
};

// Uses the token once as a value and once, through #, as its spelling, so a row's name cannot
// drift from its code.
#define YV_TOKEN(name) {name, #name}
const NamedToken namedTokens[] = {
    YV_TOKEN(YYEOF), YV_TOKEN(YYerror), YV_TOKEN(YYUNDEF),
    YV_TOKEN(PROGRAM_NAME), YV_TOKEN(DEFINE_DEVICE), YV_TOKEN(DEFINE_COMBINE),
    YV_TOKEN(DEFINE_CONSTANT), YV_TOKEN(DEFINE_VARIABLE), YV_TOKEN(DEFINE_TYPE),
    YV_TOKEN(DEFINE_LATCHING), YV_TOKEN(DEFINE_MUTUALLY_EXCLUSIVE), YV_TOKEN(DEFINE_CONNECT_LEVEL),
    YV_TOKEN(DEFINE_MODULE), YV_TOKEN(DEFINE_FUNCTION), YV_TOKEN(DEFINE_CALL),
    YV_TOKEN(DEFINE_START), YV_TOKEN(DEFINE_EVENT), YV_TOKEN(DEFINE_PROGRAM),
    YV_TOKEN(DATA_EVENT), YV_TOKEN(BUTTON_EVENT), YV_TOKEN(LEVEL_EVENT),
    YV_TOKEN(TIMELINE_EVENT), YV_TOKEN(CHANNEL_EVENT), YV_TOKEN(ONLINE),
    YV_TOKEN(OFFLINE), YV_TOKEN(ONERROR), YV_TOKEN(PUSH),
    YV_TOKEN(RELEASE), YV_TOKEN(HOLD), YV_TOKEN(REPEAT),
    YV_TOKEN(ON), YV_TOKEN(OFF), YV_TOKEN(TO),
    YV_TOKEN(PULSE), YV_TOKEN(IF), YV_TOKEN(ELSE),
    YV_TOKEN(WAIT), YV_TOKEN(CANCEL_WAIT), YV_TOKEN(SEND_COMMAND),
    YV_TOKEN(SEND_STRING), YV_TOKEN(SEND_LEVEL), YV_TOKEN(WHILE),
    YV_TOKEN(FOR), YV_TOKEN(SWITCH), YV_TOKEN(RETURN),
    YV_TOKEN(INTEGER), YV_TOKEN(SINTEGER), YV_TOKEN(LONG),
    YV_TOKEN(SLONG), YV_TOKEN(CHAR), YV_TOKEN(DOUBLE),
    YV_TOKEN(STRUCT), YV_TOKEN(PERSISTENT), YV_TOKEN(AND),
    YV_TOKEN(OR), YV_TOKEN(XOR), YV_TOKEN(NOT),
    YV_TOKEN(BNOT), YV_TOKEN(BXOR), YV_TOKEN(LSHIFT),
    YV_TOKEN(RSHIFT), YV_TOKEN(STRING), YV_TOKEN(COMMAND),
    YV_TOKEN(STANDBY), YV_TOKEN(AWAKE), YV_TOKEN(CREATE_BUFFER),
    YV_TOKEN(CREATE_LEVEL), YV_TOKEN(CLEAR_BUFFER), YV_TOKEN(CANCEL_ALL_WAIT),
    YV_TOKEN(CASE), YV_TOKEN(DEFAULT), YV_TOKEN(BREAK),
    YV_TOKEN(CONTINUE), YV_TOKEN(CALL), YV_TOKEN(SELECT),
    YV_TOKEN(ACTIVE), YV_TOKEN(DEV), YV_TOKEN(WIDECHAR),
    YV_TOKEN(FLOAT), YV_TOKEN(CONSTANT), YV_TOKEN(VOLATILE),
    YV_TOKEN(NON_VOLATILE), YV_TOKEN(STACK_VAR), YV_TOKEN(LOCAL_VAR),
    YV_TOKEN(ASSIGN_OP), YV_TOKEN(EQ_OP), YV_TOKEN(NE_OP),
    YV_TOKEN(LT_OP), YV_TOKEN(GT_OP), YV_TOKEN(LE_OP),
    YV_TOKEN(GE_OP), YV_TOKEN(INC_OP), YV_TOKEN(DEC_OP),
    YV_TOKEN(RANGE_OP), YV_TOKEN(DQUOTE_OPEN), YV_TOKEN(DQUOTE_CLOSE),
    YV_TOKEN(INTEGER_LITERAL), YV_TOKEN(REAL_LITERAL), YV_TOKEN(STRING_LITERAL),
    YV_TOKEN(IDENTIFIER), YV_TOKEN(TYPE_NAME),
};
#undef YV_TOKEN

// Characters that are tokens by themselves, their code being the character's own; one missing here
// is named "?".
const char characterTokens[] = "[]{},;().+-*/%&#|:";

} // namespace

const char* tokenName(int code)
{
    if (code == ScannerFailureToken)
        return "<scanner failure>";
    // The bounds also keep the index inside names: '+' is 43 and fills names[43] with "+" and a
    // terminator. Zero is left to the table, which holds YYEOF.
    if (code > 0 && code < 128) {
        // One static slot per character, so the returned text stays valid.
        static char names[128][2];
        for (const char* c = characterTokens; *c; ++c) {
            if (*c == code) {
                names[code][0] = char(code);
                names[code][1] = '\0';
                return names[code];
            }
        }
        return "?";
    }
    for (const NamedToken& token : namedTokens) {
        if (token.code == code)
            return token.name;
    }
    return "?";
}

// Only these two codes are taken to own a string; for others yylval stays untouched. Clearing the
// pointer makes a second call harmless, since deleting null does nothing.
void releaseTokenValue(int code)
{
    if (code == IDENTIFIER || code == STRING_LITERAL) {
        delete yylval.text;
        yylval.text = nullptr;
    }
}

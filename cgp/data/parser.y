/* One LALR(1) grammar for the three text forms the server keeps: data-set
 * text, router tables and web-skin pages. The scanner's start condition
 * decides the form, and each form's first tokens exist only in its own
 * condition, so a parse never strays into another form's rules.
 *
 * Rule actions build data-set nodes (by index into DataSet::ParseNodes),
 * router entries (Router tables) and page nodes (WSSPPage builders). The top
 * rule passes nothing up. Rules are kept in this order: their numbers are
 * how the parser tables and the documentation name them. */

%define api.prefix {cgparser_}
%expect 1

%code requires {
#include "cgp/data/router.h"
#include "cgp/wssp/wssp_page.h"

/* A token's text as the scanner hands it over: it may hold NUL bytes. */
struct cgparser_token {
    const char* text;
    int length;
};
}

%code {
#include <new>
#include <string>
#include <string_view>

#include "cgp/data/dataset.h"
#include "cgp/data/parser_scanner.h"

/* The router form needs one extra line end before the end of input. */
#undef yylex
#define yylex cgparser_next_token

/* The stack starts at 200 entries and doubles up to 10000: deep enough for
 * any real nesting, shallow enough that hostile input fails cleanly. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

/* Runs a rule's builders. Memory they cannot get fails the parse as a stack
 * that cannot grow does ("memory exhausted"), and the parser frees what its
 * stack still holds: no exception may cross it, which would skip that. */
#define BUILD(...)                          \
    do {                                    \
        try {                               \
            __VA_ARGS__;                    \
        } catch (const std::bad_alloc&) {   \
            cgparser_note_out_of_memory();  \
            YYNOMEM;                        \
        }                                   \
    } while (0)

namespace {

std::string Text(const cgparser_token& token)
{
    return std::string(token.text, static_cast<size_t>(token.length));
}

std::string_view View(const cgparser_token& token)
{
    return std::string_view(token.text, static_cast<size_t>(token.length));
}

using cgp::DataSet;
using cgp::Router;
using Page = cgp::WSSPPage;

} // namespace
}

%union {
    int index;
    cgparser_token token;
    cgp::EntryValue* entry_value;
    cgp::Router::Entry* entry;
    cgp::WSSPPage* node;
}

/* Data set */
%token <token> WORD 258
%token <token> DATABLOCK 259
%token LPAREN 260 RPAREN 261 LBRACE 262 RBRACE 263 SEMICOLON 264 EQUALS 265
/* Page expressions */
%token LBRACKET 267 RBRACKET 268 COLON 269 PIPE 270 AMPERSAND 271 DOT 272 COMMA 273
/* Router */
%token LESS 274 GREATER 275
%token <token> ROUTER_QUOTED 276
%token ROUTER_PREFIX 277
%token <token> ROUTER_WORD 278
%token ROUTER_EOL 279
/* Page */
%token COMMENT_END 282 SUBST_OPEN 283 SUBST_CLOSE 284
%token <token> IDENT 285 NUMBER 286 TEXT 287 QUOTED 288
%token INCLUDE 289 INCLUDEARG 290
%token SESSION 291 SETTINGS 292 ACCOUNTSETTINGS 293 EXISTS 294 DOESNOTEXIST 295
%token NOT 296 EQUALS_F 297 EQUALSNOCASE 298 ISINDEX 299 ISFIRST 300 ISEVEN 301
%token CHECKED 302 HASPARENTMAILBOX 303 ISSTRING 304 ISARRAY 305 ISDICTIONARY 306
%token ISDATE 307 ISDATA 308 NULL_F 309 EMPTYSTRING 310 EMPTYARRAY 311
%token EMPTYDICTIONARY 312 STRING_F 313 DICTIONARY_F 314 ARRAY_F 315 TRANSLATE 316
%token CONTAINS 317 RANDOMELEMENT 318 MONTHNAMES 319 WEEKDAYS 320 KNOWNCHARSETS 321
%token KNOWNTIMEZONES 322
/* Never scanned: the ids the page tree stores for "." and "|". */
%token OP_PATH 323
%token AND 324
%token OP_OR 325
%token IN 326 USING 327 DEFAULT 328 DISPLAY 329 PERIOD 330 NOINBOX 331
/* Substitution prefixes */
%token P_HTML 332 P_HTMLUTF8 333 P_URL 334 P_MAILBOXRAWNAME 335 P_MAILBOXNAME 336
%token P_MAILBOXLASTNAME 337 P_URLMAILBOXPARENT 338 P_JAVASCRIPT 339 P_SIZE 340
%token P_ROUNDSIZE 341 P_TIME 342 P_DATETIMESHORT 343 P_DATETIME 344 P_DATETIME_ARG 345
%token P_LOCALDATETIMESHORT 346 P_LOCALDATETIME 347 P_LOCALDATETIME_ARG 348
%token P_LOCALDATE 349 P_DATEWEEK 350 P_DATE 351 P_HTMLTRUNCATED 352 P_HTMLSUBST 353
%token P_HTMLSUBSTMAILBOX 354 P_HTMLSUBSTROUNDSIZE 355 P_INDEX1 356 P_INDEX 357
/* Directives */
%token D_IF 358 D_ELSE 359 D_ELIF 360 D_ENDIF 361 D_FOREACH 362 D_EMPTYFOR 363
%token D_ENDFOR 364 D_NUMERICMENU 365 D_TIMEMENU 366 D_SIZEMENU 367 D_ENUMMENU 368
%token D_BOOLMENU 369 D_MAILBOXMENU 370 D_DAYTIMEMENU 371 D_CALENDARTIMEMENU 372
%token D_LOCALCALENDARTIMEMENU 373 D_STRINGMENU 374
%token STRAY 375

/* "&" binds tighter than "|"; all group from the left, "." tightest. */
%left PIPE
%left AMPERSAND
%precedence DOT

%type <index> text list data_block array dictionary quoted string item value pairs
%type <entry_value> key router_value
%type <entry> entry line
%type <node> name number page_text qstring atom variable path target expr call
%type <node> conditional elifs loop exprlist numlist numberset include element
%type <node> prefix substitution page items

/* Router values still on the stack when a table fails to parse; page nodes
 * are collected by WSSPPage::BuildScope instead. */
%destructor { delete $$; } <entry_value> <entry>

%start text

%%

/* 2..4. The top-level list goes last in the node table, where the data-set
 * loader takes the value: one value alone, several as the list of them. */
text: list
        {
            BUILD(DataSet::ParseNodes().push_back(DataSet::ParseNodes()[static_cast<size_t>($1)]));
            $$ = 0;
        }
    | table { $$ = 0; }
    | page { $$ = 0; }
    ;

/* --- Data set --- */

/* 5, 6 */
list: value { BUILD($$ = DataSet::ParserNewArrayWith($1)); }
    | list COMMA value { BUILD($$ = DataSet::ParserArrayAdd($1, $3)); }
    ;

/* 7 */
data_block: DATABLOCK { BUILD($$ = DataSet::ParserNewDataBlock(Text($1))); }
    ;

/* 8, 9 */
array: LPAREN RPAREN { BUILD($$ = DataSet::ParserNewArray()); }
    | LPAREN list RPAREN { $$ = $2; }
    ;

/* 10, 11 */
dictionary: LBRACE RBRACE { BUILD($$ = DataSet::ParserNewDictionary()); }
    | LBRACE pairs RBRACE { $$ = $2; }
    ;

/* 12, 13: quoted strings standing side by side make one string. */
quoted: QUOTED { BUILD($$ = DataSet::ParserNewString(Text($1))); }
    | quoted QUOTED { BUILD($$ = DataSet::ParserAppendString($1, Text($2))); }
    ;

/* 14, 15 */
string: WORD { BUILD($$ = DataSet::ParserNewString(Text($1))); }
    | quoted { $$ = $1; }
    ;

/* 16..19 */
item: array { $$ = $1; }
    | dictionary { $$ = $1; }
    | string { $$ = $1; }
    | data_block { $$ = $1; }
    ;

/* 20, 21 */
value: item SEMICOLON { $$ = $1; }
    | item { $$ = $1; }
    ;

/* 22, 23 */
pairs: string EQUALS value { BUILD($$ = DataSet::ParserNewDictionaryWith($1, $3)); }
    | pairs string EQUALS value { BUILD($$ = DataSet::ParserDictionarySet($1, $2, $4)); }
    ;

/* --- Router table --- */

/* 24, 25 */
key: LESS ROUTER_WORD GREATER { BUILD($$ = Router::ParserNewEntryValue(Text($2), 1)); }
    | ROUTER_WORD { BUILD($$ = Router::ParserNewEntryValue(Text($1), 0)); }
    ;

/* 26, 27 */
router_value: ROUTER_WORD { BUILD($$ = Router::ParserNewEntryValue(Text($1), 0)); }
    | ROUTER_QUOTED { BUILD($$ = Router::ParserNewEntryValue(Text($1), 0)); }
    ;

/* 28, 29 */
entry: key EQUALS router_value { BUILD($$ = Router::ParserNewEntry($1, $3)); }
    | key EQUALS { BUILD($$ = Router::ParserNewEntry($1, nullptr)); }
    ;

/* 30, 31: a line prefix such as "Mail:" is dropped. */
line: entry { $$ = $1; }
    | ROUTER_PREFIX entry { $$ = $2; }
    ;

/* 32..34 */
table: line_ends
    | line line_ends { BUILD(Router::ParserAddEntry($1)); }
    | table line line_ends { BUILD(Router::ParserAddEntry($2)); }
    ;

/* 35, 36 */
line_ends: ROUTER_EOL
    | line_ends ROUTER_EOL
    ;

/* --- Web-skin page: leaves --- */

/* 37..40 */
name: IDENT { BUILD($$ = Page::MakeName(View($1))); }
    ;
number: NUMBER { BUILD($$ = Page::MakeNumber(View($1))); }
    ;
page_text: TEXT { BUILD($$ = Page::MakeText(View($1))); }
    ;
qstring: QUOTED { BUILD($$ = Page::MakeText(View($1))); }
    ;

/* --- Expressions --- */

/* 41, 42 */
atom: name { $$ = $1; }
    | qstring { $$ = $1; }
    ;

/* 43 */
variable: name LBRACKET RBRACKET { BUILD($$ = Page::MakeVariable($1)); }
    ;

/* 44 */
path: expr DOT atom { BUILD($$ = Page::MakeOperator(OP_PATH, $1, $3)); }
    ;

/* 45..48 */
target: name { $$ = $1; }
    | call { $$ = $1; }
    | variable { $$ = $1; }
    | path { $$ = $1; }
    ;

/* 49..55 */
expr: atom { $$ = $1; }
    | call { $$ = $1; }
    | variable { $$ = $1; }
    | path { $$ = $1; }
    | expr AMPERSAND expr { BUILD($$ = Page::MakeOperator(AND, $1, $3)); }
    | expr PIPE expr { BUILD($$ = Page::MakeOperator(OP_OR, $1, $3)); }
    | LPAREN expr RPAREN { $$ = $2; }
    ;

/* 56..89: the member forms become the path operator on a named root. */
call: SESSION expr RPAREN
        { BUILD($$ = Page::MakeOperator(OP_PATH, Page::MakeName("session"), $2)); }
    | SETTINGS expr RPAREN
        { BUILD($$ = Page::MakeOperator(OP_PATH, Page::MakeName("settings"), $2)); }
    | ACCOUNTSETTINGS expr RPAREN
        { BUILD($$ = Page::MakeOperator(OP_PATH, Page::MakeName("accountsettings"), $2)); }
    | EXISTS expr RPAREN { BUILD($$ = Page::MakeOperator(EXISTS, $2, nullptr)); }
    | DOESNOTEXIST expr RPAREN { BUILD($$ = Page::MakeOperator(DOESNOTEXIST, $2, nullptr)); }
    | NOT expr RPAREN { BUILD($$ = Page::MakeOperator(NOT, $2, nullptr)); }
    | EQUALS_F expr AND expr RPAREN { BUILD($$ = Page::MakeOperator(EQUALS_F, $2, $4)); }
    | EQUALSNOCASE expr AND expr RPAREN { BUILD($$ = Page::MakeOperator(EQUALSNOCASE, $2, $4)); }
    | ISINDEX expr IN name RPAREN { BUILD($$ = Page::MakeOperator(ISINDEX, $2, $4)); }
    | ISFIRST name RPAREN { BUILD($$ = Page::MakeOperator(ISFIRST, $2, nullptr)); }
    | ISEVEN name RPAREN { BUILD($$ = Page::MakeOperator(ISEVEN, $2, nullptr)); }
    | CHECKED expr RPAREN { BUILD($$ = Page::MakeOperator(CHECKED, $2, nullptr)); }
    | HASPARENTMAILBOX expr RPAREN
        { BUILD($$ = Page::MakeOperator(HASPARENTMAILBOX, $2, nullptr)); }
    | ISSTRING expr RPAREN { BUILD($$ = Page::MakeOperator(ISSTRING, $2, nullptr)); }
    | ISARRAY expr RPAREN { BUILD($$ = Page::MakeOperator(ISARRAY, $2, nullptr)); }
    | ISDICTIONARY expr RPAREN { BUILD($$ = Page::MakeOperator(ISDICTIONARY, $2, nullptr)); }
    | ISDATE expr RPAREN { BUILD($$ = Page::MakeOperator(ISDATE, $2, nullptr)); }
    | ISDATA expr RPAREN { BUILD($$ = Page::MakeOperator(ISDATA, $2, nullptr)); }
    | NULL_F RPAREN { BUILD($$ = Page::MakeOperator(NULL_F, nullptr, nullptr)); }
    | EMPTYSTRING RPAREN { BUILD($$ = Page::MakeOperator(EMPTYSTRING, nullptr, nullptr)); }
    | EMPTYARRAY RPAREN { BUILD($$ = Page::MakeOperator(EMPTYARRAY, nullptr, nullptr)); }
    | EMPTYDICTIONARY RPAREN { BUILD($$ = Page::MakeOperator(EMPTYDICTIONARY, nullptr, nullptr)); }
    | STRING_F expr RPAREN { BUILD($$ = Page::MakeOperator(STRING_F, $2, nullptr)); }
    | DICTIONARY_F expr RPAREN { BUILD($$ = Page::MakeOperator(DICTIONARY_F, $2, nullptr)); }
    | ARRAY_F expr RPAREN { BUILD($$ = Page::MakeOperator(ARRAY_F, $2, nullptr)); }
    | TRANSLATE target USING expr RPAREN { BUILD($$ = Page::MakeOperator(TRANSLATE, $2, $4)); }
    | CONTAINS expr IN expr RPAREN { BUILD($$ = Page::MakeOperator(CONTAINS, $2, $4)); }
    | RANDOMELEMENT expr RPAREN { BUILD($$ = Page::MakeOperator(RANDOMELEMENT, $2, nullptr)); }
    | MONTHNAMES RPAREN { BUILD($$ = Page::MakeOperator(MONTHNAMES, nullptr, nullptr)); }
    | WEEKDAYS RPAREN { BUILD($$ = Page::MakeOperator(WEEKDAYS, nullptr, nullptr)); }
    | WEEKDAYS expr RPAREN { BUILD($$ = Page::MakeOperator(WEEKDAYS, $2, nullptr)); }
    | KNOWNCHARSETS RPAREN { BUILD($$ = Page::MakeOperator(KNOWNCHARSETS, nullptr, nullptr)); }
    | KNOWNTIMEZONES RPAREN { BUILD($$ = Page::MakeOperator(KNOWNTIMEZONES, nullptr, nullptr)); }
    | INCLUDEARG number RPAREN { BUILD($$ = Page::MakeOperator(INCLUDEARG, $2, nullptr)); }
    ;

/* --- Directives --- */

/* 90..93 */
conditional: D_IF expr COMMENT_END page D_ENDIF COMMENT_END
        { BUILD($$ = Page::MakeIf($2, $4, nullptr, nullptr)); }
    | D_IF expr COMMENT_END page elifs D_ENDIF COMMENT_END
        { BUILD($$ = Page::MakeIf($2, $4, $5, nullptr)); }
    | D_IF expr COMMENT_END page D_ELSE COMMENT_END page D_ENDIF COMMENT_END
        { BUILD($$ = Page::MakeIf($2, $4, nullptr, $7)); }
    | D_IF expr COMMENT_END page elifs D_ELSE COMMENT_END page D_ENDIF COMMENT_END
        { BUILD($$ = Page::MakeIf($2, $4, $5, $8)); }
    ;

/* 94, 95: condition, page, condition, page ... */
elifs: D_ELIF expr COMMENT_END page
        { BUILD($$ = Page::AppendToList(Page::AppendToList(nullptr, $2), $4)); }
    | elifs D_ELIF expr COMMENT_END page
        { BUILD($$ = Page::AppendToList(Page::AppendToList($1, $3), $5)); }
    ;

/* 96, 97: a null loop means mismatching names (already logged). */
loop: D_FOREACH name IN expr COMMENT_END page D_ENDFOR name COMMENT_END
        {
            BUILD($$ = Page::MakeForEach($2, $4, $6, nullptr, nullptr, $8));
            if (!$$)
                YYERROR;
        }
    | D_FOREACH name IN expr COMMENT_END page D_EMPTYFOR name COMMENT_END page
      D_ENDFOR name COMMENT_END
        {
            BUILD($$ = Page::MakeForEach($2, $4, $6, $8, $10, $12));
            if (!$$)
                YYERROR;
        }
    ;

/* 98..101 */
exprlist: expr { BUILD($$ = Page::AppendToList(nullptr, $1)); }
    | exprlist COMMA expr { BUILD($$ = Page::AppendToList($1, $3)); }
    ;
numlist: number { BUILD($$ = Page::AppendToList(nullptr, $1)); }
    | numlist COMMA number { BUILD($$ = Page::AppendToList($1, $3)); }
    ;

/* 102 */
numberset: LPAREN numlist RPAREN { $$ = $2; }
    ;

/* 103, 104 */
include: INCLUDE qstring COMMENT_END { BUILD($$ = Page::MakeInclude($2, nullptr)); }
    | INCLUDE qstring LPAREN exprlist RPAREN COMMENT_END { BUILD($$ = Page::MakeInclude($2, $4)); }
    ;

/* 105..107, then the menus 108..143: value, choices or period, default,
 * display. */
element: conditional { $$ = $1; }
    | loop { $$ = $1; }
    | include { $$ = $1; }
    /* with DEFAULT and DISPLAY */
    | D_NUMERICMENU expr DEFAULT expr IN numberset DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_NUMERICMENU, $2, $6, $4, $8)); }
    | D_TIMEMENU expr DEFAULT expr IN numberset DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_TIMEMENU, $2, $6, $4, $8)); }
    | D_SIZEMENU expr DEFAULT expr IN numberset DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_SIZEMENU, $2, $6, $4, $8)); }
    | D_ENUMMENU expr DEFAULT expr IN expr DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_ENUMMENU, $2, $6, $4, $8)); }
    | D_STRINGMENU expr DEFAULT expr IN expr DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_STRINGMENU, $2, $6, $4, $8)); }
    | D_MAILBOXMENU expr DEFAULT expr IN expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_MAILBOXMENU, $2, $6, $4, nullptr)); }
    | D_MAILBOXMENU expr DEFAULT expr IN expr NOINBOX COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_MAILBOXMENU, $2, $6, $4, Page::MakeText("NOINBOX"))); }
    | D_BOOLMENU expr DEFAULT expr DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_BOOLMENU, $2, nullptr, $4, $6)); }
    /* with DISPLAY, without DEFAULT */
    | D_NUMERICMENU expr IN numberset DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_NUMERICMENU, $2, $4, nullptr, $6)); }
    | D_TIMEMENU expr IN numberset DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_TIMEMENU, $2, $4, nullptr, $6)); }
    | D_SIZEMENU expr IN numberset DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_SIZEMENU, $2, $4, nullptr, $6)); }
    | D_ENUMMENU expr IN expr DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_ENUMMENU, $2, $4, nullptr, $6)); }
    | D_STRINGMENU expr IN expr DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_STRINGMENU, $2, $4, nullptr, $6)); }
    | D_MAILBOXMENU expr IN expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_MAILBOXMENU, $2, $4, nullptr, nullptr)); }
    | D_MAILBOXMENU expr IN expr NOINBOX COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_MAILBOXMENU, $2, $4, nullptr, Page::MakeText("NOINBOX"))); }
    | D_BOOLMENU expr DISPLAY expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_BOOLMENU, $2, nullptr, nullptr, $4)); }
    /* with DEFAULT, without DISPLAY */
    | D_NUMERICMENU expr DEFAULT expr IN numberset COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_NUMERICMENU, $2, $6, $4, nullptr)); }
    | D_TIMEMENU expr DEFAULT expr IN numberset COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_TIMEMENU, $2, $6, $4, nullptr)); }
    | D_SIZEMENU expr DEFAULT expr IN numberset COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_SIZEMENU, $2, $6, $4, nullptr)); }
    | D_ENUMMENU expr DEFAULT expr IN expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_ENUMMENU, $2, $6, $4, nullptr)); }
    | D_STRINGMENU expr DEFAULT expr IN expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_STRINGMENU, $2, $6, $4, nullptr)); }
    | D_BOOLMENU expr DEFAULT expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_BOOLMENU, $2, nullptr, $4, nullptr)); }
    /* neither */
    | D_NUMERICMENU expr IN numberset COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_NUMERICMENU, $2, $4, nullptr, nullptr)); }
    | D_TIMEMENU expr IN numberset COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_TIMEMENU, $2, $4, nullptr, nullptr)); }
    | D_SIZEMENU expr IN numberset COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_SIZEMENU, $2, $4, nullptr, nullptr)); }
    | D_ENUMMENU expr IN expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_ENUMMENU, $2, $4, nullptr, nullptr)); }
    | D_STRINGMENU expr IN expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_STRINGMENU, $2, $4, nullptr, nullptr)); }
    | D_BOOLMENU expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_BOOLMENU, $2, nullptr, nullptr, nullptr)); }
    /* time menus with a PERIOD */
    | D_DAYTIMEMENU expr DEFAULT expr PERIOD number COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_DAYTIMEMENU, $2, $6, $4, nullptr)); }
    | D_DAYTIMEMENU expr PERIOD number COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_DAYTIMEMENU, $2, $4, nullptr, nullptr)); }
    | D_DAYTIMEMENU expr DEFAULT expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_DAYTIMEMENU, $2, nullptr, $4, nullptr)); }
    | D_DAYTIMEMENU expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_DAYTIMEMENU, $2, nullptr, nullptr, nullptr)); }
    | D_CALENDARTIMEMENU expr PERIOD number COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_CALENDARTIMEMENU, $2, $4, nullptr, nullptr)); }
    | D_CALENDARTIMEMENU expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_CALENDARTIMEMENU, $2, nullptr, nullptr, nullptr)); }
    | D_LOCALCALENDARTIMEMENU expr PERIOD number COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_LOCALCALENDARTIMEMENU, $2, $4, nullptr, nullptr)); }
    | D_LOCALCALENDARTIMEMENU expr COMMENT_END
        { BUILD($$ = Page::MakeMenu(D_LOCALCALENDARTIMEMENU, $2, nullptr, nullptr, nullptr)); }
    ;

/* --- Substitutions --- */

/* 144..163: plain prefixes; 164..170: prefixes with an argument, the "("
 * forms of DATETIME and LOCALDATETIME stored under their ":" ids. */
prefix: P_HTML { BUILD($$ = Page::MakeCall(P_HTML, nullptr)); }
    | P_HTMLUTF8 { BUILD($$ = Page::MakeCall(P_HTMLUTF8, nullptr)); }
    | P_URL { BUILD($$ = Page::MakeCall(P_URL, nullptr)); }
    | P_MAILBOXRAWNAME { BUILD($$ = Page::MakeCall(P_MAILBOXRAWNAME, nullptr)); }
    | P_MAILBOXNAME { BUILD($$ = Page::MakeCall(P_MAILBOXNAME, nullptr)); }
    | P_MAILBOXLASTNAME { BUILD($$ = Page::MakeCall(P_MAILBOXLASTNAME, nullptr)); }
    | P_URLMAILBOXPARENT { BUILD($$ = Page::MakeCall(P_URLMAILBOXPARENT, nullptr)); }
    | P_JAVASCRIPT { BUILD($$ = Page::MakeCall(P_JAVASCRIPT, nullptr)); }
    | P_SIZE { BUILD($$ = Page::MakeCall(P_SIZE, nullptr)); }
    | P_ROUNDSIZE { BUILD($$ = Page::MakeCall(P_ROUNDSIZE, nullptr)); }
    | P_TIME { BUILD($$ = Page::MakeCall(P_TIME, nullptr)); }
    | P_DATETIMESHORT { BUILD($$ = Page::MakeCall(P_DATETIMESHORT, nullptr)); }
    | P_DATETIME { BUILD($$ = Page::MakeCall(P_DATETIME, nullptr)); }
    | P_LOCALDATETIMESHORT { BUILD($$ = Page::MakeCall(P_LOCALDATETIMESHORT, nullptr)); }
    | P_LOCALDATETIME { BUILD($$ = Page::MakeCall(P_LOCALDATETIME, nullptr)); }
    | P_LOCALDATE { BUILD($$ = Page::MakeCall(P_LOCALDATE, nullptr)); }
    | P_DATEWEEK { BUILD($$ = Page::MakeCall(P_DATEWEEK, nullptr)); }
    | P_DATE { BUILD($$ = Page::MakeCall(P_DATE, nullptr)); }
    | P_INDEX1 { BUILD($$ = Page::MakeCall(P_INDEX1, nullptr)); }
    | P_INDEX { BUILD($$ = Page::MakeCall(P_INDEX, nullptr)); }
    | P_DATETIME_ARG expr RPAREN COLON { BUILD($$ = Page::MakeCall(P_DATETIME, $2)); }
    | P_LOCALDATETIME_ARG expr RPAREN COLON { BUILD($$ = Page::MakeCall(P_LOCALDATETIME, $2)); }
    | P_HTMLTRUNCATED expr RPAREN COLON { BUILD($$ = Page::MakeCall(P_HTMLTRUNCATED, $2)); }
    | P_HTMLTRUNCATED number RPAREN COLON { BUILD($$ = Page::MakeCall(P_HTMLTRUNCATED, $2)); }
    | P_HTMLSUBST exprlist RPAREN COLON { BUILD($$ = Page::MakeCall(P_HTMLSUBST, $2)); }
    | P_HTMLSUBSTMAILBOX exprlist RPAREN COLON
        { BUILD($$ = Page::MakeCall(P_HTMLSUBSTMAILBOX, $2)); }
    | P_HTMLSUBSTROUNDSIZE exprlist RPAREN COLON
        { BUILD($$ = Page::MakeCall(P_HTMLSUBSTROUNDSIZE, $2)); }
    ;

/* 171, 172 */
substitution: SUBST_OPEN expr SUBST_CLOSE { BUILD($$ = Page::MakePair($2, nullptr)); }
    | prefix expr SUBST_CLOSE { BUILD($$ = Page::MakePair($2, $1)); }
    ;

/* --- Pages --- */

/* 173, 174: input without tokens is an empty page in every mode; only a page
 * parse builds a node for it, so a blank data set or table leaks nothing. */
page: items { BUILD($$ = Page::AppendToSequence(nullptr, $1)); }
    | %empty
        {
            BUILD($$ = cgparser_page_mode() ? Page::AppendToSequence(nullptr, Page::MakeText(""))
                                            : nullptr);
        }
    ;

/* 175..180 */
items: page_text { BUILD($$ = Page::AppendToSequence(nullptr, $1)); }
    | element { BUILD($$ = Page::AppendToSequence(nullptr, $1)); }
    | substitution { BUILD($$ = Page::AppendToSequence(nullptr, $1)); }
    | items page_text { BUILD($$ = Page::AppendToSequence($1, $2)); }
    | items element { BUILD($$ = Page::AppendToSequence($1, $2)); }
    | items substitution { BUILD($$ = Page::AppendToSequence($1, $2)); }
    ;

%%

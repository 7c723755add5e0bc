// Internal: what the generated scanner (parser.l), the generated parser
// (parser.y) and cgp::FileParser share. Every function here is called only
// under cgp::FileParser::ParserMutex().
#pragma once

#include <string>

// Start conditions selected by the begin functions: 1 data set, 2 router
// table, 3 page text (pages move on to 4..6 by themselves). Each empties the
// start-condition stack first.
void cgparser_begin_dataset();
void cgparser_begin_router();
void cgparser_begin_wssp();

// Attaches the text of the next parse and names it in error lines. The
// scanner reads the text in place, in one pass: two NUL bytes are appended
// to it as its end marks, and it must stay as it is until cgparser_finish.
// NUL bytes inside the text do not end it. String input keeps syntax
// errors quiet.
void cgparser_attach_text(std::string& text, const char* source_name, bool string_input);

// Runs the parser: 0 success, 1 syntax error, 2 too deep.
int cgparser_parse();
// After a parse: frees the token text, the input buffers and the start
// condition stack, detaches the input and resets all scanner state.
void cgparser_finish();
// Whether the running parse is in page mode (page nodes are built only then).
bool cgparser_page_mode();

// The error reporter: logs one line naming the source, the message, the
// last token's text and its position, unless the input is a string.
int cgparser_error(const char* message);
// The scanner: the next token number; text-carrying tokens leave their text
// in the parser's semantic value.
int cgparser_lex();
// The parser's token source: the scanner, plus one extra router line end
// before the end of a router table, so its last line needs no line end.
int cgparser_next_token();

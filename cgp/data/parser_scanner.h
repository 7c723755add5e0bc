// Internal: what the generated scanner (parser.l), the generated parser
// (parser.y) and cgp::FileParser share. Every function here is called only
// under cgp::FileParser::ParserMutex().
#pragma once

#include <cstddef>
#include <cstdio>

// Start conditions selected by the begin functions: 1 data set, 2 router
// table, 3 page text (pages move on to 4..6 by themselves). Each empties the
// start-condition stack first.
void cgparser_begin_dataset();
void cgparser_begin_router();
void cgparser_begin_wssp();

// Attaches the input of the next parse and names it in error lines: an open
// file (not owned), or the bytes of a string (not copied; they must outlive
// the parse). String input keeps syntax errors quiet.
void cgparser_attach_file(std::FILE* file, const char* source_name);
void cgparser_attach_string(const char* text, size_t length);

// Runs the parser: 0 success, 1 syntax error, 2 too deep.
int cgparser_parse();
// After a parse: frees the token text, the input buffers and the start
// condition stack, detaches the input and resets all scanner state.
void cgparser_finish();
// Whether reading the attached file failed during the parse (the scanner
// then saw an early end of input, so the parse result does not count).
bool cgparser_read_failed();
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

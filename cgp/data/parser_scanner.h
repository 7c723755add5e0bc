// Internal: what the generated scanner (parser.l), the generated parser
// (parser.y) and cgp::FileParser share. Every function here is called only
// under cgp::FileParser::ParserMutex().
#pragma once

#include <string>

// Start conditions selected by the begin functions: 1 data set, 2 router
// table, 3 page text (pages move on to 4..6 by themselves). Each empties the
// start-condition stack first, and throws std::bad_alloc when the stack
// cannot be had.
void cgparser_begin_dataset();
void cgparser_begin_router();
void cgparser_begin_wssp();

// Attaches the text of the next parse and names it in error lines. The
// scanner reads the text in place, in one pass: two NUL bytes are appended
// to it as its end marks, and it must stay as it is until cgparser_finish.
// NUL bytes inside the text do not end it. String input keeps syntax
// errors quiet. Throws std::bad_alloc when the scanner's own state cannot
// be had; cgparser_finish still clears what was made.
void cgparser_attach_text(std::string& text, const char* source_name, bool string_input);

// Runs the parser: 0 success, 1 syntax error, 2 too deep. Never throws:
// memory that runs out in the scanner or in a rule's builders fails the
// parse (1 or 2), logged as "memory exhausted" and told by
// cgparser_out_of_memory().
int cgparser_parse();
// After a parse: frees the token text, the input buffers and the start
// condition stack, detaches the input and resets all scanner state. Never
// throws.
void cgparser_finish();
// Whether the running parse is in page mode (page nodes are built only then).
bool cgparser_page_mode();
// Marks the running parse as failed for want of memory, and tells whether it
// was (until cgparser_finish).
void cgparser_note_out_of_memory();
bool cgparser_out_of_memory();

// The error reporter: logs one line naming the source, the message, the
// last token's text and its position, unless the input is a string.
int cgparser_error(const char* message);
// The same line for a file whose failure lies outside a parse (reading it,
// or what its caller builds from it): near no token, at line 0, column 0.
// Takes no lock. Never throws: a line that cannot be made is dropped.
void cgparser_file_error(const std::string& source_name, const char* message);
// The scanner: the next token number; text-carrying tokens leave their text
// in the parser's semantic value.
int cgparser_lex();
// The parser's token source: the scanner, plus one extra router line end
// before the end of a router table, so its last line needs no line end.
int cgparser_next_token();

// Escapes for what web-skin pages insert into HTML, URLs and scripts: the
// substitution prefixes and the menus' option lists. Pure functions, safe
// from several threads.
#pragma once

#include <string>

namespace cgp::page_escape {

// "&", "\"", "<" and ">" as "&amp;", "&quot;", "&lt;" and "&gt;": safe in
// element text and in a double-quoted attribute.
std::string Html(const std::string& text);
// Only "<" and ">" as "&lt;" and "&gt;": element text that may carry entities
// of its own (translated labels), which "&" keeps working.
std::string Tags(const std::string& text);
// Every byte outside A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex
// digits: the text stays one URL component whatever it holds.
std::string Url(const std::string& text);
// For a JavaScript string literal in either quotes: backslash, apostrophe
// and double quote get a backslash; line feed, carriage return, U+2028 and
// U+2029 are written as escapes (each would end the literal); every "<" as
// "\u003C", so neither the text nor its neighbours can close or hide the
// script element around it.
std::string JavaScript(const std::string& text);

} // namespace cgp::page_escape

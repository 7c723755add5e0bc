// zan::string and the text helpers every subsystem shares: the lower-case
// table, the string key hash, a line reader that accepts every line end, and
// has_key. None of them keeps state; all may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zan {

namespace detail {
constexpr std::array<unsigned char, 256> BuildLowerCaseTable()
{
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(i);
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = static_cast<unsigned char>(c + ('a' - 'A'));
    table[0x8A] = 0x9A;
    table[0x8C] = 0x9C;
    table[0x8E] = 0x9E;
    table[0x9F] = 0xFF;
    table[0xD7] = 0xD0;
    table[0xF7] = 0xF0;
    table[0xFF] = 0xDF;
    return table;
}
} // namespace detail

// The system's lower-case table: A..Z and seven Latin-1/CP1252 pairs fold,
// every other byte maps to itself. Applied once per byte, never repeatedly.
// Built at compile time, so it is usable during static initialisation.
inline constexpr std::array<unsigned char, 256> LowerCaseTable = detail::BuildLowerCaseTable();

inline char LowerCase(char c)
{
    return static_cast<char>(LowerCaseTable[static_cast<unsigned char>(c)]);
}

// A standard byte string with case-insensitive helpers; adds no data.
class string : public std::string {
public:
    using std::string::string;
    string() = default;
    string(const std::string& s) : std::string(s) {}
    string(std::string&& s) noexcept : std::string(std::move(s)) {}
    string(std::string_view s) : std::string(s) {}
    string(const string&) = default;
    string(string&&) noexcept = default;
    string& operator=(const string&) = default;
    string& operator=(string&&) noexcept = default;
    string& operator=(const std::string& s) { std::string::operator=(s); return *this; }
    string& operator=(std::string&& s) noexcept { std::string::operator=(std::move(s)); return *this; }
    string& operator=(const char* s) { std::string::operator=(s); return *this; }

    // A copy with the bytes from pos on mapped through the lower-case table.
    string ToLower(size_type pos = 0) const;
    // The same mapping in place; returns *this.
    string& lowerize(size_type pos = 0);
    // Same length and equal bytes after the lower-case table.
    bool iequals(std::string_view other) const;
    // Whether the text from pos begins with prefix, folding A..Z only
    // (strncasecmp in the C locale); false when prefix is longer than the rest.
    bool istarts(std::string_view prefix, size_type pos = 0) const;
    // Replaces every occurrence of from by to, never rescanning inserted
    // text; true when at least one replacement was made.
    bool replace_all(std::string_view from, std::string_view to);
    // The pieces between runs of separator characters; with maximum > 0 the
    // last piece is the whole rest of the text. 0 is unlimited.
    std::vector<string> split(std::string_view separators, size_t maximum = 0) const;
};

// The system's key hash: h = 5 * h + c over the bytes up to the first NUL,
// c taken as a signed byte, unsigned 32-bit arithmetic.
uint32_t KeyHash(std::string_view key);

struct string_hash {
    size_t operator()(std::string_view key) const { return KeyHash(key); }
};

// Hash containers keyed by zan::string with the system's key hash.
template <class V>
using string_map = std::unordered_map<string, V, string_hash>;
using string_set = std::unordered_set<string, string_hash>;

// Reads one line ending in LF, CR, CR LF or LF CR, without its line end.
// On the process's standard input the byte after a CR or LF is only looked
// at when already buffered, so a reply is never held up by the next line.
// Stream state and positions follow std::getline's conventions.
std::istream& getline(std::istream& in, std::string& line);
// The same, adding to taken the number of characters consumed (the line and
// its line end), so a caller can follow the stream position without asking
// the stream (tellg on a file stream asks the system each time).
std::istream& getline(std::istream& in, std::string& line, std::streamoff& taken);
// Reads a line in pieces of at most max (> 0) characters: the next piece
// of the current line, adding what it consumed to taken, and answers true
// when the line ended with it. continued is false for the first piece of a
// line and true for the others. The pieces of a line, joined, are what
// zan::getline answers, and the stream is left in the state it leaves.
bool getline_piece(std::istream& in, std::string& piece, size_t max, bool continued, std::streamoff& taken);
// Reads one line keeping at most limit (> 0) characters of it: the rest of
// a longer line is read and dropped, and over tells that it was.
std::istream& getline(std::istream& in, std::string& line, size_t limit, bool& over);

// The characters that the stream buffer of in already holds and that the
// next reads will take first; empty when it holds none (always so on the
// process's standard input). Valid until the stream is used again.
std::string_view BufferedInput(std::istream& in);
// Takes count characters of BufferedInput(in) at once, as that many reads
// of one character would; count must not exceed its size.
void SkipBufferedInput(std::istream& in, size_t count);
// Gives back the last count characters taken, when the stream buffer still
// holds them, so that the next reads take them again; false, with nothing
// changed, when it does not.
bool UngetBufferedInput(std::istream& in, size_t count);

// Whether the container holds key.
template <class Container, class Key>
bool has_key(const Container& container, const Key& key)
{
    return container.find(key) != container.end();
}

// Whether the map holds key; stores the entry found (or end()) in it.
template <class Map, class Key, class Iterator>
bool has_key(Map& map, const Key& key, Iterator& it)
{
    it = map.find(key);
    return it != map.end();
}

} // namespace zan

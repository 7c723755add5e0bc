/*
 * Turns data-set trees into text and reads data-block text back into bytes. EscapeString and
 * UnescapeString convert special characters, Quote leaves atom-only strings bare and quotes the
 * rest, and ToString hands the root to Level. Level prints each node by its type and nests a Level
 * one deeper for each child. Its line breaks are ChangeLine objects, which print nothing in
 * compact form. DecodeDataBlock turns base64 text back into bytes through a table built on its
 * first call.
 */
#include "cgp/data/dataset_text.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "foundation/base64.h"

namespace cgp {

namespace {

// Written for a null array item: it reads back, where nothing would not.
constexpr const char* kNullItem = "#NULL#";
// Written for an empty data block, whose bare brackets would not read back.
constexpr const char* kEmptyDataBlock = "====";

bool IsAtomCharacter(char c)
{
    // These are the characters a string may hold and still print without quotes; Quote requires
    // every character to be one of them.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

// Null nodes (and types the format does not know) print nothing.
bool IsPrintable(const DataSet& value)
{
    // Only types 1 to 4 are handled by Level's switch: string, array, dictionary and data block.
    return value.get() != nullptr && value->type >= 1 && value->type <= 4;
}

// Maps a standard base64 character to its six-bit value, for example 'a' to 26 and '9' to 61;
// every other character, '=' included, gives 0.
int DataBlockValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

// The six-bit value of each base64 character ("=" counts as 0); kSkip for
// the bytes a data block's text may carry but that are not data.
struct DataBlockTable {
    static constexpr unsigned char kSkip = 0xFF;
    unsigned char value[256];

    DataBlockTable()
    {
        for (int c = 0; c < 256; ++c) {
            const char ch = static_cast<char>(c);
            // Letters, digits, '+', '/' and '=' are data; every other byte, including '_' and '.',
            // is marked kSkip.
            const bool data = (IsAtomCharacter(ch) && ch != '_' && ch != '.') || ch == '+' ||
                              ch == '/' || ch == '=';
            value[c] = data ? static_cast<unsigned char>(DataBlockValue(ch)) : kSkip;
        }
    }
};

} // namespace

std::string EscapeString(const std::string& text)
{
    // One pass, runs without escapes copied whole: every printed string
    // comes through here.
    std::string escaped;
    // The result is never shorter than the input except for dropped carriage returns, so this
    // usually avoids regrowth.
    escaped.reserve(text.size());
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* replacement;
        switch (text[i]) {
        case '\\':
            replacement = "\\\\";
            break;
        case '\r':
            // A carriage return is dropped rather than escaped, so it does not come back from
            // UnescapeString.
            replacement = "";
            break;
        case '\n':
            replacement = "\\e";
            break;
        case '\t':
            replacement = "\\t";
            break;
        case '"':
            replacement = "\\\"";
            break;
        case '\0':
            replacement = "\\0";
            break;
        default:
            // Ordinary characters stay in the pending run that starts at from.
            continue;
        }
        // For the text a"b: at i = 1 the run "a" is copied, then a backslash and a quote are
        // added, and from becomes 2 so that the final append copies "b".
        escaped.append(text, from, i - from);
        escaped += replacement;
        from = i + 1;
    }
    escaped.append(text, from, std::string::npos);
    return escaped;
}

std::string UnescapeString(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    // Runs between backslashes are copied whole: most strings have none.
    size_t from = 0;
    for (;;) {
        const size_t backslash = text.find('\\', from);
        if (backslash == std::string::npos) {
            result.append(text, from, std::string::npos);
            return result;
        }
        result.append(text, from, backslash - from);
        // A lone trailing backslash has nothing after it to escape and is kept as it is.
        if (backslash + 1 == text.size()) {
            result += '\\';
            return result;
        }
        const char c = text[backslash + 1];
        switch (c) {
        case '\\':
        case '"':
            result += c;
            break;
        case '0':
            result += '\0';
            break;
        case 'e':
            result += '\n';
            break;
        case 't':
            result += '\t';
            break;
        // An unknown escape keeps both characters, so \x stays \x.
        default:
            result += '\\';
            result += c;
            break;
        }
        from = backslash + 2;
    }
}

std::string DataSet::Quote(const std::string& text)
{
    std::string escaped = EscapeString(text);
    // Any escape adds a backslash, which is not an atom character, so an escaped string is always
    // quoted. An empty string is quoted too, so it prints as "" rather than as nothing; abc_1.2
    // stays bare while a b becomes "a b".
    if (!escaped.empty() && std::all_of(escaped.begin(), escaped.end(), IsAtomCharacter))
        return escaped;
    return '"' + escaped + '"';
}

std::string DataSet::ToString(const DataSet& value, bool pretty)
{
    // The pretty flag is inverted into Level's compact flag, and the root starts at level 0.
    return Level(0, value, !pretty).ToString();
}

std::ostream& ChangeLine::operator()(std::ostream& out) const
{
    // A negative level indents like level 0.
    if (!compact)
        out << std::endl << std::string(2 * static_cast<size_t>(std::max(level, 0)), ' ');
    return out;
}

std::ostream& Level::operator()(std::ostream& out) const
{
    if (!IsPrintable(value))
        return out;
    const data_set& node = *value;
    switch (node.type) {
    case 1:
        out << DataSet::Quote(node.value);
        break;
    case 2:
        // An array breaks the line before its parenthesis and puts each item one level deeper: at
        // level 1 the items are indented by 4 blanks.
        out << ChangeLine(level, compact) << '(';
        for (size_t i = 0; i < node.items.size(); ++i) {
            out << ChangeLine(level + 1, compact);
            if (IsPrintable(node.items[i]))
                out << Level(level + 1, node.items[i], compact);
            else
                out << kNullItem;
            if (i + 1 < node.items.size())
                out << ',';
        }
        out << ChangeLine(level, compact) << ')';
        break;
    case 3: {
        std::vector<const std::pair<const zan::string, DataSet>*> entries;
        entries.reserve(node.map.size());
        for (const auto& entry : node.map) {
            // Entries with an empty key or an unprintable value are left out before sorting.
            if (!entry.first.empty() && IsPrintable(entry.second))
                entries.push_back(&entry);
        }
        // std::string compares bytes as unsigned, so keys sort by byte value.
        std::sort(entries.begin(), entries.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
        out << ChangeLine(level, compact) << '{';
        for (const auto* entry : entries) {
            out << ChangeLine(level + 1, compact) << DataSet::Quote(entry->first) << " = "
                << Level(level + 1, entry->second, compact) << ';';
        }
        out << ChangeLine(level, compact) << '}';
        break;
    }
    case 4:
        out << '[' << (node.value.empty() ? kEmptyDataBlock : zan::base64::Encode(node.value, false))
            << ']';
        break;
    }
    return out;
}

std::string DecodeDataBlock(const std::string& text)
{
    // One pass, no copy of the filtered characters: a block is decoded per
    // parsed data block, and a byte table beats the character tests.
    static const DataBlockTable l_Table;
    // Four characters give at most three bytes, so size / 4 * 3 bounds the output; skipped
    // characters only lower the real count. For example, 8 characters reserve 6 bytes.
    std::string bytes(text.size() / 4 * 3, '\0');
    char* out = bytes.data();
    char group[4];
    unsigned values[4];
    int filled = 0;
    for (const char c : text) {
        // The cast to unsigned char keeps bytes above 127 from giving a negative index.
        const unsigned char value = l_Table.value[static_cast<unsigned char>(c)];
        if (value == DataBlockTable::kSkip)
            continue;
        group[filled] = c;
        values[filled] = value;
        if (++filled < 4)
            continue;
        // For the group TWFu the values 19, 22, 5 and 46 give the bytes 77, 97 and 110.
        filled = 0;
        if (group[0] != '=')
            *out++ = static_cast<char>((values[0] << 2) | (values[1] >> 4));
        if (group[2] != '=')
            *out++ = static_cast<char>(((values[1] << 4) | (values[2] >> 2)) & 0xFF);
        if (group[3] != '=')
            *out++ = static_cast<char>(((values[2] << 6) | values[3]) & 0xFF);
    }
    // This trims to the bytes actually written; a trailing group of fewer than four characters was
    // never emitted.
    bytes.resize(static_cast<size_t>(out - bytes.data()));
    return bytes;
}

} // namespace cgp

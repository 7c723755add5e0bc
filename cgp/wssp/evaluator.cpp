// WSSPPage::Evaluate: the value of an expression node of a page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/wssp/frame.h"
#include "cgp/wssp/page_escape.h"
#include "cgp/wssp/page_tokens.h"
#include "cgp/wssp/wssp_page.h"
#include "foundation/datetime.h"
#include "foundation/string.h"

namespace cgp {

namespace {

namespace token = page_token;

// The entry of a dictionary under key, or null; never inserts.
const DataSet* Find(const DataSet& dictionary, const std::string& key)
{
    if (!dictionary.get() || dictionary->type != 3)
        return nullptr;
    auto it = dictionary->map.find(zan::string(key));
    return it == dictionary->map.end() ? nullptr : &it->second;
}

DataSet FoundOrNull(const DataSet* found)
{
    return found ? *found : DataSet();
}

// The leading decimal digits of text; 0 without any, saturated at the
// largest 64-bit number.
uint64_t ReadUnsigned64(const std::string& text)
{
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (number > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        number = number * 10 + digit;
    }
    return number;
}

// The same saturated at the largest 32-bit number.
uint32_t ReadUnsigned(const std::string& text)
{
    const uint64_t number = ReadUnsigned64(text);
    return number > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(number);
}

// The "name[index]" entry of the running loop named name; null when no
// such loop runs.
const DataSet* LoopIndexEntry(const WSSPPage::Frame& frame, const WSSPPage* name_node)
{
    return name_node ? Find(frame.locals, name_node->text + "[index]") : nullptr;
}

// The position of the running loop named name, read from its
// "name[index]" entry; false when no such loop runs.
bool LoopIndex(const WSSPPage::Frame& frame, const WSSPPage* name_node, uint32_t& index)
{
    const DataSet* entry = LoopIndexEntry(frame, name_node);
    if (!entry)
        return false;
    index = ReadUnsigned((*entry)->value);
    return true;
}

const WSSPPage* Child(const WSSPPage* node, size_t i)
{
    return i < node->children.size() ? node->children[i] : nullptr;
}

std::string Date(uint64_t time, const std::string& picture, bool local)
{
    return WSSPPage::FormatDate(time, picture, local, WSSPPage::MonthNames(),
                                WSSPPage::WeekdayNames(), WSSPPage::DayPeriodNames());
}

// A time of day within 20 hours of now, else a date.
std::string ShortDate(uint64_t time, bool local)
{
    const time_t clock = zan::datetime::Now(false).ToTime();
    const uint64_t now = clock > 0 ? static_cast<uint64_t>(clock) : 0;
    const uint64_t distance = time > now ? time - now : now - time;
    return Date(time, distance < 72000 ? "^H:^m:^s" : "^Y/^N/^D", local);
}

// The picture of "%%DATETIME(p):": a quoted picture, or a name looked up in
// the locals' "DatePictures"; the default without either.
std::string DateTimePicture(const WSSPPage* prefix, const WSSPPage::Frame& frame)
{
    std::string picture = "^h:^m:^s ^W ^D-^M-^Y";
    const WSSPPage* argument = Child(prefix, 0);
    if (!argument)
        return picture;
    if (argument->type == WSSPPage::Text)
        return argument->text;
    if (const DataSet* pictures = Find(frame.locals, "DatePictures")) {
        std::string name = argument->text;
        if (WSSPPage::TranslateKey(name, *pictures))
            picture = name;
    }
    return picture;
}

// Applies a substitution prefix to result, a clone the substitution owns.
void ApplyPrefix(const WSSPPage* prefix, const WSSPPage* substitution, DataSet& result,
                 const WSSPPage::Frame& frame)
{
    std::string& text = result->value;
    const uint64_t time = ReadUnsigned64(text);
    if (prefix->value >= token::FirstHtmlSubst && prefix->value <= token::LastHtmlSubst) {
        text = page_escape::Html(text);
        return;
    }
    switch (prefix->value) {
    case token::Html:
    case token::HtmlUtf8: text = page_escape::Html(text); break;
    case token::Url:
    case token::UrlMailboxParent: text = page_escape::Url(text); break;
    case token::JavaScript: text = page_escape::JavaScript(text); break;
    case token::DateTimeShort: text = ShortDate(time, false); break;
    case token::LocalDateTimeShort: text = ShortDate(time, true); break;
    case token::DateTime: text = Date(time, DateTimePicture(prefix, frame), false); break;
    case token::LocalDateTime: text = Date(time, DateTimePicture(prefix, frame), true); break;
    case token::Date: text = Date(time, "^Y/^N/^D", false); break;
    case token::LocalDate: text = Date(time, "^Y/^N/^D", true); break;
    case token::DateWeek: text = Date(time, "^W, ^Y/^N/^D", false); break;
    case token::Index1: {
        result->SetTypeIfNull(1);
        uint32_t index = 0;
        if (LoopIndex(frame, Child(substitution, 1), index))
            text = std::to_string(static_cast<uint64_t>(index) + 1);
        break;
    }
    case token::Index:
        // The entry's own text: only the one-based form is computed.
        result->SetTypeIfNull(1);
        if (const DataSet* entry = LoopIndexEntry(frame, Child(substitution, 1)))
            text = (*entry)->value;
        break;
    default: break; // the other prefixes leave the text as it is
    }
}

DataSet Substitute(const WSSPPage* node, const DataSet& expression,
                                     const WSSPPage::Frame& frame)
{
    DataSet result = DataSet::Clone(expression);
    const WSSPPage* prefix = Child(node, 0);
    if (prefix && prefix->type == WSSPPage::Call && prefix->value >= token::FirstPrefix
        && prefix->value <= token::LastPrefix)
        ApplyPrefix(prefix, node, result, frame);
    return result;
}

DataSet StringWhen(bool condition)
{
    return DataSet(condition);
}

bool Contains(const DataSet& needle, const DataSet& haystack)
{
    if (needle->type != 1)
        return false;
    const std::string& text = needle->value;
    switch (haystack->type) {
    case 1: return haystack->value.find(text) != std::string::npos;
    case 2:
        for (const DataSet& item : haystack->items)
            if (item->value == text)
                return true;
        return false;
    case 3: return zan::has_key(haystack->map, zan::string(text));
    default: return false;
    }
}

// The value of a call or operator node whose operands evaluated to a and b.
DataSet EvaluateCall(const WSSPPage* node, const DataSet& a, const DataSet& b,
                                       WSSPPage::Frame& frame)
{
    switch (node->value) {
    case token::IncludeArg: {
        const WSSPPage* number = Child(node, 0);
        if (!number)
            return DataSet();
        const DataSet* arguments = frame.Local("INCLUDEARG");
        const int n = number->type == WSSPPage::Number ? number->value : -1;
        if (arguments && n >= 0 && static_cast<size_t>(n) < (*arguments)->items.size())
            return (*arguments)->items[static_cast<size_t>(n)];
        return DataSet(1);
    }
    case token::Exists:
    case token::DoesNotExist: {
        DataSet result;  // stays null: EXISTS(EXISTS(x)) is "NO"
        result->SetBool(a->IsNull() == (node->value == token::DoesNotExist));
        return result;
    }
    case token::Not: return StringWhen(!a->AsBool());
    case token::Equals: return StringWhen(a->value == b->value);
    case token::EqualsNoCase: return StringWhen(zan::string(a->value).iequals(b->value));
    case token::IsIndex:
    case token::IsFirst:
    case token::IsEven: {
        const bool is_index = node->value == token::IsIndex;
        uint32_t index = 0;
        if (!LoopIndex(frame, Child(node, is_index ? 1 : 0), index))
            return DataSet(1);
        if (is_index)
            return StringWhen(index == ReadUnsigned(a->value));
        return StringWhen(node->value == token::IsFirst ? index == 0 : index % 2 == 0);
    }
    case token::Checked: return DataSet(a->AsBool() ? "checked=\"checked\"" : "");
    case token::IsString: return StringWhen(a->type == 1);
    case token::IsArray: return StringWhen(a->type == 2);
    case token::IsDictionary: return StringWhen(a->type == 3);
    case token::IsData: return StringWhen(a->type == 4);
    case token::EmptyString: return DataSet(1);
    case token::EmptyArray: return DataSet(2);
    case token::EmptyDictionary: return DataSet(3);
    case token::String:
    case token::Dictionary:
    case token::Array: {
        const int wanted = node->value == token::String ? 1 : node->value == token::Array ? 2 : 3;
        const DataSet* found = Find(frame.data, a->value);
        return found && (*found)->type == wanted ? *found : DataSet();
    }
    case token::Translate: {
        if (a->type != 1)
            return DataSet();
        std::string text = a->value;
        WSSPPage::TranslateKey(text, b);
        return DataSet(text);
    }
    case token::Contains: return StringWhen(Contains(a, b));
    case token::Member: {
        const WSSPPage* key = Child(node, 1);
        if (a->type != 3 || !key || (key->type != WSSPPage::Text && key->type != WSSPPage::Name))
            return DataSet();
        if (const DataSet* found = Find(a, key->text))
            return *found;
        // One level up only: a dictionary's parent supplies its defaults.
        const DataSet parent = a->GetParent();
        return FoundOrNull(Find(parent, key->text));
    }
    case token::And: return StringWhen(a->AsBool() && b->AsBool());
    case token::Or: return StringWhen(a->AsBool() || b->AsBool());
    default: return DataSet(); // NULL( and the functions this engine leaves out
    }
}

// The value of node whose first two children evaluated to a and b.
[[gnu::noinline]] DataSet EvaluateNode(const WSSPPage* node, const DataSet& a, const DataSet& b,
                                       WSSPPage::Frame& frame)
{
    switch (node->type) {
    case WSSPPage::Text: return DataSet(node->text);
    case WSSPPage::Name: return FoundOrNull(Find(frame.data, node->text));
    case WSSPPage::Substitution: return Substitute(node, b, frame);
    case WSSPPage::Call: return EvaluateCall(node, a, b, frame);
    case WSSPPage::Variable: return FoundOrNull(Find(frame.locals, node->text + "[]"));
    default: return DataSet();
    }
}

} // namespace

DataSet WSSPPage::Evaluate(const WSSPPage* node, Frame& frame)
{
    if (!node)
        return DataSet();
    Frame::Nesting level(frame);
    if (level.TooDeep())
        return DataSet();
    // Kept lean: this frame is on the stack once per level of the tree.
    const DataSet& null = DataSet::NullValue();
    if (node->children.empty())
        return EvaluateNode(node, null, null, frame);
    const DataSet a = Evaluate(node->children[0], frame);
    if (node->children.size() < 2)
        return EvaluateNode(node, a, null, frame);
    const DataSet b = Evaluate(node->children[1], frame);
    return EvaluateNode(node, a, b, frame);
}

bool WSSPPage::TranslateKey(std::string& text, const DataSet& table)
{
    const DataSet* found = Find(table, text);
    if (!found)
        return false;
    text = (*found)->value;
    return true;
}

} // namespace cgp

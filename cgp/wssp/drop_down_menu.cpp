// WSSPPage::RenderMenu: the <option> elements of a menu directive. The page
// around the directive writes the <select> element itself.
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cgp/data/dataset.h"
#include "cgp/wssp/frame.h"
#include "cgp/wssp/page_escape.h"
#include "cgp/wssp/page_tokens.h"
#include "cgp/wssp/wssp_page.h"

namespace cgp {

namespace {

// One entry of a generated option list.
struct DropDownOption {
    std::string value;
    std::string label;
    bool selected = false;
};

bool LooksNumeric(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789-.") == std::string::npos;
}

// The numbers of a menu's parenthesised list, in order.
std::vector<int> NumbersOf(const WSSPPage* list)
{
    std::vector<int> numbers;
    if (!list)
        return numbers;
    if (list->type == WSSPPage::Number) {
        numbers.push_back(list->value);
        return numbers;
    }
    for (const WSSPPage* item : list->children)
        if (item && item->type == WSSPPage::Number)
            numbers.push_back(item->value);
    return numbers;
}

} // namespace

void WSSPPage::RenderMenu(std::ostream& out, const WSSPPage* menu, Frame& frame)
{
    namespace token = page_token;
    const int id = menu->value;
    if (id != token::NumericMenu && id != token::EnumMenu && id != token::StringMenu
        && id != token::BoolMenu) {
        out << "NOT IMPLEMENTED";
        return;
    }

    // Variable, list, default, display. A part the directive leaves out
    // (absent, or the empty node that holds its place) is a null value; only
    // a default that was written shows a default entry.
    const WSSPPage* parts[4] = {};
    DataSet values[4];
    for (size_t i = 0; i < 4 && i < menu->children.size(); ++i) {
        const WSSPPage* part = menu->children[i];
        if (part && part->type != Empty) {
            parts[i] = part;
            values[i] = Evaluate(part, frame);
        }
    }
    const DataSet& variable = values[0];
    const DataSet& list = values[1];
    const DataSet& default_value = values[2];
    const DataSet& display = values[3];
    const bool has_default = parts[2] != nullptr;

    std::vector<DropDownOption> options;
    size_t match = 0;
    switch (id) {
    case token::NumericMenu: {
        const int wanted = variable->AsInt();
        for (int number : NumbersOf(parts[1])) {
            const std::string text = std::to_string(number);
            if (number == wanted)
                match = options.size();  // the last equal number wins
            options.push_back({text, TranslateLabel(text, display) + (number == -1 ? " *" : "")});
        }
        break;
    }
    case token::EnumMenu:
    case token::StringMenu:
        if (list->type == 2) {
            for (size_t i = 0; i < list->items.size(); ++i) {
                const std::string& text = list->items[i]->value;
                options.push_back({id == token::EnumMenu ? std::to_string(i) : text,
                                   TranslateLabel(text, display)});
            }
        }
        match = MatchOption(variable->value, list);
        break;
    case token::BoolMenu:
        options.push_back({"0", TranslateLabel("NO", display)});
        options.push_back({"1", TranslateLabel("YES", display)});
        match = variable->AsBool() ? 1 : 0;
        break;
    }

    size_t selected = match;
    if (has_default) {
        const std::string text = id == token::BoolMenu
                                     ? std::string(default_value->AsBool() ? "YES" : "NO")
                                     : default_value->value;
        options.insert(options.begin(), {"-1", TranslateLabel(text, display) + " *"});
        selected = variable->AsInt() == -1 ? 0 : match + 1;
    }
    if (selected < options.size())
        options[selected].selected = true;

    // Values sit in an attribute and come from page data. Labels keep "&"
    // so that translated labels may carry entities.
    for (const DropDownOption& option : options) {
        out << "<option value=\"" << page_escape::Html(option.value) << "\"";
        if (option.selected)
            out << " selected=\"selected\"";
        out << ">" << page_escape::Tags(option.label) << "</option>";
    }
}

std::string WSSPPage::TranslateLabel(const std::string& text, const DataSet& display)
{
    std::string label = text;
    TranslateKey(label, display);
    return label;
}

size_t WSSPPage::MatchOption(const std::string& text, const DataSet& list)
{
    if (!list.get() || list->type != 2)
        return 0;
    // Numbers match by value ("1.0" is "1"), but only numbers: a word reads
    // as 0 and must not match "0".
    const bool numeric = LooksNumeric(text);
    const double number = numeric ? std::atof(text.c_str()) : 0;
    for (size_t i = 0; i < list->items.size(); ++i) {
        const std::string& item = list->items[i]->value;
        if (item == text)
            return i;
        if (numeric && LooksNumeric(item) && std::fabs(std::atof(item.c_str()) - number) < 0.0001)
            return i;
    }
    return 0;
}

} // namespace cgp

// The static argument operations shared by the command builders.
#include "cgp/cli/cli.h"

namespace cgp {

void CLI::CheckArgument(const zan::string& text)
{
    if (text.empty())
        throw zan::ProtocolException(InvalidArgument, 0);
}

// Passes only a non-null value of the wanted type that has content: type 1 needs non-empty text, 2
// at least one item, 3 at least one entry; any other type fails, and every failure throws
// ProtocolException with InvalidArgument.
void CLI::CheckDataSet(const DataSet& value, int type)
{
    bool ok = false;
    if (!value.null() && value->type == type) {
        switch (type) {
        case 1: ok = !value->value.empty(); break;
        case 2: ok = !value->items.empty(); break;
        case 3: ok = !value->map.empty(); break;
        default: break;
        }
    }
    if (!ok)
        throw zan::ProtocolException(InvalidArgument, 0);
}

zan::string CLI::PrintString(const zan::string& text)
{
    return DataSet::ToString(DataSet(static_cast<const std::string&>(text)), false);
}

zan::string CLI::PrintDataSet(const DataSet& value)
{
    return DataSet::ToString(value, false);
}

// Empty text needs quoting; otherwise only ASCII letters, digits, _, @, . and - are plain.
// Example: a_b-1.c needs none, a b does.
bool CLI::NeedsQuoting(const zan::string& text)
{
    if (text.empty())
        return true;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                     || c == '_' || c == '@' || c == '.' || c == '-';
        if (!plain)
            return true;
    }
    return false;
}

} // namespace cgp

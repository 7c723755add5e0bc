#include <string>
#include <string_view>
#include <vector>

#include <boost/program_options.hpp>

#include "app/quillmate.h"

namespace po = boost::program_options;

namespace {

// A port is decimal digits up to 65535: the parser's own unsigned reading
// would take "-1" as 65535.
struct PortNumber {
    uint16_t value;
};

// Found by the parser through the argument's type.
void validate(boost::any& result, const std::vector<std::string>& values, PortNumber*, int)
{
    po::validators::check_first_occurrence(result);
    const std::string& text = po::validators::get_single_string(values);
    if (text.empty())
        throw po::invalid_option_value(text);
    uint32_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            throw po::invalid_option_value(text);
        number = number * 10 + (c - '0');
        if (number > 65535)
            throw po::invalid_option_value(text);
    }
    result = PortNumber{static_cast<uint16_t>(number)};
}

// Whether an argument asks for set-up as the parser reads it: "--setup",
// an abbreviation of it, or either with "=" and a value, but neither the
// value of an option before it nor anything after "--".
bool AsksForSetup(int argc, char** argv, const po::options_description& description)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        if (argument == "--")
            return false;
        if (!argument.starts_with("--"))
            continue;
        const size_t equals = argument.find('=');
        const po::option_description* option = nullptr;
        try {
            option = description.find_nothrow(std::string(argument.substr(2, equals - 2)), true);
        } catch (const po::error&) {  // ambiguous
            continue;
        }
        if (option == nullptr)
            continue;
        if (option->long_name() == "setup")
            return true;
        if (equals == std::string_view::npos && option->semantic()->max_tokens() > 0)
            ++i;  // its value is the next argument, whatever it looks like
    }
    return false;
}

} // namespace

std::string Quillmate::ParseOptions(int argc, char** argv, std::vector<zan::string>& domains,
                                    zan::string& extension, bool& setup)
{
    // Values land in locals first: a command line that does not parse must
    // change nothing, not even to a default.
    std::string parsedExtension, user, password, ip;
    PortNumber port{};
    std::vector<std::string> parsedDomains;
    po::options_description description;
    description.add_options()
        ("setup", "")
        ("extension", po::value<std::string>(&parsedExtension)->default_value(""), "")
        ("username", po::value<std::string>(&user)->default_value(""), "")
        ("password", po::value<std::string>(&password)->default_value(""), "")
        ("ip", po::value<std::string>(&ip)->default_value("127.0.0.1"), "")
        ("port", po::value<PortNumber>(&port)->default_value(PortNumber{106}, "106"), "")
        ("domain", po::value<std::vector<std::string>>(&parsedDomains), "");
    po::variables_map options;
    try {
        po::store(po::parse_command_line(argc, argv, description), options);
        po::notify(options);
    } catch (const std::exception& e) {
        setup = AsksForSetup(argc, argv, description);
        const std::string reason = e.what();
        return reason.empty() ? "the command line does not parse" : reason;
    }
    extension = parsedExtension;
    m_user = user;
    m_password = password;
    m_ip = ip;
    m_port = port.value;
    domains.assign(parsedDomains.begin(), parsedDomains.end());
    setup = options.count("setup") > 0;
    return "";
}

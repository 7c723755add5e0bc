#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "app/quillmate.h"

namespace po = boost::program_options;

void Quillmate::ParseOptions(int argc, char** argv, std::vector<zan::string>& domains,
                             zan::string& extension, bool& setup)
{
    // Values land in locals first: a command line that does not parse must
    // change nothing, not even to a default.
    std::string parsedExtension, user, password, ip;
    uint16_t port = 0;
    std::vector<std::string> parsedDomains;
    po::options_description description;
    description.add_options()
        ("setup", "")
        ("extension", po::value<std::string>(&parsedExtension)->default_value(""), "")
        ("username", po::value<std::string>(&user)->default_value(""), "")
        ("password", po::value<std::string>(&password)->default_value(""), "")
        ("ip", po::value<std::string>(&ip)->default_value("127.0.0.1"), "")
        ("port", po::value<uint16_t>(&port)->default_value(106), "")
        ("domain", po::value<std::vector<std::string>>(&parsedDomains), "");
    po::variables_map options;
    try {
        po::store(po::parse_command_line(argc, argv, description), options);
        po::notify(options);
    } catch (const std::exception&) {
        return;
    }
    extension = parsedExtension;
    m_user = user;
    m_password = password;
    m_ip = ip;
    m_port = port;
    domains.assign(parsedDomains.begin(), parsedDomains.end());
    setup = options.count("setup") > 0;
}

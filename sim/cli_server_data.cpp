// Reading the simulated CLI server's data file.
#include "sim/cli_server.h"

#include "cgp/data/dataset.h"
#include "cgp/data/file_parser.h"

#include <cstdlib>
#include <new>

namespace sim {

namespace {

std::optional<CLIServerConfig> ReadCLIServerConfig(const std::string& path)
{
    cgp::DataSet root = cgp::DataSet::LoadFromFile(path);
    if (root->type != 3)
        return std::nullopt;
    // Entries are looked up with find: indexing would insert null nodes.
    auto entry = [](const cgp::DataSet& node, const char* key) -> cgp::DataSet {
        if (node->type != 3)
            return cgp::DataSet();
        auto found = node->map.find(key);
        return found == node->map.end() ? cgp::DataSet() : found->second;
    };
    auto text = [&](const cgp::DataSet& node, const char* key, std::string& out) {
        cgp::DataSet value = entry(node, key);
        if (value->type == 1)
            out = value->value;
    };
    auto flag = [&](const char* key, bool& out) {
        cgp::DataSet value = entry(root, key);
        if (value->type == 1)
            out = value->AsBool();
    };

    CLIServerConfig config;
    text(root, "MainDomainName", config.main_domain);
    cgp::DataSet domains = entry(root, "Domains");
    if (domains->type == 2) {
        config.domains.clear();
        for (const cgp::DataSet& item : domains->items)
            config.domains.push_back(item->value);
    }
    text(root, "Stamp", config.stamp);
    bool noStamp = false;
    flag("NoStamp", noStamp);
    config.greeting_stamp = !noStamp;
    flag("RefuseLogins", config.refuse_logins);
    flag("HonourInline", config.honour_inline);
    text(root, "DropOn", config.drop_on);
    text(root, "HangOn", config.hang_on);
    text(root, "StrayBefore", config.stray_before);
    std::string hold;
    text(root, "HoldMs", hold);
    config.hold_ms = static_cast<unsigned>(std::strtoul(hold.c_str(), nullptr, 10));
    cgp::DataSet errors = entry(root, "Errors");
    if (errors->type == 3)
        for (const auto& [word, reply] : errors->map)
            config.errors[word] = reply->value;
    cgp::DataSet accounts = entry(root, "Accounts");
    if (accounts->type == 3) {
        for (const auto& [name, account] : accounts->map) {
            CLIServerConfig::Account& a = config.accounts[name];
            text(account, "Password", a.password);
            cgp::DataSet settings = entry(account, "Settings");
            if (settings->type == 3)
                a.settings = cgp::DataSet::ToString(settings, false);
        }
    }
    cgp::DataSet routes = entry(root, "Routes");
    if (routes->type == 3)
        for (const auto& [address, target] : routes->map)
            config.routes[address] = target->value;
    return config;
}

} // namespace

std::optional<CLIServerConfig> LoadCLIServerConfig(const std::string& path)
{
    try {
        return ReadCLIServerConfig(path);
    } catch (const std::bad_alloc&) {
        // All it built is freed by now: a file too large for this memory,
        // named as when its parse runs out of it.
        cgp::FileParser::LogOutOfMemory(path);
        return std::nullopt;
    }
}

} // namespace sim

#include "cgp/data/server_info.h"

#include "cgp/data/dataset.h"

namespace cgp {

const zan::string& ServerInfo::GetMainDomainName()
{
    static zan::string* l_Name = new zan::string;
    static bool l_Loaded = false;
    if (l_Loaded)
        return *l_Name;
    // Set first: a failed load is never retried.
    l_Loaded = true;
    DataSet settings = DataSet::LoadFromFile("Settings/Main.settings");
    if (settings->GetType() == 3) {
        auto found = settings->map.find(zan::string("DomainName"));
        if (found != settings->map.end() && !found->second.null())
            *l_Name = found->second->value;
    }
    l_Name->lowerize();
    return *l_Name;
}

} // namespace cgp

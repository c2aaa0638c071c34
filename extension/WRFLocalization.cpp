/*
 * Builds the four named string tables of the main bundle on the first call, in a function-local
 * static whose initialisation the language makes thread-safe, and returns that same map on every
 * later call.
 */
#include "extension/WRFLocalization.h"

namespace wrf {

const WRFLocalization::Tables& WRFLocalization::localizationTables() {
    static const Tables tables = [] {
        Tables t;
        auto bundle = ox::Bundle::main();
        for (const char* name : {"Localizable", "LocalizableHelp", "LocalizableIntro", "LocalizableWhatsNew"})
            t.emplace(name, std::make_shared<const ox::OXLocalizationTable>(bundle, name));
        return t;
    }();
    return tables;
}

}  // namespace wrf

#pragma once
// The extension's named string tables of the main bundle, built once per
// process: "Localizable", "LocalizableHelp", "LocalizableIntro" and
// "LocalizableWhatsNew".
//
//   std::string title = (*wrf::WRFLocalization::localizationTables().at("Localizable"))["Show me"];
//
// Threading: any thread; the tables are immutable once built.

#include <map>
#include <memory>
#include <string>

#include "kit/foundation/OXLocalizationTable.h"

namespace wrf {

struct WRFLocalization {
    using Tables = std::map<std::string, std::shared_ptr<const ox::OXLocalizationTable>, std::less<>>;
    static const Tables& localizationTables();
};

}  // namespace wrf

#pragma once
// One named string table of a bundle, with keyed lookup in the bundle's best
// localization. A missing key yields the default text (the key itself unless
// another is given), so a table always has an answer.
//
//   ox::OXLocalizationTable table(ox::Bundle::main(), "Localizable");
//   std::string title = table["Show me"];
//   bool known = table.containsLocalizationForKey("Show me");
//
// Threading: immutable; any thread (the bundle caches its tables under a lock).

#include <memory>
#include <string>
#include <string_view>

#include "platform/bundle/Bundle.h"

namespace ox {

class OXLocalizationTable {
public:
    OXLocalizationTable(std::shared_ptr<Bundle> bundle, std::string tableName);

    std::string operator[](std::string_view key) const { return objectForKeyedSubscript(key); }
    std::string objectForKeyedSubscript(std::string_view key) const { return localizedStringForKey(key); }
    std::string localizedStringForKey(std::string_view key) const { return localizedStringForKey(key, key); }
    std::string localizedStringForKey(std::string_view key, std::string_view value) const;
    // True when the table has an entry for the key, even one whose text is the key.
    bool containsLocalizationForKey(std::string_view key) const;

    const std::string& tableName() const { return tableName_; }
    const std::shared_ptr<Bundle>& bundle() const { return bundle_; }

private:
    std::shared_ptr<Bundle> bundle_;
    std::string tableName_;
};

}  // namespace ox

#include "kit/foundation/OXLocalizationTable.h"

#include <mutex>

#include "platform/core/Value.h"

namespace ox {

namespace {
// A text no table holds, so a lookup that returns it found nothing.
const std::string& sentinel() {
    static const std::string text = UUID().string();
    return text;
}
}  // namespace

OXLocalizationTable::OXLocalizationTable(std::shared_ptr<Bundle> bundle, std::string tableName)
    : bundle_(std::move(bundle)), tableName_(std::move(tableName)) {}

std::string OXLocalizationTable::localizedStringForKey(std::string_view key, std::string_view value) const {
    if (!bundle_) return std::string(value);
    return bundle_->localizedString(key, value, tableName_);
}

bool OXLocalizationTable::containsLocalizationForKey(std::string_view key) const {
    return localizedStringForKey(key, sentinel()) != sentinel();
}

}  // namespace ox

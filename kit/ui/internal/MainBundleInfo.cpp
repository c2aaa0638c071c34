/*
 * Forwards two reads to the main bundle: its short version string through ox_shortVersionString,
 * and an information-dictionary value by key.
 */
#include "kit/ui/internal/MainBundleInfo.h"

#include "kit/foundation/Bundle+OX.h"
#include "platform/bundle/Bundle.h"

namespace ox::ui_detail {

std::optional<std::string> mainBundleShortVersionString() { return ox_shortVersionString(*Bundle::main()); }

std::optional<Value> mainBundleInfoValue(std::string_view key) {
    return Bundle::main()->objectForInfoDictionaryKey(key);
}

}  // namespace ox::ui_detail

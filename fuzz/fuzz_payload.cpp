// What the notification service reads from outside: a push payload (JSON, up
// to the first NUL byte) and the localization document it points at (after
// it). Picking the payload's fields, turning them into URLs and checking the
// document must each give a result or an error, never both, never a crash.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "extension/internal/PayloadFields.h"
#include "platform/json/JSONSerialization.h"
#include "fuzz/FuzzCheck.h"

namespace {

void checkURL(const ox::Value* value) {
    if (!value) return;
    ox::ErrorRef error;
    auto url = wrf::detail::urlFromPayloadValue(*value, &error);
    OX_FUZZ_CHECK(url.has_value() != (error != nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(text.find('\0'), size);
    const std::string_view payloadText = text.substr(0, split);
    const std::string_view document = split < size ? text.substr(split + 1) : std::string_view();

    if (auto payload = ox::JSONSerialization::JSONObjectWithData(payloadText))
        if (const ox::Dictionary* fields = payload->dictionary()) {
            (void)wrf::detail::payloadValue(*fields, "notification_id", "_lpn");
            checkURL(wrf::detail::payloadValue(*fields, "asset_url", "LP_URL"));
            checkURL(wrf::detail::payloadValue(*fields, "localization_url"));
        }

    // The preferred languages come from the bundle; a few shapes of that list.
    static const std::vector<std::vector<std::string>> kLanguages{{"en"}, {"de", "en"}, {"pt-BR"}, {}};
    const auto& languages = kLanguages[size % kLanguages.size()];
    ox::ErrorRef error;
    auto texts = wrf::detail::localizedTexts(document, languages, &error);
    OX_FUZZ_CHECK(texts.has_value() != (error != nullptr));
    return 0;
}

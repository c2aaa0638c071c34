#pragma once
// What the notification service reads from a push payload and from the
// localization document the payload points at. Not API: WRFNotificationService
// is the only user; these stand apart so that they can be fuzzed on their own.
//
//   const ox::Value* asset = wrf::detail::payloadValue(payload, "asset_url", "LP_URL");
//   auto url = asset ? wrf::detail::urlFromPayloadValue(*asset, &error) : std::nullopt;
//   auto texts = wrf::detail::localizedTexts(document, {"de", "en"}, &error);
//
// Errors, as the service reports them: a value that is no text gives
// NSURLErrorBadURL "The URL value is not text", text that is no absolute URL
// "The text is not an absolute URL"; a document that is not JSON, not a JSON
// object, or has no entry for the first language nor "en", or an entry that is
// not a JSON object, gives WRFErrorCodeNotificationProcessingFailed; a title,
// subtitle or body that is not text gives that code with "Localization value
// for "title" is not text".
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace wrf::detail {

// The value under `key`, else under `fallback`; null when neither is there.
const ox::Value* payloadValue(const ox::Dictionary& payload, const char* key, const char* fallback = nullptr);

// The payload value as a URL; a value that is no text or no absolute URL gives
// the transport layer's bad-URL error, so no task starts for it.
std::optional<ox::URL> urlFromPayloadValue(const ox::Value& value, ox::ErrorRef* error);

struct LocalizedTexts {
    std::string title, subtitle, body;  // "" where the entry has none
};

// The entry for languages.front() (else "en") of a localization document.
std::optional<LocalizedTexts> localizedTexts(std::string_view document, const std::vector<std::string>& languages,
                                             ox::ErrorRef* error);

}  // namespace wrf::detail

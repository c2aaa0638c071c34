#pragma once
// The error record: an immutable, shareable value with a domain, a signed
// 64-bit code and an info dictionary (which may be absent). Every expected
// failure travels as an ox::ErrorRef (a shared pointer to a const record).
// The kit's construction operations and accessors live in kit/errors; this is
// the platform's plain record and its well-known info keys.
//
//   ox::ErrorRef e = ox::Error::make("NSURLErrorDomain", -1001, ox::Dictionary{{ox::NSURLErrorKey, url}});
//   e->domain(); e->code(); e->userInfo();
//
// Threading: immutable; share freely between threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace ox {

// Text values of the platform's info keys.
inline constexpr std::string_view NSUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr std::string_view NSFilePathErrorKey = "NSFilePath";
inline constexpr std::string_view NSURLErrorKey = "NSURL";
inline constexpr std::string_view kCFErrorDescriptionKey = "NSDescription";
inline constexpr std::string_view NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";

// Transport errors of the HTTP client.
inline constexpr std::string_view NSURLErrorDomain = "NSURLErrorDomain";
// System-call errors: the code is the errno value.
inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
// File, property-list, archive and JSON errors; each service keeps its own codes.
inline constexpr std::string_view NSCocoaErrorDomain = "NSCocoaErrorDomain";

class Error {
public:
    Error(std::string domain, std::int64_t code, std::optional<Dictionary> info)
        : domain_(std::move(domain)), code_(code), info_(std::move(info)) {}

    static ErrorRef make(std::string domain, std::int64_t code, std::optional<Dictionary> info = std::nullopt) {
        return std::make_shared<const Error>(std::move(domain), code, std::move(info));
    }

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    // Null when the record was built without a dictionary.
    const Dictionary* userInfo() const { return info_ ? &*info_ : nullptr; }
    const Value* infoValue(std::string_view key) const;

    // The localized description when one is set, else a sentence naming domain and code.
    std::string localizedDescription() const;
    // "Error Domain=<domain> Code=<code> \"<localized description>\" UserInfo={…}"
    std::string description() const;

    friend bool operator==(const Error& a, const Error& b) {
        return a.code_ == b.code_ && a.domain_ == b.domain_ && a.info_ == b.info_;
    }

private:
    std::string domain_;
    std::int64_t code_;
    std::optional<Dictionary> info_;
};

}  // namespace ox

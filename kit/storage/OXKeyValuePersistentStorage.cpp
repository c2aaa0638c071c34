/*
 * Implements the key-value stores. Shared helpers guard JSON encoding and build the not-bytes
 * error. One store wraps a UserDefaults instance and logs writes that fail, and another keeps
 * values in a map behind a mutex. Loading the library also sends the platform store's unsolicited
 * issue reports to the kit logger.
 */
#include "kit/storage/OXKeyValuePersistentStorage.h"

#include <cmath>

#include "kit/logging/OXLogger.h"
#include "platform/storage/UserDefaults.h"

namespace ox {

namespace {

// The platform store's unsolicited reports (a damaged file set aside) go to the
// kit's logger once this library is loaded.
const bool gRouteUserDefaultsIssues = [] {
    // The lambda runs in a namespace-scope initializer, so the handler is installed without any
    // call from users of the stores; the bool only gives it something to produce.
    UserDefaults::setIssueHandler([](const ErrorRef& error) {
        OX_LOG_ERROR("User defaults: %@", error->localizedDescription());
    });
    return true;
}();

}  // namespace

// Walks the whole tree: a float that is NaN or infinite throws id 406, e.g. -inf gives "number
// overflow serializing '-inf'"; arrays and objects recurse into every element or member value.
void OXKeyValuePersistentStorage::requireFiniteNumbers(const nlohmann::json& json) {
    if (json.is_number_float()) {
        double d = json.get<double>();
        if (!std::isfinite(d)) {
            throw nlohmann::json::out_of_range::create(
                406, std::string("number overflow serializing '") + (std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf") + "'",
                &json);
        }
    } else if (json.is_structured()) {
        for (const nlohmann::json& element : json) requireFiniteNumbers(element);
    }
}

ErrorRef OXKeyValuePersistentStorage::notDataError(std::string_view key, const Value& stored) {
    return ox_errorWithCodeDescription(OXErrorCodeDecodingFailed,
                                       "The stored object is not of type Data.\nStorage key: %@\nStored object: %@",
                                       std::string(key), stored);
}

OXUserDefaultsStorage::OXUserDefaultsStorage() : defaults_(UserDefaults::standard()) {}

std::optional<Value> OXUserDefaultsStorage::objectForKey(std::string_view key) { return defaults_.objectForKey(key); }

void OXUserDefaultsStorage::setObject(const Value& value, std::string_view key) {
    ErrorRef error;
    // A failed write is only logged and the caller gets no result; a missing error is reported as
    // "unknown error".
    if (!defaults_.setObject(value, key, &error)) {
        OX_LOG_ERROR("Could not store the value for key %@ in user defaults: %@", std::string(key),
                     error ? error->localizedDescription() : std::string("unknown error"));
    }
}

std::optional<Value> OXInMemoryKeyValueStorage::objectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    // The transparent comparator lets the string_view be looked up without building a std::string.
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    return std::nullopt;
}

void OXInMemoryKeyValueStorage::setObject(const Value& value, std::string_view key) {
    std::lock_guard lock(mutex_);
    // Removing a key that is absent does nothing.
    if (value.isNull()) {
        if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
        return;
    }
    values_.insert_or_assign(std::string(key), value);
}

}  // namespace ox

#pragma once
// A key-value store that keeps property-list values under text keys (the
// application's user defaults, an in-memory store for tests, or a store of the
// application), and on top of any such store, encodable values kept as compact
// JSON bytes (nlohmann-json with its default settings).
//
//   struct Settings { int volume; std::string name; };
//   NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Settings, volume, name)
//
//   ox::OXUserDefaultsStorage storage;                      // the standard user defaults
//   storage.storeJSON(Settings{3, "a"}, "settings");       // throws nlohmann's error, stores nothing
//   std::optional<Settings> s = storage.loadJSON<Settings>("settings");
//
// loadJSON gives absent for a missing key; a stored value that is not bytes
// throws ox::ErrorException with the kit's code 18 (OXErrorCodeDecodingFailed)
// and the description "The stored object is not of type Data.\nStorage key:
// <key>\nStored object: <the value's description>"; bytes that do not decode
// into T throw nlohmann-json's own exception unchanged. storeJSON of a value
// holding NaN or an infinity throws nlohmann::json::out_of_range (id 406,
// "number overflow serializing 'nan'") and stores nothing.
//
// Threading: as the store; both stores here may be used from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/errors/OXError.h"
#include "platform/core/Value.h"

namespace ox {

class UserDefaults;

class OXKeyValuePersistentStorage {
public:
    virtual ~OXKeyValuePersistentStorage() = default;

    virtual std::optional<Value> objectForKey(std::string_view key) = 0;
    virtual void setObject(const Value& value, std::string_view key) = 0;

    template <class T>
    void storeJSON(const T& object, std::string_view key) {
        // Encode first: an encoding failure leaves the store untouched.
        nlohmann::json json(object);
        requireFiniteNumbers(json);
        std::string text = json.dump();
        setObject(Value(Bytes(text.begin(), text.end())), key);
    }

    template <class T>
    std::optional<T> loadJSON(std::string_view key) {
        std::optional<Value> stored = objectForKey(key);
        if (!stored) return std::nullopt;
        const Bytes* bytes = stored->bytes();
        if (!bytes) throw ErrorException(notDataError(key, *stored));
        return nlohmann::json::parse(bytes->begin(), bytes->end()).template get<T>();
    }

    static ErrorRef notDataError(std::string_view key, const Value& stored);
    // JSON has no NaN or infinity; nlohmann-json would write null, which T
    // could not read back.
    static void requireFiniteNumbers(const nlohmann::json& json);
};

// The user-defaults store (the standard one unless another is given). A write
// the store cannot make is logged at ERROR and kept in memory for its next write.
class OXUserDefaultsStorage : public OXKeyValuePersistentStorage {
public:
    OXUserDefaultsStorage();
    explicit OXUserDefaultsStorage(UserDefaults& defaults) : defaults_(defaults) {}

    std::optional<Value> objectForKey(std::string_view key) override;
    void setObject(const Value& value, std::string_view key) override;

private:
    UserDefaults& defaults_;
};

// A store that keeps its values in memory only, for tests and short-lived use.
class OXInMemoryKeyValueStorage : public OXKeyValuePersistentStorage {
public:
    std::optional<Value> objectForKey(std::string_view key) override;
    // The null marker removes the key.
    void setObject(const Value& value, std::string_view key) override;

private:
    std::mutex mutex_;
    std::map<std::string, Value, std::less<>> values_;
};

}  // namespace ox

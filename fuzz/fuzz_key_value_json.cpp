// Values kept as JSON in a key-value store come back from a file anyone with
// the container can edit. loadJSON on any stored bytes (or any stored value
// that is not bytes) must give the value, or throw the documented exceptions:
// ox::ErrorException for a value that is not bytes, nlohmann-json's own for
// bytes that do not decode. What it gives must store and load again unchanged.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzCheck.h"
#include "kit/storage/OXKeyValuePersistentStorage.h"
#include "platform/json/JSONSerialization.h"

namespace {

// Shaped like what the kit keeps: counters, names, lists and maps of them.
struct Settings {
    int volume = 0;
    std::string name;
    std::vector<double> levels;
    std::map<std::string, std::int64_t> counters;
    bool enabled = false;
    bool operator==(const Settings&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Settings, volume, name, levels, counters, enabled)

template <class T>
void loadAndStoreAgain(ox::OXKeyValuePersistentStorage& storage) {
    std::optional<T> loaded;
    try {
        loaded = storage.loadJSON<T>("value");
    } catch (const nlohmann::json::exception&) {
        return;
    } catch (const ox::ErrorException&) {
        return;
    }
    OX_FUZZ_CHECK(loaded);  // the key is there
    storage.storeJSON(*loaded, "again");
    OX_FUZZ_CHECK(storage.loadJSON<T>("again") == loaded);
}

// A known fault, left to loadJSON's owners: nlohmann-json turns a number into
// an integer member with a plain cast, undefined for a double outside the
// member's range (1e300 into an int). Until loadJSON refuses those, documents
// holding such a number are left out here.
bool holdsNumberPastInt(const nlohmann::json& json) {
    if (json.is_number_float()) {
        const double d = json.get<double>();
        return !(d > std::numeric_limits<int>::min() - 1.0 && d < std::numeric_limits<int>::max() + 1.0);
    }
    if (json.is_structured())
        for (const auto& element : json)
            if (holdsNumberPastInt(element)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ox::OXInMemoryKeyValueStorage storage;
    if (size > 0 && data[0] == '!') {
        // A stored value of another kind: whatever JSON reads the rest as.
        auto value = ox::JSONSerialization::JSONObjectWithData(
            std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
        storage.setObject(value ? *value : ox::Value(std::string("text")), "value");
    } else {
        if (holdsNumberPastInt(nlohmann::json::parse(data, data + size, nullptr, false))) return 0;
        storage.setObject(ox::Value(ox::Bytes(data, data + size)), "value");
    }
    loadAndStoreAgain<Settings>(storage);
    loadAndStoreAgain<std::vector<std::string>>(storage);
    loadAndStoreAgain<std::map<std::string, int>>(storage);
    return 0;
}

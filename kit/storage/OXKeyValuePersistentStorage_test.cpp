/*
 * Runs the shared storage contract against both stores through one parameterised fixture. It
 * checks that encodable values round-trip as compact JSON bytes and that a non-bytes value fails
 * with the decoding code. Decoder and encoder errors must pass through unchanged and leave earlier
 * values in place, and the null marker must remove a key. A separate test checks that a damaged
 * user-defaults file is reported once through the kit logger.
 */
#include "kit/storage/OXKeyValuePersistentStorage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "kit/logging/OXLogger.h"
#include "kit/logging/OXLoggerTarget.h"
#include "platform/storage/UserDefaults.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

// Holds an int, a string with escapes and non-ASCII text, and a double array, so the stored text
// covers each kind.
struct Settings {
    int volume = 0;
    std::string name;
    std::vector<double> levels;
    bool operator==(const Settings&) const = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Settings, volume, name, levels)

class LineCollector : public OXLoggerTarget {
public:
    // Records each message as category, numeric level and text separated by spaces, which the
    // damaged-store test matches by prefix.
    void outputString(std::string_view message, const char*, std::int32_t, OXLogLevel level,
                      std::string_view category) override {
        lines.push_back(std::string(category) + " " + std::to_string(static_cast<int>(level)) + " " +
                        std::string(message));
    }
    std::vector<std::string> lines;
};

// Both stores behave alike; the user-defaults one also keeps values across instances.
class StorageTest : public ::testing::TestWithParam<bool> {
protected:
    // A true parameter backs the store with a plist file in a fresh temporary directory, so each
    // test starts empty.
    StorageTest() {
        if (GetParam()) {
            defaults = std::make_unique<UserDefaults>(dir.path() / "Preferences" / "app.plist");
            storage = std::make_unique<OXUserDefaultsStorage>(*defaults);
        } else {
            storage = std::make_unique<OXInMemoryKeyValueStorage>();
        }
    }
    ox::testing::TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<OXKeyValuePersistentStorage> storage;
};

TEST_P(StorageTest, StoresAndLoadsEncodableValues) {
    const Settings settings{7, "grüße \"quoted\"", {0.5, -1}};
    storage->storeJSON(settings, "settings");
    EXPECT_EQ(storage->loadJSON<Settings>("settings"), settings);
    storage->storeJSON(std::vector<int>{1, 2, 3}, "list");
    EXPECT_EQ(storage->loadJSON<std::vector<int>>("list"), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(storage->loadJSON<Settings>("missing"));

    // The stored form is the compact JSON text as bytes.
    const std::string text = R"({"levels":[0.5,-1.0],"name":"grüße \"quoted\"","volume":7})";
    // Keys come out sorted, and -1 is written as -1.0 because the vector holds doubles.
    EXPECT_EQ(storage->objectForKey("settings"), Value(Bytes(text.begin(), text.end())));

    // Only the file-backed store is reopened: a new UserDefaults on the same path must read what
    // the first one wrote.
    if (defaults) {
        UserDefaults fresh(defaults->filePath());
        OXUserDefaultsStorage again(fresh);
        EXPECT_EQ(again.loadJSON<Settings>("settings"), settings);
    }
}

TEST_P(StorageTest, AStoredValueThatIsNoDataFailsWithCode18NamingKeyAndValue) {
    storage->setObject(Value(42), "number");
    try {
        (void)storage->loadJSON<Settings>("number");
        FAIL() << "no error thrown";
    } catch (const ErrorException& e) {
        EXPECT_EQ(e.error()->domain(), OXErrorDomain);
        EXPECT_EQ(e.error()->code(), OXErrorCodeDecodingFailed);
        EXPECT_EQ(*e.error()->infoValue(OXErrorDescriptionKey),
                  Value("The stored object is not of type Data.\nStorage key: number\nStored object: 42"));
    }
}

TEST_P(StorageTest, DecoderAndEncoderErrorsPassThroughAndStoreNothing) {
    storage->setObject(Value(Bytes{'{', '"', 'v'}), "broken");
    // Three bytes of truncated JSON fail in the parser.
    EXPECT_THROW((void)storage->loadJSON<Settings>("broken"), nlohmann::json::parse_error);
    storage->storeJSON(std::vector<int>{1}, "list");
    // Valid JSON of the wrong shape fails when an array is converted to Settings.
    EXPECT_THROW((void)storage->loadJSON<Settings>("list"), nlohmann::json::type_error);

    // Invalid UTF-8 cannot be encoded; the earlier value stays.
    EXPECT_THROW(storage->storeJSON(std::string("\xff\xfe"), "list"), nlohmann::json::type_error);
    // The failed encode threw before setObject was reached, so the list still holds [1].
    EXPECT_EQ(storage->loadJSON<std::vector<int>>("list"), (std::vector<int>{1}));
    // JSON has no NaN or infinity, at any depth: nothing is stored that could not be read back.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(storage->storeJSON(nan, "list"), nlohmann::json::out_of_range);
    EXPECT_THROW(storage->storeJSON(std::vector<double>{1, -inf}, "list"), nlohmann::json::out_of_range);
    // The NaN sits in a float vector inside a map, so only the recursive check can catch it.
    EXPECT_THROW(storage->storeJSON(std::map<std::string, std::vector<float>>{{"a", {1, std::nanf("")}}}, "list"),
                 nlohmann::json::out_of_range);
    EXPECT_EQ(storage->loadJSON<std::vector<int>>("list"), (std::vector<int>{1}));

    // Value() is the null marker, and the test expects both stores to drop the key.
    storage->setObject(Value(), "list");  // the null marker removes
    EXPECT_FALSE(storage->objectForKey("list"));
}

INSTANTIATE_TEST_SUITE_P(Stores, StorageTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UserDefaults" : "InMemory"; });

TEST(UserDefaultsReportsTest, ADamagedStoreIsReportedThroughTheKitLogger) {
    auto collector = std::make_shared<LineCollector>();
    OXLogger::sharedLogger().registerTarget(collector, OXLogLevel::Debug);
    ox::testing::TempDir dir;
    // Writes text that is not a property list, so the first read meets a damaged file.
    std::ofstream(dir.path() / "app.plist") << "damaged";
    UserDefaults defaults(dir.path() / "app.plist");
    OXUserDefaultsStorage storage(defaults);
    EXPECT_FALSE(storage.objectForKey("a"));
    // A second read must not report again, since exactly one line is expected.
    EXPECT_FALSE(storage.objectForKey("b"));
    OXLogger::sharedLogger().unregisterTarget(collector);
    ASSERT_EQ(collector->lines.size(), 1u);
    // rfind from position 0 checks that the line starts with the expected category, level and
    // message.
    EXPECT_EQ(collector->lines[0].rfind("DEDiv 3 User defaults: The user-defaults file is damaged", 0), 0u)
        << collector->lines[0];
}

}  // namespace
}  // namespace ox
